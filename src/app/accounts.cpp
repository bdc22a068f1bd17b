#include "app/not_built.h"

namespace app {

Task App::start_add_account() { return not_built("start_add_account"); }

}  // namespace app
