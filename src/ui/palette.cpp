/*
 * Builds the command palette card from the app state: the query input on top, and below it either
 * a notice or the scrolling list of matches. It keeps no state of its own; typing and submitting
 * go out as messages, and the next view shows the result.
 */
#include "ui/palette.h"

#include "app/palette_geometry.h"
#include "ui/icon.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "kit/text_input.h"

namespace ui::palette {

namespace {

namespace m = app::message;
using El = kit::Element<app::Message>;

El row(const app::command::Command& command, bool highlighted, const ui::theme::Palette& p) {
    kit::Row line({kit::text(std::string(command.title)).size(14).line_height(1.3f).wrapping(kit::Wrapping::None)});
    // The flexible gap takes the spare width and pushes the hint to the right edge.
    line.push(kit::horizontal_space());
    if (!command.hint.empty())
        line.push(kit::text(std::string(command.hint)).size(12).line_height(1.3f).wrapping(kit::Wrapping::None).color(
            palette_row::hint(p, highlighted)));
    line.align(kit::Align::Center);
    // One fixed height, so the arms know where each row lies.
    return kit::container(line)
        .width(kit::Fill)
        .height(app::palette::kRowHeight)
        .padding({4, 8})
        .style(palette_row::container(highlighted));
}

}  // namespace

namespace palette_row {

// Captures only the flag; the colours are looked up from the theme when the style is applied.
kit::ContainerStyleFn container(bool highlighted) {
    return [highlighted](const kit::Theme& t) { return ui::theme::palette_row(t, highlighted); };
}

kit::Color hint(const ui::theme::Palette& palette, bool highlighted) {
    return highlighted ? palette.accent : palette.muted;
}

}  // namespace palette_row

kit::Element<app::Message> view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    // The text comes from palette_query, so an edit shows only once its message has updated that
    // field.
    auto input = kit::text_input("Type a command…", app.palette_query)
                     .id(app.palette_input_id)
                     .size(16)
                     .padding(8)
                     .width(kit::Fill)
                     .on_input([](std::string s) { return app::Message(m::PaletteQueryChanged{std::move(s)}); })
                     .on_submit(app::Message(m::PaletteSubmitted{}));
    kit::Column card({kit::row({icon::icon(icon::Icon::Command, 17, p.muted), input})
                          .spacing(8)
                          .align(kit::Align::Center),
                      kit::vertical_space(8)});
    card.spacing(4);
    // An empty match list has no scrollable, and so nothing carries palette_scroll_id in that
    // case.
    if (app.palette_matches.empty()) {
        card.push(kit::container(kit::text("No matching commands").size(13).line_height(1.3f).color(p.muted))
                      .padding(12));
    } else {
        // Row height, row spacing and list height come from app/palette_geometry.h, which code
        // outside this view can use to work out row positions. A literal number here would let the
        // drawn rows drift from those positions.
        kit::Column rows;
        // Room on the right for the scrollbar, which would cover the key hints.
        rows.spacing(app::palette::kRowSpacing).padding(kit::Padding(0, 14, 0, 0));
        // The selection is an index into palette_matches; one past the end highlights no row.
        for (std::size_t i = 0; i < app.palette_matches.size(); ++i)
            rows.push(row(app.palette_matches[i], i == app.palette_selection, p));
        card.push(kit::scrollable(rows)
                      .id(app.palette_scroll_id)
                      .width(kit::Fill)
                      .height(app::palette::kListHeight));
    }
    return kit::container(card).width(560).padding(16).style(ui::theme::overlay_card);
}

}  // namespace ui::palette
