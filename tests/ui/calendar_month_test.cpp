// The calendar's month grid and day list: copies of one event merged, which day an event
// falls on in several zones, the grid's 42 days and "+N more", and the day list's bands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ui/support/calendar_views.h"

namespace {

using namespace view_test;
using app::CalendarMode;
using ui::calendar::DispZone;
namespace m = app::message;

// Checks the functions that prepare events, dedupe_events and events_on, by calling them directly,
// and the month and day views through what they draw. The drawing tests set the mode, focus date
// and events on app, hand ui::calendar::view(app) to show, and read texts, rectangles and colours
// from the Drawing it returns. Clicks go through h, and h.take() gives back the messages they
// sent. app has to be filled in before view is called, so a test that changes it shows the view
// again. The dates gather around March 10, 2026 because the fixture's clock stands at 11:00 on
// that day in Tokyo.
constexpr const char* kTokyo = "Asia/Tokyo";

// An empty text is ruled out first, since all_of is true for an empty range. The characters are
// taken as unsigned char because isdigit is undefined for negative values, which the bytes of a
// non-ASCII title or dash can be where char is signed.
bool is_number(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The day numbers drawn in the month grid, in reading order.
std::vector<std::string> day_numbers(const kit_test::Drawing& d) {
    // Only texts made wholly of digits are kept, so "March 2026", "+2 more" and "09:00" drop out.
    // An event titled with a bare number would be counted as a day.
    std::vector<std::string> out;
    for (const auto& s : d.all())
        if (is_number(s)) out.push_back(s);
    return out;
}

// Copies merge when start, end, all-day flag and title agree, the title compared without outer
// blanks and ASCII case. Each case but the first two breaks or stretches one of these conditions,
// so a failure names the rule that changed.
TEST_F(CalendarViews, CopiesOfOneEventMergeIntoOneGroup) {
    const auto p = palette();
    app.accounts = {account("acc-1"), account("acc-2")};
    const auto s = at(kTokyo, 2026, 3, 10, 9), e = at(kTokyo, 2026, 3, 10, 10);
    struct Case {
        const char* name;
        std::vector<core::calendar::CalEvent> events;
        std::size_t groups;
        // Colours are counted per account, not per copy: two accounts give 2, while two copies
        // from the same account give 1.
        std::size_t colours;  // of the first group
    };
    const Case cases[] = {
        {"two accounts, titles differing in blanks and case",
         {event("a", " Standup ", s, e, "acc-1"), event("b", "STANDUP", s, e, "acc-2")},
         1,
         2},
        {"two copies from one account", {event("a", "Standup", s, e), event("b", "Standup", s, e)}, 1, 1},
        {"another end", {event("a", "Standup", s, e), event("b", "Standup", s, e + 60, "acc-2")}, 2, 1},
        {"other letters", {event("a", "Standup", s, e), event("b", "Standups", s, e, "acc-2")}, 2, 1},
        {"case beyond ASCII counts", {event("a", "Ärger", s, e), event("b", "äRGER", s, e, "acc-2")}, 2, 1},
        {"all day against timed", {event("a", "Trip", s, e), event("b", "Trip", s, e, "acc-2", true)}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = ui::calendar::dedupe_events(app, c.events, p);
        // Stops this test on a wrong count, because the lines below index the first group.
        ASSERT_EQ(groups.size(), c.groups);
        EXPECT_EQ(groups[0].colours.size(), c.colours);
        // The first copy in the input stands for the group, so its id is the one a merged event
        // carries.
        EXPECT_EQ(groups[0].event.id, "a");
    }
    // Sorted by start, equal starts in their first order; an unlisted account is accent.
    const auto sorted = ui::calendar::dedupe_events(
        app, {event("late", "B", s + 60, e), event("x", "A", s, e, "acc-9"), event("y", "C", s, e, "acc-2")}, p);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].event.id, "x");
    EXPECT_EQ(sorted[1].event.id, "y");
    EXPECT_EQ(sorted[2].event.id, "late");
    // acc-9 isn't among app.accounts, so there is no position to take a colour from.
    EXPECT_EQ(sorted[0].colours, std::vector<kit::Color>{p.accent});
    // acc-2 is second in app.accounts, hence index 1: the colour follows the account's position in
    // that list.
    EXPECT_EQ(sorted[1].colours, std::vector<kit::Color>{ui::theme::account_colour(1)});
}

// events_on is asked about three neighbouring days, so an event leaking onto the day before or
// after is caught as well as one missing from its own day.
TEST_F(CalendarViews, WhichDaysAnEventIsShownOn) {
    struct Case {
        const char* name;
        const char* zone;
        core::calendar::CalEvent event;
        std::vector<date::year_month_day> shown;  // of Mar 9 .. Mar 11
    };
    // The end is exclusive: a shift from 09:00 to 00:00 touches no instant of the 10th.
    const auto ends_at_midnight = event("a", "Late shift", at(kTokyo, 2026, 3, 9, 9), at(kTokyo, 2026, 3, 10, 0));
    const auto across_midnight = event("b", "Night train", at(kTokyo, 2026, 3, 9, 23), at(kTokyo, 2026, 3, 10, 1));
    // All-day events go by calendar date, with the last date included. The same event is tried in
    // Auckland and Los Angeles, 20 hours apart in March, where converting it as an instant could
    // move it to another date.
    const auto tenth = all_day_event("c", "Holiday", ymd(2026, 3, 10), ymd(2026, 3, 10));
    const Case cases[] = {
        {"an end at 00:00 stays off the next day", kTokyo, ends_at_midnight, {ymd(2026, 3, 9)}},
        {"a night across midnight is on both", kTokyo, across_midnight, {ymd(2026, 3, 9), ymd(2026, 3, 10)}},
        {"all day on the 10th in Auckland", "Pacific/Auckland", tenth, {ymd(2026, 3, 10)}},
        {"all day on the 10th in Los Angeles", "America/Los_Angeles", tenth, {ymd(2026, 3, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built straight from the case's zone, so the app's own zone settings play no part here.
        const DispZone zone(date::locate_zone(c.zone), kNow);
        std::vector<date::year_month_day> shown;
        for (auto day : {ymd(2026, 3, 9), ymd(2026, 3, 10), ymd(2026, 3, 11)})
            if (!ui::calendar::events_on({c.event}, day, zone).empty()) shown.push_back(day);
        EXPECT_EQ(shown, c.shown);
    }
}

// The first and last numbers pin both ends of the grid. For March 2026 the 1st is a Sunday, so the
// grid opens on Monday, February 23; 6 February days and 31 March days make 37, and 5 April days
// fill it to 42. February 2021 needs only four rows and still gets two weeks of March.
TEST_F(CalendarViews, TheMonthGridAlwaysShowsSixWeeksFromAMonday) {
    app.calendar_mode = CalendarMode::Month;
    struct Case {
        date::year_month_day focus;
        const char* first;
        const char* last;
    };
    // June 2026 starts on a Monday, March 2026 on a Sunday, February 2021 fills four weeks.
    for (const Case c :
         {Case{ymd(2026, 6, 15), "1", "12"}, Case{ymd(2026, 3, 10), "23", "5"}, Case{ymd(2021, 2, 1), "1", "14"}}) {
        app.calendar_date = c.focus;
        const auto numbers = day_numbers(show(ui::calendar::view(app)));
        // Has to stop the test on a mismatch, as front and back on an empty vector are undefined.
        ASSERT_EQ(numbers.size(), 42u);
        EXPECT_EQ(numbers.front(), c.first);
        EXPECT_EQ(numbers.back(), c.last);
    }
}

// Five talks on one day leave three chips and "+2 more". The holiday lies on another day, so it
// takes none of those three places.
TEST_F(CalendarViews, ABusyDayShowsThreeChipsAndHowManyMore) {
    const auto p = palette();
    app.calendar_mode = CalendarMode::Month;
    app.calendar_date = ymd(2026, 3, 10);
    for (int i = 0; i < 5; ++i)
        app.events.push_back(event("e" + std::to_string(i), "Talk " + std::to_string(i), at(kTokyo, 2026, 3, 12, 9 + i),
                                   at(kTokyo, 2026, 3, 12, 10 + i)));
    app.events.push_back(all_day_event("h", "Holiday", ymd(2026, 3, 10), ymd(2026, 3, 10)));
    auto d = show(ui::calendar::view(app));
    for (const char* t : {"Talk 0", "Talk 1", "Talk 2", "+2 more", "Holiday"}) EXPECT_TRUE(d.has(t)) << t;
    EXPECT_FALSE(d.has("Talk 3"));
    // Today's number is the accent; the all-day event sits in its cell, under it.
    const auto ten = d.find("10");
    ASSERT_TRUE(ten);
    EXPECT_TRUE(same_colour(ten->colour, p.accent));
    const auto holiday = d.find("Holiday");
    EXPECT_GT(holiday->rect.top(), ten->rect.top());
    // Nearly equal left edges show that the chip is in the same column as the number, not merely
    // lower on the page.
    EXPECT_LT(std::abs(holiday->rect.left() - ten->rect.left()), 40);

    h.click_text("Talk 1");
    auto sent = h.take();
    // Exactly one message: a click on a chip must not also trigger something else beneath it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<m::EventClicked>(sent[0]).event_id, "e1");
}

// Tests both sides of the limit: three events fit without an extra line, and the fourth is the
// first to be counted instead of drawn.
TEST_F(CalendarViews, TheMoreLineCountsOnlyTheEventsBeyondThree) {
    app.calendar_mode = CalendarMode::Month;
    app.calendar_date = ymd(2026, 3, 10);
    struct Case {
        int events;
        const char* more;  // nullptr: no such line
    };
    for (const Case c : {Case{3, nullptr}, Case{4, "+1 more"}}) {
        SCOPED_TRACE(c.events);
        // app lives through the whole loop, so the previous case's events would otherwise add to
        // this one's.
        app.events.clear();
        for (int i = 0; i < c.events; ++i)
            app.events.push_back(event("e" + std::to_string(i), "Talk " + std::to_string(i),
                                       at(kTokyo, 2026, 3, 12, 9 + i), at(kTokyo, 2026, 3, 12, 10 + i)));
        const auto d = show(ui::calendar::view(app));
        for (const auto& line : d.all()) {
            // Searches for the word rather than one exact text, so that a stray "+0 more" with
            // three events fails too.
            if (line.find("more") == std::string::npos) continue;
            EXPECT_TRUE(c.more && line == c.more) << line;
        }
        if (c.more) EXPECT_TRUE(d.has(c.more));
        EXPECT_EQ(d.has("Talk 2"), true);
        // Holds with four events as well: the fourth gives way to "+1 more" and gets no chip.
        EXPECT_EQ(d.has("Talk 3"), false);
    }
}

// Cells are picked by position because a number can occur twice: "1" is both March 1 and April 1.
// Six February days take indexes 0 to 5, so March day n is at index n + 5: the 10th at 15 and the
// 31st at 36. April then starts at 37.
TEST_F(CalendarViews, DaysOfTheNeighbouringMonthsAreMuted) {
    const auto p = palette();
    app.calendar_mode = CalendarMode::Month;
    app.calendar_date = ymd(2026, 3, 10);  // the grid runs from Monday Feb 23 to Sunday Apr 5
    const auto d = show(ui::calendar::view(app));
    std::vector<kit_test::DrawnText> numbers;
    for (const auto& l : d.lines())
        if (is_number(l.text)) numbers.push_back(l);
    ASSERT_EQ(numbers.size(), 42u);
    struct Cell {
        std::size_t index;
        const char* day;
        kit::Color colour;
    };
    for (const Cell c :
         {Cell{0, "23", p.muted}, Cell{5, "28", p.muted}, Cell{6, "1", p.soft}, Cell{9, "4", p.soft},
          Cell{15, "10", p.accent}, Cell{36, "31", p.soft}, Cell{37, "1", p.muted}, Cell{41, "5", p.muted}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(numbers[c.index].text, c.day);
        EXPECT_TRUE(same_colour(numbers[c.index].colour, c.colour));
    }
}

// Events go to a band by the hour they start at, even when that start was on the previous day. The
// hour rows run from 08:00 to 21:00, and what starts outside them is listed above or below.
TEST_F(CalendarViews, TheDayListPutsEventsInTheirBands) {
    app.calendar_mode = CalendarMode::Day;
    app.calendar_date = ymd(2026, 3, 10);
    app.events = {
        event("eve", "Night train", at(kTokyo, 2026, 3, 9, 23), at(kTokyo, 2026, 3, 10, 1)),
        event("early", "Run", at(kTokyo, 2026, 3, 10, 6, 30), at(kTokyo, 2026, 3, 10, 7)),
        event("a", "Standup", at(kTokyo, 2026, 3, 10, 9), at(kTokyo, 2026, 3, 10, 9, 15)),
        event("b", "Pairing", at(kTokyo, 2026, 3, 10, 9), at(kTokyo, 2026, 3, 10, 10)),
        event("c", "Review", at(kTokyo, 2026, 3, 10, 9, 30), at(kTokyo, 2026, 3, 10, 10)),
        event("gone", "Yesterday", at(kTokyo, 2026, 3, 9, 9), at(kTokyo, 2026, 3, 10, 0)),
    };
    // Index 2 is Standup, so reordering the list above would put the room on another event.
    app.events[2].location = "Room 4";
    auto d = show(ui::calendar::view(app));
    for (const char* t : {"Earlier", "Later", "Night train", "Run", "Room 4", "09:00 – 09:15", "08:00", "21:00"})
        EXPECT_TRUE(d.has(t)) << t;
    // It ended at 00:00 on the 10th, so it doesn't belong to this day, whereas Night train runs on
    // until 01:00 and does.
    EXPECT_FALSE(d.has("Yesterday"));
    EXPECT_FALSE(d.has("All day"));
    // 23:00 the evening before is "Later", below the hours; 06:30 "Earlier", above them.
    EXPECT_GT(d.find("Night train")->rect.top(), d.find("21:00")->rect.top());
    EXPECT_LT(d.find("Run")->rect.top(), d.find("08:00")->rect.top());
    // Equal starts side by side, a later start in the same hour below them.
    const auto standup = d.find("Standup"), pairing = d.find("Pairing"), review = d.find("Review");
    EXPECT_EQ(standup->rect.top(), pairing->rect.top());
    // With equal starts, the order in app.events decides who stands on the left.
    EXPECT_LT(standup->rect.left(), pairing->rect.left());
    EXPECT_GT(review->rect.top(), standup->rect.top());
    // 11:00 is now in Tokyo: its label is the soft colour, the others muted.
    EXPECT_TRUE(same_colour(d.find("11:00")->colour, palette().soft));
    EXPECT_TRUE(same_colour(d.find("12:00")->colour, palette().muted));
}

// The hours depend on the day having an event of some kind, not a timed one. An empty day gets the
// message in their place.
TEST_F(CalendarViews, ADayWithOnlyAllDayEventsStillShowsTheHours) {
    app.calendar_mode = CalendarMode::Day;
    app.calendar_date = ymd(2026, 3, 10);
    auto empty = show(ui::calendar::view(app));
    EXPECT_TRUE(empty.has("No events today."));
    EXPECT_FALSE(empty.has("08:00"));

    // The 10th is the middle of the three days, so neither the first nor the last date is needed
    // to match.
    app.events = {all_day_event("h", "Holiday", ymd(2026, 3, 9), ymd(2026, 3, 11))};
    auto d = show(ui::calendar::view(app));
    for (const char* t : {"All day", "Holiday", "all day", "08:00", "21:00"}) EXPECT_TRUE(d.has(t)) << t;
    EXPECT_FALSE(d.has("No events today."));
}

}  // namespace
