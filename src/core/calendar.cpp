/*
 * Turns calendar events and invitations into their stored JSON and back, and answers time-zone
 * questions for the rest of the calendar code. On the way out, to_json writes the keys in turn and
 * hands nested times and attendees to the write overloads; on the way in, the decode overloads
 * match fields by the same key names and fill the record. A key renamed on one side must be
 * renamed on the other, or stored records no longer read back. The zone functions turn the tz
 * library's exceptions into null, false or an empty optional.
 */
#include "core/calendar.h"

#include <date/tz.h>

#include <array>
#include <chrono>
#include <exception>

#include "core/json.h"

namespace core::calendar {

namespace {

// Both name tables are indexed by enumerator value and serve both directions: Declined is 2, is
// written as "Declined", and is read back as index 2. A new enumerator needs its name at the same
// position. The text is what gets stored, so changing a name affects records already saved.
constexpr std::array<std::string_view, 4> kResponseNames = {"NeedsAction", "Accepted", "Declined", "Tentative"};
constexpr std::array<std::string_view, 4> kMethodNames = {"Request", "Reply", "Cancel", "Other"};

void write(json::Writer& w, const EventTime& t) {
    w.begin_object().key("ts").integer(t.ts).key("all_day").boolean(t.all_day).key("tz").optional_string(t.tz);
    w.end_object();
}

// The caller has already written the key, so an absent value must still produce something: null
// keeps the object well formed.
void write(json::Writer& w, const std::optional<EventTime>& t) {
    if (t) {
        write(w, *t);
    } else {
        w.null();
    }
}

void write(json::Writer& w, const Attendee& a) {
    w.begin_object()
        .key("email")
        .string(a.email)
        .key("name")
        .optional_string(a.name)
        .key("response")
        .string(to_string(a.response))
        .key("optional")
        .boolean(a.optional)
        .key("organizer")
        .boolean(a.organizer)
        .end_object();
}

void write(json::Writer& w, const std::optional<Attendee>& a) {
    if (a) {
        write(w, *a);
    } else {
        w.null();
    }
}

void write(json::Writer& w, const std::vector<Attendee>& list) {
    w.array(list, [](json::Writer& w, const Attendee& a) { write(w, a); });
}

}  // namespace

std::string_view to_string(ResponseStatus s) {
    // The cast to an unsigned type turns a negative value into a huge one, so the single size
    // check below covers both ends of the range.
    const auto i = static_cast<std::size_t>(s);
    return i < kResponseNames.size() ? kResponseNames[i] : "NeedsAction";
}

std::string_view to_string(InviteMethod m) {
    const auto i = static_cast<std::size_t>(m);
    return i < kMethodNames.size() ? kMethodNames[i] : "Other";
}

// Each key here has an entry of the same name in the field table of the CalEvent decoder. Enums
// are stored by name, not by number.
std::string to_json(const CalEvent& e) {
    json::Writer w;
    w.begin_object();
    w.key("account_id").string(e.account_id);
    w.key("calendar_id").string(e.calendar_id);
    w.key("id").string(e.id);
    w.key("ical_uid").optional_string(e.ical_uid);
    w.key("title").string(e.title);
    w.key("description").optional_string(e.description);
    w.key("location").optional_string(e.location);
    write(w.key("start"), e.start);
    write(w.key("end"), e.end);
    w.key("all_day").boolean(e.all_day);
    w.key("status").string(e.status);
    write(w.key("organizer"), e.organizer);
    write(w.key("attendees"), e.attendees);
    w.key("my_response").string(to_string(e.my_response));
    w.key("recurrence_raw").optional_string(e.recurrence_raw);
    w.key("recurring_event_id").optional_string(e.recurring_event_id);
    w.key("html_link").string(e.html_link);
    w.key("updated").integer(e.updated);
    w.end_object();
    return w.take();
}

std::string to_json(const CalendarInvite& i) {
    json::Writer w;
    w.begin_object();
    w.key("method").string(to_string(i.method));
    w.key("ical_uid").optional_string(i.ical_uid);
    w.key("summary").string(i.summary);
    w.key("description").optional_string(i.description);
    w.key("location").optional_string(i.location);
    write(w.key("start"), i.start);
    write(w.key("end"), i.end);
    write(w.key("organizer"), i.organizer);
    write(w.key("attendees"), i.attendees);
    w.key("raw_ics").string(i.raw_ics);
    w.end_object();
    return w.take();
}

Result<void> decode(const json::Value& v, ResponseStatus& out) {
    CORE_TRY(index, json::read_variant(v, "ResponseStatus", kResponseNames));
    // The index is a position in kResponseNames, so the cast holds only while that table and the
    // enum keep the same order.
    out = static_cast<ResponseStatus>(index);
    return {};
}

Result<void> decode(const json::Value& v, InviteMethod& out) {
    CORE_TRY(index, json::read_variant(v, "InviteMethod", kMethodNames));
    out = static_cast<InviteMethod>(index);
    return {};
}

Result<void> decode(const json::Value& v, EventTime& out) {
    static constexpr json::Field fields[] = {{"ts"}, {"all_day"}, {"tz", json::Optional}};
    // `i` is the position in `fields`, not in the JSON text, so the case numbers must follow the
    // table; the default case takes the last entry, here index 2, `tz`. Values go straight into
    // `out`, so don't rely on its contents after a failed result.
    return json::read_record(v, "EventTime", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(f, out.ts);
            case 1:
                return json::decode(f, out.all_day);
            default:
                return json::decode(f, out.tz);
        }
    });
}

