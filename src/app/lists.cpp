// Thread lists and labels: which list shows, its load from the store, the status line
// that names it and the scrolling that keeps the selected row in sight.

#include "app/lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/selection.h"
#include "kit/operation.h"
#include "platform/memory.h"

namespace app {

namespace m = message;

namespace lists {

std::optional<AccountId> scope_account(const core::types::AccountScope& scope) { return scope.one; }

// `store` is taken by value so the coroutine's frame holds its own copy while it is suspended. The
// account of each state is dropped: callers get states by thread id alone.
asio::awaitable<core::Result<std::vector<std::pair<ThreadId, core::types::ThreadState>>>> thread_states(
    store::Store store) {
    auto r = co_await store.load_thread_states();
    if (!r) co_return r.error();
    std::vector<std::pair<ThreadId, core::types::ThreadState>> out;
    out.reserve(r->size());
    for (auto& [account, thread, state] : *r) out.emplace_back(std::move(thread), state);
    co_return out;
}

// Moves the view as little as it can: a row above it is aligned to the top edge, one below it to
// the bottom edge, and one fully in sight gives none. With a view 300 high at offset 100 and a row
// 60 high whose top is at 380, the row ends at 440, past 400, so the target is 440 - 300 = 140.
std::optional<float> scroll_target(const kit::Viewport& vp, std::size_t selection) {
    const float view_h = vp.bounds.height;
    // Zero when the content is shorter than the view, since the clamp below needs an upper bound
    // that is not under its lower one.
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

// An empty `label` means no label filter. The label is set before the reload, which builds the
// list it asks for from `current_label`.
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
    // Until the list asked for shows, the rows are another's: keys typed meanwhile wait.
    const ListKey wanted{account_scope.one, current_label};
    if (threads.list() != wanted) switching_to = wanted;
    // While the same list is on its way, one more read follows when it lands.
    const auto load = threads.ask_whole(wanted);
    if (!load) return Task::none();
    // The data version is noted before the load runs, so a store change during the load leaves the
    // list counted as outdated rather than current.
    note_whole_read(*load);
    return lists::load_task(store, account_scope, current_label, [load = *load](auto r) {
        return Message(m::ThreadsLoaded{std::move(r), load});
    });
}

Tag App::next_list_read() { return threads.ask(ListKey{account_scope.one, current_label}); }

// The list noted is the one current at this call, not looked up from `read`, so call it before the
// account or label changes.
void App::note_whole_read(Tag read) {
    read_versions[read] = {ListKey{account_scope.one, current_label}, store.data_version()};
}

bool App::list_unchanged() const {
    return !search_listed && shown_version &&
           shown_version->first == ListKey{account_scope.one, current_label} &&
           shown_version->second == store.data_version();
}

// A read that was never noted clears `shown_version`, and `list_unchanged` is then false until a
// noted one shows.
void App::show_list(Tag read, std::vector<core::types::Thread> rows) {
    const auto noted = read_versions.find(read);
    shown_version = noted == read_versions.end() ? std::nullopt : std::optional(noted->second);
    // Older reads go with this one: with 3, 5 and 8 noted, showing 5 leaves only 8. The version is
    // copied out first because `noted` points into this map.
    read_versions.erase(read_versions.begin(), read_versions.upper_bound(read));
    platform::memory::release_later(threads.show(read, std::move(rows)));
    clamp_index(selection, threads.size());
}

void App::settle_edits() {
    if (mail_changes.settled()) threads.settled();
}

// Leaves `selection` alone, unlike the edits below, so after the last row is taken out the caller
// has to bring it back in range.
core::types::Thread App::take_out(std::size_t i, Effect effect, Tag change) {
    return threads.take_out(i, std::move(effect), change, mail_changes.settled());
}

bool App::change_in_place(std::size_t i, Effect effect, Tag change) {
    const bool stays = threads.change_in_place(i, std::move(effect), change, mail_changes.settled());
    clamp_index(selection, threads.size());
    return stays;
}

std::optional<std::size_t> App::edit_thread(Effect effect, Tag change) {
    auto left = threads.edit(std::move(effect), change, mail_changes.settled());
    clamp_index(selection, threads.size());
    return left;
}

Effect App::take_back(const UndoEntry& entry, Tag change, Tag as) {
    auto back = threads.take_back(entry, change, mail_changes.settled(), as);
    // Only a row the change had removed pulls the selection back to it; one that stayed listed
    // does not move it.
    if (back.at && entry.removed) selection = *back.at;
    clamp_index(selection, threads.size());
    if (back.effect.hidden == false) thread_states.erase(entry.effect.row.id);
    return std::move(back.effect);
}

Task App::release_held_keys() {
    if (!switching_to) return Task::none();
    // Compared before `switching_to` is reset. If another list or a search shows instead, the held
    // keys are dropped, as they were meant for rows that never came.
    const bool arrived = threads.list() == switching_to && !search_listed;
    switching_to.reset();
    // Emptied before any key is dispatched, so a key held again during the loop goes into a fresh
    // vector, not the one being walked.
    std::vector<command::Action> keys = std::exchange(held_keys, {});
    if (!arrived) return Task::none();
    std::vector<Task> tasks;
    for (auto& key : keys) tasks.push_back(dispatch(std::move(key)));
    return Task::batch(std::move(tasks));
}

Task App::reload_labels() const {
    // The lambda captures nothing: a coroutine's parameters live in its frame, while captures
    // would die with the lambda when this method returns.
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
    // Stays "Inbox" when no label is set, and also when the current one is not among the loaded
    // `labels`.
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
