// Calendar windows in fixed zones, the events in focus, moving the focus date, and the
// calendar sync of one account into a store file (scripted provider and the loopback
// calendar service).

#include <gtest/gtest.h>

#include "app/calendar.h"
#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"
#include "support/calendar_fixture.h"

namespace {

using app::CalendarMode;
using app_test::settle;
using app_test::utc;
using core::calendar::CalEvent;
using provider::calendar::CalSyncResult;
namespace cal = app::calendar;
namespace m = app::message;

date::year_month_day ymd(int y, unsigned mo, unsigned d) { return date::year(y) / date::month(mo) / date::day(d); }

// The all-day flag is held in three places, on both ends and on the event itself, and is set alike
// in all of them. Times are UTC seconds; the all-day events below run from one UTC midnight to the
// next.
CalEvent event(std::string id, std::int64_t start, std::int64_t end, bool all_day = false,
               std::string calendar = "c1", std::string account = "a@x") {
    CalEvent e;
    e.account_id = std::move(account);
    e.calendar_id = std::move(calendar);
    e.id = id;
    e.title = "Event " + id;
    e.start.ts = start;
    e.start.all_day = all_day;
    e.end.ts = end;
    e.end.all_day = all_day;
    e.all_day = all_day;
    return e;
}

TEST(CalendarWindow, BoundsInFixedZonesAcrossClockChanges) {
    struct Case {
        const char* name;
        const char* zone;
        date::year_month_day focus;
        CalendarMode mode;
        std::int64_t from;
        std::int64_t to;
    };
    // The first case worked through: 1 March 2026 is a Sunday, so its grid starts on Monday 23
    // February, whose midnight in Berlin, at UTC+1, is 22 February 23:00Z. Six weeks later it is 6
    // April, now at UTC+2, hence 5 April 22:00Z. Adding 42 times 24 hours to the start would be an
    // hour off.
    const Case cases[] = {
        {"month starting on a Sunday: six weeks from the Monday before", "Europe/Berlin", ymd(2026, 3, 15),
         CalendarMode::Month, utc(2026, 2, 22, 23), utc(2026, 4, 5, 22)},
        {"month starting on a Monday", "Europe/Berlin", ymd(2026, 6, 20), CalendarMode::Month, utc(2026, 5, 31, 22),
         utc(2026, 7, 12, 22)},
        {"week of a Sunday on which summer time begins", "Europe/Berlin", ymd(2026, 3, 29), CalendarMode::Week,
         utc(2026, 3, 22, 23), utc(2026, 3, 29, 22)},
        {"the 23-hour day", "Europe/Berlin", ymd(2026, 3, 29), CalendarMode::Day, utc(2026, 3, 28, 23),
         utc(2026, 3, 29, 22)},
        {"a day whose midnight is skipped starts at the change", "America/Sao_Paulo", ymd(2018, 11, 4),
         CalendarMode::Day, utc(2018, 11, 4, 3), utc(2018, 11, 5, 2)},
        {"its week", "America/Sao_Paulo", ymd(2018, 11, 4), CalendarMode::Week, utc(2018, 10, 29, 3),
         utc(2018, 11, 5, 2)},
        {"a doubled midnight takes the earlier instant", "America/Havana", ymd(2023, 11, 5), CalendarMode::Day,
         utc(2023, 11, 5, 4), utc(2023, 11, 6, 5)},
        {"southern autumn inside a month grid", "Pacific/Auckland", ymd(2026, 4, 10), CalendarMode::Month,
         utc(2026, 3, 29, 11), utc(2026, 5, 10, 12)},
        {"week after spring forward", "America/Los_Angeles", ymd(2026, 3, 9), CalendarMode::Week,
         utc(2026, 3, 9, 7), utc(2026, 3, 16, 7)},
        {"the 25-hour day", "America/Los_Angeles", ymd(2026, 11, 1), CalendarMode::Day, utc(2026, 11, 1, 7),
         utc(2026, 11, 2, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is passed by name, so the machine's own setting has no say. Days run between
        // local midnights and vary in length: São Paulo's 4 November 2018 lasts 23 hours, from
        // 03:00Z to 02:00Z, and Havana's 5 November 2023 lasts 25, from 04:00Z to 05:00Z. The
        // outer parentheses keep the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ(cal::focus_window(c.focus, c.mode, c.zone), (cal::Window{c.from, c.to}));
    }
}

TEST(CalendarWindow, MovingTheFocusDate) {
    struct Case {
        date::year_month_day from;
        CalendarMode mode;
        int step;
        date::year_month_day to;
    };
    // A month step keeps the day of the month, or takes the last day where that one does not
    // exist: 31 January leads to 28 February in 2026 and to the 29th in the leap year 2028. Weeks
    // and days are plain counts of days, so 1 March 2026 less seven is 22 February.
    const Case cases[] = {
        {ymd(2026, 1, 31), CalendarMode::Month, +1, ymd(2026, 2, 28)},
        {ymd(2028, 1, 31), CalendarMode::Month, +1, ymd(2028, 2, 29)},
        {ymd(2026, 3, 31), CalendarMode::Month, -1, ymd(2026, 2, 28)},
        {ymd(2026, 12, 15), CalendarMode::Month, +1, ymd(2027, 1, 15)},
        {ymd(2026, 3, 1), CalendarMode::Week, -1, ymd(2026, 2, 22)},
        {ymd(2026, 3, 1), CalendarMode::Day, -1, ymd(2026, 2, 28)},
    };
    for (const auto& c : cases) EXPECT_EQ(cal::shifted(c.from, c.mode, c.step), c.to);
}

class CalendarFocusTest : public app_test::AppTest {};

TEST_F(CalendarFocusTest, EventsInFocusFollowThePanesOrder) {
    app.calendar_date = ymd(2026, 5, 12);  // a Tuesday
    app.calendar_mode = CalendarMode::Day;
    // Berlin is UTC+2: the day runs from 2026-05-11 22:00Z to 2026-05-12 22:00Z.
    app.events = {
        event("late", utc(2026, 5, 12, 21), utc(2026, 5, 12, 21, 30)),        // 23:00 local: "Later"
        event("nine", utc(2026, 5, 12, 7), utc(2026, 5, 12, 8)),              // 09:00
        event("ends-at-start", utc(2026, 5, 11, 20), utc(2026, 5, 11, 22)),  // ends at 00:00
        event("starts-at-end", utc(2026, 5, 12, 22), utc(2026, 5, 12, 23)),
        event("early", utc(2026, 5, 12, 4), utc(2026, 5, 12, 5)),  // 06:00: "Earlier"
        event("all-day", utc(2026, 5, 12), utc(2026, 5, 13), true),
        event("all-day-before", utc(2026, 5, 11), utc(2026, 5, 12), true),
        event("nine", utc(2026, 5, 12, 7), utc(2026, 5, 12, 8), false, "c2", "b@x"),  // same event, other account
    };
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& e : app.events_in_focus()) out.push_back(e.id + "@" + e.account_id);
        return out;
    };
    // Two events touch the day without being in it: one ends at its first instant, the other
    // starts as it closes. Of the two "nine" events, alike in id and times, the one from a@x,
    // first in the list, is kept. The all-day event leads, then the timed ones go by start.
    EXPECT_EQ(ids(), (std::vector<std::string>{"all-day@a@x", "early@a@x", "nine@a@x", "late@a@x"}));

    // In the month grid the same events go by start, day by day.
    app.calendar_mode = CalendarMode::Month;
    // In Berlin "ends-at-start" runs from 22:00 to midnight on the 11th and "starts-at-end" begins
    // at 00:00 on the 13th, so the two frame the events of the 12th. Within a day the all-day
    // event comes first.
    EXPECT_EQ(ids(), (std::vector<std::string>{"all-day-before@a@x", "ends-at-start@a@x", "all-day@a@x", "early@a@x",
                                               "nine@a@x", "late@a@x", "starts-at-end@a@x"}));

    // A display zone moves the day of timed events, not of all-day ones.
    app.calendar_mode = CalendarMode::Day;
    // At UTC+12 the 12th runs from 11 May 12:00Z to 12 May 12:00Z. That lets in "ends-at-start",
    // which begins at 20:00Z on the 11th, and shuts out "late" at 21:00Z on the 12th.
    app.update(m::TimeZoneSelected{std::string("Pacific/Auckland")});  // UTC+12
    EXPECT_EQ(app.display_zone, ui::calendar::TzChoice::of("Pacific/Auckland"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"all-day@a@x", "ends-at-start@a@x", "early@a@x", "nine@a@x"}));
    // An unknown zone name puts the choice back to local instead of keeping Auckland.
    app.update(m::TimeZoneSelected{std::string("Mars/Olympus_Mons")});
    EXPECT_TRUE(app.display_zone.is_local());
}

