#pragma once
// The key map: a key press with its held modifiers becomes an action, or nothing.

#include <optional>

#include "app/message.h"
#include "ui/kit/event.h"

namespace app::keymap {

std::optional<Message> handle_key(const ui::kit::Key& key, const ui::kit::Modifiers& modifiers);

// Whether a key held down may repeat into the key map: movement does, triage does not
// (holding "e" must not archive the inbox away).
bool repeats(const ui::kit::Key& key);

}  // namespace app::keymap
