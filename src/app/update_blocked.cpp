#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::BlockedLoaded) { return not_built("BlockedLoaded"); }
Task on(App&, m::UnblockClicked) { return not_built("UnblockClicked"); }

}  // namespace app::arms
