#include "app/not_built.h"

namespace app {

Task App::triage_remove(const std::string&, std::vector<LabelId>, std::vector<LabelId>) { return not_built("triage_remove"); }
Task App::toggle_star() { return not_built("toggle_star"); }
Task App::set_unread(bool) { return not_built("set_unread"); }
Task App::perform_undo() { return not_built("perform_undo"); }
void App::rollback_undo() { not_built("rollback_undo"); }
void App::restore_entry(UndoEntry) { not_built("restore_entry"); }

}  // namespace app
