/*
 * Builds the card listing blocked senders from the app state, with a short hint in place of the
 * list when there are none. Pressing a row sends a message to unblock that address; the list
 * itself is not altered here. The key hints are plain text, and the selected row comes from an
 * index held in the state.
 */
#include "ui/blocklist.h"

#include "core/html.h"
#include "core/text.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::blocklist {

namespace {

namespace m = app::message;
using kit::Align;
using kit::Fill;
using El = kit::Element<app::Message>;

kit::Text sized(std::string s, float px) { return kit::text(std::move(s)).size(px).line_height(1.3f); }

El address_row(const std::string& address, bool selected, const ui::theme::Palette& p) {
    // The address came in a message header.
    std::string shown = core::html::as_shown(address);
    // Wrapping is off because the row has a fixed height of 28, which a long address on two lines
    // would overflow. "Unblock" is only a label: the whole row is the button.
    auto content = kit::row({sized(std::move(shown), 13).wrapping(kit::Wrapping::None), kit::horizontal_space(Fill),
                             sized("Unblock", 12).color(p.accent)})
                       .spacing(8)
                       .height(28)
                       .align(Align::Center);
    return kit::button(content)
        .width(Fill)
        .padding({0, 8})
        .style(ui::theme::list_row(selected))
        .on_press(app::Message(m::UnblockClicked{address}));
}

}  // namespace

El view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    kit::Column col;
    col.spacing(4);
    col.push(
        kit::row({sized("Blocked senders", 18), kit::horizontal_space(Fill), sized("Esc to close", 12).color(p.muted)})
            .align(Align::Center));
    col.push(kit::vertical_space(12));
    if (app.blocked.empty()) {
        col.push(
            kit::container(sized("No blocked senders. Press 'b' on a message to block its sender.", 13).color(p.muted))
                .padding(12));
    } else {
        kit::Column rows;
        rows.spacing(4);
        for (std::size_t i = 0; i < app.blocked.size(); ++i)
            rows.push(address_row(app.blocked[i], i == app.blocklist_selection, p));
        // Rows are 28 high with gaps of 4, so 11 of them take 348 and fit in the 360, while 12
        // take 380 and scroll. The id comes from the app state, so code outside this view can
        // refer to the same scroll area.
        col.push(kit::scrollable(rows)
                     .id(app.blocklist_scroll_id)
                     .width(Fill)
                     .height(360)
                     .scrollbar_width(10)
                     .scroller_width(10));
    }
    col.push(kit::vertical_space(8));
    col.push(sized("↑/↓ move · Enter unblock · Esc close", 12).color(p.muted));
    return kit::container(col).width(520).padding(16).style(ui::theme::overlay_card);
}

}  // namespace ui::blocklist
