#include "app/not_built.h"

namespace app {

Task App::make_todo() { return not_built("make_todo"); }
Task App::run_extraction(core::types::Thread) { return not_built("run_extraction"); }
Task App::open_todo_editor_from_suggestion(core::types::TodoSuggestion) { return not_built("open_todo_editor_from_suggestion"); }

}  // namespace app
