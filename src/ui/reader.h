#pragma once
// The reader: the open thread's messages.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::reader {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::reader
