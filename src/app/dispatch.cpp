// Dispatch: one action against the state, by what the main window shows; Escape closes
// the top-most overlay or mode.

#include <algorithm>
#include <array>

#include "app/arms.h"
#include "app/not_built.h"
#include "kit/operation.h"

namespace app {

namespace {

using command::Action;
namespace m = message;

// The second key of a "g" chord.
struct ChordRow {
    char key;
    Action::Kind action;
};
constexpr std::array<ChordRow, 10> G_CHORDS{{
    {'!', Action::GoSpam},
    {'#', Action::GoTrash},
    {'a', Action::GoArchive},
    {'c', Action::Calendar},
    {'d', Action::GoDrafts},
    {'i', Action::GoInbox},
    {'l', Action::LabelPicker},
    {'s', Action::GoStarred},
    {'t', Action::GoSent},
    {'y', Action::Todos},
}};

// A key on its own.
constexpr std::array<ChordRow, 4> SINGLE_KEYS{{
    {'#', Action::Trash},
    {'c', Action::Compose},
    {'s', Action::Star},
    {'t', Action::MakeTodo},
}};

// The lists that "go to" actions show: (action, label, status).
struct GoRow {
    Action::Kind action;
    const char* label;
    const char* title;
};
constexpr std::array<GoRow, 8> GO_TO{{
    {Action::GoInbox, "INBOX", "Inbox"},
    {Action::GoStarred, "STARRED", "Starred"},
    {Action::GoSent, "SENT", "Sent"},
    {Action::GoDrafts, "DRAFT", "Drafts"},
    {Action::GoArchive, "", "All Mail"},
    {Action::GoTrash, "TRASH", "Trash"},
    {Action::GoSpam, "SPAM", "Spam"},
    {Action::GoOutbox, "OUTBOX", "Outbox"},
}};

bool chords_allowed(ViewKind v) { return v == ViewKind::Inbox || v == ViewKind::Reader || v == ViewKind::Todos; }

}  // namespace

Task App::dispatch(Action action) {
    // Step 1: chords. Every other action ends a pending chord.
    if (action.kind == Action::Char) {
        const std::optional<char> pending = std::exchange(pending_chord, std::nullopt);
        const char c = action.ch;
        if (pending == 'g') {
            if (c == 'g') {
                if (chords_allowed(view_kind)) pending_chord = 'g';
                return Task::none();
            }
            for (const auto& row : G_CHORDS)
                if (row.key == c) return dispatch(Action(row.action));
            return Task::none();
        }
        if (c == 'g') {
            if (chords_allowed(view_kind)) pending_chord = 'g';
            return Task::none();
        }
        for (const auto& row : SINGLE_KEYS)
            if (row.key == c) return dispatch(Action(row.action));
        return Task::none();
    }
    pending_chord.reset();

    // Step 2: what the view lets through. The palette is modal, but its rows move with
    // the arrow keys (its input lets them through).
    if (view_kind == ViewKind::Palette && (action.kind == Action::MoveDown || action.kind == Action::MoveUp))
        return update(action.kind == Action::MoveDown ? Message(m::PaletteSelectNext{})
                                                      : Message(m::PaletteSelectPrevious{}));
    if (is_modal(view_kind)) {
        // Modal views take only Escape, and the compose form its Send too.
        const bool sends = view_kind == ViewKind::Compose && action.kind == Action::Send;
        if (action.kind != Action::Escape && !sends) return Task::none();
    } else if (view_kind == ViewKind::Blocklist) {
        switch (action.kind) {
            case Action::Back:
            case Action::Blocklist:
            case Action::Escape: close_overlay(); return Task::none();
            case Action::Open:
            case Action::Trash:
                if (blocklist_selection < blocked.size())
                    return update(m::UnblockClicked{blocked[blocklist_selection]});
                return Task::none();
            case Action::MoveUp:
                if (blocklist_selection > 0) --blocklist_selection;
                return keep_blocked_visible();
            case Action::MoveDown:
                if (blocklist_selection + 1 < blocked.size()) ++blocklist_selection;
                return keep_blocked_visible();
            default: return Task::none();
        }
    } else if (view_kind == ViewKind::RemindPicker) {
        switch (action.kind) {
            case Action::RemindChoice: return pick_remind(action.digit);
            case Action::Back:
            case Action::Remind:
            case Action::Escape:
                close_overlay();
                refresh_inbox_status();
                return Task::none();
            default: return Task::none();
        }
    } else if (view_kind == ViewKind::Accounts) {
        switch (action.kind) {
            case Action::MoveDown:
                if (account_selection < accounts.size()) ++account_selection;
                return Task::none();
            case Action::MoveUp:
                if (account_selection > 0) --account_selection;
                return Task::none();
            case Action::Open: {
                close_overlay();
                core::types::AccountScope scope = core::types::AccountScope::all();
                if (account_selection >= 1 && account_selection <= accounts.size())
                    scope = core::types::AccountScope::of(accounts[account_selection - 1].id);
                return update(m::AccountScopeSelected{scope});
            }
            case Action::Trash:
                if (account_selection >= 1 && account_selection <= accounts.size())
                    return update(m::SignOutClicked{accounts[account_selection - 1].id});
                return Task::none();
            case Action::AddAccount: return start_add_account();
            case Action::Back:
            case Action::Accounts:
            case Action::Escape: close_overlay(); return Task::none();
            default: return Task::none();
        }
    }

    // Step 3: one arm per action.
    const bool in_todos = view_kind == ViewKind::Todos;
    const bool in_calendar = view_kind == ViewKind::Calendar;
    auto event_count = [this] { return events_in_focus().size(); };

    switch (action.kind) {
        case Action::MoveDown:
            if (in_todos) {
                if (todo_selection + 1 < todos.size()) ++todo_selection;
                return keep_todo_visible();
            }
            if (in_calendar) {
                const std::size_t n = event_count();
                if (n > 0 && event_focus + 1 < n) ++event_focus;
                return Task::none();
            }
            if (base_view_kind == ViewKind::Reader) return dispatch(Action::Next);
            return update(m::SelectNext{});
        case Action::MoveUp:
            if (in_todos) {
                if (todo_selection > 0) --todo_selection;
                return keep_todo_visible();
            }
            if (in_calendar) {
                if (event_focus > 0) --event_focus;
                return Task::none();
            }
            if (base_view_kind == ViewKind::Reader) return dispatch(Action::Previous);
            return update(m::SelectPrevious{});
        case Action::SelectFirst:
            if (in_todos) {
                todo_selection = 0;
                return keep_todo_visible();
            }
            selection = 0;
            return keep_selection_visible();
        case Action::SelectLast:
            if (in_todos) {
                todo_selection = todos.empty() ? 0 : todos.size() - 1;
                return keep_todo_visible();
            }
            selection = threads.empty() ? 0 : threads.size() - 1;
            return keep_selection_visible();
        case Action::Open:
            if (in_todos) {
                if (todo_selection < todos.size()) return open_todo_editor(todos[todo_selection].id);
                return Task::none();
            }
            if (in_calendar) {
                const auto focused = events_in_focus();
                if (event_focus < focused.size()) return open_event_editor(focused[event_focus].id);
                return new_event_editor();
            }
            if (selection < threads.size()) return open_thread(threads[selection].id);
            return Task::none();
        case Action::Back:
            if (in_todos || in_calendar) return go_to_label("INBOX", "Inbox");
            reader_thread.reset();
            show_pane(ViewKind::Inbox);
            return Task::none();
        case Action::Next: {
            if (in_calendar) return shift_calendar(+1);
            std::size_t i = selection;
            if (i + 1 < threads.size()) selection = ++i;
            if (i < threads.size()) return open_thread(threads[i].id);
            return Task::none();
        }
        case Action::Previous:
            if (in_calendar) return shift_calendar(-1);
            if (selection > 0) --selection;
            if (selection < threads.size()) return open_thread(threads[selection].id);
            return Task::none();
        case Action::Trash:
            if (in_todos) {
                if (todo_selection < todos.size()) return update(m::TodoDeleteRequested{todos[todo_selection].id});
                return Task::none();
            }
            return triage_remove("Trashed", {LabelId("TRASH")}, {LabelId("INBOX")});
        case Action::Compose:
            if (in_todos) return new_todo_editor();
            if (in_calendar) return new_event_editor();
            return start_compose();
        case Action::ToggleTodo:
            if (in_todos && todo_selection < todos.size()) return toggle_todo(todos[todo_selection].id);
            return Task::none();
        case Action::Archive: return triage_remove("Archived", {}, {LabelId("INBOX")});
        case Action::Star: return toggle_star();
        case Action::MarkUnread: return set_unread(true);
        case Action::MarkRead: return set_unread(false);
        case Action::Remind: open_remind_picker(); return Task::none();
        case Action::RemindChoice:
        case Action::Nothing:
        case Action::Char: return Task::none();
        case Action::Dismiss: return hide_target("Dismissed", core::types::HideKind::Dismissed, std::nullopt);
        case Action::Mute:
        case Action::Unsupported: status = "Not available in offline mode"; return Task::none();
        case Action::BlockSender: return block_sender();
        case Action::GoInbox:
        case Action::GoStarred:
        case Action::GoSent:
        case Action::GoDrafts:
        case Action::GoArchive:
        case Action::GoTrash:
        case Action::GoSpam:
        case Action::GoOutbox:
            for (const auto& row : GO_TO)
                if (row.action == action.kind) return go_to_label(row.label, row.title);
            return Task::none();
        case Action::LabelPicker: status = "Label picker not available offline"; return Task::none();
        case Action::Reply: return start_reply(false);
        case Action::ReplyAll: return start_reply(true);
        case Action::Forward: return start_forward();
        case Action::Send:
            // Only a form on screen is sent.
            if (view_kind != ViewKind::Compose) return Task::none();
            return update(m::ComposeSubmitted{});
        case Action::Calendar: return open_calendar();
        case Action::NewEvent: return new_event_editor();
        case Action::EditEvent: {
            const auto focused = events_in_focus();
            if (event_focus < focused.size()) return open_event_editor(focused[event_focus].id);
            return Task::none();
        }
        case Action::DeleteEvent: {
            const auto focused = events_in_focus();
            if (event_focus >= focused.size()) return Task::none();
            editing_event = focused[event_focus];
            return delete_event();
        }
        case Action::CalToday:
            calendar_date = today();
            event_focus = 0;
            return reload_calendar_events();
        case Action::CalPrev: return shift_calendar(-1);
        case Action::CalNext: return shift_calendar(+1);
        case Action::CalMonth:
        case Action::CalWeek:
        case Action::CalDay:
            calendar_mode = action.kind == Action::CalMonth  ? CalendarMode::Month
                            : action.kind == Action::CalWeek ? CalendarMode::Week
                                                             : CalendarMode::Day;
            event_focus = 0;
            return reload_calendar_events();
        case Action::Todos: return open_todos();
        case Action::NewTodo: return new_todo_editor();
        case Action::MakeTodo: return make_todo();
        case Action::Search:
            open_overlay(ViewKind::Search);
            return kit::focus<Message>(search_input_id);
        case Action::OpenPalette:
            open_overlay(ViewKind::Palette);
            palette_query.clear();
            palette_matches = command::catalog();
            palette_selection = 0;
            return kit::focus<Message>(palette_input_id);
        case Action::Help:
            if (view_kind == ViewKind::Help)
                close_overlay();
            else
                open_overlay(ViewKind::Help);
            return Task::none();
        case Action::Blocklist:
            open_overlay(ViewKind::Blocklist);
            blocklist_selection = 0;
            return reload_blocked();
        case Action::Accounts:
            open_overlay(ViewKind::Accounts);
            account_selection = 0;
            return Task::none();
        case Action::Settings: return open_settings();
        case Action::AddAccount: return start_add_account();
        case Action::Undo: return perform_undo();
        case Action::Sync:
            status = "Syncing…";
            return update(m::SyncTick{});
        case Action::Escape: return escape();
    }
    return Task::none();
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
        case ViewKind::Accounts: close_overlay(); return Task::none();
        case ViewKind::Search:
            close_overlay();
            search_query.clear();
            searches.drop();
            search_listed = false;
            return reload_threads();
        case ViewKind::Todos:
        case ViewKind::Calendar: return go_to_label("INBOX", "Inbox");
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
