// Calendar navigation, loading and sync: the window around the focus date, the events
// in it, the reloads from the store and the sync of one account's calendars.

#include "app/calendar.h"

#include <date/tz.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>

#include "core/log.h"
#include "core/text.h"
#include "store/calendar.h"

namespace app {

namespace m = message;
using core::calendar::CalEvent;

namespace calendar {

namespace {

// The date of an instant in the zone (UTC when it is unknown).
date::year_month_day date_in(std::int64_t ts, const date::time_zone* tz) {
    // Flooring rounds towards the past, so an instant before 1970 still lands on its own date: -1
    // gives 1969-12-31.
    const date::sys_seconds t{std::chrono::seconds(ts)};
    if (!tz) return date::year_month_day{date::floor<date::days>(t)};
    return date::year_month_day{date::floor<date::days>(tz->to_local(t))};
}

// The wall-clock hour, 0 to 23, which the day view turns into a band.
int hour_in(std::int64_t ts, const date::time_zone* tz) {
    const date::sys_seconds t{std::chrono::seconds(ts)};
    // Without a zone the UTC count is relabelled as local time, so both cases share the arithmetic
    // below.
    const auto local = tz ? tz->to_local(t) : date::local_seconds(t.time_since_epoch());
    const auto since_midnight = local - date::floor<date::days>(local);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(since_midnight).count());
}

// Only ASCII letters are folded; titles that differ in the case of an accented letter count as
// different.
bool same_title(std::string_view a, std::string_view b) {
    return core::text::ascii_iequals(core::text::trim(a), core::text::trim(b));
}

}  // namespace

// Ids and calendars are left out of the comparison, because copies of one invitation in two
// calendars need not share them.
bool same_event(const CalEvent& a, const CalEvent& b) {
    return a.start.ts == b.start.ts && a.end.ts == b.end.ts && a.all_day == b.all_day && same_title(a.title, b.title);
}

std::int64_t utc_day_start(date::year_month_day day) {
    return date::sys_seconds(date::sys_days(day)).time_since_epoch().count();
}

std::int64_t day_start(date::year_month_day day, const std::string& zone) { return day_start(day, find_zone(zone)); }

std::int64_t day_start(date::year_month_day day, const date::time_zone* tz) {
    if (!tz) return utc_day_start(day);
    const date::local_seconds midnight{date::local_days(day)};
    // A local midnight may match one instant, none or two, depending on the zone's clock changes;
    // the lookup says which and gives the offsets around it.
    const auto info = tz->get_info(midnight);
    switch (info.result) {
        case date::local_info::unique:
            // Local time minus the offset is UTC: midnight at +02:00 is 22:00 UTC on the previous
            // date.
            return (midnight - info.first.offset).time_since_epoch().count();
        case date::local_info::nonexistent:
            // The clocks jump over 00:00: the day begins at the jump.
            return info.first.end.time_since_epoch().count();
        case date::local_info::ambiguous:
            // Here `first` describes the time before the clocks go back. Its offset is the larger
            // one, so subtracting it yields the earlier of the two midnights.
            return (midnight - info.first.offset).time_since_epoch().count();
    }
    return utc_day_start(day);
}

// Works on dates alone, with no zone, so that callers can lay the same days over local or UTC
// midnights.
std::pair<date::year_month_day, int> focus_days(date::year_month_day focus, CalendarMode mode) {
    // Weekday subtraction wraps into 0 to 6 days, so a Sunday goes back six days and a Monday
    // stays where it is.
    const auto monday_on_or_before = [](date::sys_days d) { return d - (date::weekday(d) - date::Monday); };
    switch (mode) {
        case CalendarMode::Month: {
            const date::sys_days first = focus.year() / focus.month() / 1;
            // Six weeks hold any month: at most 6 leading days plus 31 make 37. September 2024
            // starts on a Sunday, so its grid runs from Monday 26 August to 6 October.
            return {date::year_month_day(monday_on_or_before(first)), 42};
        }
        case CalendarMode::Week:
            return {date::year_month_day(monday_on_or_before(date::sys_days(focus))), 7};
        case CalendarMode::Day:
            break;
    }
    return {focus, 1};
}

// The end is the start of the day after the last one, not the start plus a fixed number of
// seconds. A week in which the clocks go forward an hour therefore spans 167 hours and still ends
// at midnight.
Window focus_window(date::year_month_day focus, CalendarMode mode, const std::string& zone) {
    const auto [first, days] = focus_days(focus, mode);
    const auto after = date::year_month_day(date::sys_days(first) + date::days(days));
    return {day_start(first, zone), day_start(after, zone)};
}

// Weeks and days scale with the size of `step`; a month shift looks only at its sign and moves a
// single month.
date::year_month_day shifted(date::year_month_day focus, CalendarMode mode, int step) {
    switch (mode) {
        case CalendarMode::Month: {
            const auto ym = focus.year() / focus.month() + (step < 0 ? date::months(-1) : date::months(1));
            // Stops short of the library's year limits, since the month grid also reaches into the
            // neighbouring months. At the edge the focus stays put.
            if (!ym.ok() || ym.year() < date::year::min() + date::years(1) || ym.year() >= date::year::max())
                return focus;
            // The day is cut to the length of the new month: 31 January 2024 moves to 29 February.
            // The original day is not remembered, so the next step gives 29 March.
            const auto last = (ym / date::last).day();
            return ym / std::min(focus.day(), last);
        }
        case CalendarMode::Week:
            return date::year_month_day(date::sys_days(focus) + date::days(7 * step));
        case CalendarMode::Day:
            break;
    }
    return date::year_month_day(date::sys_days(focus) + date::days(step));
}

// Filters, drops duplicates, gives each remaining event a sort key and returns copies in key
// order. The input may hold more than the window, as the loaded events do.
std::vector<CalEvent> in_focus(const std::vector<CalEvent>& events, date::year_month_day focus, CalendarMode mode,
                               const std::string& local_zone, const std::string& display_zone) {
    const auto [first, days] = focus_days(focus, mode);
    // The month grid draws timed events by local dates, the week and day views by the
    // display zone; all-day events always by their own (UTC) dates.
    const std::string& zone = mode == CalendarMode::Month ? local_zone : display_zone;
    const date::time_zone* tz = find_zone(zone);
    const Window timed = focus_window(focus, mode, zone);
    // All-day events need UTC bounds. At -05:00 a local day runs until 05:00 UTC of the next date,
    // so the local window would let in the next day's all-day events too.
    const Window all_day{utc_day_start(first),
                         utc_day_start(date::year_month_day(date::sys_days(first) + date::days(days)))};

    struct Row {
        int day;      // index of the first day of the window the event shows on
        int section;  // all-day before timed (week and day views)
        int band;     // the day list's Earlier / hour / Later band
        std::int64_t start;
        std::size_t order;
        // Points into the caller's vector, which must stay unchanged until the copies are made at
        // the end.
        const CalEvent* event;
    };
    std::vector<Row> rows;
    for (const auto& e : events) {
        const Window& w = e.all_day ? all_day : timed;
        // Both spans are half-open: an event that ends exactly when the window begins, or starts
        // exactly when it ends, is left out.
        if (!(e.start.ts < w.to && e.end.ts > w.from)) continue;
        // The first copy in input order is the one kept. Each event is compared with all rows so
        // far, so the cost grows with the square of the events in the window.
        const bool repeated =
            std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return same_event(*r.event, e); });
        if (repeated) continue;
        // An event that began before the window is listed under the window's first day.
        const std::int64_t shown_from = std::max(e.start.ts, w.from);
        // All-day dates are read in UTC, because 00:00 UTC falls on the previous date in zones
        // west of it.
        const auto shown_date = e.all_day ? date_in(shown_from, nullptr) : date_in(shown_from, tz);
        const int day =
            std::clamp(static_cast<int>((date::sys_days(shown_date) - date::sys_days(first)).count()), 0, days - 1);
        int band = 0;
        if (mode == CalendarMode::Day && !e.all_day) {
            const int h = hour_in(e.start.ts, tz);
            // Hours up to 7 share band 0, 8 to 21 get bands 1 to 14, and 22 onwards share band 15;
            // an event at 09:30 gets band 2.
            band = h <= 7 ? 0 : h >= 22 ? 15 : h - 7;
        }
        // The month grid has no separate all-day section, so there the events of a day are ordered
        // by start alone.
        const int section = mode == CalendarMode::Month ? 0 : (e.all_day ? 0 : 1);
        rows.push_back({day, section, band, e.start.ts, rows.size(), &e});
    }
    // A stable sort keeps events with equal keys in input order, so the list does not reshuffle
    // between calls on the same events.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.day, a.section, a.band, a.start) < std::tie(b.day, b.section, b.band, b.start);
    });
    std::vector<CalEvent> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(*r.event);
    return out;
}

}  // namespace calendar

namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::get("app::calendar"); }

}  // namespace

// The parameters are taken by value so that the coroutine holds its own references to the provider
// and the store across every suspension.
asio::awaitable<core::Result<void>> run_calendar_sync(AccountId account,
                                                      std::shared_ptr<provider::calendar::CalendarProvider> provider,
                                                      store::Store store) {
    logger()->info("calendar sync: start for {}", account.str());
    auto calendars = co_await provider->list_calendars();
    if (!calendars) {
        logger()->warn("calendar sync: list_calendars failed for {}: {}", account.str(), calendars.error().display());
        co_return calendars.error();
    }
    logger()->info("calendar sync: {} calendar(s) for {}", calendars->size(), account.str());
    // The calendars are stored before the loop touches their events and tokens.
    CORE_CO_TRY_VOID(co_await store.upsert_calendars(account, *calendars));
    for (const auto& cal : *calendars) {
        auto stored = co_await store.calendar_sync_token(account, cal.id);
        // A token that cannot be read counts as no token, which costs a full listing rather than
        // the calendar's sync.
        std::optional<std::string> token = stored ? *stored : std::nullopt;
        auto result = co_await provider->sync_events(cal.id, std::move(token));
        if (!result) {
            logger()->warn("calendar sync for {} failed: {}", cal.id, result.error().display());
            // The stored token is untouched, so the next sync asks again from the same point. The
            // run can still report success.
            continue;
        }
        if (!result->events.empty()) CORE_CO_TRY_VOID(co_await store.upsert_events(account, result->events));
        if (!result->deleted.empty()) CORE_CO_TRY_VOID(co_await store.delete_events(account, cal.id, result->deleted));
        // Only a full listing can show that an event is gone; an incremental one names just the
        // changes, and pruning by it would drop unchanged events. An empty full listing skips the
        // upsert above but still gets here.
        if (result->full_window) {
            std::set<std::string> listed;
            for (const auto& e : result->events) listed.insert(e.id);
            CORE_CO_TRY_VOID(co_await store::calendar::prune_window(store, account, cal.id, result->full_window->first,
                                                                    result->full_window->second, std::move(listed)));
        }
        // Saved last: if the run stops before this, the old token remains and the same changes are
        // fetched again instead of being lost.
        CORE_CO_TRY_VOID(co_await store.set_calendar_sync_token(account, cal.id, result->next_sync_token));
    }
    co_return core::Result<void>{};
}

