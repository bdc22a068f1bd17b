#pragma once
// The to-do list pane.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::todos {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::todos
