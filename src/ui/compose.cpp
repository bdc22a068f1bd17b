#include "ui/compose.h"

#include "ui/kit/text.h"

namespace ui::compose {

kit::Element<app::Message> fields(const app::App&, float editor_height) {
    return kit::text("New message").size(16).line_height(1.3f).font(kit::Font::Semibold).height(editor_height);
}

}  // namespace ui::compose
