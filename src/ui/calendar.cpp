#include "ui/calendar.h"

#include "ui/placeholder.h"

namespace ui::calendar {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::pane("Calendar"); }

}  // namespace ui::calendar