Result<void> decode(const json::Value& v, Attendee& out) {
    static constexpr json::Field fields[] = {
        {"email"}, {"name", json::Optional}, {"response"}, {"optional"}, {"organizer"}};
    return json::read_record(v, "Attendee", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(f, out.email);
            case 1:
                return json::decode(f, out.name);
            case 2:
                return decode(f, out.response);
            case 3:
                return json::decode(f, out.optional);
            default:
                return json::decode(f, out.organizer);
        }
    });
}

Result<void> decode(const json::Value& v, CalEvent& out) {
    using json::Optional;
    // Adding a field in the middle shifts the index of every later one, so the switch has to be
    // renumbered with it. Entries marked Optional are those whose members are std::optional.
    static constexpr json::Field fields[] = {
        {"account_id"},
        {"calendar_id"},
        {"id"},
        {"ical_uid", Optional},
        {"title"},
        {"description", Optional},
        {"location", Optional},
        {"start"},
        {"end"},
        {"all_day"},
        {"status"},
        {"organizer", Optional},
        {"attendees"},
        {"my_response"},
        {"recurrence_raw", Optional},
        {"recurring_event_id", Optional},
        {"html_link"},
        {"updated"},
    };
    return json::read_record(v, "CalEvent", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(f, out.account_id);
            case 1:
                return json::decode(f, out.calendar_id);
            case 2:
                return json::decode(f, out.id);
            case 3:
                return json::decode(f, out.ical_uid);
            case 4:
                return json::decode(f, out.title);
            case 5:
                return json::decode(f, out.description);
            case 6:
                return json::decode(f, out.location);
            case 7:
                return decode(f, out.start);
            case 8:
                return decode(f, out.end);
            case 9:
                return json::decode(f, out.all_day);
            case 10:
                return json::decode(f, out.status);
            case 11:
                // The optional organizer and the attendee list go through json::decode, while
                // plain times and enums call this namespace's overloads directly.
                return json::decode(f, out.organizer);
            case 12:
                return json::decode(f, out.attendees);
            case 13:
                return decode(f, out.my_response);
            case 14:
                return json::decode(f, out.recurrence_raw);
            case 15:
                return json::decode(f, out.recurring_event_id);
            case 16:
                return json::decode(f, out.html_link);
            default:
                return json::decode(f, out.updated);
        }
    });
}