namespace {

// Without a chosen display zone, the local zone from the settings is used.
std::string display_zone_name(const App& app) {
    return app.display_zone.zone ? *app.display_zone.zone : app.settings.zone;
}

}  // namespace

Task App::open_calendar() {
    reader_thread.reset();
    event_focus = 0;
    show_pane(ViewKind::Calendar);
    status = "Calendar";
    // The two store reads let the pane show what is already saved without waiting for the
    // providers' sync.
    std::vector<Task> tasks;
    tasks.push_back(reload_calendars());
    tasks.push_back(reload_calendar_events());
    tasks.push_back(sync_active_calendars());
    return Task::batch(std::move(tasks));
}

Task App::shift_calendar(int step) {
    // The date must move first, because the reload works out its window from it.
    calendar_date = calendar::shifted(calendar_date, calendar_mode, step);
    event_focus = 0;
    return reload_calendar_events();
}

// Worked out afresh from the loaded events on each call, so a change of date, mode or display zone
// needs no cached list to be updated.
std::vector<CalEvent> App::events_in_focus() const {
    return calendar::in_focus(events, calendar_date, calendar_mode, settings.zone, display_zone_name(*this));
}

Task App::reload_calendars() const {
    // The lambda captures nothing and takes its data as parameters, which live in the coroutine's
    // frame. Captures would live in `work`, which is gone once this method returns, while the task
    // may still be running.
    auto work =
        [](store::Store s,
           std::optional<AccountId> scope) -> asio::awaitable<core::Result<std::vector<core::calendar::Calendar>>> {
        co_return co_await s.list_calendars(std::move(scope));
    };
    return Task::perform(work(store, account_scope.one),
                         [](auto r) { return Message(m::CalendarsLoaded{std::move(r)}); });
}

Task App::reload_calendar_events() const {
    // A week of seconds, added on both sides. The window uses the local zone, while the pane may
    // use a display zone many hours away and UTC dates for all-day events; the margin covers both.
    // A day view thus loads about 15 days.
    constexpr std::int64_t kWeek = 604'800;
    const auto w = calendar::focus_window(calendar_date, calendar_mode, settings.zone);
    auto work = [](store::Store s, std::optional<AccountId> scope, std::int64_t from,
                   std::int64_t to) -> asio::awaitable<core::Result<std::vector<CalEvent>>> {
        co_return co_await s.list_events_between(std::move(scope), from, to);
    };
    return Task::perform(work(store, account_scope.one, w.from - kWeek, w.to + kWeek),
                         [](auto r) { return Message(m::EventsLoaded{std::move(r)}); });
}

Task App::sync_calendar(const AccountId& account) {
    auto it = calendar_providers.find(account);
    // An account without a provider, as when no OAuth client is configured, yields an empty task,
    // so callers need not check.
    if (it == calendar_providers.end() || !it->second) return Task::none();
    return Task::perform(run_calendar_sync(account, it->second, store),
                         [](core::Result<void> r) { return Message(m::CalendarSynced{std::move(r)}); });
}

Task App::sync_active_calendars() {
    std::vector<Task> tasks;
    // Covers each account that has a provider, whatever scope the pane is showing; a failure in
    // one account's task does not stop the others.
    for (const auto& [account, provider] : calendar_providers) tasks.push_back(sync_calendar(account));
    return Task::batch(std::move(tasks));
}

}  // namespace app
