#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::Authenticated) { return not_built("Authenticated"); }
Task on(App&, m::Synced) { return not_built("Synced"); }
Task on(App&, m::AddAccountClicked) { return not_built("AddAccountClicked"); }
Task on(App&, m::ConnectCancelled) { return not_built("ConnectCancelled"); }
Task on(App&, m::AccountAdded) { return not_built("AccountAdded"); }
Task on(App&, m::AccountScopeSelected) { return not_built("AccountScopeSelected"); }
Task on(App&, m::SignOutClicked) { return not_built("SignOutClicked"); }
Task on(App&, m::AccountRemoved) { return not_built("AccountRemoved"); }
Task on(App&, m::SnoozesProcessed) { return not_built("SnoozesProcessed"); }
Task on(App&, m::SyncTick) { return not_built("SyncTick"); }

}  // namespace app::arms
