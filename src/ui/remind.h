#pragma once
// The remind-me-later picker card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::remind {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::remind
