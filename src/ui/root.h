#pragma once
// The main window's view: the pane of the current view kind, the status bar and the
// overlays, drawn from the application state.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui {

kit::Element<app::Message> root_view(const app::App& app);

}  // namespace ui
