#pragma once
// The to-do suggestion flow's free functions.

#include "core/types.h"

namespace app {

// A suggestion made without the model: "Follow up: {subject}" and who it came from.
core::types::TodoSuggestion fallback_suggestion(const core::types::Thread& thread);

}  // namespace app
