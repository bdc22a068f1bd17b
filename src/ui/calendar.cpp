// The calendar pane: the header (period, zone picker, navigation, mode switch, New),
// the calendar toggles, and the body of the current mode.

#include "ui/calendar.h"

#include <algorithm>

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/pick_list.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "kit/wrap.h"
#include "ui/icon.h"

namespace ui::calendar {

namespace {

using El = kit::Element<app::Message>;
using app::command::Action;
using kit::Align;
using kit::ButtonStatus;
using kit::Color;
using kit::Fill;
namespace m = app::message;

// Builds the calendar pane as a tree of kit elements from the application state, and defines
// colour helpers that the month and week code also call. view makes one palette copy with the
// window opacity applied and hands it to header, toggles and body_view, so all three draw on
// matching backgrounds. Nothing here changes the state: a press or a pick produces a message,
// either m::Action around a command or a specific one such as TimeZoneSelected. The style
// callbacks capture the palette by value because the one in view is a local that is gone once the
// tree has been returned.
bool hot(ButtonStatus s) { return s == ButtonStatus::Hovered || s == ButtonStatus::Pressed; }

kit::Border no_border(float radius) { return kit::Border{Color::transparent(), 0, radius}; }

// The pane's copy of the palette: its backgrounds under the window transparency.
theme::Palette pane_palette(const app::App& app) {
    auto p = theme::palette_of(app.theme_choice);
    p.bg = theme::with_bg_opacity(p.bg);
    p.bg_deep = theme::with_bg_opacity(p.bg_deep);
    p.surface = theme::with_bg_opacity(p.surface);
    return p;
}

kit::ContainerStyle group_style(const theme::Palette& p) {
    return {std::nullopt, p.surface, kit::Border{p.border, 1, 10}};
}

El tz_picker(const app::App& app, const theme::Palette& p) {
    auto entries = picker_entries(app.now(), app.settings.zone);
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto& e : entries) texts.push_back(display_text(e, app.settings.zone));
    // Stays empty when the display zone is not among the entries, for example a fixed zone that
    // the picker leaves out because it equals the local zone setting.
    std::optional<std::size_t> selected;
    const auto at = std::find(entries.begin(), entries.end(), app.display_zone);
    if (at != entries.end()) selected = static_cast<std::size_t>(at - entries.begin());
    // The select callback keeps its own copy of the entries, so the picked index refers to the
    // same list, in the same order, as the texts shown.
    return kit::pick_list(std::move(texts), selected)
        .text_size(13)
        .padding({7, 12})
        .on_select([entries](std::size_t i) { return app::Message(m::TimeZoneSelected{entries.at(i).zone}); })
        .style([p](const kit::Theme&, kit::PickStatus s) {
            const bool lit = s != kit::PickStatus::Active;
            return kit::PickListStyle{p.surface, p.soft, p.muted, p.muted,
                                      kit::Border{lit ? p.accent : p.border, 1, 10}};
        })
        .menu_style([p](const kit::Theme&) {
            return kit::MenuStyle{p.surface, p.soft, p.accent, on_accent(p.accent), kit::Border{p.border, 1, 10}};
        });
}

El header(const app::App& app, const theme::Palette& p) {
    // The cast relies on the order of CalendarMode matching the numbers 0, 1 and 2 given to
    // seg_btn below; reordering the enum would light the wrong segment.
    const int mode = static_cast<int>(app.calendar_mode);
    // The controls keep their size and go on to a new line where the pane is too narrow
    // for them all.
    kit::Wrap controls;
    controls.spacing(16).line_spacing(8).align(Align::Center);
    // The month grid goes by the local zone setting whatever the display zone is, so the picker
    // would have no effect there.
    if (app.calendar_mode != app::CalendarMode::Month) controls.push(tz_picker(app, p));
    kit::Row nav;
    nav.spacing(2);
    nav.push(ghost_btn(kit::text("‹").size(16), p, Action::CalPrev));
    nav.push(ghost_btn(kit::text("Today").size(13).wrapping(kit::Wrapping::None), p, Action::CalToday));
    nav.push(ghost_btn(kit::text("›").size(16), p, Action::CalNext));
    controls.push(kit::container(nav).padding(3).style(group_style(p)));
    kit::Row modes;
    modes.spacing(2);
    modes.push(seg_btn(0, mode, p, Action::CalMonth));
    modes.push(seg_btn(1, mode, p, Action::CalWeek));
    modes.push(seg_btn(2, mode, p, Action::CalDay));
    controls.push(kit::container(modes).padding(3).style(group_style(p)));
    kit::Row label;
    label.spacing(4).align(Align::Center);
    label.push(icon::icon(icon::Icon::EditSquare, 14, on_accent(p.accent)));
    label.push(kit::text("New").size(13).wrapping(kit::Wrapping::None));
    controls.push(kit::button(label)
                      .padding({7, 14})
                      .style([p](const kit::Theme&, ButtonStatus s) { return accent_btn(p, s); })
                      .on_press(app::Message(m::Action{Action::NewEvent})));
    // The title fills what the controls leave on their line while it fits there whole;
    // else it takes a line of its own above them. Cut with "…" only when even a line of
    // its own is too narrow.
    kit::Wrap row;
    row.spacing(16).line_spacing(8).align(Align::Center).width(Fill);
    row.push(kit::text(period_title(app.calendar_date, app.calendar_mode))
                 .size(24)
                 .font(kit::Font::Semibold)
                 .color(p.text)
                 .elide()
                 .width(Fill));
    row.push(controls);
    return row;
}

El toggles(const app::App& app, const theme::Palette& p) {
    // With no calendars a spacer of height 0 stands in, so the page still gets an element to push.
    if (app.calendars.empty()) return kit::space(Fill, 0);
    kit::Row row;
    row.spacing(8).align(Align::Center);
    for (const auto& cal : app.calendars) {
        // The colour belongs to the account, so selected calendars of one account share it; an
        // unselected one is muted in both dot and name.
        const Color dot_colour = cal.selected ? account_colour(app, cal.account_id, p) : p.muted;
        auto dot = kit::container(kit::space(8, 8))
                       .width(8)
                       .height(8)
                       .style(kit::ContainerStyle{std::nullopt, dot_colour, no_border(4)});
        kit::Row content;
        content.spacing(4).align(Align::Center);
        content.push(dot);
        content.push(kit::text(cal.name).size(12).color(cal.selected ? p.soft : p.muted).wrapping(kit::Wrapping::None));
        row.push(kit::button(content)
                     .padding({2, 4})
                     .style(kit::text_button)
                     .on_press(app::Message(m::CalendarToggled{cal.id})));
    }
    // The names do not wrap, so a long row scrolls sideways instead of growing taller.
    return kit::scrollable(row).direction(kit::Direction::Horizontal).scrollbar_width(10).width(Fill);
}

}  // namespace

