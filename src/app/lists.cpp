// Thread lists and labels: which list shows, its load from the store, the status line
// that names it and the scrolling that keeps the selected row in sight.

#include "app/lists.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/selection.h"
#include "kit/operation.h"
#include "platform/memory.h"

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
    // While the same list is on its way, one more read follows when it lands.
    const auto load = list_reads.ask_whole(ListKey{account_scope.one, current_label});
    if (!load) return Task::none();
    note_whole_read(*load);
    return lists::load_task(store, account_scope, current_label, [load = *load](auto r) {
        return Message(m::ThreadsLoaded{std::move(r), load});
    });
}

Tag App::next_list_read() { return list_reads.ask(ListKey{account_scope.one, current_label}); }

void App::note_whole_read(Tag read) {
    read_versions[read] = {ListKey{account_scope.one, current_label}, store.data_version()};
}

bool App::list_unchanged() const {
    return !search_listed && shown_version &&
           shown_version->first == ListKey{account_scope.one, current_label} &&
           shown_version->second == store.data_version();
}

void App::show_list(Tag read, std::vector<core::types::Thread> rows) {
    const auto noted = read_versions.find(read);
    shown_version = noted == read_versions.end() ? std::nullopt : std::optional(noted->second);
    read_versions.erase(read_versions.begin(), read_versions.upper_bound(read));
    list_reads.show(read, rows);
    platform::memory::release_later(threads.replace(std::move(rows)));
    clamp_index(selection, threads.size());
}

namespace {

// The edit goes to the reads on their way; with nothing on its way to the store, the
// store holds it already.
void record(App& app, Effect effect, Tag change, bool left = false) {
    app.list_reads.edited(std::move(effect), change, left);
    if (app.mail_changes.settled()) app.list_reads.stamp();
}

}  // namespace

core::types::Thread App::take_out(std::size_t i, Effect effect, Tag change) {
    core::types::Thread row = threads.take(i);
    record(*this, std::move(effect), change, true);
    return row;
}

void App::change_in_place(std::size_t i, Effect effect, Tag change) {
    threads.set(i, effect.row);
    record(*this, std::move(effect), change);
}

void App::take_back(const UndoEntry& entry, Tag change) {
    const core::types::Thread& thread = entry.effect.row;
    const auto later = list_reads.since(change, thread);
    const auto it = std::find_if(threads.begin(), threads.end(),
                                 [&](const core::types::Thread& t) { return same_thread(t, thread); });
    const bool listed = it != threads.end();
    Effect back = reversal(entry.effect, later, listed ? *it : thread);
    if (listed) {
        const auto i = static_cast<std::size_t>(it - threads.begin());
        threads.set(i, back.row);
        if (entry.removed) selection = i;
    } else if (entry.removed && !list_reads.left_since(change, thread)) {
        // A thread a later change took out of the list stays out.
        const std::size_t at = std::min(entry.index, threads.size());
        threads.insert(at, back.row);
        selection = at;
    }
    if (back.hidden == false) thread_states.erase(thread.id);
    record(*this, std::move(back), Tag{});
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
