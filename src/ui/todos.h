#pragma once
// The to-do list pane.

#include <cstdint>
#include <string>

#include "app/state.h"
#include "kit/element.h"

namespace ui::todos {

kit::Element<app::Message> view(const app::App& app);

// The date of an instant in the local zone `local` (null: UTC) as "Mar 3"; empty
// outside the representable range.
std::string short_date(std::int64_t instant, const date::time_zone* local);

}  // namespace ui::todos
