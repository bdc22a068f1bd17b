#pragma once
// Where a highlighted row goes when its list changes: it stays where it was while the
// list still reaches it, else it moves to the last row (row 0 of an empty list).

#include <cstddef>

namespace app {

inline std::size_t last_index(std::size_t count) { return count == 0 ? 0 : count - 1; }

inline void clamp_index(std::size_t& index, std::size_t count) {
    if (index >= count) index = last_index(count);
}

}  // namespace app
