#pragma once
// An application state on a private in-memory store, and a way to run the tasks that
// update returns and collect their messages without a window.

#include <chrono>
#include <stdexcept>
#include <vector>

#include "app/state.h"
#include "kit/testing.h"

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
    auto ran = kit::testing::run(std::move(task), limit);
    if (ran.timed_out) throw std::runtime_error("task did not finish");
    return std::move(ran.messages);
}

template <class M>
std::vector<M> only(const std::vector<app::Message>& ms) {
    std::vector<M> out;
    for (const auto& m : ms)
        if (const auto* x = std::get_if<M>(&m)) out.push_back(*x);
    return out;
}

}  // namespace app_test
