// Update arms of the windows: closing one, the settings tab, the help sheet and the
// menu bar's items.

#include <fmt/format.h>

#include "app/arms.h"
#include "app/menu.h"
#include "kit/operation.h"

namespace app::arms {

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
