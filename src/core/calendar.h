#pragma once
// Calendar records, their stored JSON forms, and (further down) invitation files and
// the time conversions of the event editor.

#include "core/error.h"
#include "core/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::calendar {

using core::types::Time;

struct EventTime {
    Time ts = 0;  // an all-day value is 00:00 UTC of its date
    bool all_day = false;
    std::optional<std::string> tz;  // informational; conversions work from ts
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
};

struct Calendar {
    std::string account_id;
    std::string id;
    std::string name;
    std::optional<std::string> color;
    bool primary_cal = false;
    std::string access_role;
    bool selected = false;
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

}  // namespace core::calendar
