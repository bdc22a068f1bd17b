// Invitation files (iCalendar) and the conversions between event times, the local zone
// and the event editor's texts.
//
// libical reads the file: it decides whether the text is a calendar object, finds its
// first event, decodes text escapes and parses DTSTART and DTEND. It also normalises
// what it reads (known parameter values come back in canonical upper case with blanks
// trimmed, quoted values are re-quoted, properties with an empty value are dropped), so
// METHOD, ORGANIZER and ATTENDEE with their parameters, and text properties libical
// dropped, are taken from the content lines of the same calendar object as written.

#include <date/tz.h>
#include <fmt/format.h>
#include <libical/ical.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/calendar.h"
#include "core/text.h"
#include "core/windows_zones.h"
#include "platform/zone.h"

namespace core::calendar {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A TZID as the zone database knows it: a name of the database itself or a Windows name
// the table maps.
const date::time_zone* zone_of_tzid(const std::string& tzid) {
    if (const date::time_zone* zone = find_zone(tzid)) return zone;
    if (auto name = zone_of_windows_name(text::trim_ascii(tzid))) return find_zone(*name);
    return nullptr;
}

// The instant a wall time names in a zone, when it names exactly one.
std::optional<Time> unique_instant(const date::time_zone* zone, date::local_seconds wall) {
    if (!zone) return wall.time_since_epoch().count();
    auto info = zone->get_info(wall);
    if (info.result != date::local_info::unique) return std::nullopt;
    return (wall.time_since_epoch() - info.first.offset).count();
}

// The instant an invitation's wall time stands for (RFC 5545, 3.3.5): a time the clock
// shows twice is its first occurrence, and a time the clock skips is read with the
// offset in force before the gap (02:30 in a gap from 02:00 to 03:00 is 03:30 after it).
Time invitation_instant(const date::time_zone* zone, date::local_seconds wall) {
    if (!zone) return wall.time_since_epoch().count();
    auto info = zone->get_info(wall);
    if (info.result == date::local_info::nonexistent) return (wall.time_since_epoch() - info.first.offset).count();
    return zone->to_sys(wall, date::choose::earliest).time_since_epoch().count();
}

// Instants the date library can't place are shown as the instant 0.
Time representable(Time ts) { return (ts < -kRepresentable || ts > kRepresentable) ? 0 : ts; }

date::local_seconds local_wall(const date::time_zone* zone, Time ts) {
    date::sys_seconds at{seconds{representable(ts)}};
    if (!zone) return date::local_seconds{at.time_since_epoch()};
    return zone->to_local(at);
}

std::string format_ymd(const date::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::string format_local_minute(const date::time_zone* zone, Time ts) {
    auto wall = local_wall(zone, ts);
    auto day = date::floor<date::days>(wall);
    date::hh_mm_ss<seconds> tod{wall - day};
    return fmt::format("{} {:02}:{:02}", format_ymd(date::year_month_day{day}), tod.hours().count(),
                       tod.minutes().count());
}

// ---- small text helpers ----

using text::ascii_iequals;
using text::ascii_upper;

// TEXT value escapes of iCalendar.
std::string unescape_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out.push_back(n == 'n' || n == 'N' ? '\n' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---- content lines as written ----

std::optional<IcsProperty> parse_content_line(std::string_view line) {
    std::size_t i = line.find_first_of(";:");
    if (i == std::string_view::npos || i == 0) return std::nullopt;
    IcsProperty p;
    p.name = ascii_upper(line.substr(0, i));
    while (i < line.size() && line[i] == ';') {
        std::size_t name_end = line.find_first_of("=;:", i + 1);
        if (name_end == std::string_view::npos) return std::nullopt;
        std::string name = ascii_upper(line.substr(i + 1, name_end - i - 1));
        if (line[name_end] != '=') {
            p.params.emplace_back(std::move(name), std::string{});
            i = name_end;
            continue;
        }
        std::size_t j = name_end + 1;
        bool quoted = false;
        for (; j < line.size(); ++j) {
            char c = line[j];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ';' || c == ':')) {
                break;
            }
        }
        p.params.emplace_back(std::move(name), std::string(line.substr(name_end + 1, j - name_end - 1)));
        i = j;
    }
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    p.value = std::string(line.substr(i + 1));
    return p;
}

// Calls take(line) for each logical line: a line that starts with a blank or a tab
// continues the one before. A line ends at CRLF, LF or a lone CR, and a UTF-8
// byte-order mark in front of the first is no part of it: libical reads files written
// so, and a scan that did not would miss a marked BEGIN:VCALENDAR or every line of a
// file written with CR alone.
template <class Take>
void for_each_unfolded_line(std::string_view text, Take&& take) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string current;
    bool have = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (have && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            current.append(line.substr(1));
        } else {
            if (have) take(std::string_view(current));
            current.assign(line);
            have = true;
        }
        if (end == std::string_view::npos) break;
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (have) take(std::string_view(current));
}

