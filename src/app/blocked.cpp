// The blocked-sender list kept in step with the store: every task runs one store call
// and reports the whole list as stored.

#include "app/blocked.h"

#include <algorithm>

#include "kit/operation.h"

namespace app {

namespace m = message;

namespace {

using Addresses = core::Result<std::vector<std::string>>;

Message loaded(Addresses r) { return Message(m::BlockedLoaded{std::move(r)}); }

}  // namespace

namespace blocked {

Task unblock(store::Store store, std::string address) {
    auto work = [](store::Store s, std::string a) -> asio::awaitable<Addresses> {
        co_return co_await s.unblock_sender(std::move(a));
    };
    return Task::perform(work(std::move(store), std::move(address)), loaded);
}

}  // namespace blocked

Task App::reload_blocked() const {
    auto work = [](store::Store s) -> asio::awaitable<Addresses> { co_return co_await s.list_blocked(); };
    return Task::perform(work(store), loaded);
}

Task App::keep_blocked_visible() {
    if (view_kind != ViewKind::Blocklist || blocked.empty()) return Task::none();
    // Rows are all the same height, so the row's share of the list is where the list
    // has to stand for the row to be inside the visible part.
    const std::size_t n = blocked.size();
    const float y =
        n == 1 ? 0.0f : static_cast<float>(std::min(blocklist_selection, n - 1)) / static_cast<float>(n - 1);
    return kit::snap_to<Message>(blocklist_scroll_id, kit::RelativeOffset{0.0f, y});
}

}  // namespace app
