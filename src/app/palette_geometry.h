#pragma once
// The command palette's list geometry, shared by its view and the arms that keep the
// highlighted row in view: rows of one fixed height, a fixed gap between them, and a
// list that shows a fixed height of them.

#include <cstddef>

namespace app::palette {

inline constexpr float kListHeight = 320;
// 4 px above and below a 14-px title at line height 1.3.
inline constexpr float kRowHeight = 4 + 14 * 1.3f + 4;
inline constexpr float kRowSpacing = 2;

inline float row_top(std::size_t index) { return static_cast<float>(index) * (kRowHeight + kRowSpacing); }

}  // namespace app::palette
