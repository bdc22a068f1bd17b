#pragma once
// The event editor card.

#include "app/state.h"
#include "ui/kit/element.h"

namespace ui::event_edit {

kit::Element<app::Message> view(const app::App& app);

}  // namespace ui::event_edit
