/*
 * Logs the caller's label, then returns an empty task.
 */
#include "app/not_built.h"

#include "core/log.h"

namespace app {

Task not_built(std::string_view what) {
    core::log::get("app")->info("{}: not built yet", what);
    return Task::none();
}

}  // namespace app
