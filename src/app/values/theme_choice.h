#pragma once
// The colour theme and window transparency the user picked, with the keys they are
// stored under in the preferences file and used in the menu item ids. Plain values,
// below the application state, so start-up can use them before any view exists.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "kit/theme.h"

namespace ui::theme {

// The kit's themes, one list: the choice is the kit's theme name.
using ThemeChoice = kit::ThemeName;

using kit::kThemeCount;

// Every theme in declared order.
const std::array<ThemeChoice, kThemeCount>& all_themes();
std::string_view label(ThemeChoice t);
std::string_view key(ThemeChoice t);
// The theme whose key equals `k` exactly; the first theme for any other text.
ThemeChoice theme_from_key(std::string_view k);

enum class TransparencyChoice : std::uint8_t { None, Low, Medium, High };

const std::array<TransparencyChoice, 4>& all_transparencies();
std::string_view label(TransparencyChoice t);
std::string_view key(TransparencyChoice t);
// 1.0, 0.88, 0.75, 0.6.
float opacity(TransparencyChoice t);
// The level whose key equals `k` exactly; Low for any other text.
TransparencyChoice transparency_from_key(std::string_view k);

// The window background's opacity, the one process-wide value the styles read. 1.0
// until start-up sets it from the stored transparency.
inline std::atomic<float> BG_OPACITY{1.0f};

}  // namespace ui::theme
