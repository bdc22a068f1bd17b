#include "app/not_built.h"

namespace app {

Task App::open_todos() { return not_built("open_todos"); }
Task App::new_todo_editor() { return not_built("new_todo_editor"); }
Task App::open_todo_editor(const std::string&) { return not_built("open_todo_editor"); }
Task App::toggle_todo(const std::string&) { return not_built("toggle_todo"); }
Task App::keep_todo_visible() { return not_built("keep_todo_visible"); }
Task App::reload_todos() const { return not_built("reload_todos"); }
Task App::save_todo() { return not_built("save_todo"); }
std::string App::todos_status() const { return {}; }

}  // namespace app
