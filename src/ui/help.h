#pragma once
// The keyboard help sheet card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::help {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::help
