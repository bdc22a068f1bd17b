#include "ui/palette.h"

#include "ui/placeholder.h"

namespace ui::palette {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Commands"); }

}  // namespace ui::palette
