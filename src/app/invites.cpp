#include "app/not_built.h"

namespace app {

Task App::load_invites_for_thread(const core::types::Thread&) { return not_built("load_invites_for_thread"); }

}  // namespace app
