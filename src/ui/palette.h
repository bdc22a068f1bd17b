#pragma once
// The command palette card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::palette {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::palette
