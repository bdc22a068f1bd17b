#pragma once
// The calendar pane.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::calendar {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::calendar
