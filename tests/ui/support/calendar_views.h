#pragma once
// Test support for the calendar views: the local zone setting per test, events and
// calendars to fill the state with, and instants by wall time.

#include <gtest/gtest.h>

#include <string>

#include <date/tz.h>

#include "core/calendar.h"
#include "ui/calendar.h"
#include "ui/support/views.h"

namespace view_test {

// The instant of a wall time in a zone (the time must exist there).
inline std::int64_t at(const char* zone, int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
    const date::local_seconds wall = date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} +
                                     std::chrono::minutes{mi};
    return date::locate_zone(zone)->to_sys(wall).time_since_epoch().count();
}

inline date::year_month_day ymd(int y, unsigned mo, unsigned d) { return date::year{y} / mo / d; }

inline core::calendar::CalEvent event(std::string id, std::string title, std::int64_t start, std::int64_t end,
                                      std::string account = "acc-1", bool all_day = false) {
    core::calendar::CalEvent e;
    e.account_id = std::move(account);
    e.calendar_id = "cal-" + e.account_id;
    e.id = std::move(id);
    e.title = std::move(title);
    e.start.ts = start;
    e.start.all_day = all_day;
    e.end.ts = end;
    e.end.all_day = all_day;
    e.all_day = all_day;
    return e;
}

// An all-day event over the dates first .. last (inclusive).
inline core::calendar::CalEvent all_day_event(std::string id, std::string title, date::year_month_day first,
                                              date::year_month_day last, std::string account = "acc-1") {
    const auto start = date::sys_seconds(date::sys_days(first)).time_since_epoch().count();
    const auto end = date::sys_seconds(date::sys_days(last) + date::days(1)).time_since_epoch().count();
    return event(std::move(id), std::move(title), start, end, std::move(account), true);
}

inline core::types::Account account(std::string id) {
    core::types::Account a;
    a.id = core::types::AccountId(id);
    a.email = id + "@example.com";
    return a;
}

// Every calendar test starts on the Tokyo clock and zone of make_app.
class CalendarViews : public ::testing::Test {
protected:
    void local_zone(const std::string& name) { app.settings.zone = name; }
    kit_test::Drawing show(const kit::Element<app::Message>& e) {
        h.show(e);
        return h.drawing();
    }
    ui::theme::Palette palette() const { return ui::theme::palette_of(app.theme_choice); }

    app::App app = make_app();
    ViewHarness h{{1400, 900}};
};

}  // namespace view_test
