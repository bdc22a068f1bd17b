#pragma once
// The fixed left column of the main window: the product mark, the account switcher,
// the system mailboxes, To Do and Calendar, and the user's own labels.

#include <optional>
#include <string>

#include "app/state.h"
#include "kit/element.h"
#include "kit/style.h"
#include "ui/theme.h"

namespace ui::sidebar {

kit::Element<app::Message> view(const app::App& app);

kit::Element<app::Message> account_switch_row(const core::types::AccountScope& scope, const std::string& label,
                                              bool selected, kit::Color dot);

kit::Element<app::Message> nav_item(const core::types::Label& label, bool selected, std::optional<std::size_t> count,
                                    const theme::Palette& palette);

// The count badge's box: accent at 0.22 when its entry is selected, else 0.16.
kit::ContainerStyleFn todo_nav_item(bool selected);

}  // namespace ui::sidebar
