#pragma once
// The blocked-senders card: the blocked addresses in a scrolling list, each unblocked
// by a press; the highlighted row follows the keyboard.

#include "app/state.h"
#include "kit/element.h"

namespace ui::blocklist {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::blocklist
