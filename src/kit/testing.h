#pragma once
// For tests of the kit and of the code above it (no Qt in here): a manual loop that
// runs tasks with no window and returns their messages; a screen that lays out an
// element tree with no window and is driven by clicks and keys found through the
// tree's description; and helpers that drive the windows of a running application
// the same way.

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/application.h"
#include "kit/describe.h"
#include "kit/event.h"
#include "kit/runtime.h"
#include "kit/task.h"
#include "kit/user_interface.h"

namespace kit::testing {

// ---- the manual loop: tasks with no window ----

// What a task did when run to its end.
template <class M>
struct Ran {
    std::vector<M> messages;  // in the order they arrived
    std::vector<WindowId> opened, closed;
    bool exited = false;
    std::size_t operations = 0;  // widget operations (focus, scrolling), not carried out
    bool timed_out = false;      // some of it still ran when the time was up (then aborted)
};

// Runs every action of `task` on the async runtime (Emit and Run; window, exit and
// operation actions are recorded only) until all of them have ended, and returns
// what they sent. Needs no platform application.
template <class M>
Ran<M> run(Task<M> task, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    detail::ManualLoop loop;
    loop.execute(std::move(task.actions()));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Ran<M> out;
    while (auto m = loop.next(deadline)) {
        if (M* p = std::any_cast<M>(&*m))
            out.messages.push_back(std::move(*p));
        else
            detail::foreign_message(m->type(), typeid(M));
    }
    out.opened = loop.opened;
    out.closed = loop.closed;
    out.exited = loop.exited;
    out.operations = loop.operations;
    out.timed_out = loop.timed_out();
    return out;
}

// The messages `task` produced, in arrival order.
template <class M>
std::vector<M> run_task(Task<M> task, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return run(std::move(task), timeout).messages;
}

// Drives a program with no window: runs `task`, hands each message it produces to
// update(state, message) and runs the task update returns too, until nothing runs
// any more. Returns every message handed to update, in order.
template <class State, class M, class Update>
std::vector<M> settle(State& state, Update update, Task<M> task,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    detail::ManualLoop loop;
    loop.execute(std::move(task.actions()));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<M> handled;
    while (auto m = loop.next(deadline)) {
        M* p = std::any_cast<M>(&*m);
        if (!p) {
            detail::foreign_message(m->type(), typeid(M));
            continue;
        }
        handled.push_back(*p);
        Task<M> next = update(state, std::move(*p));
        loop.execute(std::move(next.actions()));
    }
    return handled;
}

// ---- element trees and windows ----

// Makes sure the process has a platform application (offscreen under
// QT_QPA_PLATFORM=offscreen), which text measuring and windows need. One that this
// creates pins the DejaVu faces, so text metrics are the same on every machine.
void ensure_platform();

// The messages of type M among `messages`, in order.
template <class M>
std::vector<M> messages_of(const std::vector<std::any>& messages) {
    std::vector<M> out;
    for (const auto& m : messages)
        if (const M* p = std::any_cast<M>(&m)) out.push_back(*p);
    return out;
}

// An element tree at a fixed size, with no window.
class Screen {
public:
    explicit Screen(Size size = {1200, 800});

    // Replaces the tree (widget state is kept where it matches) and lays it out.
    void show(const AnyElement& root);
    std::vector<Described> describe() const;
    // Moves the pointer there, presses and releases the left button; what was published.
    std::vector<std::any> click(Point at);
    // Clicks the centre of the first node showing exactly `text`; nothing when no
    // node shows it.
    std::optional<std::vector<std::any>> press(std::string_view text);
    // A key press and release; what the widgets published (not what a keyboard
    // subscription would make of an ignored key).
    std::vector<std::any> key(Key key, Modifiers modifiers = {}, std::string text = {});
    UserInterface& ui() { return ui_; }

private:
    std::vector<std::any> send(const Event& event);
    UserInterface ui_;
};

// ---- a running application (make_application, then start()) ----

// The element tree of one of its windows, as last laid out.
std::vector<Described> describe(Application& app, WindowId window);
// A left click at `at` (element coordinates: below an in-window menu bar) sent to the
// window as the platform sends it; the messages it caused are handled before return.
void click(Application& app, WindowId window, Point at);
// Clicks the centre of the first node showing exactly `text`; false when none does.
bool press(Application& app, WindowId window, std::string_view text);
// A key press and release routed like a real one: widgets first, then the keyboard
// subscriptions.
void key(Application& app, WindowId window, Key key, Modifiers modifiers = {}, std::string text = {},
         bool repeat = false);
// Turns the event loop until `done` holds or the time is up; false on time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kit::testing
