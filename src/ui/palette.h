#pragma once
// The command palette card: the filter input, then the matching commands in a list
// that scrolls, the highlighted one marked.

#include "app/state.h"
#include "kit/element.h"
#include "kit/style.h"
#include "ui/theme.h"

namespace ui::palette {

kit::Element<app::Message> view(const app::App& app);

// The styles of one row: its container and the colour of its key hint.
namespace palette_row {
kit::ContainerStyleFn container(bool highlighted);
kit::Color hint(const ui::theme::Palette& palette, bool highlighted);
}  // namespace palette_row

}  // namespace ui::palette
