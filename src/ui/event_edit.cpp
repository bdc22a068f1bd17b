#include "ui/event_edit.h"

#include "ui/placeholder.h"

namespace ui::event_edit {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Event"); }

}  // namespace ui::event_edit
