// Thread lists and labels: which list shows, its load from the store, the status line
// that names it and the scrolling that keeps the selected row in sight.

#include <algorithm>

#include <fmt/format.h>

#include "app/lists.h"
#include "kit/operation.h"

namespace app {

namespace m = message;

namespace lists {

std::optional<AccountId> scope_account(const core::types::AccountScope& scope) { return scope.one; }

asio::awaitable<core::Result<std::vector<core::types::Thread>>> load(store::Store store,
                                                                    std::optional<AccountId> account,
                                                                    std::optional<LabelId> label) {
    co_return co_await store.list_threads(std::move(account), std::move(label));
}

asio::awaitable<core::Result<std::vector<std::pair<ThreadId, core::types::ThreadState>>>> thread_states(
    store::Store store) {
    auto r = co_await store.load_thread_states();
    if (!r) co_return r.error();
    std::vector<std::pair<ThreadId, core::types::ThreadState>> out;
    out.reserve(r->size());
    for (auto& [account, thread, state] : *r) out.emplace_back(std::move(thread), state);
    co_return out;
}

std::optional<float> scroll_target(const kit::Viewport& vp, std::size_t selection) {
    const float view_h = vp.bounds.height;
    const float room = std::max(vp.content.height - view_h, 0.0f);
    // The reported offset, in pixels and inside what the content allows.
    const float offset = std::clamp(vp.absolute.y, 0.0f, room);
    const float top = static_cast<float>(selection) * kRowPitch + kTopInset;
    float target;
    if (top < offset)
        target = top;
    else if (top + kRowVisible > offset + view_h)
        target = top + kRowVisible - view_h;
    else
        return std::nullopt;
    return std::max(target, 0.0f);
}

}  // namespace lists

Task App::go_to_label(const std::string& label, const std::string& title) {
    current_label = label.empty() ? std::nullopt : std::optional<LabelId>(LabelId(label));
    search_listed = false;
    searches.drop();
    reader_thread.reset();
    selection = 0;
    show_pane(ViewKind::Inbox);
    status = title;
    return reload_threads();
}

Task App::reload_threads() {
    const Tag load = next_list_read();
    return lists::load_task(store, account_scope, current_label,
                            [load](auto r) { return Message(m::ThreadsLoaded{std::move(r), load}); });
}

Tag App::next_list_read() {
    const Tag load = list_loads.next();
    mail_changes.reading(load, ListKey{account_scope.one, current_label});
    return load;
}

Task App::reload_labels() const {
    auto work = [](store::Store s, std::optional<AccountId> account)
        -> asio::awaitable<core::Result<std::vector<core::types::Label>>> {
        co_return co_await s.list_labels(std::move(account));
    };
    return Task::perform(work(store, account_scope.one),
                         [](auto r) { return Message(m::LabelsLoaded{std::move(r)}); });
}

void App::refresh_inbox_status() {
    if (search_listed) {
        status = fmt::format("Search · {} result(s)", threads.size());
        return;
    }
    std::string name = "Inbox";
    if (current_label) {
        auto it = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.id == *current_label; });
        if (it != labels.end()) name = it->name;
    }
    status = fmt::format("{} · {}", name, threads.size());
}

Task App::keep_selection_visible() {
    if (view_kind != ViewKind::Inbox || !inbox_viewport) return Task::none();
    auto target = lists::scroll_target(*inbox_viewport, selection);
    if (!target) return Task::none();
    return kit::scroll_to<Message>(inbox_scroll_id, kit::AbsoluteOffset{0, *target});
}

}  // namespace app
