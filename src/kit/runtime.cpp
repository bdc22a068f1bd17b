/*
 * Carries actions from update to where they take effect and brings messages back to one thread. A
 * task started by spawn runs on its own strand and reaches its loop only through a Mailbox, whose
 * closures the loop runs on its own thread; that is why Runtime's queue and subscriptions need no
 * lock. Abort states travel with a task and its messages and are checked at several points on the
 * way. ManualLoop does the same work behind a mutex, with next() running the posted closures
 * itself.
 */
#include "kit/runtime.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/log.h"
#include "platform/runtime.h"
#include "platform/outstanding.h"

namespace kit::detail {

namespace {

bool aborted(const std::vector<std::shared_ptr<AbortState>>& aborts) {
    for (const auto& a : aborts)
        if (a->aborted.load()) return true;
    return false;
}

}  // namespace

bool Mailbox::post(std::function<void()> f) {
    // The lock is held across post_, so once close() returns no call to post_ is under way and
    // none will follow. For the same reason post_ must not call back into this mailbox: the mutex
    // is not recursive.
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    post_(std::move(f));
    return true;
}

void Mailbox::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

void spawn(Action action, std::shared_ptr<Mailbox> mailbox, Deliver deliver, std::function<void()> finished) {
    namespace asio = boost::asio;
    auto aborts = action.aborts;
    // The abort check here runs on the sender's side and the one in the posted closure on the
    // loop's thread. The sink returns false when the action was aborted or the mailbox is closed,
    // so the sender learns that the message went nowhere.
    Sink sink{[mailbox, aborts, deliver](std::any m) {
        if (aborted(aborts)) return false;
        return mailbox->post([aborts, deliver, m = std::move(m)]() mutable {
            if (!aborted(aborts)) deliver(std::move(m), aborts);  // not aborted while on its way
        });
    }};
    auto strand = asio::make_strand(platform::runtime::get().executor());
    // Shared by the abort callbacks and the completion handler, because the signal has to outlive
    // the slot bound to the coroutine.
    auto sig = std::make_shared<asio::cancellation_signal>();
    // An abort may come from another thread, and a cancellation signal is not thread-safe, so the
    // emit is posted to the strand the coroutine runs on.
    for (auto& s : aborts)
        s->on_abort([strand, sig] { asio::post(strand, [sig] { sig->emit(asio::cancellation_type::terminal); }); });
    // Counted as work on its way until its first step has run on the strand: a task
    // returned just before the program ends counts its own work in that step, and the
    // end waits for what it counted.
    auto first_step = std::make_shared<platform::outstanding::Work>();
    asio::co_spawn(strand, action.run(std::move(sink)),
                   asio::bind_cancellation_slot(sig->slot(), [sig, mailbox, finished](std::exception_ptr e) {
                       // Posted before the exception is looked at, so it goes out after success,
                       // failure and abort alike. It follows the messages the body has already
                       // posted.
                       if (finished) mailbox->post(finished);
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const boost::system::system_error& se) {
                           if (se.code() == asio::error::operation_aborted) return;  // aborted on purpose
                           core::log::get("kit")->warn("task failed: {}", se.what());
                       } catch (const std::exception& ex) {
                           core::log::get("kit")->warn("task failed: {}", ex.what());
                       }
                   }));
    // The strand runs its handlers in order: this one after the body's first step.
    asio::post(strand, [first_step] { first_step->done(); });
}

// ---- Runtime ----

Runtime::Runtime(Frontend& frontend, Mailbox::Post post)
    : frontend_(frontend), mailbox_(std::make_shared<Mailbox>(std::move(post))) {}

Runtime::~Runtime() {
    // Closed first, so that tasks ending because of the abort cannot post closures that use this
    // runtime.
    mailbox_->close();
    abort_all();
}

void Runtime::deliver(std::any message, std::vector<std::shared_ptr<AbortState>> aborts) {
    queue_.push_back({std::move(message), std::move(aborts)});
    frontend_.wake();
}

std::optional<std::any> Runtime::next_message() {
    while (!queue_.empty()) {
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        // A message can be overtaken by an abort while it waits in the queue, so the check is
        // repeated here; dropped ones are skipped until one stands or the queue is empty.
        if (!aborted(q.aborts)) return std::move(q.message);
    }
    return std::nullopt;
}

void Runtime::execute(std::vector<Action> actions) {
    for (auto& a : actions) {
        if (exited_) return;
        if (aborted(a.aborts)) {
            // Delivered without the abort states: with them next_message would drop this message
            // at once, as its action is already aborted.
            if (a.on_aborted.has_value()) deliver(std::move(a.on_aborted));
            continue;
        }
        switch (a.kind) {
            case Action::Kind::Run: {
                std::function<void()> finished;
                // For a task aborted after it started, the same message is sent once the body has
                // ended. A task that ends without an abort sends nothing here.
                if (a.on_aborted.has_value())
                    finished = [this, aborts = a.aborts, ended = a.on_aborted] {
                        if (aborted(aborts)) deliver(ended);
                    };
                spawn(
                    std::move(a), mailbox_, [this](std::any m, const auto& aborts) { deliver(std::move(m), aborts); },
                    std::move(finished));
                break;
            }
            case Action::Kind::Emit:
                deliver(std::move(a.message), a.aborts);
                break;
            case Action::Kind::OpenWindow:
                frontend_.open_window(a.window, a.settings);
                break;
            case Action::Kind::CloseWindow:
                frontend_.close_window(a.window);
                break;
            case Action::Kind::Exit:
                // The flag makes later calls to execute do nothing, and the return below drops the
                // rest of this batch.
                exited_ = true;
                abort_all();
                frontend_.exit();
                return;
            case Action::Kind::Operate:
                frontend_.operate(std::move(a.operation));
                break;
        }
    }
}

