// The calendar's month grid and day list, and the pieces the week grid shares: the
// merging of copies of one event, grouping by start, the colour bars and the chips.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/calendar.h"
#include "ui/calendar.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"

namespace ui::calendar {

namespace {

using core::calendar::CalEvent;
using El = kit::Element<app::Message>;
using kit::Align;
using kit::Color;
using kit::Fill;
namespace m = app::message;

// Selects, merges and draws events for the month grid and the day list, and supplies the same
// steps to the week grid. The usual path is events_on for one date, then dedupe_events to merge
// copies and sort by start, then bucket_by_start, and last the chips. That order matters because
// bucket_by_start compares a group only with the bucket before it, so it needs sorted input. The
// day list works in the display zone, while the month grid uses the local zone setting. Pressing a
// chip sends EventClicked with the id of the group's first copy.
kit::Border no_border(float radius) { return kit::Border{Color::transparent(), 0, radius}; }

// Channels count as equal within 0.001, which absorbs float rounding yet keeps neighbouring 8-bit
// values apart, as those differ by about 0.004. Alpha is ignored.
bool close_colour(Color a, Color b) {
    return std::fabs(a.r - b.r) < 0.001f && std::fabs(a.g - b.g) < 0.001f && std::fabs(a.b - b.b) < 0.001f;
}

std::string title_of(const CalEvent& e) { return e.title.empty() ? "(no title)" : e.title; }

// Going through sys_days carries over month and year ends: February 28, 2026 gives March 1, 2026.
date::year_month_day next_day(date::year_month_day d) {
    return date::year_month_day{date::sys_days(d) + date::days(1)};
}

El no_events(const theme::Palette& p) {
    return kit::container(kit::text("No events today.").size(15).color(p.muted)).width(Fill).height(Fill).center();
}

El day_list(const app::App& app, const theme::Palette& p) {
    const DispZone zone = DispZone::of(app);
    const auto day_events = events_on(app.events, app.calendar_date, zone);
    std::vector<CalEvent> all_day, earlier, later;
    std::array<std::vector<CalEvent>, 14> hours;  // 08 to 21
    for (const auto& e : day_events) {
        if (e.all_day) {
            all_day.push_back(e);
            continue;
        }
        // Timed events are filed by their start hour in the display zone: 07:59 goes to the
        // earlier band, 08:00 to index 0, 21:30 to index 13 and 22:00 to the later band. The two
        // outer branches keep the index inside the array.
        const int h = zone.hour(e.start.ts);
        if (h <= 7)
            earlier.push_back(e);
        else if (h >= 22)
            later.push_back(e);
        else
            hours[static_cast<std::size_t>(h - 8)].push_back(e);
    }
    // Events of either kind count here, so a day with nothing but all-day events still gets the
    // card and the full list of hours.
    if (day_events.empty()) return no_events(p);

    kit::Column out;
    out.spacing(12).width(Fill).height(Fill);
    const auto all_day_groups = dedupe_events(app, all_day, p);
    if (!all_day_groups.empty()) {
        kit::Column card;
        card.spacing(4);
        card.push(kit::text("All day").size(11).color(p.muted));
        for (const auto& g : all_day_groups) card.push(d_chip(g, zone, p));
        out.push(kit::container(card).padding(8).width(Fill).style(theme::card));
    }

    kit::Column hours_col;
    hours_col.spacing(0).width(Fill);
    if (auto groups = dedupe_events(app, earlier, p); !groups.empty())
        hours_col.push(timed_band("Earlier", groups, zone, p));
    // The label of the current hour is highlighted only when the focus date is today, with both
    // the date and the hour taken in the display zone.
    const bool today = zone.today() == app.calendar_date;
    const int current_hour = zone.hour(zone.now());
    for (int h = 8; h <= 21; ++h) {
        hours_col.push(kit::container(kit::space(Fill, 1))
                           .width(Fill)
                           .height(1)
                           .style(kit::ContainerStyle{std::nullopt, p.accent.with_alpha(0.10f), no_border(0)}));
        const auto label = kit::container(kit::text(fmt::format("{:02}:00", h))
                                              .size(12)
                                              .color(today && h == current_hour ? p.soft : p.muted))
                               .width(56);
        const auto groups = dedupe_events(app, hours[static_cast<std::size_t>(h - 8)], p);
        kit::Column events;
        events.spacing(4).width(Fill);
        // An empty hour keeps a small event column, while a busy one grows with its chips, so
        // height in this list does not measure time as it does in the week grid.
        if (groups.empty()) {
            events.height(8);
        } else {
            for (const auto& bucket : bucket_by_start(groups)) events.push(side_by_side(bucket, zone, p));
        }
        kit::Row row;
        row.spacing(8).width(Fill);
        row.push(label);
        row.push(events);
        hours_col.push(row);
    }
    if (auto groups = dedupe_events(app, later, p); !groups.empty())
        hours_col.push(timed_band("Later", groups, zone, p));
    // Only the hours scroll; the all-day card was pushed outside the scrollable and stays in view
    // above them.
    out.push(kit::scrollable(kit::container(hours_col).padding({0, 4}).width(Fill)).height(Fill).width(Fill));
    return out;
}

El month_grid(const app::App& app, const theme::Palette& p) {
    // Timed events by the local zone setting's dates, whatever the display zone.
    const DispZone local = DispZone::local(app);
    // The grid below relies on the first date being a Monday, to match the head row, and on the
    // count being a multiple of 7: 35 days make five rows, and a remainder would be dropped by the
    // division.
    const auto [first, days] = app::calendar::focus_days(app.calendar_date, app::CalendarMode::Month);
    const auto today = local.today();

    kit::Column grid;
    grid.width(Fill).height(Fill);
    kit::Row head;
    head.width(Fill);
    for (const char* name : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})
        head.push(kit::container(kit::text(name).size(11).font(kit::Font::Semibold).color(p.muted))
                      .padding({4, 8})
                      .width(Fill));
    grid.push(head);

