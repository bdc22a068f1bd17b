/*
 * Draws the keyboard help sheet from the list of key bindings in app::keys. The sections are split
 * into two columns and copied into Section values the first time each column is asked for, then
 * drawn from those copies. Colours are picked by callbacks that receive the theme at drawing time,
 * so view needs no app state.
 */
#include "ui/help.h"

#include "app/keys.h"

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::help {

namespace {

using kit::Align;
using kit::Fill;
using El = kit::Element<app::Message>;

kit::Text sized(std::string_view s, float px) { return kit::text(std::string(s)).size(px).line_height(1.3f); }

// A text in a colour the window's theme decides.
El tinted(kit::Text t, kit::Color (*colour)(const kit::Theme&)) {
    return kit::container(std::move(t)).style([colour](const kit::Theme& theme) {
        return kit::ContainerStyle{colour(theme), std::nullopt, kit::Border{}};
    });
}

}  // namespace

namespace {

// The sheet's sections from the key bindings: the first three in the left column.
std::vector<Section> column(bool left) {
    std::vector<Section> out;
    const auto all = app::keys::sheet();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Keeps a section when its side equals `left`: indexes 0 to 2 go left, the others right.
        // With three sections or fewer the right column is empty.
        if ((i < 3) != left) continue;
        // The title and the row descriptions are string_views, and the result lives in a static,
        // so the text they point to must last until the program ends.
        Section section{all[i].title, {}};
        for (const auto& row : all[i].rows) section.rows.push_back({row.keys, row.description});
        out.push_back(std::move(section));
    }
    return out;
}

}  // namespace

const std::vector<Section>& left_sections() {
    // Built on the first call and reused afterwards; bindings that changed later would not show up
    // here.
    static const std::vector<Section> sections = column(true);
    return sections;
}

const std::vector<Section>& right_sections() {
    static const std::vector<Section> sections = column(false);
    return sections;
}

El section_column(const std::vector<Section>& sections) {
    kit::Column col;
    col.spacing(12).width(280);
    for (const auto& section : sections) {
        kit::Column block;
        block.spacing(4).width(Fill);
        block.push(tinted(sized(section.title, 13), ui::theme::accent));
        for (const auto& row : section.rows) {
            // Of the 280 width, 96 goes to the keys and 8 to the gap, which leaves 176 for the
            // description to wrap in.
            El keys = kit::container(sized(row.keys, 13).font(kit::Font::Monospace)).width(96);
            El what = kit::container(sized(row.description, 13).wrapping(kit::Wrapping::Word).width(Fill))
                          .width(Fill)
                          .style([](const kit::Theme& t) {
                              return kit::ContainerStyle{ui::theme::muted(t), std::nullopt, kit::Border{}};
                          });
            block.push(kit::row({keys, what}).spacing(8).width(Fill));
        }
        col.push(block);
    }
    return col;
}

El view() {
    El header = kit::row({sized("Keyboard shortcuts", 18), kit::horizontal_space(Fill),
                          tinted(sized("? or Esc to close", 12), ui::theme::muted)})
                    .spacing(0)
                    .align(Align::Center);
    // The spacing applies on both sides of the spacer too, so the columns stand 16 + 16 + 16 = 48
    // apart. Two columns of 280 and that gap make 608, the card's 640 less 16 of padding on each
    // side.
    El body = kit::row({section_column(left_sections()), kit::horizontal_space(16), section_column(right_sections())})
                  .spacing(16);
    return kit::container(kit::column({header, kit::vertical_space(12), body}).spacing(4))
        .width(640)
        .padding(16)
        .style(ui::theme::overlay_card);
}

}  // namespace ui::help