// The properties, as written, of the first calendar object itself and of its first event.
struct WrittenLines {
    std::vector<IcsProperty> calendar;
    std::vector<IcsProperty> event;
};

WrittenLines read_written_lines(std::string_view text) {
    WrittenLines out;
    std::vector<std::string> open;  // the BEGIN names in force
    bool in_calendar = false, calendar_done = false, in_event = false, event_done = false;

    auto take = [&](std::string_view line) {
        auto prop = parse_content_line(line);
        if (!prop) return;
        if (prop->name == "BEGIN") {
            std::string what = ascii_upper(text::trim_ascii(prop->value));
            if (open.empty() && what == "VCALENDAR" && !calendar_done) in_calendar = true;
            if (in_calendar && open.size() == 1 && what == "VEVENT" && !event_done) in_event = true;
            open.push_back(std::move(what));
            return;
        }
        if (prop->name == "END") {
            if (!open.empty()) open.pop_back();
            if (in_event && open.size() <= 1) {
                in_event = false;
                event_done = true;
            }
            if (in_calendar && open.empty()) {
                in_calendar = false;
                calendar_done = true;
            }
            return;
        }
        if (in_event && open.size() == 2) {
            out.event.push_back(std::move(*prop));
        } else if (in_calendar && open.size() == 1) {
            out.calendar.push_back(std::move(*prop));
        }
    };

    for_each_unfolded_line(text, take);
    return out;
}

// libical recurses once per nested component while it builds and frees the tree, so a
// file of a few hundred thousand nested components overflows the stack. Files past
// these bounds are refused before the library sees them; real invitations nest three
// or four deep (calendar, event, alarm; zone, rule).
constexpr std::size_t kMaxInviteBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxNesting = 16;

bool within_bounds(std::string_view text) {
    if (text.size() > kMaxInviteBytes) return false;
    std::size_t depth = 0;
    bool ok = true;
    for_each_unfolded_line(text, [&](std::string_view line) {
        if (!ok) return;
        const std::string name =
            ascii_upper(text::trim_ascii(line.substr(0, std::min(line.find_first_of(";:"), line.size()))));
        if (name == "BEGIN") {
            if (++depth > kMaxNesting) ok = false;
        } else if (name == "END" && depth > 0) {
            --depth;
        }
    });
    return ok;
}

const IcsProperty* first_named(const std::vector<IcsProperty>& props, std::string_view name) {
    for (const auto& p : props)
        if (p.name == name) return &p;
    return nullptr;
}

// ---- libical ----

struct IcalFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using IcalComponent = std::unique_ptr<icalcomponent, IcalFree>;

std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind, const WrittenLines& written,
                                         std::string_view name) {
    if (icalproperty* p = icalcomponent_get_first_property(event, kind)) {
        if (icalvalue* v = icalproperty_get_value(p); v && icalvalue_isa(v) == ICAL_TEXT_VALUE) {
            if (const char* s = icalvalue_get_text(v)) return std::string(s);
        }
    }
    // libical drops a property whose value is empty; the file still has it.
    if (const IcsProperty* p = first_named(written.event, name)) return unescape_text(p->value);
    return std::nullopt;
}

