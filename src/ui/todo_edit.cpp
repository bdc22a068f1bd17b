#include "ui/todo_edit.h"

#include "ui/placeholder.h"

namespace ui::todo_edit {

kit::Element<app::Message> view(const app::App&) { return ui::placeholder::card("To-do"); }

}  // namespace ui::todo_edit
