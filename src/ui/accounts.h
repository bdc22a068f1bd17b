#pragma once
// The accounts card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::accounts {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::accounts