std::optional<DatePerhapsTime> date_value(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(event, kind);
    if (!p) return std::nullopt;
    icalvalue* v = icalproperty_get_value(p);
    if (!v || (icalvalue_isa(v) != ICAL_DATE_VALUE && icalvalue_isa(v) != ICAL_DATETIME_VALUE)) return std::nullopt;
    icaltimetype t = icalvalue_get_datetime(v);
    if (icaltime_is_null_time(t)) return std::nullopt;
    date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                             date::day{static_cast<unsigned>(t.day)}};
    if (t.year < 0 || t.month < 1 || t.day < 1 || !ymd.ok()) return std::nullopt;

    DatePerhapsTime out;
    out.wall = date::local_days{ymd};
    if (t.is_date) {
        out.form = DatePerhapsTime::Form::Date;
        return out;
    }
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
        return std::nullopt;
    out.wall += hours{t.hour} + minutes{t.minute} + seconds{t.second};
    if (icaltime_is_utc(t)) {
        out.form = DatePerhapsTime::Form::Utc;
    } else if (icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
        out.form = DatePerhapsTime::Form::Zoned;
        if (const char* name = icalparameter_get_tzid(tz)) out.tzid = name;
    } else {
        out.form = DatePerhapsTime::Form::Floating;
    }
    return out;
}

// The instant of a zoned wall time by the file's own VTIMEZONE of that TZID, as
// invitation_instant places it. libical's own conversion takes the offset after a clock
// change for a repeated or skipped time, so only its offsets of UTC instants are used:
// those a day either side of the wall time are the candidates (no real zone changes its
// clock twice within two days).
std::optional<Time> instant_by_file_zone(icalcomponent* calendar, const std::string& tzid, date::local_seconds wall) {
    icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid.c_str());
    if (!zone) return std::nullopt;
    auto offset_at = [&](Time utc) -> Time {
        icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(utc), 0, icaltimezone_get_utc_timezone());
        int daylight = 0;
        return icaltimezone_get_utc_offset_of_utc_time(zone, &at, &daylight);
    };
    const Time as_utc = wall.time_since_epoch().count();
    const Time before = offset_at(as_utc - 86400), after = offset_at(as_utc + 86400);
    const bool before_holds = offset_at(as_utc - before) == before;
    const bool after_holds = offset_at(as_utc - after) == after;
    if (before_holds && after_holds) return std::min(as_utc - before, as_utc - after);
    if (after_holds) return as_utc - after;
    return as_utc - before;  // also the skipped hour: the offset before the gap
}

InviteMethod method_of(const WrittenLines& written) {
    const IcsProperty* p = first_named(written.calendar, "METHOD");
    if (!p) return InviteMethod::Other;
    std::string m = ascii_upper(p->value);
    if (m == "REQUEST") return InviteMethod::Request;
    if (m == "REPLY") return InviteMethod::Reply;
    if (m == "CANCEL") return InviteMethod::Cancel;
    return InviteMethod::Other;
}

// One to `max_digits` decimal digits from the front of `s`.
std::optional<int> parse_number(std::string_view& s, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

// "%Y-%m-%d" from the front of `s`: a year of up to four digits, a month and a day of one
// or two, and a real date.
std::optional<date::local_days> parse_ymd(std::string_view& s) {
    auto y = parse_number(s, 4);
    if (!y || !s.starts_with('-')) return std::nullopt;
    s.remove_prefix(1);
    auto m = parse_number(s, 2);
    if (!m || !s.starts_with('-')) return std::nullopt;
    s.remove_prefix(1);
    auto d = parse_number(s, 2);
    if (!d) return std::nullopt;
    date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                             date::day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    return date::local_days{ymd};
}

}  // namespace

