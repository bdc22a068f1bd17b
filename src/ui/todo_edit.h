#pragma once
// The to-do editor card.

#include <string>

#include "app/state.h"
#include "kit/element.h"

namespace ui::todo_edit {

kit::Element<app::Message> view(const app::App& app);

// One field of an editor card (the to-do's and the event's): the muted label in a
// column `label_width` wide, then the field; `fill` stretches the row and the field to
// the card's width.
kit::Element<app::Message> field_row(const std::string& label, kit::Element<app::Message> field, float label_width,
                                     bool fill);
// A row of a 64-px label and the input after it.
kit::Element<app::Message> labeled_input(const std::string& label, kit::Element<app::Message> input);
// A thin full-width rule.
kit::Element<app::Message> divider();

}  // namespace ui::todo_edit
