#include "app/not_built.h"

namespace app {

Task App::reload_blocked() const { return not_built("reload_blocked"); }

}  // namespace app
