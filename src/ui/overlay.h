#pragma once
// A modal card over the window: the base below a dimmed backdrop that takes every
// press; a press on the backdrop outside the card sends the dismiss message.

#include "app/message.h"
#include "kit/element.h"

namespace ui {

kit::Element<app::Message> overlay(kit::Element<app::Message> base, kit::Element<app::Message> card,
                                   app::Message dismiss);

}  // namespace ui
