#pragma once
// The event editor card: the draft's texts, the writable calendars, and the buttons.

#include <string>
#include <vector>

#include "app/state.h"
#include "kit/element.h"

namespace ui::event_edit {

kit::Element<app::Message> view(const app::App& app);

// A row of a 72-px label and the content taking the rest of the width.
kit::Element<app::Message> labeled(const std::string& label, kit::Element<app::Message> content);
// The calendars a new event can go in: access role "owner" or "writer", in list order.
std::vector<core::calendar::Calendar> writable_calendars(const app::App& app);

}  // namespace ui::event_edit
