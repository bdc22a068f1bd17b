#pragma once
// The command palette's list geometry, shared by its view and the arms that keep the
// highlighted row in view: rows of one fixed height, a fixed gap between them, and a
// list that shows a fixed height of them.

#include <cstddef>

namespace app::palette {

inline constexpr float LIST_HEIGHT = 320;
// 4 px above and below a 14-px title at line height 1.3.
inline constexpr float ROW_HEIGHT = 4 + 14 * 1.3f + 4;
inline constexpr float ROW_SPACING = 2;

inline float row_top(std::size_t index) { return static_cast<float>(index) * (ROW_HEIGHT + ROW_SPACING); }

}  // namespace app::palette
