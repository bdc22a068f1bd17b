#pragma once
// The to-do editor card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::todo_edit {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::todo_edit
