#pragma once
// Stand-ins for panes and overlay cards whose views are not built yet: a title in the
// pane or card style, so the window's layout is complete meanwhile.

#include <string>

#include "app/message.h"
#include "kit/element.h"

namespace ui::placeholder {

kit::Element<app::Message> pane(std::string title);
kit::Element<app::Message> card(std::string title);

}  // namespace ui::placeholder
