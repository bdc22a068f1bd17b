// The calendar's week grid: the hours it covers, side-by-side columns of overlapping
// events, block sizes, the now line, and blocks on a day the clocks skip an hour.

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/support/calendar_views.h"

namespace {

using namespace view_test;
using app::CalendarMode;
using ui::calendar::DispZone;
using ui::calendar::HourRange;
using ui::calendar::Slot;
namespace m = app::message;

// Checks the week grid at two levels: the layout functions week_days, hour_range, place_columns,
// block_geometry and now_line_y are called directly for exact numbers, and the drawn view is then
// searched for the matching texts and fills. Layout runs in that order of dependence: the days
// come from app, the hour range from the days, and block positions from both. Vertical positions
// are wall-clock minutes below the first hour times 0.8 px, so an hour is 48 px tall. Events,
// date, display zone and clock must be set on app before any of this is computed.
constexpr const char* kTokyo = "Asia/Tokyo";

// Starts each test in week mode on a Tuesday, so week[0] is Monday, March 9 and week[1] is the
// fixture's today. days() and hours() work from app afresh on every call; a week kept in a
// variable doesn't follow later changes to app.
class WeekGrid : public CalendarViews {
protected:
    WeekGrid() {
        app.calendar_mode = CalendarMode::Week;
        app.calendar_date = ymd(2026, 3, 10);  // the week of Mon Mar 9
    }
    std::vector<ui::calendar::WeekDay> days() { return ui::calendar::week_days(app, DispZone::of(app), palette()); }
    HourRange hours() { return ui::calendar::hour_range(days(), DispZone::of(app)); }
};

// The range is 7 to 20 unless a timed event reaches outside it, and it then widens to whole hours:
// 06:30 gives 6, 22:10 gives 23. The upper bound is exclusive. A party from Friday 21:00 to
// Saturday 02:00 needs Friday up to 24 and Saturday from 0, and since the seven days share one
// range the result is {0, 24}.
TEST_F(WeekGrid, TheHoursGrowToTakeInEarlyAndLateEvents) {
    struct Case {
        const char* name;
        std::vector<core::calendar::CalEvent> events;
        HourRange hours;
    };
    const Case cases[] = {
        {"no timed events", {all_day_event("h", "Holiday", ymd(2026, 3, 10), ymd(2026, 3, 10))}, {7, 20}},
        {"06:30 to 07:15", {event("a", "Run", at(kTokyo, 2026, 3, 11, 6, 30), at(kTokyo, 2026, 3, 11, 7, 15))}, {6, 20}},
        {"ending 22:10", {event("a", "Gig", at(kTokyo, 2026, 3, 12, 19), at(kTokyo, 2026, 3, 12, 22, 10))}, {7, 23}},
        {"past midnight", {event("a", "Party", at(kTokyo, 2026, 3, 13, 21), at(kTokyo, 2026, 3, 14, 2))}, {0, 24}},
        // It began the Sunday before: drawn from the top of Monday, so from 00:00.
        {"begun the day before", {event("a", "Night", at(kTokyo, 2026, 3, 8, 22), at(kTokyo, 2026, 3, 9, 6))}, {0, 20}},
        {"outside the week", {event("a", "Later", at(kTokyo, 2026, 3, 17, 3), at(kTokyo, 2026, 3, 17, 23))}, {7, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.events = c.events;
        EXPECT_EQ(hours(), c.hours);
    }
    app.events.clear();
    auto d = show(ui::calendar::view(app));
    EXPECT_TRUE(d.has("07:00"));
    EXPECT_TRUE(d.has("19:00"));
    EXPECT_FALSE(d.has("06:00"));
    // 20 is where the grid ends, not a row, so the last label is 19:00.
    EXPECT_FALSE(d.has("20:00"));
    // 13 hours of 48 px.
    EXPECT_EQ(hours().height(), 624);
}

// A slot is a column index and the number of columns in its cluster. In the first case A
// (09:00-10:00) takes column 0 and B (09:30-11:00) column 1; C starts at 10:00, just as A ends,
// and reuses column 0. B overlaps both, so the three form one cluster and C is still drawn half
// wide.
TEST_F(WeekGrid, OverlappingEventsShareColumns) {
    auto groups = [&](std::vector<core::calendar::CalEvent> events) {
        // place_columns takes merged groups, not raw events. The titles differ within each case,
        // so nothing merges and slots match events one to one.
        return ui::calendar::dedupe_events(app, events, palette());
    };
    const auto t = [](int h, int mi = 0) { return at(kTokyo, 2026, 3, 10, h, mi); };
    struct Case {
        const char* name;
        std::vector<core::calendar::CalEvent> events;
        std::vector<Slot> slots;
    };
    const Case cases[] = {
        {"a cluster of three in two columns",
         {event("a", "A", t(9), t(10)), event("b", "B", t(9, 30), t(11)), event("c", "C", t(10), t(10, 30))},
         {{0, 2}, {1, 2}, {0, 2}}},
        {"touching events apart", {event("a", "A", t(9), t(10)), event("b", "B", t(10), t(11))}, {{0, 1}, {0, 1}}},
        {"three at once", {event("a", "A", t(9), t(12)), event("b", "B", t(9), t(10)), event("c", "C", t(9), t(11))},
         {{0, 3}, {1, 3}, {2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::calendar::place_columns(groups(c.events)), c.slots);
    }

    // Drawn: the first and third share the left half, the second is in the right half.
    app.events = cases[0].events;
    auto d = show(ui::calendar::view(app));
    const auto a = d.find("A"), b = d.find("B"), cc = d.find("C");
    ASSERT_TRUE(a && b && cc);
    EXPECT_EQ(a->rect.left(), cc->rect.left());
    // The margin of 40 px asks for a real column's distance, not just a small indent.
    EXPECT_GT(b->rect.left(), a->rect.left() + 40);
    h.click_text("B");
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<m::EventClicked>(sent[0]).event_id, "b");
}

// Five minutes would be 4 px tall and are raised to 16, too low for a time line. Lunch lasts 45
// minutes, which gives 36 px and leaves room for it.
TEST_F(WeekGrid, ShortBlocksKeepAMinimumHeightAndDropTheTime) {
    app.events = {
        event("s", "Quick call", at(kTokyo, 2026, 3, 10, 9, 5), at(kTokyo, 2026, 3, 10, 9, 10)),
        event("l", "Lunch", at(kTokyo, 2026, 3, 11, 12, 5), at(kTokyo, 2026, 3, 11, 12, 50)),
    };
    const auto week = days();
    const DispZone zone = DispZone::of(app);
    // at(0) throws if the day has no timed event, where plain indexing would read past the end.
    const auto quick = ui::calendar::block_geometry(week[1].timed.at(0), week[1], zone, hours());
    const auto lunch = ui::calendar::block_geometry(week[2].timed.at(0), week[2], zone, hours());
    EXPECT_FLOAT_EQ(quick.top, 125 * 0.8f);  // 09:05 is 125 minutes below 07:00
    EXPECT_FLOAT_EQ(quick.height, 16);
    EXPECT_FLOAT_EQ(lunch.height, 36);
    auto d = show(ui::calendar::view(app));
    EXPECT_TRUE(d.has("Quick call"));
    // Both events start at five past, so their times can't be mistaken for the full-hour labels at
    // the side.
    EXPECT_FALSE(d.has("09:05"));
    EXPECT_TRUE(d.has("12:05"));
}

TEST_F(WeekGrid, TheNowLineIsOnlyInTodaysColumn) {
    // 11:00 on Tuesday in Tokyo: four hours below 07:00.
    const auto week = days();
    for (std::size_t i = 0; i < week.size(); ++i) {
        // now_line_y gives an empty optional when no line belongs in that day.
        const auto y = ui::calendar::now_line_y(week[i], DispZone::of(app), hours());
        if (i == 1) {
            ASSERT_TRUE(y);
            EXPECT_FLOAT_EQ(*y, 240 * 0.8f);
        } else {
            EXPECT_FALSE(y) << i;
        }
    }
    // Counts fills by their colour, so the literal has to stay equal to the colour the view uses
    // for the line.
    const auto red = [](const kit_test::Drawing& d) {
        return std::count_if(d.fills.begin(), d.fills.end(),
                             [](const auto& f) { return same_colour(f.colour, kit::Color{0.9f, 0.3f, 0.27f, 1}); });
    };
    EXPECT_EQ(red(show(ui::calendar::view(app))), 2);  // the dot and the line
    app.calendar_date = ymd(2026, 3, 17);
    EXPECT_EQ(red(show(ui::calendar::view(app))), 0);
    // Before the grid's first hour there is no line either.
    app.calendar_date = ymd(2026, 3, 10);
    // The date is back on today's week, so only the hour, 06:30 against a grid from 07:00, can
    // keep the line away.
    app.settings.clock = [] { return at(kTokyo, 2026, 3, 10, 6, 30); };
    EXPECT_EQ(red(show(ui::calendar::view(app))), 0);
}

// Only nine hours pass between midnight and 10:00 on this day. Counting elapsed time would put
// Brunch at 120 minutes below 07:00, or 96 px; the wall clock gives 180 minutes, or 144 px.
TEST_F(WeekGrid, OnASpringForwardDayTenOClockSitsOnTheTenOClockRow) {
    // Berlin skipped 02:00-03:00 on Sunday Mar 29, 2026.
    app.display_zone = ui::calendar::TzChoice::of("Europe/Berlin");
    // A Sunday, thus the last day of its week: Brunch is in week[6] and Coffee in week[5].
    app.calendar_date = ymd(2026, 3, 29);
    app.settings.clock = [] { return at("Europe/Berlin", 2026, 3, 29, 10, 30); };
    app.events = {event("a", "Brunch", at("Europe/Berlin", 2026, 3, 29, 10), at("Europe/Berlin", 2026, 3, 29, 11)),
                  event("b", "Coffee", at("Europe/Berlin", 2026, 3, 28, 10), at("Europe/Berlin", 2026, 3, 28, 11))};
    const auto week = days();
    const auto brunch = ui::calendar::block_geometry(week[6].timed.at(0), week[6], DispZone::of(app), hours());
    EXPECT_FLOAT_EQ(brunch.top, 180 * 0.8f);
    EXPECT_FLOAT_EQ(brunch.height, 48);
    // The now line follows the same rule: 10:30 is 210 minutes below 07:00, so 168 px.
    EXPECT_FLOAT_EQ(*ui::calendar::now_line_y(week[6], DispZone::of(app), hours()), 210 * 0.8f);

    auto d = show(ui::calendar::view(app));
    // The block's title sits under its time line, inside the 10:00 row (48 px tall).
    const auto ten = d.find("10:00"), sunday = d.find("Brunch"), saturday = d.find("Coffee");
    ASSERT_TRUE(ten && sunday && saturday);
    // Saturday has no clock change and serves as the yardstick: equal wall times must share a
    // height across the two columns.
    EXPECT_EQ(sunday->rect.top(), saturday->rect.top());
    EXPECT_GT(sunday->rect.top(), ten->rect.top());
    EXPECT_LT(sunday->rect.top(), ten->rect.top() + 24);
}

TEST_F(WeekGrid, EachHeadCellSitsOverItsColumn) {
    for (float width : {1400.0f, 900.0f}) {
        SCOPED_TRACE(width);
        h.ui.resize({width, 900});
        auto d = show(ui::calendar::view(app));
        // The grid's column lines: one-pixel fills, taller than an hour.
        std::vector<double> lines;
        // An hour is 48 px, so asking for more than that leaves out thin fills that are only one
        // row tall.
        for (const auto& f : d.fills)
            if (f.rect.width() <= 1.01 && f.rect.height() > 48) lines.push_back(f.rect.left());
        std::sort(lines.begin(), lines.end());
        // One line per day, on the left of its column. Sunday has no line to its right, which is
        // why the names below stop at SAT.
        ASSERT_EQ(lines.size(), 7u);
        const char* names[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT"};
        for (std::size_t i = 0; i < 6; ++i) {
            const auto name = d.find(names[i]);
            ASSERT_TRUE(name.has_value()) << names[i];
            // The column's middle lies between the right edge of its own 1 px line and the left
            // edge of the next one, with a pixel allowed for rounding.
            EXPECT_NEAR(name->rect.center().x(), (lines[i] + 1 + lines[i + 1]) / 2, 1.0) << names[i];
        }
    }
}

TEST_F(WeekGrid, TheHeadShowsTheDaysAndTheirAllDayEvents) {
    const auto p = palette();
    app.events = {all_day_event("trip", "Trip", ymd(2026, 3, 11), ymd(2026, 3, 13))};
    auto d = show(ui::calendar::view(app));
    for (const char* s : {"MON", "TUE", "SUN", "9", "15"}) EXPECT_TRUE(d.has(s)) << s;
    const auto all = d.all();
    // Both end dates count, so March 11 to 13 draws the title over three days.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Trip"), 3);
    // Today (Tuesday) is written in the on-accent colour on the accent.
    EXPECT_TRUE(same_colour(d.find("TUE")->colour, ui::calendar::on_accent(p.accent)));
    EXPECT_TRUE(same_colour(d.find("MON")->colour, p.muted));
}

}  // namespace
