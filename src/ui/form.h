#pragma once
// The pieces of the forms: the compose form and the to-do and event editor cards lay
// out their fields with these rows and rules.

#include <string>

#include "app/state.h"
#include "kit/element.h"

namespace ui::form {

// One field of a form: the muted label in a column `label_width` wide, then the field;
// `fill` stretches the row and the field to the form's width.
kit::Element<app::Message> field_row(const std::string& label, kit::Element<app::Message> field, float label_width,
                                     bool fill);
// A row of a 64-px label and the input after it.
kit::Element<app::Message> labeled_input(const std::string& label, kit::Element<app::Message> input);
// A faint one-pixel rule across the form.
kit::Element<app::Message> divider();

}  // namespace ui::form
