// The views take the local zone from the state's zone setting, whatever zone the
// machine is in: the inbox row, the reader and the calendar drawn in two settings.

#include <gtest/gtest.h>

#include "core/calendar.h"
#include "ui/calendar.h"
#include "ui/inbox.h"
#include "ui/reader.h"
#include "ui/support/calendar_views.h"

namespace {

using namespace view_test;

TEST_F(CalendarViews, InboxReaderAndCalendarShowTheZoneSettingsWallClock) {
    // 01:00 UTC on 2026-03-10, an hour before kNow: 10:00 on the 10th in Tokyo, 18:00 on
    // the 9th in Los Angeles (UTC-7 since March 8).
    const std::int64_t when = kNow - 3600;
    struct Case {
        const char* zone;
        const char* inbox;
        const char* reader;
        date::year_month_day day;
        const char* chip;
    };
    const Case cases[] = {
        {"Asia/Tokyo", "10:00", "Tue, Mar 10 · 10:00", ymd(2026, 3, 10), "10:00 – 11:00"},
        {"America/Los_Angeles", "18:00", "Mon, Mar 9 · 18:00", ymd(2026, 3, 9), "18:00 – 19:00"},
    };
    // The machine's zone, which every view read before the setting existed, is the
    // setting's default; a case whose wall clock the machine shares proves nothing.
    const std::string machine = app::Settings{}.zone;
    EXPECT_EQ(machine, core::calendar::local_zone());
    int shown_apart = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        if (ui::reader::absolute_date(when, core::calendar::zone_or_utc(machine)) == c.reader) continue;
        ++shown_apart;
        local_zone(c.zone);

        app.show_list({}, {thread("t1", "Lunch", {Address::with_name("Ann", "ann@x.org")}, false, false, when)});
        auto d = show(ui::inbox::view(app));
        EXPECT_TRUE(d.has(c.inbox)) << ::testing::PrintToString(d.all());

        app.reader_thread = app.threads[0];
        d = show(ui::reader::view(app));
        EXPECT_TRUE(d.has(c.reader)) << ::testing::PrintToString(d.all());

        app.calendar_mode = app::CalendarMode::Day;
        app.calendar_date = c.day;
        app.events = {event("e1", "Dentist", when, when + 3600)};
        d = show(ui::calendar::view(app));
        EXPECT_TRUE(d.has("Dentist")) << ::testing::PrintToString(d.all());
        EXPECT_TRUE(d.has(c.chip)) << ::testing::PrintToString(d.all());
    }
    // The two cases differ by 16 hours: the machine can share at most one.
    EXPECT_GT(shown_apart, 0);
}

}  // namespace
