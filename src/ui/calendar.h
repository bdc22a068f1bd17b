#pragma once
// The calendar pane: the header with the period, the zone picker, navigation and the
// mode switch; the calendar toggles; and the month, week and day bodies. Every body
// computes in one display zone (DispZone) and reads the clock from the state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/tz.h>

#include "app/state.h"
#include "kit/button.h"
#include "kit/element.h"
#include "ui/theme.h"
#include "app/values/tz_choice.h"

namespace ui::calendar {

// The zones the picker offers besides the local entry, west to east.
inline constexpr std::array<std::string_view, 19> kFixedZones{
    "Pacific/Honolulu", "America/Anchorage", "America/Los_Angeles", "America/Denver", "America/Chicago",
    "America/New_York", "America/Sao_Paulo", "UTC",           "Europe/London",  "Europe/Paris",
    "Europe/Athens",    "Europe/Moscow",     "Asia/Dubai",     "Asia/Kolkata",   "Asia/Singapore",
    "Asia/Shanghai",    "Asia/Tokyo",        "Australia/Sydney", "Pacific/Auckland",
};

// The picker's text of an entry: "America/Los Angeles", "Europe/Paris · local", or
// "Local time" when the local zone `local` (an IANA name) is unknown to the tz database.
std::string display_text(const TzChoice& choice, std::string_view local);

// The zone the calendar bodies compute in, with the current instant it was made at.
class DispZone {
public:
    // The state's display zone at the state's clock; the local entry uses the local
    // zone setting's rules (UTC when they are unknown).
    static DispZone of(const app::App& app);
    // The local zone setting at the state's clock, whatever the display zone.
    static DispZone local(const app::App& app);
    DispZone(const date::time_zone* zone, std::int64_t now) : zone_(zone), now_(now) {}

    // Hour of day 0-23 of the instant's wall time; out-of-range instants count as 1970.
    int hour(std::int64_t ts) const;
    date::year_month_day today() const;
    // "09:05".
    std::string fmt_time(std::int64_t ts) const;
    // The first instant of the date: its 00:00, the end of a clock jump over midnight,
    // or the earlier of a midnight that comes twice.
    std::int64_t day_start(date::year_month_day day) const;
    // The zone's offset east of UTC at the instant, in seconds.
    std::int64_t offset(std::int64_t ts) const;
    // How far into the date's wall clock the instant is, in minutes: 0 before the day's
    // start, 1440 from the next day's start, else the wall time's distance from 00:00
    // (so 10:00 is 600 on a day the clocks skip an hour).
    double wall_minutes(std::int64_t ts, date::year_month_day day) const;
    std::int64_t now() const { return now_; }

private:
    const date::time_zone* zone_;  // null: UTC
    std::int64_t now_;
};

// The picker's entries at the instant: the local entry and the fixed zones other than
// the local zone `local` (an IANA name), sorted stably by distance from the local offset,
// then west first.
std::vector<TzChoice> picker_entries(std::int64_t now, std::string_view local);

// The period title of the focus date in a mode: "March 2026", "Mar 2 – Mar 8" or
// "Tuesday, March 3".
std::string period_title(date::year_month_day focus, app::CalendarMode mode);

// The pane and its pieces.
kit::Element<app::Message> view(const app::App& app);
kit::Button ghost_btn(kit::AnyElement content, const theme::Palette& palette, app::command::Action action);
kit::Button seg_btn(int mode, int current_mode, const theme::Palette& palette, app::command::Action action);
kit::ButtonStyle accent_btn(const theme::Palette& palette, kit::ButtonStatus status);
// #141620 on a light fill, #f4f6fb on a dark one.
kit::Color on_accent(kit::Color fill);
// The colour of an account: its position in the state's list, or the accent.
kit::Color account_colour(const app::App& app, const std::string& account_id, const theme::Palette& palette);

// One displayed event: the first copy seen and the distinct colours of all copies.
struct EvGroup {
    core::calendar::CalEvent event;
    std::vector<kit::Color> colours;
};

// Copies of one event merged into groups, sorted stably by start.
std::vector<EvGroup> dedupe_events(const app::App& app, const std::vector<core::calendar::CalEvent>& events,
                                   const theme::Palette& palette);
// 00:00 UTC of the date to 00:00 UTC of the next.
std::pair<std::int64_t, std::int64_t> all_day_window(date::year_month_day day);
// The events shown on a date: all-day ones by their UTC dates, the others by the
// zone's day window; strict overlap on both sides.
std::vector<core::calendar::CalEvent> events_on(const std::vector<core::calendar::CalEvent>& events,
                                                date::year_month_day day, const DispZone& zone);
std::vector<std::vector<EvGroup>> bucket_by_start(const std::vector<EvGroup>& groups);

kit::Element<app::Message> body_view(const app::App& app, const theme::Palette& palette);
kit::Element<app::Message> side_by_side(const std::vector<EvGroup>& bucket, const DispZone& zone,
                                        const theme::Palette& palette);
kit::Element<app::Message> color_bars(const std::vector<kit::Color>& colours, float height);
kit::Element<app::Message> d_chip(const EvGroup& group, const DispZone& zone, const theme::Palette& palette);
kit::Element<app::Message> m_chip(const EvGroup& group, const theme::Palette& palette);
kit::Element<app::Message> timed_band(const std::string& label, const std::vector<EvGroup>& groups,
                                      const DispZone& zone, const theme::Palette& palette);

// The week grid.
struct WeekDay {
    std::vector<EvGroup> all_day;
    std::vector<EvGroup> timed;  // by start
    std::int64_t start = 0;      // the date's window in the display zone
    std::int64_t end = 0;
    date::year_month_day date{};
    bool is_today = false;
};
// The grid's hours: first_hour up to end_hour - 1.
struct HourRange {
    int first_hour = 7;
    int end_hour = 20;
    float height() const { return static_cast<float>(end_hour - first_hour) * 48.0f; }
    bool operator==(const HourRange&) const = default;
};
// A timed group's place among the overlapping ones of its day.
struct Slot {
    int column = 0;
    int columns = 1;
    bool operator==(const Slot&) const = default;
};
// Pixels from the grid's top.
struct Block {
    float top = 0;
    float height = 0;
};

// Monday to Sunday of the focus date's week.
std::vector<WeekDay> week_days(const app::App& app, const DispZone& zone, const theme::Palette& palette);
HourRange hour_range(const std::vector<WeekDay>& days, const DispZone& zone);
// One slot per group of `timed` (sorted by start), in the same order.
std::vector<Slot> place_columns(const std::vector<EvGroup>& timed);
Block block_geometry(const EvGroup& group, const WeekDay& day, const DispZone& zone, HourRange hours);
// The now line's distance from the grid's top, when today is this day and now is in
// the grid's hours.
std::optional<float> now_line_y(const WeekDay& day, const DispZone& zone, HourRange hours);
kit::Element<app::Message> week_view(const app::App& app, const theme::Palette& palette);

}  // namespace ui::calendar