void Runtime::subscribe(const std::vector<Recipe>& recipes) {
    // Keyboard and window-closed recipes hold no running work, so they are simply rebuilt on each
    // call. Of several window-closed recipes the last one wins.
    keyboard_.clear();
    on_closed_ = nullptr;
    std::unordered_map<std::string, Handle> next;
    for (const auto& r : recipes) {
        switch (r.kind) {
            case Recipe::Kind::Keyboard:
                keyboard_.push_back(r);
                break;
            case Recipe::Kind::WindowClosed:
                on_closed_ = r.on_closed;
                break;
            case Recipe::Kind::Stream: {
                // Of streams with the same identity in one set, the first is used and the others
                // are ignored.
                if (next.count(r.identity)) break;
                auto it = running_.find(r.identity);
                if (it != running_.end()) {
                    // Moving the handle over leaves in running_ just the streams that are no
                    // longer wanted, which the loop at the end aborts.
                    next.emplace(r.identity, std::move(it->second));
                    running_.erase(it);
                    break;
                }
                Action a;
                a.run = r.run;
                auto st = std::make_shared<AbortState>();
                a.aborts.push_back(st);
                next.emplace(r.identity, Handle(st));
                spawn(std::move(a), mailbox_,
                      [this](std::any m, const auto& aborts) { deliver(std::move(m), aborts); });
                break;
            }
        }
    }
    for (auto& [identity, handle] : running_) handle.abort();  // gone from the set
    running_ = std::move(next);
}

std::vector<std::any> Runtime::key(const event::KeyPressed& press) const {
    std::vector<std::any> out;
    for (const auto& r : keyboard_)
        if (auto m = r.on_key(press)) out.push_back(std::move(*m));
    return out;
}

std::optional<std::any> Runtime::window_closed(WindowId id) const {
    if (!on_closed_) return std::nullopt;
    return on_closed_(id);
}

void Runtime::abort_all() {
    for (auto& [identity, handle] : running_) handle.abort();
    running_.clear();
}

// ---- ManualLoop ----

ManualLoop::ManualLoop()
    : mailbox_(std::make_shared<Mailbox>([this](std::function<void()> f) {
          std::lock_guard lock(mutex_);
          inbox_.push_back(std::move(f));
          wake_.notify_all();
      })) {}

ManualLoop::~ManualLoop() {
    mailbox_->close();
    for (auto& h : handles_) h.abort();
}

void ManualLoop::execute(std::vector<Action> actions) {
    for (auto& a : actions) {
        // As in Runtime::execute, an action aborted before it starts yields its on_aborted
        // message, if it has one, and is not run.
        if (aborted(a.aborts)) {
            if (a.on_aborted.has_value()) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(a.on_aborted));
            }
            continue;
        }
        switch (a.kind) {
            case Action::Kind::Run: {
                // Every action can be aborted when the loop ends early.
                auto st = std::make_shared<AbortState>();
                a.aborts.push_back(st);
                handles_.emplace_back(st);
                std::lock_guard lock(mutex_);
                // Counted before the spawn, so next() cannot find a count of zero while this task
                // is still to report.
                ++running_;
                break;
            }
            case Action::Kind::Emit: {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(a.message));
                continue;
            }
            case Action::Kind::OpenWindow:
                opened.push_back(a.window);
                continue;
            case Action::Kind::CloseWindow:
                closed.push_back(a.window);
                continue;
            case Action::Kind::Exit:
                exited = true;
                continue;
            case Action::Kind::Operate:
                ++operations;
                continue;
        }
        // Runs from the inbox inside next(). The ending message is queued and the count lowered
        // under one lock, so the loop is not seen as idle with that message still to come.
        auto finished = [this, aborts = a.aborts, ended = a.on_aborted] {
            std::lock_guard lock(mutex_);
            if (ended.has_value() && aborted(aborts)) messages_.push_back(ended);
            --running_;
        };
        spawn(
            std::move(a), mailbox_,
            [this](std::any m, const auto&) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::move(m));
            },
            std::move(finished));
    }
}

std::optional<std::any> ManualLoop::next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!messages_.empty()) {
            std::any m = std::move(messages_.front());
            messages_.pop_front();
            return m;
        }
        // Messages go first, then one closure at a time, which may queue a message for the next
        // round.
        if (!inbox_.empty()) {
            auto f = std::move(inbox_.front());
            inbox_.pop_front();
            // The closures lock mutex_ themselves, so running one with the lock held would
            // deadlock.
            lock.unlock();
            f();
            lock.lock();
            continue;
        }
        // Tested only with both queues empty. A task's finishing closure is posted behind its
        // messages, so a count of zero means they have been handed out.
        if (running_ == 0) return std::nullopt;
        // Something may arrive just as the deadline passes, so a timeout counts only if both
        // queues are still empty. A wake without work just goes round again.
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && inbox_.empty() && messages_.empty()) {
            timed_out_ = true;
            return std::nullopt;
        }
    }
}

}  // namespace kit::detail
