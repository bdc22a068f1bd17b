#pragma once
// The compose form's fields, shown in the compose card or inline in the reader.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::compose {

// The form's fields with a body editor `editor_height` pixels high.
kit::Element<app::Message> fields(const app::App& app, float editor_height);

}  // namespace ui::compose
