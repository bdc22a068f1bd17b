#pragma once
// The to-do editor card.

#include <string>

#include "app/state.h"
#include "kit/element.h"

namespace ui::todo_edit {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::todo_edit