// The comparison is strict: a fill exactly at the threshold takes the light text.
Color on_accent(Color fill) { return fill.luma() > 0.6f ? Color::hex(0x141620) : Color::hex(0xf4f6fb); }

// The colour depends on the account's position in the list, not on its id: with accounts A and B,
// B gets index 1, and removing A moves it to index 0. An id that matches no account falls back to
// the accent.
Color account_colour(const app::App& app, const std::string& account_id, const theme::Palette& palette) {
    const auto it =
        std::find_if(app.accounts.begin(), app.accounts.end(), [&](const auto& a) { return a.id.str() == account_id; });
    if (it == app.accounts.end()) return palette.accent;
    return theme::account_colour(static_cast<std::size_t>(it - app.accounts.begin()));
}

kit::Button ghost_btn(kit::AnyElement content, const theme::Palette& palette, Action action) {
    auto button = kit::button(std::move(content));
    button.padding({5, 11})
        .style([p = palette](const kit::Theme&, ButtonStatus s) {
            return kit::ButtonStyle{hot(s) ? std::optional<Color>(p.hover) : std::nullopt, p.soft, no_border(7)};
        })
        .on_press(app::Message(m::Action{action}));
    return button;
}

kit::Button seg_btn(int mode, int current_mode, const theme::Palette& palette, Action action) {
    // The clamp keeps the label index inside the array; the comparison with the current mode uses
    // the unclamped number.
    static constexpr const char* kLabels[] = {"Month", "Week", "Day"};
    const bool active = mode == current_mode;
    auto button = kit::button(kit::text(kLabels[std::clamp(mode, 0, 2)]).size(13).wrapping(kit::Wrapping::None));
    button.padding({5, 13})
        .style([p = palette, active](const kit::Theme&, ButtonStatus s) {
            if (active) return kit::ButtonStyle{p.accent, on_accent(p.accent), no_border(7)};
            return kit::ButtonStyle{hot(s) ? std::optional<Color>(p.hover) : std::nullopt, p.soft, no_border(7)};
        })
        .on_press(app::Message(m::Action{action}));
    return button;
}

kit::ButtonStyle accent_btn(const theme::Palette& palette, ButtonStatus status) {
    const Color a = palette.accent;
    Color bg = a;
    // Hovering moves each channel a tenth of the way to white, so 0.5 becomes 0.55 and 1 stays 1.
    // Pressing darkens by 8 percent, so 0.5 becomes 0.46. Alpha is kept in both cases.
    if (status == ButtonStatus::Hovered) bg = {a.r * 0.9f + 0.1f, a.g * 0.9f + 0.1f, a.b * 0.9f + 0.1f, a.a};
    if (status == ButtonStatus::Pressed) bg = {a.r * 0.92f, a.g * 0.92f, a.b * 0.92f, a.a};
    // The text colour is chosen from the plain accent, not from the shifted background, so it
    // cannot flip between dark and light while the pointer moves over the button.
    return {bg, on_accent(a), no_border(9)};
}

kit::Element<app::Message> view(const app::App& app) {
    const auto p = pane_palette(app);
    kit::Column page;
    page.spacing(12).width(Fill).height(Fill);
    page.push(header(app, p));
    page.push(toggles(app, p));
    page.push(body_view(app, p));
    return kit::container(page).padding(24).width(Fill).height(Fill).style(theme::pane);
}

}  // namespace ui::calendar
