#include "ui/help.h"

#include "ui/placeholder.h"

namespace ui::help {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Keyboard shortcuts"); }

}  // namespace ui::help