Result<void> decode(const json::Value& v, CalendarInvite& out) {
    using json::Optional;
    // Start and end are optional here, unlike in CalEvent, because an invitation may lack a
    // readable DTSTART or DTEND.
    static constexpr json::Field fields[] = {
        {"method"},
        {"ical_uid", Optional},
        {"summary"},
        {"description", Optional},
        {"location", Optional},
        {"start", Optional},
        {"end", Optional},
        {"organizer", Optional},
        {"attendees"},
        {"raw_ics"},
    };
    return json::read_record(v, "CalendarInvite", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return decode(f, out.method);
            case 1:
                return json::decode(f, out.ical_uid);
            case 2:
                return json::decode(f, out.summary);
            case 3:
                return json::decode(f, out.description);
            case 4:
                return json::decode(f, out.location);
            case 5:
                return json::decode(f, out.start);
            case 6:
                return json::decode(f, out.end);
            case 7:
                return json::decode(f, out.organizer);
            case 8:
                return json::decode(f, out.attendees);
            default:
                return json::decode(f, out.raw_ics);
        }
    });
}

Result<CalEvent> cal_event_from_json(std::string_view text) { return json::read<CalEvent>(text); }
Result<CalendarInvite> invite_from_json(std::string_view text) { return json::read<CalendarInvite>(text); }

const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        // locate_zone throws for a name it can't find. The returned zone belongs to the tz
        // database, so callers must not delete it.
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone* zone_or_utc(std::string_view name) {
    if (const auto* zone = find_zone(name)) return zone;
    // This can still be null if UTC can't be found either; wall_time accepts that and returns
    // nothing.
    return find_zone("UTC");
}

// Cheap checks come first: two null pointers count as the same zone, one null does not, and equal
// names need no walk. Otherwise the histories are compared, so zones that agree today but differed
// in the past are different.
bool same_zone(const date::time_zone* a, const date::time_zone* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->name() == b->name()) return true;
    // From before any clock was set by law to past the last change the database knows.
    const date::sys_seconds first{date::sys_days{date::year{1800} / 1 / 1}};
    const date::sys_seconds last{date::sys_days{date::year{2200} / 1 / 1}};
    try {
        // Each step covers one period of constant offset, and because both ends must match, the
        // two zones always move on together.
        for (date::sys_seconds t = first; t < last;) {
            const date::sys_info x = a->get_info(t), y = b->get_info(t);
            if (x.offset != y.offset || x.save != y.save || x.abbrev != y.abbrev || x.end != y.end) return false;
            // Stops the loop if a period's end does not move past `t`, which would otherwise
            // repeat the same step forever.
            if (x.end <= t) break;
            t = x.end;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::optional<WallTime> wall_time(const date::time_zone* zone, std::int64_t utc) {
    constexpr std::int64_t kEarliest = -62135596800;  // 0001-01-01 00:00:00
    constexpr std::int64_t kLatest = 253402300799;    // 9999-12-31 23:59:59
    // The range is checked on the UTC instant, before any conversion is tried.
    if (!zone || utc < kEarliest || utc > kLatest) return std::nullopt;
    try {
        const auto local = zone->to_local(date::sys_seconds{std::chrono::seconds(utc)});
        // floor rounds towards the past, so the remainder is never negative. A local time of -3600
        // seconds gives day -1 (1969-12-31) and 23:00, where truncation would give 1970-01-01 and
        // minus one hour.
        const auto days = date::floor<date::days>(local);
        const date::hh_mm_ss<std::chrono::seconds> hms{local - days};
        return WallTime{date::year_month_day{days}, date::weekday{days}, hms.hours().count(), hms.minutes().count()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string_view weekday_abbrev(date::weekday weekday) {
    static constexpr std::array<std::string_view, 7> kNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // c_encoding counts from Sunday as 0; the remainder keeps even an invalid weekday inside the
    // table.
    return kNames[weekday.c_encoding() % 7];
}

std::string_view month_abbrev(date::month month) {
    static constexpr std::array<std::string_view, 12> kNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const unsigned m = static_cast<unsigned>(month);
    // Months count from 1, so June (6) reads kNames[5]. A month outside 1 to 12 gives an empty
    // view instead of reading past the table.
    return m >= 1 && m <= 12 ? kNames[m - 1] : std::string_view{};
}

}  // namespace core::calendar