TEST_F(CalendarFocusTest, TheLoadCoversAWeekEitherSideOfTheWindow) {
    app.calendar_date = ymd(2026, 5, 12);
    app.calendar_mode = CalendarMode::Day;
    core::calendar::Calendar c;
    c.account_id = "a@x";
    c.id = "c1";
    c.selected = true;
    c.access_role = "owner";
    ASSERT_TRUE(platform::runtime::block_on(app.store.upsert_calendars(core::types::AccountId("a@x"), {c})));
    // 604'800 seconds are seven days, added on both sides of the day's own window.
    const std::int64_t from = utc(2026, 5, 11, 22) - 604'800;
    const std::int64_t to = utc(2026, 5, 12, 22) + 604'800;
    // Two events overlap the span by one minute and two merely touch it: "out-before" ends exactly
    // at from, "out-after" starts exactly at to. Together they show that touching a bound is not
    // enough.
    std::vector<CalEvent> rows = {event("just-in-before", from - 60, from + 60), event("out-before", from - 120, from),
                                  event("just-in-after", to - 60, to + 60), event("out-after", to, to + 60)};
    ASSERT_TRUE(platform::runtime::block_on(app.store.upsert_events(core::types::AccountId("a@x"), rows)));
    app.event_focus = 9;
    settle(app, app.reload_calendar_events());
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].id, "just-in-before");
    EXPECT_EQ(app.events[1].id, "just-in-after");
    EXPECT_EQ(app.event_focus, 1u);  // clamped to the last event

    // Hiding the calendar writes the flag and drops its events from the pane.
    settle(app, app.reload_calendars());
    ASSERT_EQ(app.calendars.size(), 1u);
    // An id that none of the loaded calendars has yields no task, so nothing is written.
    EXPECT_TRUE(app.update(m::CalendarToggled{"nope"}).is_none());
    settle(app, app.update(m::CalendarToggled{"c1"}));
    EXPECT_FALSE(app.calendars[0].selected);
    EXPECT_TRUE(app.events.empty());
}

