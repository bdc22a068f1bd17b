#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::ComposeToChanged) { return not_built("ComposeToChanged"); }
Task on(App&, m::ComposeCcChanged) { return not_built("ComposeCcChanged"); }
Task on(App&, m::ComposeSubjectChanged) { return not_built("ComposeSubjectChanged"); }
Task on(App&, m::ComposeBodyEdited) { return not_built("ComposeBodyEdited"); }
Task on(App&, m::ComposeSubmitted) { return not_built("ComposeSubmitted"); }
Task on(App&, m::ComposeSent) { return not_built("ComposeSent"); }
Task on(App&, m::ComposeDiscarded) { return not_built("ComposeDiscarded"); }
Task on(App&, m::ComposeFromChanged) { return not_built("ComposeFromChanged"); }

}  // namespace app::arms
