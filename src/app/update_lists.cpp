// Update arms of the thread list: loading it, moving the highlight, its labels and
// thread states, and the list a sync pass brings.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/arms.h"
#include "app/lists.h"
#include "app/selection.h"
#include "platform/memory.h"

namespace app::arms {

Task on(App& app, m::SelectNext) {
    if (app.selection + 1 < app.threads.size()) ++app.selection;
    return app.keep_selection_visible();
}

Task on(App& app, m::SelectPrevious) {
    if (app.selection > 0) --app.selection;
    return app.keep_selection_visible();
}

Task on(App& app, m::SelectIndex s) {
    if (s.index < app.threads.size()) app.selection = s.index;
    return app.keep_selection_visible();
}

Task on(App& app, m::InboxScrolled s) {
    app.inbox_viewport = s.viewport;
    return Task::none();
}

namespace {

// Whether `read` is of the list asked for last (a read of no known list is).
bool of_list_shown(const App& app, Tag read) {
    const auto of = app.threads.list_of(read);
    return !of || *of == ListKey{app.account_scope.one, app.current_label};
}

}  // namespace

Task on(App& app, m::ThreadsLoaded l) {
    // The list was asked for again while this read was on its way: one more read follows.
    const bool again = app.threads.owed(l.load);
    // The search results stay the list until the user leaves them, and a list left since
    // it was asked for is not shown. A read not shown is freed off the main thread too.
    const bool wanted = !app.search_listed && !app.threads.late(l.load) && of_list_shown(app, l.load);
    if (!wanted || !l.result) {
        app.threads.dropped(l.load);
        if (wanted) {
            app.status = fmt::format("Error loading threads: {}", l.result.error().display());
            // The keys typed for the list that did not come act on nothing.
            app.switching_to.reset();
            app.held_keys.clear();
        }
        platform::memory::release_later(std::move(l.result));
        return again && !app.search_listed ? app.reload_threads() : Task::none();
    }
    app.show_list(l.load, std::move(*l.result));
    // A full first page: the list goes on, and the status waits for its whole count.
    if ((l.first_page && app.threads.size() >= lists::kFirstPage) || again) {
        std::vector<Task> tasks;
        tasks.push_back(app.reload_threads());
        tasks.push_back(app.release_held_keys());
        return Task::batch(std::move(tasks));
    }
    app.refresh_inbox_status();
    return app.release_held_keys();
}

Task on(App& app, m::LabelsLoaded l) {
    if (l.result) app.labels = std::move(*l.result);
    return Task::none();
}

Task on(App& app, m::ThreadStatesLoaded l) {
    if (!l.result) return Task::none();
    app.thread_states.clear();
    for (auto& [id, state] : *l.result) app.thread_states[id] = state;
    return Task::none();
}

Task on(App& app, m::SyncFinished f) {
    const bool plain_inbox = !app.search_listed && app.base_view_kind == ViewKind::Inbox &&
                             (app.view_kind == ViewKind::Inbox || app.threads.empty());
    if (!f.result || app.threads.late(f.load) || !plain_inbox || !of_list_shown(app, f.load)) {
        app.threads.dropped(f.load);
        platform::memory::release_later(std::move(f.result));
        return Task::none();
    }
    app.show_list(f.load, std::move(*f.result));
    app.refresh_inbox_status();
    return app.release_held_keys();
}

Task on(App&, m::Noop) { return Task::none(); }

// --- keys

using command::Action;

// The thread list and the reader, and the help sheet over them or over another pane:
// under the sheet the keys act as on the list (the test is on view_kind).
namespace {

// The keys that act on the rows shown or their target.
bool acts_on_list(Action::Kind kind) {
    switch (kind) {
        case Action::MoveDown:
        case Action::MoveUp:
        case Action::SelectFirst:
        case Action::SelectLast:
        case Action::Open:
        case Action::Next:
        case Action::Previous:
        case Action::Archive:
        case Action::Trash:
        case Action::Star:
        case Action::MarkUnread:
        case Action::MarkRead:
        case Action::Remind:
        case Action::RemindChoice:
        case Action::Dismiss:
        case Action::BlockSender:
        case Action::Reply:
        case Action::ReplyAll:
        case Action::Forward:
            return true;
        default:
            return false;
    }
}

}  // namespace

Task in_mail(App& app, const command::Action& a) {
    // Between a "go to" and its rows, such keys wait for the rows the title names.
    if (app.switching_to && acts_on_list(a.kind)) {
        app.held_keys.push_back(a);
        return Task::none();
    }
    const bool reading = app.base_view_kind == ViewKind::Reader;
    switch (a.kind) {
        case Action::MoveDown:
            return reading ? app.dispatch(Action::Next) : app.update(m::SelectNext{});
        case Action::MoveUp:
            return reading ? app.dispatch(Action::Previous) : app.update(m::SelectPrevious{});
        case Action::SelectFirst:
            app.selection = 0;
            return app.keep_selection_visible();
        case Action::SelectLast:
            app.selection = last_index(app.threads.size());
            return app.keep_selection_visible();
        case Action::Open:
            if (app.selection < app.threads.size()) return app.open_thread(app.threads[app.selection].id);
            return Task::none();
        case Action::Back:
            app.reader_thread.reset();
            app.show_pane(ViewKind::Inbox);
            return Task::none();
        case Action::Next: {
            // On the last thread, Next opens it again.
            std::size_t i = app.selection;
            if (i + 1 < app.threads.size()) app.selection = ++i;
            if (i < app.threads.size()) return app.open_thread(app.threads[i].id);
            return Task::none();
        }
        case Action::Previous:
            if (app.selection > 0) --app.selection;
            if (app.selection < app.threads.size()) return app.open_thread(app.threads[app.selection].id);
            return Task::none();
        case Action::Trash:
            return app.triage_remove("Trashed", {LabelId("TRASH")}, {LabelId("INBOX")});
        case Action::Compose:
            return app.start_compose();
        case Action::ToggleTodo:
            return Task::none();
        default:
            return any_view(app, a);
    }
}

}  // namespace app::arms
