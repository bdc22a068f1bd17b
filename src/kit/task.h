#pragma once
// Tasks: work that update returns instead of doing. A task runs on the async runtime
// and sends its messages to the GUI thread; it may also open and close windows, end
// the program or operate on widgets after the next layout.

#include <any>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kit/stream.h"
#include "kit/widget.h"
#include "kit/window.h"

namespace kit {

namespace detail {

// Shared by an abortable task and its handle.
struct AbortState {
    std::atomic<bool> aborted{false};
    std::mutex mutex;
    std::vector<std::function<void()>> cancellers;
    void abort();
    void on_abort(std::function<void()> f);
};

// Where a running action sends its messages; false once it is aborted.
struct Sink {
    std::function<bool(std::any)> send;
};

struct Action {
    enum class Kind { Run, Emit, OpenWindow, CloseWindow, Exit, Operate } kind = Kind::Run;
    std::function<asio::awaitable<void>(Sink)> run;
    std::any message;
    WindowId window = WindowId::unique();
    window::Settings settings;
    std::function<std::unique_ptr<Operation>()> operation;
    std::vector<std::shared_ptr<AbortState>> aborts;
    // When set, sent once the action is aborted and its body has ended (at once when it
    // never started): after it, nothing of the action runs any more.
    std::any on_aborted;
};

template <class A, class F>
asio::awaitable<void> perform_body(std::shared_ptr<std::optional<asio::awaitable<A>>> aw, F f, Sink sink) {
    if (!aw->has_value()) co_return;  // a task runs once
    asio::awaitable<A> a = std::move(**aw);
    aw->reset();
    A value = co_await std::move(a);
    sink.send(std::any(f(std::move(value))));
}

template <class T, class F>
asio::awaitable<void> stream_body(Stream<T> s, F f, Sink sink) {
    Sender<T> tx([sink, f](T v) mutable { return sink.send(std::any(f(std::move(v)))); });
    co_await s.body()(std::move(tx));
}

inline asio::awaitable<void> mapped_body(std::function<asio::awaitable<void>(Sink)> inner,
                                         std::function<std::any(std::any)> f, Sink sink) {
    Sink mapped{[sink, f](std::any m) { return sink.send(f(std::move(m))); }};
    co_await inner(std::move(mapped));
}

}  // namespace detail

// Aborts the task it came with: nothing more of it runs or arrives. Dropping the
// handle does not abort.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::shared_ptr<detail::AbortState> s) : state_(std::move(s)) {}
    void abort() const {
        if (state_) state_->abort();
    }
    bool is_aborted() const { return state_ && state_->aborted.load(); }

private:
    std::shared_ptr<detail::AbortState> state_;
};

template <class Message>
class Task {
public:
    Task() = default;
    static Task none() { return {}; }

    // Awaits `work` on the runtime, then sends f(result).
    template <class A, class F>
    static Task perform(asio::awaitable<A> work, F f) {
        auto aw = std::make_shared<std::optional<asio::awaitable<A>>>(std::move(work));
        detail::Action a;
        a.run = [aw, f](detail::Sink sink) { return detail::perform_body<A, F>(aw, f, std::move(sink)); };
        return Task(std::move(a));
    }
    // Awaits `work` and sends its result as the message.
    static Task perform(asio::awaitable<Message> work) {
        return perform(std::move(work), [](Message m) { return m; });
    }
    // Sends `message` right away (on the GUI thread, after the current update).
    static Task done(Message message) {
        detail::Action a;
        a.kind = detail::Action::Kind::Emit;
        a.message = std::any(std::move(message));
        return Task(std::move(a));
    }
    // Every item of the stream, through `f`, as a message, in order.
    template <class T, class F>
    static Task run(Stream<T> s, F f) {
        detail::Action a;
        a.run = [s, f](detail::Sink sink) { return detail::stream_body<T, F>(s, f, std::move(sink)); };
        return Task(std::move(a));
    }
    static Task stream(Stream<Message> s) {
        return run(std::move(s), [](Message m) { return m; });
    }
    // All of them at once; their messages come in completion order.
    static Task batch(std::vector<Task> tasks) {
        Task t;
        for (auto& x : tasks)
            for (auto& a : x.actions_) t.actions_.push_back(std::move(a));
        return t;
    }

    template <class F>
    auto map(F f) const -> Task<std::invoke_result_t<F&, Message>> {
        using B = std::invoke_result_t<F&, Message>;
        std::function<std::any(std::any)> g = [f](std::any m) mutable -> std::any {
            return std::any(f(std::any_cast<Message>(std::move(m))));
        };
        Task<B> out;
        for (auto a : actions_) {
            if (a.kind == detail::Action::Kind::Run) {
                auto inner = a.run;
                a.run = [inner, g](detail::Sink sink) { return detail::mapped_body(inner, g, std::move(sink)); };
            } else if (a.kind == detail::Action::Kind::Emit) {
                a.message = g(std::move(a.message));
            }
            if (a.on_aborted.has_value()) a.on_aborted = g(std::move(a.on_aborted));
            out.actions().push_back(std::move(a));
        }
        return out;
    }

    // The same task and a handle that aborts it.
    std::pair<Task, Handle> abortable() const {
        auto st = std::make_shared<detail::AbortState>();
        Task t = *this;
        for (auto& a : t.actions_) a.aborts.push_back(st);
        return {std::move(t), Handle(st)};
    }
    // The same, and once it is aborted, `ended` in place of what it no longer sends: it
    // arrives when the body of each of its runs has ended (at once for one that never
    // started), so whoever aborted it learns when nothing of it is left running.
    std::pair<Task, Handle> abortable(Message ended) const {
        auto out = abortable();
        for (auto& a : out.first.actions_)
            if (a.kind == detail::Action::Kind::Run) a.on_aborted = std::any(ended);
        return out;
    }

    bool is_none() const { return actions_.empty(); }
    std::vector<detail::Action>& actions() { return actions_; }
    const std::vector<detail::Action>& actions() const { return actions_; }

    explicit Task(detail::Action a) { actions_.push_back(std::move(a)); }

private:
    std::vector<detail::Action> actions_;
};

namespace window {

// Opens a window; its id is known at once. The task sends no message.
template <class Message>
std::pair<WindowId, Task<Message>> open(Settings settings) {
    detail::Action a;
    a.kind = detail::Action::Kind::OpenWindow;
    a.settings = std::move(settings);
    WindowId id = a.window;
    return {id, Task<Message>(std::move(a))};
}

template <class Message>
Task<Message> close(WindowId id) {
    detail::Action a;
    a.kind = detail::Action::Kind::CloseWindow;
    a.window = id;
    return Task<Message>(std::move(a));
}

}  // namespace window

// Ends the event loop: run() returns.
template <class Message>
Task<Message> exit() {
    detail::Action a;
    a.kind = detail::Action::Kind::Exit;
    return Task<Message>(std::move(a));
}

}  // namespace kit
