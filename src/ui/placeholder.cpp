/*
 * Draws a bare title, either centred in a pane that fills its space or in an overlay card.
 */
#include "ui/placeholder.h"

#include "kit/container.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::placeholder {

kit::Element<app::Message> pane(std::string title) {
    return kit::container(kit::text(std::move(title)).size(18).line_height(1.3f).font(kit::Font::Semibold))
        .width(kit::Fill)
        .height(kit::Fill)
        .center()
        .style(ui::theme::pane);
}

// Only the width is fixed, so the height follows the title, unlike pane, which fills both ways.
kit::Element<app::Message> card(std::string title) {
    return kit::container(kit::text(std::move(title)).size(16).line_height(1.3f).font(kit::Font::Semibold))
        .width(480)
        .padding(16)
        .style(ui::theme::overlay_card);
}

}  // namespace ui::placeholder
