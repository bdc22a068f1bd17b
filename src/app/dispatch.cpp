// Dispatch: one action against the state, by what the main window shows; Escape closes
// the top-most overlay or mode.

#include <algorithm>
#include <array>

#include "app/arms.h"
#include "app/keys.h"
#include "app/selection.h"
#include "kit/operation.h"

namespace app {

namespace {

using command::Action;
namespace m = message;

// The lists that "go to" actions show: (action, label, status).
struct GoRow {
    Action::Kind action;
    const char* label;
    const char* title;
};
constexpr std::array<GoRow, 8> kGoTo{{
    {Action::GoInbox, "INBOX", "Inbox"},
    {Action::GoStarred, "STARRED", "Starred"},
    {Action::GoSent, "SENT", "Sent"},
    {Action::GoDrafts, "DRAFT", "Drafts"},
    {Action::GoArchive, "", "All Mail"},
    {Action::GoTrash, "TRASH", "Trash"},
    {Action::GoSpam, "SPAM", "Spam"},
    {Action::GoOutbox, "OUTBOX", "Outbox"},
}};

// A chord key: the second key of the pending chord, a key of its own, or the start of a
// chord where the view lets one start. Any other key does nothing; either way the
// pending chord is spent.
Task chord_key(App& app, char c) {
    const std::optional<char> pending = std::exchange(app.pending_chord, std::nullopt);
    if (pending) {
        if (auto a = keys::chord(*pending, c)) return app.dispatch(*a);
    } else if (!keys::starts_chord(c)) {
        if (auto a = keys::single(c)) return app.dispatch(*a);
        return Task::none();
    }
    if (keys::starts_chord(c) && (keys::context_of(app.view_kind) & keys::chord_contexts())) app.pending_chord = c;
    return Task::none();
}

// Modal views take only Escape, and the compose form its Send too; the palette's rows
// also move with the arrow keys (its input lets them through).
Task in_modal(App& app, const Action& a) {
    if (app.view_kind == ViewKind::Palette && (a.kind == Action::MoveDown || a.kind == Action::MoveUp))
        return app.update(a.kind == Action::MoveDown ? Message(m::PaletteSelectNext{})
                                                     : Message(m::PaletteSelectPrevious{}));
    if (a.kind == Action::Escape) return app.escape();
    if (app.view_kind == ViewKind::Compose && a.kind == Action::Send) return app.update(m::ComposeSubmitted{});
    return Task::none();
}

Task in_blocklist(App& app, const Action& a) {
    switch (a.kind) {
        case Action::Back:
        case Action::Blocklist:
        case Action::Escape:
            app.close_overlay();
            return Task::none();
        case Action::Open:
        case Action::Trash:
            if (app.blocklist_selection < app.blocked.size())
                return app.update(m::UnblockClicked{app.blocked[app.blocklist_selection]});
            return Task::none();
        case Action::MoveUp:
            if (app.blocklist_selection > 0) --app.blocklist_selection;
            return app.keep_blocked_visible();
        case Action::MoveDown:
            if (app.blocklist_selection + 1 < app.blocked.size()) ++app.blocklist_selection;
            return app.keep_blocked_visible();
        default:
            return Task::none();
    }
}

Task in_remind_picker(App& app, const Action& a) {
    switch (a.kind) {
        case Action::RemindChoice:
            return app.pick_remind(a.digit);
        case Action::Back:
        case Action::Remind:
        case Action::Escape:
            app.close_overlay();
            app.refresh_inbox_status();
            return Task::none();
        default:
            return Task::none();
    }
}

// Row 0 of the accounts overlay stands for all accounts, rows 1 to n for the accounts.
Task in_accounts(App& app, const Action& a) {
    const bool on_account = app.account_selection >= 1 && app.account_selection <= app.accounts.size();
    switch (a.kind) {
        case Action::MoveDown:
            if (app.account_selection < app.accounts.size()) ++app.account_selection;
            return Task::none();
        case Action::MoveUp:
            if (app.account_selection > 0) --app.account_selection;
            return Task::none();
        case Action::Open: {
            app.close_overlay();
            core::types::AccountScope scope = core::types::AccountScope::all();
            if (on_account) scope = core::types::AccountScope::of(app.accounts[app.account_selection - 1].id);
            return app.update(m::AccountScopeSelected{scope});
        }
        case Action::Trash:
            if (on_account) return app.update(m::SignOutClicked{app.accounts[app.account_selection - 1].id});
            return Task::none();
        case Action::AddAccount:
            return app.start_add_account();
        case Action::Back:
        case Action::Accounts:
        case Action::Escape:
            app.close_overlay();
            return Task::none();
        default:
            return Task::none();
    }
}

// The commands that do not depend on the view.
std::optional<Task> mail_command(App& app, const Action& a) {
    switch (a.kind) {
        case Action::Archive:
            return app.triage_remove("Archived", {}, {LabelId("INBOX")});
        case Action::Star:
            return app.toggle_star();
        case Action::MarkUnread:
            return app.set_unread(true);
        case Action::MarkRead:
            return app.set_unread(false);
        case Action::Remind:
            app.open_remind_picker();
            return Task::none();
        case Action::Dismiss:
            return app.hide_target("Dismissed", core::types::HideKind::Dismissed, std::nullopt);
        case Action::Mute:
        case Action::Unsupported:
            app.status = "Not available in offline mode";
            return Task::none();
        case Action::BlockSender:
            return app.block_sender();
        case Action::LabelPicker:
            app.status = "Label picker not available offline";
            return Task::none();
        case Action::Reply:
            return app.start_reply(false);
        case Action::ReplyAll:
            return app.start_reply(true);
        case Action::Forward:
            return app.start_forward();
        case Action::Undo:
            return app.perform_undo();
        default:
            break;
    }
    for (const auto& row : kGoTo)
        if (row.action == a.kind) return app.go_to_label(row.label, row.title);
    return std::nullopt;
}

std::optional<Task> calendar_command(App& app, const Action& a) {
    const auto focused = [&app] { return app.events_in_focus(); };
    switch (a.kind) {
        case Action::Calendar:
            return app.open_calendar();
        case Action::NewEvent:
            return app.new_event_editor();
        case Action::EditEvent: {
            const auto events = focused();
            if (app.event_focus < events.size()) return app.open_event_editor(events[app.event_focus].id);
            return Task::none();
        }
        case Action::DeleteEvent: {
            const auto events = focused();
            if (app.event_focus >= events.size()) return Task::none();
            app.editing_event = events[app.event_focus];
            return app.delete_event();
        }
        case Action::CalToday:
            app.calendar_date = app.today();
            app.event_focus = 0;
            return app.reload_calendar_events();
        case Action::CalPrev:
            return app.shift_calendar(-1);
        case Action::CalNext:
            return app.shift_calendar(+1);
        case Action::CalMonth:
        case Action::CalWeek:
        case Action::CalDay:
            app.calendar_mode = a.kind == Action::CalMonth  ? CalendarMode::Month
                                : a.kind == Action::CalWeek ? CalendarMode::Week
                                                            : CalendarMode::Day;
            app.event_focus = 0;
            return app.reload_calendar_events();
        default:
            return std::nullopt;
    }
}

Task app_command(App& app, const Action& a) {
    switch (a.kind) {
        case Action::Todos:
            return app.open_todos();
        case Action::NewTodo:
            return app.new_todo_editor();
        case Action::MakeTodo:
            return app.make_todo();
        case Action::Search:
            app.open_overlay(ViewKind::Search);
            return kit::focus<Message>(app.search_input_id);
        case Action::OpenPalette:
            app.open_overlay(ViewKind::Palette);
            app.palette_query.clear();
            app.palette_matches = command::catalog();
            app.palette_selection = 0;
            return kit::focus<Message>(app.palette_input_id);
        case Action::Help:
            if (app.view_kind == ViewKind::Help)
                app.close_overlay();
            else
                app.open_overlay(ViewKind::Help);
            return Task::none();
        case Action::Blocklist:
            app.open_overlay(ViewKind::Blocklist);
            app.blocklist_selection = 0;
            return app.reload_blocked();
        case Action::Accounts:
            app.open_overlay(ViewKind::Accounts);
            app.account_selection = 0;
            return Task::none();
        case Action::Settings:
            return app.open_settings();
        case Action::AddAccount:
            return app.start_add_account();
        case Action::Sync:
            app.status = "Syncing…";
            return app.update(m::SyncTick{});
        case Action::Escape:
            return app.escape();
        default:
            return Task::none();  // a digit outside the picker, Nothing, Send outside the form
    }
}

Task any_view(App& app, const Action& a) {
    if (auto t = mail_command(app, a)) return std::move(*t);
    if (auto t = calendar_command(app, a)) return std::move(*t);
    return app_command(app, a);
}

// The thread list and the reader, and the help sheet over them or over another pane:
// under the sheet the keys act as on the list (the test is on view_kind).
Task in_mail(App& app, const Action& a) {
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

Task in_todos(App& app, const Action& a) {
    const bool on_todo = app.todo_selection < app.todos.size();
    switch (a.kind) {
        case Action::MoveDown:
            if (app.todo_selection + 1 < app.todos.size()) ++app.todo_selection;
            return app.keep_todo_visible();
        case Action::MoveUp:
            if (app.todo_selection > 0) --app.todo_selection;
            return app.keep_todo_visible();
        case Action::SelectFirst:
            app.todo_selection = 0;
            return app.keep_todo_visible();
        case Action::SelectLast:
            app.todo_selection = last_index(app.todos.size());
            return app.keep_todo_visible();
        case Action::Open:
            return on_todo ? app.open_todo_editor(app.todos[app.todo_selection].id) : Task::none();
        case Action::Back:
            return app.go_to_label("INBOX", "Inbox");
        case Action::Trash:
            return on_todo ? app.update(m::TodoDeleteRequested{app.todos[app.todo_selection].id}) : Task::none();
        case Action::Compose:
            return app.new_todo_editor();
        case Action::ToggleTodo:
            return on_todo ? app.toggle_todo(app.todos[app.todo_selection].id) : Task::none();
        default:
            return in_mail(app, a);
    }
}

Task in_calendar(App& app, const Action& a) {
    switch (a.kind) {
        case Action::MoveDown: {
            const std::size_t n = app.events_in_focus().size();
            if (n > 0 && app.event_focus + 1 < n) ++app.event_focus;
            return Task::none();
        }
        case Action::MoveUp:
            if (app.event_focus > 0) --app.event_focus;
            return Task::none();
        case Action::Open: {
            const auto focused = app.events_in_focus();
            if (app.event_focus < focused.size()) return app.open_event_editor(focused[app.event_focus].id);
            return app.new_event_editor();
        }
        case Action::Back:
            return app.go_to_label("INBOX", "Inbox");
        case Action::Next:
            return app.shift_calendar(+1);
        case Action::Previous:
            return app.shift_calendar(-1);
        case Action::Compose:
            return app.new_event_editor();
        default:
            return in_mail(app, a);
    }
}

}  // namespace

// Chord keys first (every other action ends a pending chord), then by what the window
// shows.
Task App::dispatch(Action action) {
    if (action.kind == Action::Char) return chord_key(*this, action.ch);
    pending_chord.reset();
    if (is_modal(view_kind)) return in_modal(*this, action);
    switch (view_kind) {
        case ViewKind::Blocklist:
            return in_blocklist(*this, action);
        case ViewKind::RemindPicker:
            return in_remind_picker(*this, action);
        case ViewKind::Accounts:
            return in_accounts(*this, action);
        case ViewKind::Todos:
            return in_todos(*this, action);
        case ViewKind::Calendar:
            return in_calendar(*this, action);
        default:
            return in_mail(*this, action);
    }
}

Task App::escape() {
    switch (view_kind) {
        case ViewKind::Inbox:
            // From the search results back to the label they were searched from.
            if (!search_listed) return Task::none();
            search_listed = false;
            search_query.clear();
            searches.drop();
            return reload_threads();
        case ViewKind::Reader:
            reader_thread.reset();
            reader_loads.drop();
            show_pane(ViewKind::Inbox);
            return Task::none();
        case ViewKind::Compose:
            compose = ComposeState{};
            compose_body = kit::editor::Content();
            close_overlay();
            return Task::none();
        case ViewKind::Palette:
        case ViewKind::Help:
        case ViewKind::Blocklist:
        case ViewKind::RemindPicker:
        case ViewKind::Accounts:
            close_overlay();
            return Task::none();
        case ViewKind::Search:
            close_overlay();
            search_query.clear();
            searches.drop();
            search_listed = false;
            return reload_threads();
        case ViewKind::Todos:
        case ViewKind::Calendar:
            return go_to_label("INBOX", "Inbox");
        case ViewKind::TodoEditor:
            todo_draft = TodoDraft{};
            close_overlay();
            return Task::none();
        case ViewKind::EventEditor:
            event_draft = core::calendar::EventDraft{};
            editing_event.reset();
            show_pane(ViewKind::Calendar);
            return Task::none();
    }
    return Task::none();
}

void App::show_pane(ViewKind pane) {
    view_kind = pane;
    base_view_kind = pane;
}
void App::open_overlay(ViewKind overlay) { view_kind = overlay; }
void App::close_overlay() { view_kind = base_view_kind; }

}  // namespace app

namespace app::arms {

// Keys, the palette and the menus all arrive as one action.
Task on(App& app, m::Action a) { return app.dispatch(std::move(a.action)); }

}  // namespace app::arms
