#pragma once
// Calendar records, their stored JSON forms, and (further down) invitation files and
// the time conversions of the event editor.

#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.h"
#include "error/error.h"

namespace date {
class time_zone;
}  // namespace date

namespace core::calendar {

using core::types::Time;

// The instants the date library can place: about 28,000 years either side of 1970.
// Beyond them an instant is shown as the instant 0, or as no date at all.
inline constexpr Time kRepresentable = 900'000'000'000;

struct EventTime {
    Time ts = 0;  // an all-day value is 00:00 UTC of its date
    bool all_day = false;
    std::optional<std::string> tz;  // informational; conversions work from ts

    // The calendar date: the UTC date of an all-day value, else the date in the local
    // zone `local` (null: UTC); the formats below read `local` the same way.
    date::year_month_day date(const date::time_zone* local) const;
    std::string format_date(const date::time_zone* local) const;  // "Sat, Jun 1"
    std::string format_time(const date::time_zone* local) const;  // "09:05"
    // "Sat, Jun 1 · 09:05", or the date alone all day.
    std::string format_full(const date::time_zone* local) const;
    bool operator==(const EventTime&) const = default;
};

enum class ResponseStatus { NeedsAction = 0, Accepted = 1, Declined = 2, Tentative = 3 };
enum class InviteMethod { Request = 0, Reply = 1, Cancel = 2, Other = 3 };

std::string_view to_string(ResponseStatus s);
std::string_view to_string(InviteMethod m);

struct Attendee {
    std::string email;
    std::optional<std::string> name;
    ResponseStatus response = ResponseStatus::NeedsAction;
    bool optional = false;
    bool organizer = false;
    bool operator==(const Attendee&) const = default;
};

struct CalEvent {
    std::string account_id;
    std::string calendar_id;
    std::string id;
    std::optional<std::string> ical_uid;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> location;
    EventTime start;
    EventTime end;
    bool all_day = false;
    std::string status;
    std::optional<Attendee> organizer;
    std::vector<Attendee> attendees;
    ResponseStatus my_response = ResponseStatus::NeedsAction;
    std::optional<std::string> recurrence_raw;
    std::optional<std::string> recurring_event_id;
    std::string html_link;
    Time updated = 0;
    bool operator==(const CalEvent&) const = default;
};

struct CalendarInvite {
    InviteMethod method = InviteMethod::Other;
    std::optional<std::string> ical_uid;
    std::string summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<EventTime> start;
    std::optional<EventTime> end;
    std::optional<Attendee> organizer;
    std::vector<Attendee> attendees;
    std::string raw_ics;
    bool operator==(const CalendarInvite&) const = default;
};

struct Calendar {
    std::string account_id;
    std::string id;
    std::string name;
    std::optional<std::string> color;
    bool primary_cal = false;
    std::string access_role;
    bool selected = false;
    bool operator==(const Calendar&) const = default;
};

struct EventDraft {
    std::optional<std::string> event_id;
    std::string calendar_id;
    std::string title;
    std::string start;  // "YYYY-MM-DD HH:MM" local, or "YYYY-MM-DD" all day
    std::string end;
    std::string location;
    std::string description;
    std::string attendees;  // addresses separated by ", "
    bool all_day = false;

    // The editor's texts for an existing event, in the local zone `local` (null: UTC).
    static EventDraft from_event(const CalEvent& event, const date::time_zone* local);
    bool operator==(const EventDraft&) const = default;
};

// Stored JSON forms.
std::string to_json(const CalEvent& e);
std::string to_json(const CalendarInvite& i);
Result<CalEvent> cal_event_from_json(std::string_view text);
Result<CalendarInvite> invite_from_json(std::string_view text);

// Decoders for the JSON layer (core/json.h).
Result<void> decode(const json::Value& v, EventTime& out);
Result<void> decode(const json::Value& v, Attendee& out);
Result<void> decode(const json::Value& v, ResponseStatus& out);
Result<void> decode(const json::Value& v, InviteMethod& out);
Result<void> decode(const json::Value& v, CalEvent& out);
Result<void> decode(const json::Value& v, CalendarInvite& out);

// Invitation files and event times

// The machine's zone name (platform::zone::local_zone_name(), read on first use and kept
// for the life of the process): the default of the app's local zone setting. The
// conversions here take the local zone as an argument instead.
std::string local_zone();

// The database's zone or link of exactly that name; null for an empty or unknown name.
const date::time_zone* find_zone(std::string_view name);
// The zone of that name, UTC when the database lacks it.
const date::time_zone* zone_or_utc(std::string_view name);
// Whether two zones are one: the same offsets, names and changes at every instant, as a
// link and its target are. The system's database may load a link as a zone of its own.
bool same_zone(const date::time_zone* a, const date::time_zone* b);

// A UTC instant as a wall clock in some zone shows it.
struct WallTime {
    date::year_month_day day;
    date::weekday weekday;
    long hour = 0;
    long minute = 0;
};
// Nothing for a null zone or an instant outside the years 1 to 9999, which have no
// date to show.
std::optional<WallTime> wall_time(const date::time_zone* zone, std::int64_t utc);
// "Sun" ... "Sat" and "Jan" ... "Dec", as mail dates write them.
std::string_view weekday_abbrev(date::weekday weekday);
std::string_view month_abbrev(date::month month);

// One property of an invitation file as written: the name in upper case, parameter names
// in upper case, parameter and property values as the file has them (quotes kept, no
// escapes decoded).
struct IcsProperty {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
    std::string value;

    // The first parameter of that (upper-case) name.
    const std::string* param(std::string_view name) const;
    bool operator==(const IcsProperty&) const = default;
};

// A DTSTART or DTEND value in one of its four forms.
struct DatePerhapsTime {
    enum class Form { Date, Utc, Floating, Zoned };
    Form form = Form::Floating;
    date::local_seconds wall{};  // the written date and time; 00:00 for a date
    std::string tzid;            // Zoned only
    bool operator==(const DatePerhapsTime&) const = default;
};

// An invitation read from an iCalendar file; absent when the text is no calendar object
// or holds no event. Floating times are placed in the local zone `local` (null: UTC).
std::optional<CalendarInvite> parse_invite(std::string_view text, const date::time_zone* local);
ResponseStatus from_partstat(std::string_view text);
EventTime dpt_to_event_time(const DatePerhapsTime& value, const date::time_zone* local);
Attendee attendee_from_property(const IcsProperty& property, bool organizer);
// The event editor's "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" text in the local zone `local`
// (null: UTC); absent when it does not parse or names no single local instant. An
// all-day text gives 00:00 UTC of the date.
std::optional<Time> parse_local_datetime(std::string_view text, bool all_day, const date::time_zone* local);

}  // namespace core::calendar