    for (int week = 0; week < days / 7; ++week) {
        if (week > 0) grid.push(kit::vertical_space(4));
        kit::Row row;
        row.spacing(4).width(Fill).height(Fill);
        for (int d = 0; d < 7; ++d) {
            // The cell's offset is counted in days from the first date, so week 2 with d 3 is 17
            // days on, and month ends need no special handling.
            const date::year_month_day day{date::sys_days(first) + date::days(week * 7 + d)};
            const bool is_today = day == today;
            const bool in_month = day.month() == app.calendar_date.month() && day.year() == app.calendar_date.year();
            // Selecting afresh for each cell puts an event that spans several days into every cell
            // it overlaps.
            const auto groups = dedupe_events(app, events_on(app.events, day, local), p);

            kit::Column cell;
            cell.spacing(2);
            auto number = kit::text(fmt::format("{}", static_cast<unsigned>(day.day()))).size(12);
            if (is_today)
                number.color(p.accent).font(kit::Font::Semibold);
            else
                number.color(in_month ? p.soft : p.muted);
            cell.push(number);
            // At most three chips are drawn. The remainder counts merged groups, not copies, so
            // five groups give three chips and "+2 more".
            for (std::size_t i = 0; i < groups.size() && i < 3; ++i) cell.push(m_chip(groups[i], p));
            if (groups.size() > 3)
                cell.push(kit::text(fmt::format("+{} more", groups.size() - 3)).size(10).color(p.muted));
            const auto style = is_today ? kit::ContainerStyle{std::nullopt, p.accent.with_alpha(0.12f),
                                                              kit::Border{p.accent, 1.5f, 6}}
                                        : kit::ContainerStyle{std::nullopt, std::nullopt,
                                                              kit::Border{p.accent.with_alpha(0.18f), 1, 6}};
            row.push(kit::container(cell).padding(4).width(Fill).height(Fill).clip().style(style));
        }
        grid.push(row);
    }
    return grid;
}

}  // namespace

// The first copy found stands for the whole group: its title, location and id are the ones shown
// and clicked, so the order of the input decides between differing copies. Later copies contribute
// only their colours. Each group is created with one colour, and d_chip and event_block rely on
// that when they call front().
std::vector<EvGroup> dedupe_events(const app::App& app, const std::vector<CalEvent>& events,
                                   const theme::Palette& palette) {
    std::vector<EvGroup> groups;
    for (const auto& e : events) {
        const Color colour = account_colour(app, e.account_id, palette);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const EvGroup& g) { return app::calendar::same_event(g.event, e); });
        if (it == groups.end()) {
            groups.push_back({e, {colour}});
            continue;
        }
        const bool known = std::any_of(it->colours.begin(), it->colours.end(),
                                       [&](Color c) { return close_colour(c, colour); });
        if (!known) it->colours.push_back(colour);
    }
    // Being stable, the sort leaves groups with the same start in the order in which they were
    // first seen, so they do not swap places between redraws of the same input.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const EvGroup& a, const EvGroup& b) { return a.event.start.ts < b.event.start.ts; });
    return groups;
}

std::pair<std::int64_t, std::int64_t> all_day_window(date::year_month_day day) {
    return {app::calendar::utc_day_start(day), app::calendar::utc_day_start(next_day(day))};
}

std::vector<CalEvent> events_on(const std::vector<CalEvent>& events, date::year_month_day day, const DispZone& zone) {
    const auto all_day = all_day_window(day);
    // The end is the next date's start in the zone, not 24 hours after this one, so a day with a
    // clock change gets its real length, such as 23 or 25 hours.
    const std::pair<std::int64_t, std::int64_t> timed{zone.day_start(day), zone.day_start(next_day(day))};
    std::vector<CalEvent> out;
    for (const auto& e : events) {
        const auto& w = e.all_day ? all_day : timed;
        // An event from 23:00 to 00:00 belongs to the first day only, since its end equals the
        // next day's start and does not pass it.
        if (e.start.ts < w.second && e.end.ts > w.first) out.push_back(e);
    }
    return out;
}

