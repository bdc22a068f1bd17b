#pragma once
// The window icon: a 256 × 256 PNG drawn for this program.

#include <cstdint>
#include <vector>

namespace app {

std::vector<std::uint8_t> icon_png();

}  // namespace app
