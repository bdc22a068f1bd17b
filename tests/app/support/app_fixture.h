#pragma once
// An application state on a private in-memory store, and a way to run the tasks that
// update returns and collect their messages without a window.

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app/state.h"
#include "platform/runtime.h"

namespace app_test {

inline app::App fresh_app() {
    app::App a(store::Store::open_in_memory().value());
    a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
    a.calendar_date = date::year_month_day(date::year(2027), date::month(1), date::day(15));
    return a;
}

// Runs every action of the task that yields messages (window and widget actions are
// left out) and returns the messages in the order they arrived.
inline std::vector<app::Message> run(app::Task task, std::chrono::seconds limit = std::chrono::seconds(20)) {
    namespace kd = kit::detail;
    auto out = std::make_shared<std::vector<app::Message>>();
    auto mutex = std::make_shared<std::mutex>();
    std::vector<std::future<void>> running;
    for (auto& a : task.actions()) {
        if (a.kind == kd::Action::Kind::Emit) {
            out->push_back(std::any_cast<app::Message>(a.message));
        } else if (a.kind == kd::Action::Kind::Run) {
            kd::Sink sink{[out, mutex](std::any m) {
                std::lock_guard lock(*mutex);
                out->push_back(std::any_cast<app::Message>(std::move(m)));
                return true;
            }};
            running.push_back(boost::asio::co_spawn(platform::runtime::get().executor(), a.run(std::move(sink)),
                                                    boost::asio::use_future));
        }
    }
    for (auto& f : running)
        if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish");
    std::lock_guard lock(*mutex);
    return *out;
}

template <class M>
std::vector<M> only(const std::vector<app::Message>& ms) {
    std::vector<M> out;
    for (const auto& m : ms)
        if (const auto* x = std::get_if<M>(&m)) out.push_back(*x);
    return out;
}

}  // namespace app_test