// ---------------------------------------------------------------- sync, scripted provider

class CalendarSyncTest : public app_test::AppTest {
protected:
    CalendarSyncTest() {
        provider = std::make_shared<app_test::FakeCalendar>();
        // Test and app share the provider, so a test can go on scripting answers and reading calls
        // after the app has it.
        app.calendar_providers[account] = provider;
    }
    static core::calendar::Calendar calendar(std::string id) {
        core::calendar::Calendar c;
        c.account_id = "a@x";
        c.id = std::move(id);
        c.name = c.id;
        c.access_role = "owner";
        c.selected = true;
        return c;
    }
    // Calls run_calendar_sync directly and waits for it, so a test sees the result of the sync
    // itself and not a status text.
    core::Result<void> sync() {
        return platform::runtime::block_on(app::run_calendar_sync(account, provider, app.store));
    }
    // Both a calendar without a token and a failed read give nullopt. The EXPECT marks the second
    // as a test failure, so it cannot pass for the first.
    std::optional<std::string> token(const std::string& cal_id) {
        auto r = platform::runtime::block_on(app.store.calendar_sync_token(account, cal_id));
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    }
    // Sorted, so that comparisons do not rest on the store's order. The span from 1970 to 2100
    // takes in "ancient" of 2020 as well.
    std::vector<std::string> stored_ids() {
        auto r = platform::runtime::block_on(app.store.list_events_between(std::nullopt, 0, utc(2100, 1, 1)));
        EXPECT_TRUE(r.has_value());
        std::vector<std::string> out;
        if (r)
            for (const auto& e : *r) out.push_back(e.id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Builds one scripted answer. A full listing carries the span it covers, here the year 2026,
    // and the sync removes stored events in that span which the listing does not name. Without a
    // span, events go only when their ids are in deleted.
    static CalSyncResult listing(std::vector<CalEvent> events, std::vector<std::string> deleted,
                                 std::optional<std::string> next, bool full) {
        CalSyncResult r;
        r.events = std::move(events);
        r.deleted = std::move(deleted);
        r.next_sync_token = std::move(next);
        if (full) r.full_window = std::make_pair(utc(2026, 1, 1), utc(2027, 1, 1));
        return r;
    }

    core::types::AccountId account{"a@x"};
    std::shared_ptr<app_test::FakeCalendar> provider;
};

TEST_F(CalendarSyncTest, FullThenIncrementalThenAFullRelistingThatPrunes) {
    provider->calendars = std::vector{calendar("c1")};
    auto& q = provider->syncs["c1"];
    q.push_back(listing({event("e1", utc(2026, 6, 1, 9), utc(2026, 6, 1, 10)),
                         event("e2", utc(2026, 6, 2, 9), utc(2026, 6, 2, 10)),
                         event("e3", utc(2026, 6, 3, 9), utc(2026, 6, 3, 10))},
                        {}, "t1", true));
    CalEvent moved = event("e1", utc(2026, 6, 1, 11), utc(2026, 6, 1, 12));
    // An incremental answer: e3 is neither listed nor deleted and has to stay, while e2 goes
    // because it is named.
    q.push_back(listing({moved}, {"e2"}, "t2", false));

    ASSERT_TRUE(sync());
    EXPECT_EQ(token("c1"), "t1");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e2", "e3"}));

    ASSERT_TRUE(sync());
    EXPECT_EQ(token("c1"), "t2");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"e1", "e3"}));
    auto calls = provider->calls();
    EXPECT_EQ(calls.back().token, "t1");  // the second sync asked for the changes after t1

    // The service forgot the token and listed everything again: e3 was deleted meanwhile,
    // and an event outside the listed span stays.
    ASSERT_TRUE(platform::runtime::block_on(
        app.store.upsert_events(account, {event("ancient", utc(2020, 1, 1), utc(2020, 1, 2))})));
    // Besides pruning, this answer has to clear the stored t2, since it brings no token to replace
    // it.
    q.push_back(listing({moved}, {}, std::nullopt, true));
    ASSERT_TRUE(sync());
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"ancient", "e1"}));
    EXPECT_EQ(token("c1"), std::nullopt);  // no token given: the next sync is full
}

