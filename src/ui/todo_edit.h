#pragma once
// The to-do editor card.

#include <string>

#include "app/state.h"
#include "kit/element.h"

namespace ui::todo_edit {

kit::Element<app::Message> view(const app::App& app);

// A row of a fixed-width label and the input after it.
kit::Element<app::Message> labeled_input(const std::string& label, kit::Element<app::Message> input);
// A thin full-width rule.
kit::Element<app::Message> divider();

}  // namespace ui::todo_edit
