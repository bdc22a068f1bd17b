#pragma once
// The remind-me-later picker card: the eight snooze choices with their digits.

#include "app/state.h"
#include "kit/element.h"

namespace ui::remind {

kit::Element<app::Message> view();

}  // namespace ui::remind
