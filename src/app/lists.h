#pragma once
// The thread-list load task and the row geometry the list scrolls by.

#include <optional>
#include <vector>

#include "app/state.h"

namespace app::lists {

// The list has an 8-pixel top inset and a row every 35 pixels; a row counts as visible
// when its top 34 pixels are.
inline constexpr float kTopInset = 8;
inline constexpr float kRowPitch = 35;
inline constexpr float kRowVisible = 34;
// The rows read before the rest of the list at start-up: more than a tall window shows.
inline constexpr std::size_t kFirstPage = 100;

// The thread list of a label in a scope, yielding the message `wrap` makes of the result.
template <class Wrap>
Task load_task(const store::Store& store, const core::types::AccountScope& scope, const std::optional<LabelId>& label,
               Wrap wrap) {
    return Task::perform(store.list_threads(scope.one, label), std::move(wrap));
}

// Every stored thread state as (thread id, state), in store order.
asio::awaitable<core::Result<std::vector<std::pair<ThreadId, core::types::ThreadState>>>> thread_states(
    store::Store store);

// Where the thread list must scroll so the selected row shows; none when it does.
std::optional<float> scroll_target(const kit::Viewport& viewport, std::size_t selection);

}  // namespace app::lists