std::string local_zone() {
    // Read once: the machine's zone is what the app starts with, and a process that
    // follows a change of it half-way would show one screen in two zones.
    static const std::string name = platform::zone::local_zone_name();
    return name;
}

const std::string* IcsProperty::param(std::string_view wanted) const {
    for (const auto& [name, value] : params)
        if (name == wanted) return &value;
    return nullptr;
}

ResponseStatus from_partstat(std::string_view text) {
    std::string s = ascii_upper(text);
    if (s == "ACCEPTED") return ResponseStatus::Accepted;
    if (s == "DECLINED") return ResponseStatus::Declined;
    if (s == "TENTATIVE") return ResponseStatus::Tentative;
    return ResponseStatus::NeedsAction;
}

Attendee attendee_from_property(const IcsProperty& property, bool organizer) {
    Attendee a;
    std::string_view value = text::trim(property.value);
    if (value.starts_with("mailto:") || value.starts_with("MAILTO:")) value.remove_prefix(7);
    a.email = std::string(value);
    if (const std::string* cn = property.param("CN")) {
        std::string_view name = *cn;
        while (!name.empty() && name.front() == '"') name.remove_prefix(1);
        while (!name.empty() && name.back() == '"') name.remove_suffix(1);
        a.name = std::string(name);
    }
    if (const std::string* partstat = property.param("PARTSTAT")) a.response = from_partstat(*partstat);
    if (const std::string* role = property.param("ROLE")) a.optional = ascii_iequals(*role, "OPT-PARTICIPANT");
    a.organizer = organizer;
    return a;
}

EventTime dpt_to_event_time(const DatePerhapsTime& value, const date::time_zone* local) {
    EventTime t;
    Time as_utc = value.wall.time_since_epoch().count();
    switch (value.form) {
        case DatePerhapsTime::Form::Date:
            t.ts = static_cast<Time>(date::floor<date::days>(value.wall).time_since_epoch().count()) * 86400;
            t.all_day = true;
            break;
        case DatePerhapsTime::Form::Utc:
            t.ts = as_utc;
            break;
        case DatePerhapsTime::Form::Floating:
            t.ts = invitation_instant(local, value.wall);
            break;
        case DatePerhapsTime::Form::Zoned: {
            t.tz = value.tzid;
            // A name neither the database nor the Windows table knows reads the wall time
            // as UTC, not as local time (parse_invite tries the file's own VTIMEZONE first).
            const date::time_zone* zone = zone_of_tzid(value.tzid);
            t.ts = zone ? invitation_instant(zone, value.wall) : as_utc;
            break;
        }
    }
    return t;
}

std::optional<CalendarInvite> parse_invite(std::string_view text, const date::time_zone* local) {
    // libical's default is to abort on an error (in builds that keep assertions); a
    // malformed attachment must only give no invitation.
    static std::once_flag quiet;
    std::call_once(quiet, [] { icalerror_set_errors_are_fatal(0); });
    if (!within_bounds(text)) return std::nullopt;
    std::string owned(text);
    IcalComponent root(icalparser_parse_string(owned.c_str()));
    if (!root) return std::nullopt;
    icalcomponent* calendar = root.get();
    if (icalcomponent_isa(calendar) == ICAL_XROOT_COMPONENT) {
        calendar = icalcomponent_get_first_component(calendar, ICAL_VCALENDAR_COMPONENT);
    } else if (icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT) {
        calendar = nullptr;
    }
    if (!calendar) return std::nullopt;
    icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    if (!event) return std::nullopt;

    WrittenLines written = read_written_lines(text);
    CalendarInvite invite;
    invite.method = method_of(written);
    auto event_time = [&](icalproperty_kind kind) -> std::optional<EventTime> {
        auto value = date_value(event, kind);
        if (!value) return std::nullopt;
        EventTime t = dpt_to_event_time(*value, local);
        if (value->form == DatePerhapsTime::Form::Zoned && !zone_of_tzid(value->tzid)) {
            if (auto ts = instant_by_file_zone(calendar, value->tzid, value->wall)) t.ts = *ts;
        }
        return t;
    };
    invite.start = event_time(ICAL_DTSTART_PROPERTY);
    invite.end = event_time(ICAL_DTEND_PROPERTY);
    for (const auto& p : written.event) {
        if (p.name == "ORGANIZER" && !invite.organizer) invite.organizer = attendee_from_property(p, true);
        if (p.name == "ATTENDEE") invite.attendees.push_back(attendee_from_property(p, false));
    }
    invite.ical_uid = text_property(event, ICAL_UID_PROPERTY, written, "UID");
    invite.summary = text_property(event, ICAL_SUMMARY_PROPERTY, written, "SUMMARY").value_or("(no title)");
    invite.description = text_property(event, ICAL_DESCRIPTION_PROPERTY, written, "DESCRIPTION");
    invite.location = text_property(event, ICAL_LOCATION_PROPERTY, written, "LOCATION");
    invite.raw_ics = std::move(owned);
    return invite;
}

