#pragma once
// The blocked-senders card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::blocklist {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::blocklist
