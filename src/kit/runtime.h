#pragma once
// Inside the kit (and for tests): the part of a running application that needs no
// window system. It queues messages for update, runs tasks on the async runtime and
// brings their messages back to the loop's thread, keeps the subscriptions running,
// and hands what concerns windows (open, close, exit, widget operations) to a
// front end: the Qt host in the program, nothing at all in the manual test loop.

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/event.h"
#include "kit/subscription.h"
#include "kit/task.h"
#include "kit/window.h"

namespace kit::detail {

// Runs closures on the thread that owns a loop, from any thread, until it is closed.
class Mailbox {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit Mailbox(Post post) : post_(std::move(post)) {}
    // False once closed: the closure is dropped.
    bool post(std::function<void()> f);
    void close();

private:
    std::mutex mutex_;
    bool open_ = true;
    Post post_;
};

// Starts a Run action on the async runtime. Each message it sends comes back through
// `mailbox` to `deliver` on the loop's thread, unless the action was aborted on the
// way; `finished` runs there once the body has ended, however it ended.
// `deliver` gets the action's abort states along, to drop the message if the action is
// aborted before the message is handled.
using Deliver = std::function<void(std::any, const std::vector<std::shared_ptr<AbortState>>&)>;
void spawn(Action action, std::shared_ptr<Mailbox> mailbox, Deliver deliver, std::function<void()> finished = {});

// What a running application does with the actions that concern windows.
class Frontend {
public:
    virtual ~Frontend() = default;
    virtual void open_window(WindowId id, const window::Settings& settings) = 0;
    virtual void close_window(WindowId id) = 0;
    virtual void exit() = 0;
    virtual void operate(std::function<std::unique_ptr<Operation>()> make) = 0;
    // A message is waiting: handle the queue soon (not from inside this call).
    virtual void wake() = 0;
};

class Runtime {
public:
    // `post` runs a closure on the loop's thread later; it must drop closures once
    // the runtime is gone (the Qt host posts to itself).
    Runtime(Frontend& frontend, Mailbox::Post post);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a message; one whose action is aborted before its turn is dropped.
    void deliver(std::any message, std::vector<std::shared_ptr<AbortState>> aborts = {});
    bool has_messages() const { return !queue_.empty(); }
    // The next message whose action still stands.
    std::optional<std::any> next_message();

    // Carries out update's actions in order; an Exit aborts every task and stops.
    void execute(std::vector<Action> actions);
    // Brings the running subscriptions in line with `recipes`: sources with the same
    // identity keep running, new ones start, dropped ones are aborted.
    void subscribe(const std::vector<Recipe>& recipes);
    // A key press no widget captured: what every keyboard subscription makes of it.
    std::vector<std::any> key(const event::KeyPressed& press) const;
    // A window closed: the window-closed subscription's message, if there is one.
    std::optional<std::any> window_closed(WindowId id) const;
    void abort_all();
    bool exited() const { return exited_; }

private:
    Frontend& frontend_;
    std::shared_ptr<Mailbox> mailbox_;
    struct Queued {
        std::any message;
        std::vector<std::shared_ptr<AbortState>> aborts;
    };
    std::deque<Queued> queue_;
    std::unordered_map<std::string, Handle> running_;
    std::vector<Recipe> keyboard_;
    std::function<std::any(WindowId)> on_closed_;
    bool exited_ = false;
};

// The manual loop of the tests: runs actions on the async runtime and hands their
// messages to the calling thread one at a time. Window actions are only recorded.
class ManualLoop {
public:
    ManualLoop();
    ~ManualLoop();  // aborts whatever still runs
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    void execute(std::vector<Action> actions);
    // The next message in arrival order; none once nothing runs any more, or when
    // the deadline passes first (timed_out() then says so).
    std::optional<std::any> next(std::chrono::steady_clock::time_point deadline);
    bool timed_out() const { return timed_out_; }

    std::vector<WindowId> opened, closed;
    bool exited = false;
    std::size_t operations = 0;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> inbox_;
    std::deque<std::any> messages_;
    std::size_t running_ = 0;
    bool timed_out_ = false;
    std::vector<Handle> handles_;
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace kit::detail
