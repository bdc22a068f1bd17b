#pragma once
// Test support: a custom widget with a counter in its widget state (bumped by each
// press over it) and, when asked, an overlay box; enough to watch state survive.

#include <memory>
#include <string>

#include "kit/element.h"

namespace kit_test {

struct ProbeState final : kit::State {
    int presses = 0;
};

// A box of the given size that publishes `name` on every press over it.
kit::WidgetPtr probe(std::string name, kit::Size size, bool with_overlay = false);

// The counter of the probe whose tree is `t`.
inline int presses(const kit::Tree& t) { return t.state_as<ProbeState>().presses; }

}  // namespace kit_test
