#pragma once
// The menu bar: built once on the first update, check marks kept in step with the
// theme and transparency, item ids mapped back to choices, and the bridge that carries
// item activations into the update loop.

#include <optional>
#include <string_view>

#include "app/message.h"
#include "kit/menu_bar.h"
#include "kit/stream.h"
#include "app/values/theme_choice.h"

namespace app::menu {

// The bar: the application menu, Edit, and View with the themes and transparency
// levels, the current ones checked.
std::vector<kit::menu::Menu> menus(ui::theme::ThemeChoice theme, ui::theme::TransparencyChoice level);

std::optional<ui::theme::ThemeChoice> theme_for_id(std::string_view id);
std::optional<ui::theme::TransparencyChoice> transparency_for_id(std::string_view id);

namespace imp {

// Builds and installs the bar unless one is installed already.
void install(ui::theme::ThemeChoice theme, ui::theme::TransparencyChoice transparency);
void set_checked(ui::theme::ThemeChoice theme);
void set_transparency_checked(ui::theme::TransparencyChoice transparency);
// The installed bar; null until one is installed (with no GUI running, never).
kit::menu::Installed* installed();

// Item activations as MenuItem messages: a thread of its own waits on the menu's
// blocking receiver and hands the ids to the runtime.
kit::Stream<Message> menu_event_stream();

}  // namespace imp

}  // namespace app::menu