TEST_F(CalendarSyncTest, OneCalendarFailingSkipsOnlyThatCalendar) {
    provider->calendars = std::vector{calendar("bad"), calendar("good")};
    // The failing calendar comes first in the list, so "good" is reached only if the sync goes on
    // after the error. "bad" is left without a token, so its next sync is a full one.
    provider->syncs["bad"].push_back(core::AppError::network("reset"));
    provider->syncs["good"].push_back(listing({event("g1", utc(2026, 6, 1), utc(2026, 6, 2), false, "good")}, {}, "tg", true));
    ASSERT_TRUE(sync());
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"g1"}));
    EXPECT_EQ(token("good"), "tg");
    EXPECT_EQ(token("bad"), std::nullopt);
}

TEST_F(CalendarSyncTest, WhatTheSyncMessageDoes) {
    // No calendars: nothing more written, still a success.
    settle(app, app.sync_calendar(account));
    EXPECT_EQ(app.status, "Calendar synced");
    // The list failing fails the sync and keeps what is shown.
    provider->calendars = core::AppError::auth("expired");
    // This event is in app.events but not in the store, so a reload of the pane after the failure
    // would drop it.
    app.events = {event("shown", 1, 2)};
    settle(app, app.sync_active_calendars());
    EXPECT_EQ(app.status, "Calendar sync failed: " + core::AppError::auth("expired").display());
    EXPECT_EQ(app.events.size(), 1u);
    // An account without a provider starts nothing.
    EXPECT_TRUE(app.sync_calendar(core::types::AccountId("none@x")).is_none());
}

// ---------------------------------------------------------------- sync, loopback service

TEST(CalendarLoopback, AnExpiredTokenRelistingPrunesDeletedEvents) {
    // Here the provider sends its requests to a service on the loopback, so the way from an
    // expired token back to a full listing is exercised too.
    app_test::LoopbackCalendar lb;
    auto& fake = lb.fake;
    auto google = lb.provider;
    const std::int64_t now = lb.kNow;
    const std::string handle = lb.handle;
    test_support::TempDir dir;
    auto store = app_test::open_store(dir);
    const core::types::AccountId account(handle);

    using nlohmann::json;
    auto timed = [](const std::string& id, const std::string& day) {
        return json{{"id", id},
                    {"start", {{"dateTime", day + "T09:00:00Z"}}},
                    {"end", {{"dateTime", day + "T10:00:00Z"}}}};
    };
    fake.set_calendar_list(200, {{"items", json::array({{{"id", "primary"}, {"primary", true}, {"accessRole", "owner"}}})}});
    fake.set_full_listing("primary", {{json::array({timed("keep", "2024-06-03"), timed("drop", "2024-06-04")})}, "s1"});
    ASSERT_TRUE(platform::runtime::block_on(app::run_calendar_sync(account, google, store)));

    // The token expires; the relisting no longer has "drop".
    fake.expire_token("primary", "s1");
    fake.set_full_listing("primary", {{json::array({timed("keep", "2024-06-03")})}, "s2"});
    // The stored s1 is no longer accepted, and this same run has to turn to a full listing and
    // still succeed. Nothing names "drop" as deleted; it goes because the new listing leaves it
    // out.
    ASSERT_TRUE(platform::runtime::block_on(app::run_calendar_sync(account, google, store)));
    auto events = platform::runtime::block_on(store.list_events_between(std::nullopt, 0, now + 400 * 86400));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].id, "keep");
    EXPECT_EQ(*platform::runtime::block_on(store.calendar_sync_token(account, "primary")), "s2");
}

}  // namespace
