#pragma once
// The key map: a key press with its held modifiers becomes an action, or nothing.

#include <optional>

#include "app/message.h"
#include "kit/event.h"

namespace app::keymap {

std::optional<Message> handle_key(const kit::Key& key, const kit::Modifiers& modifiers);

// Whether a key held down may repeat into the key map: movement does, triage does not
// (holding "e" must not archive the inbox away).
bool repeats(const kit::Key& key);

}  // namespace app::keymap
