// Update arms of the windows: closing one, the settings tab, the help sheet and the
// menu bar's items.

#include <fmt/format.h>

#include "app/arms.h"
#include "app/menu.h"
#include "kit/operation.h"

namespace app::arms {

// Help is a toggle in app_command: dispatched while the help sheet is the current view, it closes
// the sheet.
Task on(App& app, m::HelpClosed) { return app.dispatch(command::Action::Help); }

Task on(App& app, m::SettingsTabSelected s) {
    app.settings_tab = s.tab;
    return Task::none();
}

Task on(App& app, m::WindowClosed w) {
    // Closing the settings window only forgets its id, and the app goes on running; closing the
    // main window exits. Any other window id is ignored.
    if (app.settings_window && *app.settings_window == w.window) {
        app.settings_window.reset();
        return Task::none();
    }
    if (app.main_window && *app.main_window == w.window) return kit::exit<Message>();
    return Task::none();
}

// The id is tried as settings, then as a theme, then as a transparency level; one that matches
// none of them does nothing.
Task on(App& app, m::MenuItem item) {
    if (item.id == "settings") return app.open_settings();
    if (auto theme = menu::theme_for_id(item.id)) {
        // Choosing the current theme again returns early, so the preferences aren't written for no
        // change.
        if (*theme == app.theme_choice) return Task::none();
        app.theme_choice = *theme;
        menu::imp::set_checked(*theme);
        app.status = fmt::format("Theme: {}", ui::theme::label(*theme));
        app.save_preferences();
        return Task::none();
    }
    if (auto level = menu::transparency_for_id(item.id)) {
        if (*level == app.transparency) return Task::none();
        app.transparency = *level;
        // Set after the new level is stored, and taken from drawn_transparency() rather than from
        // the level itself; the menu's check mark and the status show the level that was chosen.
        ui::theme::BG_OPACITY = ui::theme::opacity(app.drawn_transparency());
        menu::imp::set_transparency_checked(*level);
        app.status = fmt::format("Transparency: {}", ui::theme::label(*level));
        app.save_preferences();
    }
    return Task::none();
}

// --- keys

using command::Action;

// Carries out the commands that don't depend on a pane's selection. Opening an overlay also resets
// that overlay's own state where it has any to reset here.
Task app_command(App& app, const command::Action& a) {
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
            // PaletteClosed leaves the old query and matches behind, so each opening starts over
            // with an empty query, the whole catalogue and the first row highlighted.
            app.palette_query.clear();
            app.palette_matches = command::catalog();
            app.palette_selection = 0;
            return kit::focus<Message>(app.palette_input_id);
        case Action::Help:
            // The same action opens and closes the sheet, which is what HelpClosed relies on.
            if (app.view_kind == ViewKind::Help)
                app.close_overlay();
            else
                app.open_overlay(ViewKind::Help);
            return Task::none();
        case Action::Blocklist:
            app.open_overlay(ViewKind::Blocklist);
            // Back to the first row, because the list is about to be reloaded and an old index
            // might not fit it.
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
            // Goes through the SyncTick message, so a sync asked for by command takes the same
            // path as any other tick.
            return app.update(m::SyncTick{});
        case Action::Escape:
            return app.escape();
        default:
            return Task::none();  // a digit outside the picker, Nothing, Send outside the form
    }
}

}  // namespace app::arms
