#include "app/not_built.h"

namespace app {

Task App::hide_target(const std::string&, core::types::HideKind, std::optional<std::int64_t>) { return not_built("hide_target"); }
void App::open_remind_picker() { not_built("open_remind_picker"); }
Task App::pick_remind(std::uint8_t) { return not_built("pick_remind"); }
Task App::mark_actioned(const ThreadId&) { return not_built("mark_actioned"); }

}  // namespace app
