#include "ui/reader.h"

#include "ui/placeholder.h"

namespace ui::reader {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::pane("Reader"); }

}  // namespace ui::reader