std::optional<Time> parse_local_datetime(std::string_view text, bool all_day, const date::time_zone* local) {
    std::string_view t = core::text::trim_ascii(text);
    if (all_day || (t.find(' ') == std::string_view::npos && t.size() <= 10)) {
        auto day = parse_ymd(t);
        if (!day || !t.empty()) return std::nullopt;
        if (all_day) return static_cast<Time>(day->time_since_epoch().count()) * 86400;
        return unique_instant(local, date::local_seconds{*day});
    }
    auto day = parse_ymd(t);
    if (!day || !t.starts_with(' ')) return std::nullopt;
    t.remove_prefix(1);
    auto h = parse_number(t, 2);
    if (!h || *h > 23 || !t.starts_with(':')) return std::nullopt;
    t.remove_prefix(1);
    auto m = parse_number(t, 2);
    if (!m || *m > 59 || !t.empty()) return std::nullopt;
    return unique_instant(local, date::local_seconds{*day} + hours{*h} + minutes{*m});
}

date::year_month_day EventTime::date(const ::date::time_zone* local) const {
    if (all_day)
        return ::date::year_month_day{::date::floor<::date::days>(::date::sys_seconds{seconds{representable(ts)}})};
    return ::date::year_month_day{::date::floor<::date::days>(local_wall(local, ts))};
}

std::string EventTime::format_date(const ::date::time_zone* local) const {
    auto d = date(local);
    ::date::weekday wd{::date::sys_days{d}};
    return fmt::format("{}, {} {}", weekday_abbrev(wd), month_abbrev(d.month()), static_cast<unsigned>(d.day()));
}

std::string EventTime::format_time(const ::date::time_zone* local) const {
    auto wall = local_wall(local, ts);
    ::date::hh_mm_ss<seconds> tod{wall - ::date::floor<::date::days>(wall)};
    return fmt::format("{:02}:{:02}", tod.hours().count(), tod.minutes().count());
}

std::string EventTime::format_full(const ::date::time_zone* local) const {
    if (all_day) return format_date(local);
    return fmt::format("{} \u00b7 {}", format_date(local), format_time(local));
}

EventDraft EventDraft::from_event(const CalEvent& event, const date::time_zone* local) {
    EventDraft d;
    d.event_id = event.id;
    d.calendar_id = event.calendar_id;
    d.title = event.title;
    if (event.all_day) {
        d.start = format_ymd(event.start.date(local));
        d.end = format_ymd(event.end.date(local));
    } else {
        d.start = format_local_minute(local, event.start.ts);
        d.end = format_local_minute(local, event.end.ts);
    }
    d.location = event.location.value_or("");
    d.description = event.description.value_or("");
    for (std::size_t i = 0; i < event.attendees.size(); ++i) {
        if (i > 0) d.attendees += ", ";
        d.attendees += event.attendees[i].email;
    }
    d.all_day = event.all_day;
    return d;
}

}  // namespace core::calendar
