#include <fmt/format.h>

#include "app/arms.h"
#include "app/menu.h"
#include "app/palette.h"
#include "kit/operation.h"

namespace app::arms {

namespace {

// Scrolls the palette's list just enough to show the highlighted row.
Task keep_palette_row_visible(const App& app) {
    if (app.palette_selection >= app.palette_matches.size()) return Task::none();
    const float top = palette::row_top(app.palette_selection);
    return kit::scroll_into_view<Message>(app.palette_scroll_id, top, top + palette::ROW_HEIGHT);
}

}  // namespace

Task on(App& app, m::PaletteRequested) { return app.dispatch(command::Action::OpenPalette); }

Task on(App& app, m::PaletteQueryChanged q) {
    app.palette_query = std::move(q.text);
    app.palette_matches = command::filter(app.palette_query);
    if (app.palette_selection >= app.palette_matches.size())
        app.palette_selection = app.palette_matches.empty() ? 0 : app.palette_matches.size() - 1;
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSelectNext) {
    if (app.palette_selection + 1 < app.palette_matches.size()) ++app.palette_selection;
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSelectPrevious) {
    if (app.palette_selection > 0) --app.palette_selection;
    return keep_palette_row_visible(app);
}

Task on(App& app, m::PaletteSubmitted) {
    app.close_overlay();
    app.palette_query.clear();
    if (app.palette_selection >= app.palette_matches.size()) return Task::none();
    return app.dispatch(app.palette_matches[app.palette_selection].action);
}

Task on(App& app, m::PaletteClosed) {
    app.close_overlay();
    return Task::none();
}

Task on(App& app, m::HelpClosed) { return app.dispatch(command::Action::Help); }

Task on(App& app, m::SettingsTabSelected s) {
    app.settings_tab = s.tab;
    return Task::none();
}

Task on(App& app, m::WindowClosed w) {
    if (app.settings_window && *app.settings_window == w.window) {
        app.settings_window.reset();
        return Task::none();
    }
    if (app.main_window && *app.main_window == w.window) return kit::exit<Message>();
    return Task::none();
}


Task on(App& app, m::MenuItem item) {
    if (item.id == "settings") return app.open_settings();
    if (auto theme = menu::theme_for_id(item.id)) {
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
        ui::theme::BG_OPACITY = ui::theme::opacity(app.drawn_transparency());
        menu::imp::set_transparency_checked(*level);
        app.status = fmt::format("Transparency: {}", ui::theme::label(*level));
        app.save_preferences();
    }
    return Task::none();
}

}  // namespace app::arms
