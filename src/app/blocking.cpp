#include "app/not_built.h"

namespace app {

Task App::block_sender() { return not_built("block_sender"); }

}  // namespace app
