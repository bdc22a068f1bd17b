#pragma once
// A call whose work is not written yet: it logs so and does nothing.

#include <string_view>

#include "app/state.h"

namespace app {

Task not_built(std::string_view what);

}  // namespace app
