// The display zone of the calendar: the picker's entries and the zone arithmetic the
// month, week and day bodies share.

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "app/calendar.h"
#include "core/calendar.h"
#include "ui/calendar.h"

namespace ui::calendar {

namespace {

using std::chrono::seconds;

using app::calendar::find_zone;

// Instants the date library can't place count as 1970.
using core::calendar::kRepresentable;

// Both bounds count as inside the range; a ts past either one becomes 0 and is not clamped to the
// bound. The offset and wall-clock methods below all convert through here, so the offset looked up
// and the instant it is added to stay consistent even for a replaced ts.
date::sys_seconds instant(std::int64_t ts) {
    return date::sys_seconds{seconds{(ts < -kRepresentable || ts > kRepresentable) ? 0 : ts}};
}

std::string spaced(std::string name) {
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

}  // namespace

// A choice without a zone is the local entry. Its name is looked up first, so the text shows the
// name the zone database holds, and an unknown name falls back to "Local time". Underscores turn
// into spaces for display only: "America/New_York" reads "America/New York".
std::string display_text(const TzChoice& choice, std::string_view local) {
    if (choice.zone) return spaced(*choice.zone);
    if (const auto* tz = core::calendar::find_zone(local))
        return fmt::format("{} · local", spaced(std::string(tz->name())));
    return "Local time";
}

// A chosen zone that find_zone can't resolve falls through to the local zone, just as if none had
// been chosen.
DispZone DispZone::of(const app::App& app) {
    if (app.display_zone.zone) {
        if (const auto* tz = find_zone(*app.display_zone.zone)) return DispZone(tz, app.now());
    }
    return local(app);
}

DispZone DispZone::local(const app::App& app) { return DispZone(app.settings.local_tz(), app.now()); }

// The offset is the one in force at ts, not at the present moment, so daylight saving follows the
// event: New York gives -18000 in winter and -14400 in summer. A null zone_ counts as UTC.
std::int64_t DispZone::offset(std::int64_t ts) const {
    if (!zone_) return 0;
    return zone_->get_info(instant(ts)).offset.count();
}

int DispZone::hour(std::int64_t ts) const {
    const date::local_seconds wall{instant(ts).time_since_epoch() + seconds{offset(ts)}};
    // Flooring, where integer division would truncate, keeps times before 1970 right: a wall time
    // of -3600 s floors to day -1, leaves 82800 s into that day and gives hour 23.
    return static_cast<int>(date::floor<std::chrono::hours>(wall - date::floor<date::days>(wall)).count());
}

// The day is taken from now_, not from the clock at the time of the call, so a DispZone kept past
// midnight goes on returning the earlier day.
date::year_month_day DispZone::today() const {
    const date::local_seconds wall{instant(now_).time_since_epoch() + seconds{offset(now_)}};
    return date::year_month_day{date::floor<date::days>(wall)};
}

std::string DispZone::fmt_time(std::int64_t ts) const {
    const date::local_seconds wall{instant(ts).time_since_epoch() + seconds{offset(ts)}};
    const auto into = wall - date::floor<date::days>(wall);
    // Seconds are dropped, not rounded: 13:59:59 is 839 whole minutes and prints "13:59".
    const auto minutes = date::floor<std::chrono::minutes>(into).count();
    return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::int64_t DispZone::day_start(date::year_month_day day) const { return app::calendar::day_start(day, zone_); }

// Gives the clock reading at ts as minutes from midnight of `day`, not the time elapsed. If clocks
// jump from 02:00 to 03:00, an instant three hours after midnight reads 04:00 and gives 240.
// Instants before the day give 0 and those from the next midnight on give 1440, so an event
// spanning several days is cut to this one.
double DispZone::wall_minutes(std::int64_t ts, date::year_month_day day) const {
    if (ts < day_start(day)) return 0;
    // The next midnight is found by calendar date because a day with a clock change doesn't last
    // 86400 seconds.
    const auto next = date::year_month_day{date::sys_days(day) + date::days(1)};
    if (ts >= day_start(next)) return 1440;
    const date::local_seconds wall{instant(ts).time_since_epoch() + seconds{offset(ts)}};
    const auto into = wall - date::local_seconds{date::local_days{day}};
    return std::clamp(static_cast<double>(into.count()) / 60.0, 0.0, 1440.0);
}

std::vector<TzChoice> picker_entries(std::int64_t now, std::string_view local_name) {
    const date::time_zone* local = core::calendar::find_zone(local_name);
    const date::sys_seconds at = instant(now);
    const std::int64_t local_offset = DispZone(core::calendar::zone_or_utc(local_name), now).offset(now);

    struct Entry {
        TzChoice choice;
        std::int64_t offset;
    };
    // The local entry goes in first and has distance 0, so the stable sort below keeps it at the
    // head even when a fixed zone shares its offset.
    std::vector<Entry> entries{{TzChoice::local(), local_offset}};
    for (const auto name : kFixedZones) {
        const std::string zone(name);
        const auto* tz = find_zone(zone);
        // The local entry stands for the local zone under any of its names.
        if (local && core::calendar::same_zone(local, tz)) continue;
        // A name that find_zone can't resolve is sorted as if its offset were 0.
        entries.push_back({TzChoice::of(zone), tz ? tz->get_info(at).offset.count() : 0});
    }
    // Nearest to the local offset comes first, and on a tie the lower offset wins. With local at
    // 3600, offsets 7200, 0 and -18000 have distances 3600, 3600 and 21600, so they are listed as
    // 0, 7200, -18000.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const auto da = std::llabs(a.offset - local_offset);
        const auto db = std::llabs(b.offset - local_offset);
        if (da != db) return da < db;
        return a.offset < b.offset;
    });
    std::vector<TzChoice> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.choice));
    return out;
}

std::string period_title(date::year_month_day focus, app::CalendarMode mode) {
    const date::sys_days day{focus};
    switch (mode) {
        case app::CalendarMode::Month:
            return date::format("%B %Y", day);
        case app::CalendarMode::Week: {
            // Weekday subtraction wraps modulo 7 and gives 0 to 6 days, so a Sunday steps back six
            // days to the Monday that began its week, not forward to the next one.
            const auto monday = day - (date::weekday(day) - date::Monday);
            const auto sunday = monday + date::days(6);
            const auto short_day = [](date::sys_days d) {
                const date::year_month_day ymd{d};
                // The day is printed as a plain number because %d would pad it, giving "Mar 03"
                // for "Mar 3".
                return fmt::format("{} {}", date::format("%b", d), static_cast<unsigned>(ymd.day()));
            };
            return fmt::format("{} – {}", short_day(monday), short_day(sunday));
        }
        case app::CalendarMode::Day:
            break;
    }
    return fmt::format("{}, {} {}", date::format("%A", day), date::format("%B", day),
                       static_cast<unsigned>(focus.day()));
}

}  // namespace ui::calendar
