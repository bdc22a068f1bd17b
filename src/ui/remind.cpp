#include "ui/remind.h"

#include "ui/placeholder.h"

namespace ui::remind {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Remind me"); }

}  // namespace ui::remind
