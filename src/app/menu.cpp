#include "app/menu.h"
#include "app/not_built.h"

namespace app {

void App::save_preferences() const { not_built("save_preferences"); }
Task App::open_settings() { return not_built("open_settings"); }
Task App::close_settings() { return not_built("close_settings"); }

}  // namespace app

namespace app::menu {

std::optional<ui::theme::ThemeChoice> theme_for_id(std::string_view) { return std::nullopt; }
std::optional<ui::theme::TransparencyChoice> transparency_for_id(std::string_view) { return std::nullopt; }

namespace imp {
void install(ui::theme::ThemeChoice, ui::theme::TransparencyChoice) {}
void set_checked(ui::theme::ThemeChoice) {}
void set_transparency_checked(ui::theme::TransparencyChoice) {}
}  // namespace imp

}  // namespace app::menu
