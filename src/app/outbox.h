#pragma once
// The outbox as the application sees it: the local OUTBOX label, the drain pass and the
// direct send.

#include "app/state.h"

namespace app {

// "OUTBOX", shown as "Outbox": where queued messages wait as placeholder threads.
core::types::Label outbox_label();

}  // namespace app
