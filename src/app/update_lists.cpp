// Update arms of the thread list: loading it, moving the highlight, its labels and
// thread states, and the list a sync pass brings.

#include <fmt/format.h>

#include <utility>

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

Task on(App& app, m::ThreadsLoaded l) {
    // The list was asked for again while this read was on its way: one more read follows.
    const bool again = app.list_reads.owed(l.load);
    // The search results stay the list until the user leaves them. A read not shown is
    // freed off the main thread too.
    const bool wanted = !app.search_listed && !app.list_reads.late(l.load);
    if (!wanted || !l.result) {
        app.list_reads.dropped(l.load);
        if (wanted) app.status = fmt::format("Error loading threads: {}", l.result.error().display());
        platform::memory::release_later(std::move(l.result));
        return again && !app.search_listed ? app.reload_threads() : Task::none();
    }
    app.show_list(l.load, std::move(*l.result));
    // A full first page: the list goes on, and the status waits for its whole count.
    if ((l.first_page && app.threads.size() >= lists::kFirstPage) || again) return app.reload_threads();
    app.refresh_inbox_status();
    return Task::none();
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
    if (!f.result || app.list_reads.late(f.load) || !plain_inbox) {
        app.list_reads.dropped(f.load);
        platform::memory::release_later(std::move(f.result));
        return Task::none();
    }
    app.show_list(f.load, std::move(*f.result));
    app.refresh_inbox_status();
    return Task::none();
}

Task on(App&, m::Noop) { return Task::none(); }

// --- keys

using command::Action;

// The thread list and the reader, and the help sheet over them or over another pane:
// under the sheet the keys act as on the list (the test is on view_kind).
Task in_mail(App& app, const command::Action& a) {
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
