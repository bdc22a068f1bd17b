#pragma once
// The accounts card: which accounts the lists show, sign out of one, add one.

#include <optional>
#include <string>

#include "app/state.h"
#include "kit/color.h"
#include "kit/element.h"
#include "ui/theme.h"

namespace ui::accounts {

kit::Element<app::Message> view(const app::App& app);

// One row of the card: pressing it selects `scope`; with `sign_out` a "Sign out"
// button for that account follows it.
kit::Element<app::Message> scope_row(const std::string& label, core::types::AccountScope scope, bool active,
                                     bool highlighted, kit::Color dot, std::optional<core::types::AccountId> sign_out,
                                     const ui::theme::Palette& palette);

}  // namespace ui::accounts