// Starts of 9:00, 9:00 and 10:00 give buckets of two and one. A bucket is created only when a
// group is about to enter it, so none is empty and callers may use front().
std::vector<std::vector<EvGroup>> bucket_by_start(const std::vector<EvGroup>& groups) {
    std::vector<std::vector<EvGroup>> buckets;
    for (const auto& g : groups) {
        if (buckets.empty() || buckets.back().front().event.start.ts != g.event.start.ts) buckets.emplace_back();
        buckets.back().push_back(g);
    }
    return buckets;
}

kit::Element<app::Message> side_by_side(const std::vector<EvGroup>& bucket, const DispZone& zone,
                                        const theme::Palette& palette) {
    // A single chip is returned as it is; several each get a filling container, so they share the
    // row's width equally.
    if (bucket.size() == 1) return d_chip(bucket.front(), zone, palette);
    kit::Row row;
    row.spacing(4).width(Fill);
    for (const auto& g : bucket) row.push(kit::container(d_chip(g, zone, palette)).width(Fill));
    return row;
}

kit::Element<app::Message> color_bars(const std::vector<Color>& colours, float height) {
    // An empty list still draws one bar in a fixed colour, which keeps the text beside it at its
    // usual indent.
    const std::vector<Color> shown = colours.empty() ? std::vector<Color>{Color::hex(0x8aadf4)} : colours;
    kit::Row row;
    row.spacing(1).align(Align::Center);
    for (const auto c : shown)
        row.push(kit::container(kit::space(3, height)).width(3).height(height).style(
            kit::ContainerStyle{std::nullopt, c, no_border(2)}));
    return row;
}

kit::Element<app::Message> d_chip(const EvGroup& group, const DispZone& zone, const theme::Palette& palette) {
    const auto& e = group.event;
    const Color colour = group.colours.front();
    kit::Column lines;
    lines.spacing(2).width(Fill);
    lines.push(kit::text(title_of(e)).size(14).color(palette.text));
    // All-day events get no clock times because their dates are read in UTC: in a zone five hours
    // west, a start at 00:00 UTC would read as 19:00 on the day before.
    const std::string when =
        e.all_day ? "all day" : fmt::format("{} – {}", zone.fmt_time(e.start.ts), zone.fmt_time(e.end.ts));
    lines.push(kit::text(when).size(11).color(palette.muted));
    if (e.location && !e.location->empty()) lines.push(kit::text(*e.location).size(11).color(palette.soft));
    kit::Row row;
    row.spacing(8).width(Fill);
    row.push(color_bars(group.colours, 28));
    row.push(lines);
    auto box = kit::container(row).padding({4, 8}).width(Fill).style(
        kit::ContainerStyle{std::nullopt, colour.with_alpha(0.16f), no_border(4)});
    return kit::button(box).padding(0).width(Fill).style(theme::list_row(false)).on_press(
        app::Message(m::EventClicked{e.id}));
}

// Takes no zone because it shows no time; the week grid uses it for its all-day events as well.
kit::Element<app::Message> m_chip(const EvGroup& group, const theme::Palette& palette) {
    kit::Row row;
    row.spacing(4).align(Align::Center);
    row.push(color_bars(group.colours, 11));
    row.push(kit::text(title_of(group.event)).size(11).color(palette.soft).wrapping(kit::Wrapping::None));
    return kit::button(row).padding({1, 3}).style(theme::list_row(false)).on_press(
        app::Message(m::EventClicked{group.event.id}));
}

kit::Element<app::Message> timed_band(const std::string& label, const std::vector<EvGroup>& groups,
                                      const DispZone& zone, const theme::Palette& palette) {
    kit::Column band;
    band.width(Fill);
    band.push(kit::container(kit::text(label).size(11).font(kit::Font::Semibold).color(palette.muted)).padding({8, 0}));
    for (const auto& bucket : bucket_by_start(groups)) {
        kit::Row row;
        row.width(Fill);
        row.push(kit::container(kit::text(zone.fmt_time(bucket.front().event.start.ts)).size(12).color(palette.muted))
                     .width(56));
        // The 56 wide time and the gap of 8 repeat the label width and row spacing of the hour
        // rows in day_list, so chips in the bands line up with those in the hours.
        row.push(kit::horizontal_space(8));
        row.push(side_by_side(bucket, zone, palette));
        band.push(row);
    }
    return band;
}

kit::Element<app::Message> body_view(const app::App& app, const theme::Palette& palette) {
    // Without a default case, compilers can warn when a new mode is not handled; until then such a
    // mode would show the day list.
    switch (app.calendar_mode) {
        case app::CalendarMode::Month:
            return month_grid(app, palette);
        case app::CalendarMode::Week:
            return week_view(app, palette);
        case app::CalendarMode::Day:
            break;
    }
    return day_list(app, palette);
}

}  // namespace ui::calendar
