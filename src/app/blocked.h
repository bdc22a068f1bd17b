#pragma once
// The blocked-sender list: the task that removes one address from the store's list.

#include <string>

#include "app/state.h"

namespace app::blocked {

// Deletes `address` from the store's list; yields BlockedLoaded with the list that
// remains (the unchanged list when the address was not in it).
Task unblock(store::Store store, std::string address);

}  // namespace app::blocked
