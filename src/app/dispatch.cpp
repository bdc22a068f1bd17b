// Dispatch: one action against the state, by what the main window shows; Escape closes
// the top-most overlay or mode.

#include "app/arms.h"
#include "app/keys.h"

namespace app {

namespace {

using command::Action;
namespace m = message;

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

}  // namespace

// Chord keys first (every other action ends a pending chord), then by what the window
// shows.
Task App::dispatch(Action action) {
    if (action.kind == Action::Char) return chord_key(*this, action.ch);
    pending_chord.reset();
    if (is_modal(view_kind)) return in_modal(*this, action);
    switch (view_kind) {
        case ViewKind::Blocklist:
            return arms::in_blocklist(*this, action);
        case ViewKind::RemindPicker:
            return arms::in_remind_picker(*this, action);
        case ViewKind::Accounts:
            return arms::in_accounts(*this, action);
        case ViewKind::Todos:
            return arms::in_todos(*this, action);
        case ViewKind::Calendar:
            return arms::in_calendar(*this, action);
        default:
            return arms::in_mail(*this, action);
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

// The commands every view takes that its own keys leave: mail's, the calendar's, then
// the app's.
Task any_view(App& app, const command::Action& a) {
    if (auto t = mail_command(app, a)) return std::move(*t);
    if (auto t = calendar_command(app, a)) return std::move(*t);
    return app_command(app, a);
}

// Keys, the palette and the menus all arrive as one action.
Task on(App& app, m::Action a) { return app.dispatch(std::move(a.action)); }

}  // namespace app::arms
