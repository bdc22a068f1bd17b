#pragma once
// Calendar dates as instants, the window in focus and the calendar sync of one account.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "app/state.h"
#include "core/calendar.h"

namespace app {

// One account: the calendar list, then each calendar's events from its sync token (a
// full listing without one). A full listing also drops the stored events of its window
// that the listing no longer has. One calendar's failed listing skips only that calendar.
asio::awaitable<core::Result<void>> run_calendar_sync(AccountId account,
                                                      std::shared_ptr<provider::calendar::CalendarProvider> provider,
                                                      store::Store store);

namespace calendar {

// Half-open span of instants, seconds since 1970.
struct Window {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const Window&) const = default;
};

using core::calendar::find_zone;

// The first instant of `day` in the zone of that IANA name (unknown: UTC). When the
// zone's clocks skip midnight the day starts at the change; when midnight comes twice,
// at the earlier one.
std::int64_t day_start(date::year_month_day day, const std::string& zone);
// The same for a zone already looked up (null: UTC).
std::int64_t day_start(date::year_month_day day, const date::time_zone* zone);
// 00:00 UTC of the date, as all-day events are stored.
std::int64_t utc_day_start(date::year_month_day day);

// Two copies of one event (an invitation seen in two calendars): the same start, end and
// all-day flag, and titles equal once trimmed and compared without ASCII case.
bool same_event(const core::calendar::CalEvent& a, const core::calendar::CalEvent& b);

// The first day of the mode's window around the focus date and its length in days:
// six weeks from the Monday on or before the 1st, the Monday's week, or the day.
std::pair<date::year_month_day, int> focus_days(date::year_month_day focus, CalendarMode mode);
// The focus window in the zone.
Window focus_window(date::year_month_day focus, CalendarMode mode, const std::string& zone);

// The focus date one period on (step > 0) or back.
date::year_month_day shifted(date::year_month_day focus, CalendarMode mode, int step);

// The events shown for the focus window, in the order the pane lists them: all-day
// events by their dates, timed ones by the display zone's (the local zone's in the
// month grid); duplicates of one event from several calendars once.
std::vector<core::calendar::CalEvent> in_focus(const std::vector<core::calendar::CalEvent>& events,
                                               date::year_month_day focus, CalendarMode mode,
                                               const std::string& local_zone, const std::string& display_zone);

}  // namespace calendar

}  // namespace app
