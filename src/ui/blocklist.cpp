#include "ui/blocklist.h"

#include "ui/placeholder.h"

namespace ui::blocklist {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("Blocked senders"); }

}  // namespace ui::blocklist
