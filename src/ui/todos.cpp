#include "ui/todos.h"

#include "ui/placeholder.h"

namespace ui::todos {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::pane("To Do"); }

}  // namespace ui::todos
