#pragma once
// The settings window's view.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::settings {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::settings
