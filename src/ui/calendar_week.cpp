// The calendar's week grid: seven day columns under a head row, an hour gutter, one
// block per timed event, side-by-side columns for overlapping ones, and the now line.
// Blocks, the hour range and the now line all go by the wall clock of the display zone,
// as the gutter does, so a day with a clock change still puts 10:00 on the 10:00 row.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/calendar.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/layout.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/text.h"

namespace ui::calendar {

namespace {

using El = kit::Element<app::Message>;
using kit::Align;
using kit::Color;
using kit::Fill;
namespace m = app::message;

// Draws the week as a grid whose vertical axis is wall-clock minutes. week_view makes one
// DispZone, builds seven WeekDay values with it and derives a single HourRange from them all, so
// the gutter, the blocks and the now line share one origin and scale. day_column then asks
// place_columns for the horizontal places and block_geometry for the vertical ones, and stacks the
// layers with hour lines at the bottom, blocks above them and the now line last. The timed groups
// must stay sorted by start, as dedupe_events leaves them, for the column placement to work.
constexpr float kHourPx = 48;
// This is kHourPx divided by 60 and has to change with it, as does the 48 in HourRange::height;
// otherwise blocks drift away from the hour lines.
constexpr float kPxPerMinute = 0.8f;
constexpr float kGutter = 56;
// A 10 minute event would be 8 pixels high and is raised to this; from 20 minutes on, the true
// height applies.
constexpr float kMinBlock = 16;
// At this scale 30 pixels is 37.5 minutes, so a half-hour event (24 pixels) shows its title alone
// and a 45 minute one (36 pixels) also shows its start time.
constexpr float kTimeLineFrom = 30;
// The grid scrolls with a bar over its right edge; the grid and the head row leave the
// same room there, so each head cell stays over its column.
constexpr float kBarRoom = 10;
constexpr kit::Padding kSides{0, 4 + kBarRoom, 0, 4};
constexpr Color kNowColour{0.9f, 0.3f, 0.27f, 1};

kit::Border no_border(float radius) { return kit::Border{Color::transparent(), 0, radius}; }

El filled(float w, kit::Length h, Color c, float radius = 0) {
    return kit::container(kit::space(w, h))
        .width(w)
        .height(h)
        .style(kit::ContainerStyle{std::nullopt, c, no_border(radius)});
}

El hline(const theme::Palette& p) {
    return kit::container(kit::space(Fill, 1)).width(Fill).height(1).style(
        kit::ContainerStyle{std::nullopt, p.accent.with_alpha(0.10f), no_border(0)});
}

El vline(const theme::Palette& p, kit::Length height) { return filled(1, height, p.accent.with_alpha(0.16f)); }

// The wall-clock minute of the group's shown start or end within its day.
double shown_minutes(std::int64_t ts, const WeekDay& day, const DispZone& zone) {
    // Clamping to the day's window cuts an event that crosses midnight: 22:00 to 02:00 covers
    // minutes 1320 to 1440 on the first day and 0 to 120 on the second.
    return zone.wall_minutes(std::clamp(ts, day.start, day.end), day.date);
}

El head_cell(const WeekDay& day, const theme::Palette& p) {
    static constexpr const char* kNames[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    // The ISO encoding runs from 1 for Monday to 7 for Sunday, so subtracting 1 gives the index
    // into kNames.
    const auto weekday = date::weekday(date::sys_days(day.date)).iso_encoding() - 1;
    const Color fg = on_accent(p.accent);
    kit::Column cell;
    cell.spacing(2).align(Align::Center).width(Fill);
    cell.push(kit::text(kNames[weekday]).size(11).color(day.is_today ? fg : p.muted));
    cell.push(kit::text(fmt::format("{}", static_cast<unsigned>(day.date.day())))
                  .size(18)
                  .font(kit::Font::Semibold)
                  .color(day.is_today ? fg : p.soft));
    auto box = kit::container(cell).padding(4).width(Fill);
    if (day.is_today) box.style(kit::ContainerStyle{std::nullopt, p.accent, no_border(6)});

    kit::Column head;
    head.spacing(4).width(Fill);
    head.push(box);
    // All-day chips live in the head, which week_view keeps outside the scrollable, so they stay
    // visible while the hours scroll.
    if (!day.all_day.empty()) {
        kit::Column chips;
        chips.spacing(1).width(Fill);
        for (const auto& g : day.all_day) chips.push(m_chip(g, p));
        head.push(kit::container(chips).padding(4).width(Fill).style(
            kit::ContainerStyle{std::nullopt, p.hover, no_border(5)}));
    }
    return head;
}

El event_block(const EvGroup& group, Block b, Slot slot, const DispZone& zone) {
    const Color colour = group.colours.front();
    const Color fg = on_accent(colour);
    kit::Column content;
    // The time shown is the event's own start, not the clamped one, so a block continuing from the
    // day before shows when it really began.
    if (b.height >= kTimeLineFrom) content.push(kit::text(zone.fmt_time(group.event.start.ts)).size(9).color(fg));
    content.push(kit::text(group.event.title.empty() ? "(no title)" : group.event.title).size(11).color(fg));
    auto box = kit::container(content).padding({2, 5}).width(Fill).height(b.height).clip().style(
        kit::ContainerStyle{fg, colour.with_alpha(0.92f), no_border(4)});
    auto button = kit::button(box)
                      .padding(0)
                      .width(Fill)
                      .style([](const kit::Theme&, kit::ButtonStatus) {
                          return kit::ButtonStyle{std::nullopt, Color::black(), no_border(0)};
                      })
                      .on_press(app::Message(m::EventClicked{group.event.id}));
    kit::Column layer;
    layer.width(Fill);
    // Every layer of the stack starts at the grid's top, so this spacer is what moves the block
    // down to its time.
    layer.push(kit::space(Fill, b.top));
    if (slot.columns <= 1) {
        layer.push(button);
        return layer;
    }
    kit::Row row;
    row.spacing(2).width(Fill);
    const auto before = static_cast<std::uint16_t>(slot.column);
    const auto after = static_cast<std::uint16_t>(slot.columns - slot.column - 1);
    // The row is split into equal portions, one per column: column 1 of 3 has one portion before
    // it and one after. Empty sides are left out, so an outermost block gets no spacing on its
    // outer edge.
    if (before > 0) row.push(kit::horizontal_space(kit::FillPortion(before)));
    row.push(kit::container(button).width(kit::FillPortion(1)));
    if (after > 0) row.push(kit::horizontal_space(kit::FillPortion(after)));
    layer.push(row);
    return layer;
}

El day_column(const WeekDay& day, const DispZone& zone, HourRange hours, const theme::Palette& p) {
    const float h = hours.height();
    kit::Column lines;
    lines.width(Fill);
    for (int hour = hours.first_hour; hour < hours.end_hour; ++hour)
        lines.push(kit::column({hline(p), kit::vertical_space(kHourPx - 1)}).width(Fill).height(kHourPx));
    std::vector<kit::AnyElement> layers{lines};
    // The slots come back in the order of day.timed, which lets the loop pair them by index.
    const auto slots = place_columns(day.timed);
    for (std::size_t i = 0; i < day.timed.size(); ++i)
        layers.push_back(event_block(day.timed[i], block_geometry(day.timed[i], day, zone, hours), slots[i], zone));
    if (const auto y = now_line_y(day, zone, hours)) {
        kit::Row line;
        line.align(Align::Center).width(Fill);
        line.push(filled(7, 7, kNowColour, 4));
        line.push(kit::container(kit::space(Fill, 2)).width(Fill).height(2).style(
            kit::ContainerStyle{std::nullopt, kNowColour, no_border(0)}));
        layers.push_back(kit::column({kit::space(Fill, std::max(*y - 1, 0.0f)), line}).width(Fill));
    }
    return kit::stack(std::move(layers)).width(Fill).height(h);
}

}  // namespace

std::vector<WeekDay> week_days(const app::App& app, const DispZone& zone, const theme::Palette& palette) {
    const date::sys_days focus{app.calendar_date};
    // Subtracting weekdays in the date library gives 0 to 6 days, so a Monday stays put and a
    // Sunday goes back six days to the Monday before it.
    const auto monday = focus - (date::weekday(focus) - date::Monday);
    const auto today = zone.today();
    std::vector<WeekDay> days;
    for (int i = 0; i < 7; ++i) {
        WeekDay d;
        d.date = date::year_month_day{monday + date::days(i)};
        d.start = zone.day_start(d.date);
        d.end = zone.day_start(date::year_month_day{monday + date::days(i + 1)});
        d.is_today = d.date == today;
        // The groups are moved, not copied, into one of the two lists. Since they arrive sorted,
        // both lists keep the order by start that place_columns needs.
        for (auto& g : dedupe_events(app, events_on(app.events, d.date, zone), palette))
            (g.event.all_day ? d.all_day : d.timed).push_back(std::move(g));
        days.push_back(std::move(d));
    }
    return days;
}

HourRange hour_range(const std::vector<WeekDay>& days, const DispZone& zone) {
    // These are 07:00 and 20:00 in minutes. Events can only widen the range, so a quiet week still
    // shows those hours.
    int earliest = 420;
    int latest = 1200;
    for (const auto& day : days) {
        for (const auto& g : day.timed) {
            earliest = std::min(earliest, static_cast<int>(shown_minutes(g.event.start.ts, day, zone)));
            latest = std::max(latest, static_cast<int>(shown_minutes(g.event.end.ts, day, zone)));
        }
    }
    HourRange r;
    // The end rounds up and the start below rounds down to whole hours: a latest end of 20:01
    // (1201) gives 21, exactly 20:00 gives 20, and an earliest start of 06:45 (405) gives 6.
    r.end_hour = std::clamp((latest + 59) / 60, 1, 24);
    r.first_hour = std::min(earliest / 60, 23);
    if (r.end_hour <= r.first_hour) r.end_hour = r.first_hour + 1;
    return r;
}

std::vector<Slot> place_columns(const std::vector<EvGroup>& timed) {
    std::vector<Slot> slots(timed.size());
    std::size_t i = 0;
    while (i < timed.size()) {
        std::size_t end = i + 1;
        std::int64_t running_end = timed[i].event.end.ts;
        // Collects a run of groups linked by overlap, even where its first and last do not touch.
        // With 9:00 to 10:30, 10:00 to 11:00 and 10:45 to 12:00 all three form one run. A group
        // that starts exactly at the running end begins a new run and can have the full width
        // again.
        while (end < timed.size() && timed[end].event.start.ts < running_end) {
            running_end = std::max(running_end, timed[end].event.end.ts);
            ++end;
        }
        std::vector<std::int64_t> column_ends;
        for (std::size_t k = i; k < end; ++k) {
            const auto& e = timed[k].event;
            // Takes the leftmost column whose last event has ended. In the run above, the second
            // event opens column 1 and the third returns to column 0, which became free at 10:30.
            auto free = std::find_if(column_ends.begin(), column_ends.end(),
                                     [&](std::int64_t col_end) { return col_end <= e.start.ts; });
            if (free == column_ends.end()) {
                slots[k].column = static_cast<int>(column_ends.size());
                column_ends.push_back(e.end.ts);
            } else {
                slots[k].column = static_cast<int>(free - column_ends.begin());
                *free = e.end.ts;
            }
        }
        // The count is known only once the whole run is placed, so it is written afterwards; all
        // members share it, which gives their blocks equal widths.
        for (std::size_t k = i; k < end; ++k) slots[k].columns = std::max<int>(1, static_cast<int>(column_ends.size()));
        i = end;
    }
    return slots;
}

Block block_geometry(const EvGroup& group, const WeekDay& day, const DispZone& zone, HourRange hours) {
    const float h = hours.height();
    // With first_hour 7, an event from 9:30 to 10:30 starts 150 minutes down, at 120 pixels, and
    // ends at 168, so it is 48 high. The clamp keeps both edges within the grid.
    const auto place = [&](std::int64_t ts) {
        const double minutes = shown_minutes(ts, day, zone) - hours.first_hour * 60.0;
        return std::clamp(static_cast<float>(minutes) * kPxPerMinute, 0.0f, h);
    };
    const float top = place(group.event.start.ts);
    const float bottom = place(group.event.end.ts);
    return {top, std::max(bottom - top, kMinBlock)};
}

std::optional<float> now_line_y(const WeekDay& day, const DispZone& zone, HourRange hours) {
    if (!day.is_today) return std::nullopt;
    const float y =
        static_cast<float>(zone.wall_minutes(zone.now(), day.date) - hours.first_hour * 60.0) * kPxPerMinute;
    // Unlike a block, the line is dropped rather than clamped outside the shown hours: at 06:00
    // with first_hour 7, y is -48 and nothing is drawn.
    if (y < 0 || y > hours.height()) return std::nullopt;
    return y;
}

kit::Element<app::Message> week_view(const app::App& app, const theme::Palette& palette) {
    const DispZone zone = DispZone::of(app);
    const auto days = week_days(app, zone, palette);
    const HourRange hours = hour_range(days, zone);
    const float h = hours.height();

    kit::Row head;
    head.width(Fill);
    head.push(kit::horizontal_space(kGutter));
    for (const auto& d : days) {
        // A line of height 0 still takes its 1 pixel of width, matching the visible lines between
        // the grid's columns so that the head cells stay aligned with them.
        head.push(vline(palette, 0));
        head.push(head_cell(d, palette));
    }

    kit::Column gutter;
    gutter.width(kGutter).height(h);
    // Runs over the same hours as day_column, with the same height per hour, so each label sits
    // level with its line.
    for (int hour = hours.first_hour; hour < hours.end_hour; ++hour)
        gutter.push(kit::container(kit::text(fmt::format("{:02}:00", hour)).size(11).color(palette.muted))
                        .width(kGutter)
                        .height(kHourPx)
                        .padding({0, 6})
                        .align_x(Align::End));
    kit::Row grid;
    grid.width(Fill);
    grid.push(gutter);
    for (const auto& d : days) {
        grid.push(vline(palette, h));
        grid.push(day_column(d, zone, hours, palette));
    }

    kit::Column out;
    out.spacing(8).width(Fill).height(Fill);
    out.push(kit::container(head).padding(kSides).width(Fill));
    out.push(kit::scrollable(kit::container(grid).padding(kSides).width(Fill))
                 .scrollbar_width(kBarRoom)
                 .width(Fill)
                 .height(Fill));
    return out;
}

}  // namespace ui::calendar
