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
Task on(App&, m::ArchiveRequested) { return not_built("ArchiveRequested"); }
Task on(App&, m::TrashRequested) { return not_built("TrashRequested"); }
Task on(App&, m::StarRequested) { return not_built("StarRequested"); }
Task on(App&, m::MarkReadRequested) { return not_built("MarkReadRequested"); }
Task on(App&, m::MarkUnreadRequested) { return not_built("MarkUnreadRequested"); }
Task on(App&, m::BlockSenderRequested) { return not_built("BlockSenderRequested"); }
Task on(App&, m::SenderBlocked) { return not_built("SenderBlocked"); }
Task on(App&, m::MutationDone) { return not_built("MutationDone"); }
Task on(App&, m::OutboxDrained) { return not_built("OutboxDrained"); }
Task on(App&, m::BlockedLoaded) { return not_built("BlockedLoaded"); }
Task on(App&, m::UnblockClicked) { return not_built("UnblockClicked"); }

}  // namespace app::arms
