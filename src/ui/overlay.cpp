/*
 * Centres the card on a dimmed backdrop that fills the space over the base.
 */
#include "ui/overlay.h"

#include "kit/container.h"
#include "kit/mouse_area.h"
#include "kit/stack.h"
#include "ui/theme.h"

namespace ui {

kit::Element<app::Message> overlay(kit::Element<app::Message> base, kit::Element<app::Message> card,
                                   app::Message dismiss) {
    // The inner opaque stops presses on the card, which would otherwise reach the mouse area and
    // dismiss it.
    auto dimmed = kit::container(kit::opaque(card)).width(kit::Fill).height(kit::Fill).center().style(theme::backdrop);
    return kit::stack({base, kit::opaque(kit::mouse_area(dimmed).on_press(std::move(dismiss)))});
}

}  // namespace ui
