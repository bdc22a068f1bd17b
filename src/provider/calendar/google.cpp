/*
 * Talks to the Google Calendar service over HTTP: turns its JSON into the program's calendars and
 * events, and drafts and invitation answers into request bodies. Reads go through get() and
 * changes through write(), and both obtain an access token first. A listing follows page tokens to
 * the end and starts afresh without a sync token when the service says the old one has expired. An
 * answer to an invitation either patches the event already in the primary calendar or imports a
 * copy of the invitation.
 */
#include "provider/calendar/google.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/log.h"
#include "core/text.h"

namespace provider::calendar::google {

using core::AppError;
using core::calendar::Attendee;
using core::calendar::CalEvent;
using core::calendar::EventTime;
using core::calendar::ResponseStatus;
using core::types::Time;
using nlohmann::json;

namespace {

auto logger() { return core::log::get("provider::calendar::google"); }

// Gives null both for a missing key and for a value that is no object, so the readers built on it
// accept JSON of any shape. The pointer leads into `obj` and must not be used once that is gone or
// changed.
const json* member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so a number or null where text is expected does not
// throw.
std::optional<std::string> str(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<bool> boolean(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

// Reads exactly `n` digits (at least `min` when `min` < n) starting at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && pos - start < max && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        out = out * 10 + (s[pos] - '0');
        ++pos;
    }
    // The position has moved even when this fails, so callers give up on the whole text instead of
    // trying another form from the same place.
    return pos - start >= min;
}

std::optional<date::sys_days> read_date(std::string_view s, std::size_t& pos) {
    int y = 0, m = 0, d = 0;
    if (!digits(s, pos, 4, 4, y) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!digits(s, pos, 2, 2, m) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!digits(s, pos, 2, 2, d)) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
    // Refuses dates the calendar does not have, such as 2023-02-29, which the digit counts alone
    // would let through.
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days(ymd);
}

std::optional<Time> parse_plain_date(std::string_view s) {
    std::size_t pos = 0;
    auto day = read_date(s, pos);
    if (!day || pos != s.size()) return std::nullopt;
    // Midnight UTC of that day: 1970-01-02 is day 1 and gives 86400.
    return static_cast<Time>(day->time_since_epoch().count()) * 86400;
}

// Steps by the decoded length of each character, so a character of several bytes is tested whole
// and never cut in two. Text without white space comes back complete, and blank text gives an
// empty string.
std::string first_word(std::string_view text) {
    std::string_view rest = core::text::trim_start(text);
    std::size_t i = 0;
    while (i < rest.size()) {
        auto c = core::text::decode_utf8(rest, i);
        if (core::text::is_white_space(c.cp)) break;
        i += c.len;
    }
    return std::string(rest.substr(0, i));
}

// Splits at commas and drops blank pieces: "one, , two," gives "one" and "two". Without a comma
// left, substr takes the whole rest and the loop ends after it.
std::vector<std::string> guest_list(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        auto comma = text.find(',');
        std::string_view piece = core::text::trim(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

ResponseStatus choice_status(RsvpChoice c) {
    switch (c) {
        case RsvpChoice::Yes:
            return ResponseStatus::Accepted;
        case RsvpChoice::Maybe:
            return ResponseStatus::Tentative;
        case RsvpChoice::No:
            break;
    }
    // No lands here, and so would a value outside the enumeration.
    return ResponseStatus::Declined;
}

// A listing without a sync token covers a month back and a year ahead.
constexpr Time kFullBefore = 31 * 86400;
constexpr Time kFullAfter = 365 * 86400;

// Built outside the coroutines: named, not a temporary inside co_await (cmake/Compiler.cmake).
http::Query list_query(const std::optional<std::string>& sync_token, Time now) {
    // singleEvents asks for the separate occurrences of a repeating event instead of the event
    // with its rule. showDeleted makes removed events come back with the status "cancelled", which
    // sync_events_inner turns into deletions.
    http::Query q{{"singleEvents", "true"}, {"showDeleted", "true"}, {"maxResults", "2500"}};
    // The service does not accept time bounds next to a sync token, so a query carries one or the
    // other.
    if (sync_token) {
        q.emplace_back("syncToken", *sync_token);
    } else {
        q.emplace_back("timeMin", format_rfc3339(now - kFullBefore));
        q.emplace_back("timeMax", format_rfc3339(now + kFullAfter));
    }
    return q;
}

}  // namespace

// ---------------------------------------------------------------- text helpers

std::string urlenc(std::string_view text) { return http::percent_encode(text); }

// Accepts a date, then "T", "t" or a space, the time, a fraction that is read past and dropped,
// and a required "Z" or numeric offset. Text left over after that makes the whole value invalid.
std::optional<Time> parse_rfc3339(std::string_view s) {
    std::size_t pos = 0;
    auto day = read_date(s, pos);
    if (!day || pos >= s.size()) return std::nullopt;
    char sep = s[pos++];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    if (!digits(s, pos, 2, 2, hh) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!digits(s, pos, 2, 2, mm) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!digits(s, pos, 2, 2, ss)) return std::nullopt;
    if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    if (ss == 60) ss = 59;  // a leap second counts as the second before it
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, 2, oh) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
        if (!digits(s, pos, 2, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    Time days = day->time_since_epoch().count();
    // Taking the offset off gives UTC: 1970-01-01T02:00:00+01:00 is 7200 - 3600 = 3600.
    return days * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

std::string format_rfc3339(Time ts) {
    // Years outside 0000-9999 have no four-digit form: written as the instant 0.
    constexpr Time kMin = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr Time kMax = 253402300799;  // 9999-12-31T23:59:59Z
    if (ts < kMin || ts > kMax) ts = 0;
    auto tp = date::sys_seconds(std::chrono::seconds(ts));
    // The time point counts whole seconds, so %S prints two digits and no fraction.
    return date::format("%Y-%m-%dT%H:%M:%SZ", tp);
}

// ---------------------------------------------------------------- reading events

std::optional<EventTime> parse_g_time(const json& value) {
    // All-day events carry "date" and timed ones "dateTime". A date that is present but unreadable
    // fails at once instead of falling through to the other key.
    if (auto d = str(value, "date")) {
        auto ts = parse_plain_date(*d);
        if (!ts) return std::nullopt;
        return EventTime{*ts, true, std::nullopt};
    }
    if (auto dt = str(value, "dateTime")) {
        auto ts = parse_rfc3339(*dt);
        if (!ts) return std::nullopt;
        return EventTime{*ts, false, str(value, "timeZone")};
    }
    return std::nullopt;
}

Attendee parse_g_attendee(const json& value) {
    Attendee a;
    a.email = str(value, "email").value_or("");
    a.name = str(value, "displayName");
    // Another answer, such as "needsAction", or none leaves `response` at the value an Attendee
    // starts with.
    auto rs = str(value, "responseStatus");
    if (rs == "accepted") {
        a.response = ResponseStatus::Accepted;
    } else if (rs == "declined") {
        a.response = ResponseStatus::Declined;
    } else if (rs == "tentative") {
        a.response = ResponseStatus::Tentative;
    }
    a.optional = boolean(value, "optional").value_or(false);
    a.organizer = boolean(value, "organizer").value_or(false);
    return a;
}

std::optional<CalEvent> event_from_json(const std::string& account_id, const std::string& calendar_id,
                                        const json& event) {
    // The id and a readable start are the two things an event cannot do without; the other fields
    // have a fallback or stay absent. A listing skips an item refused here, while save_event
    // reports an error.
    auto id = str(event, "id");
    const json* start_v = member(event, "start");
    if (!id || !start_v) return std::nullopt;
    auto start = parse_g_time(*start_v);
    if (!start) return std::nullopt;

    CalEvent e;
    e.account_id = account_id;
    e.calendar_id = calendar_id;
    e.id = *id;
    e.ical_uid = str(event, "iCalUID");
    e.title = str(event, "summary").value_or("(no title)");
    e.description = str(event, "description");
    e.location = str(event, "location");
    e.start = *start;
    const json* end_v = member(event, "end");
    auto end = end_v ? parse_g_time(*end_v) : std::nullopt;
    // A missing or unreadable end is replaced by the start, which gives an event without length.
    e.end = end ? *end : *start;
    e.all_day = start->all_day;
    e.status = str(event, "status").value_or("confirmed");
    if (const json* org = member(event, "organizer")) {
        Attendee o;
        o.email = str(*org, "email").value_or("");
        o.name = str(*org, "displayName");
        o.organizer = true;
        e.organizer = std::move(o);
    }
    // Addresses of the entries marked "self", which are the account's own. parse_g_attendee does
    // not carry that mark over, so the answer is looked up by address once the list is complete.
    std::set<std::string> self_emails;
    if (const json* list = member(event, "attendees"); list && list->is_array()) {
        for (const auto& item : *list) {
            e.attendees.push_back(parse_g_attendee(item));
            // A missing mark is an empty optional, which compares unequal to true.
            if (boolean(item, "self") == true) {
                if (auto em = str(item, "email")) self_emails.insert(*em);
            }
        }
    }
    for (const auto& a : e.attendees) {
        if (self_emails.count(a.email)) {
            // The first entry with one of the own addresses settles the answer.
            e.my_response = a.response;
            break;
        }
    }
    if (const json* rec = member(event, "recurrence"); rec && rec->is_array()) {
        // The entries are joined with line breaks and without one at the end: "RRULE:FREQ=DAILY"
        // and an "EXDATE" entry become a text of two lines. If no text results, the field stays
        // absent.
        std::string joined;
        bool first = true;
        for (const auto& r : *rec) {
            if (!r.is_string()) continue;
            if (!first) joined += '\n';
            joined += r.get<std::string>();
            first = false;
        }
        if (!joined.empty()) e.recurrence_raw = std::move(joined);
    }
    e.recurring_event_id = str(event, "recurringEventId");
    e.html_link = str(event, "htmlLink").value_or("");
    auto updated = str(event, "updated");
    // A missing time and an unreadable one both become 0.
    e.updated = updated ? parse_rfc3339(*updated).value_or(0) : 0;
    return e;
}

// ---------------------------------------------------------------- request bodies

std::string_view response_text(RsvpChoice choice) {
    // The words are the ones parse_g_attendee reads back, so the two lists have to be kept alike.
    switch (choice_status(choice)) {
        case ResponseStatus::Accepted:
            return "accepted";
        case ResponseStatus::Tentative:
            return "tentative";
        default:
            return "declined";
    }
}

Result<json> draft_time_json(std::string_view text, bool all_day, const date::time_zone* local) {
    // An all-day event takes the date and drops a time behind it: "2024-05-01 09:00" is sent as
    // "2024-05-01".
    if (all_day) return json{{"date", first_word(text)}};
    auto ts = core::calendar::parse_local_datetime(text, false, local);
    if (!ts) return AppError::parse(fmt::format("unreadable event time \"{}\"", text));
    // Whatever zone the text was read in, the instant goes out in UTC with a closing "Z" and no
    // zone name.
    return json{{"dateTime", format_rfc3339(*ts)}};
}

Result<json> draft_to_event_json(const core::calendar::EventDraft& d, const date::time_zone* local) {
    json body = json::object();
    // These three are put in even when empty: an update is a PATCH, where a key left out keeps its
    // old value.
    body["summary"] = d.title;
    body["location"] = d.location;
    body["description"] = d.description;
    CORE_TRY(start, draft_time_json(d.start, d.all_day, local));
    CORE_TRY(end, draft_time_json(d.end, d.all_day, local));
    body["start"] = std::move(start);
    body["end"] = std::move(end);
    auto guests = guest_list(d.attendees);
    if (!guests.empty()) {
        json list = json::array();
        for (auto& g : guests) list.push_back(json{{"email", std::move(g)}});
        body["attendees"] = std::move(list);
    }
    return body;
}

json time_to_json(Time ts, bool all_day) {
    // The first ten characters are the date: 86400 is written as "1970-01-02T00:00:00Z" and cut to
    // "1970-01-02".
    if (all_day) return json{{"date", format_rfc3339(ts).substr(0, 10)}};
    return json{{"dateTime", format_rfc3339(ts)}};
}

// The account's own entry goes in first with the answer, and the loop then passes over the same
// address so that it is not listed twice. The other guests are sent without an answer. Start, end
// and organizer are put in just when the invitation has them.
json import_body(const core::calendar::CalendarInvite& invite, const std::string& own_email, std::string_view status) {
    json body = json::object();
    body["iCalUID"] = invite.ical_uid.value_or("");
    body["summary"] = invite.summary;
    json attendees = json::array();
    attendees.push_back(json{{"email", own_email}, {"responseStatus", std::string(status)}, {"self", true}});
    for (const auto& a : invite.attendees) {
        if (a.email != own_email) attendees.push_back(json{{"email", a.email}});
    }
    body["attendees"] = std::move(attendees);
    if (invite.start) body["start"] = time_to_json(invite.start->ts, invite.start->all_day);
    if (invite.end) body["end"] = time_to_json(invite.end->ts, invite.end->all_day);
    if (invite.organizer) body["organizer"] = json{{"email", invite.organizer->email}};
    return body;
}

// The organizer the calendar's event names: its organizer entry, else the attendee
// marked as organizer; absent when it names none.
std::optional<std::string> event_organizer(const json& event) {
    if (const json* o = member(event, "organizer"); o && o->is_object()) {
        // An organizer entry without an address does not end the search; the attendees are looked
        // at next.
        if (auto email = str(*o, "email")) return email;
    }
    if (const json* list = member(event, "attendees"); list && list->is_array()) {
        for (const auto& a : *list)
            if (boolean(a, "organizer") == true) return str(a, "email");
    }
    return std::nullopt;
}

// If case counted, the same organizer written with a capital in the invitation would pass for
// another one, and the answer would go to a second copy.
bool same_address(std::string_view a, std::string_view b) { return core::text::ascii_iequals(a, b); }

// ---------------------------------------------------------------- the provider

GoogleCalendarProvider::GoogleCalendarProvider(const core::config::AppConfig& config, std::string account,
                                               std::string handle, Settings settings)
    : oauth{config.google_client_id, config.google_client_secret, settings},
      token_handle(std::move(handle)),
      account_id(std::move(account)),
      http(settings),
      settings_(std::move(settings)) {}

asio::awaitable<Result<std::string>> GoogleCalendarProvider::token() const {
    // Asked for again on each request, so that no token is kept in the provider between two of
    // them.
    co_return co_await gmail::auth::valid_access_token(oauth, token_handle);
}

Result<json> GoogleCalendarProvider::json_or_err(const http::Response& r) {
    if (r.success()) return http::parse_json(r.body);
    // The body of a refused request becomes part of the message and need not be valid UTF-8, hence
    // the conversion.
    return AppError::provider(
        fmt::format("calendar API {}: {}", http::status_text(r.status), http::lossy_utf8(r.body)));
}

asio::awaitable<Result<json>> GoogleCalendarProvider::get(std::string url, http::Query query) const {
    CORE_CO_TRY(bearer, co_await token());
    http::Request req;
    req.url = std::move(url);
    req.query = std::move(query);
    req.bearer = std::move(bearer);
    req.headers = {"Accept: application/json"};
    CORE_CO_TRY(response, co_await http.send(std::move(req)));
    // The bare text "410" is the sign sync_events compares with; another wording here would stop
    // its full listing after an expired sync token.
    if (response.status == 410) co_return AppError::provider("410");
    co_return json_or_err(response);
}

asio::awaitable<Result<http::Response>> GoogleCalendarProvider::write(std::string method, std::string url,
                                                                      std::optional<json> body) const {
    CORE_CO_TRY(bearer, co_await token());
    http::Request req;
    req.method = std::move(method);
    req.url = std::move(url);
    // Asks the service to notify the guests. This goes for each request made through here, so
    // deletions, answers and imports send notices too.
    req.query.emplace_back("sendUpdates", "all");
    req.bearer = std::move(bearer);
    req.headers = {"Accept: application/json"};
    if (body) {
        req.headers.push_back("Content-Type: application/json");
        // Text that is not valid UTF-8 is sent with replacement characters rather than
        // failing the request.
        req.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
    }
    co_return co_await http.send(std::move(req));
}

// The fallback of list_calendars when the list cannot be had or holds nothing usable. "primary" is
// the service's own alias for the account's main calendar, so it works in addresses without the
// real id being known.
core::calendar::Calendar GoogleCalendarProvider::primary_calendar() const {
    core::calendar::Calendar c;
    c.account_id = account_id;
    c.id = "primary";
    c.name = token_handle;
    c.primary_cal = true;
    c.access_role = "owner";
    c.selected = true;
    return c;
}

asio::awaitable<Result<std::vector<core::calendar::Calendar>>> GoogleCalendarProvider::list_calendars() {
    http::Query query;
    query.emplace_back("minAccessRole", "reader");
    auto answer = co_await get(settings_.calendar_base + "/users/me/calendarList", std::move(query));
    std::vector<core::calendar::Calendar> out;
    // A failure, even one in getting the token, is logged and answered with the primary calendar
    // alone, so the caller sees success.
    if (!answer) {
        logger()->info("calendarList unavailable ({}); using primary calendar only", answer.error().display());
        out.push_back(primary_calendar());
        co_return out;
    }
    if (const json* items = member(*answer, "items"); items && items->is_array()) {
        for (const auto& item : *items) {
            auto id = str(item, "id");
            // Without an id there is no address to ask for events, so the entry is dropped.
            if (!id) continue;
            core::calendar::Calendar c;
            c.account_id = account_id;
            c.id = *id;
            // The name the user gave the calendar comes first, then its general title, then the
            // id.
            c.name = str(item, "summaryOverride").value_or(str(item, "summary").value_or(*id));
            c.color = str(item, "backgroundColor");
            c.primary_cal = boolean(item, "primary").value_or(false);
            c.access_role = str(item, "accessRole").value_or("reader");
            c.selected = boolean(item, "selected").value_or(true);
            out.push_back(std::move(c));
        }
    }
    if (out.empty()) out.push_back(primary_calendar());
    co_return out;
}

asio::awaitable<Result<CalSyncResult>> GoogleCalendarProvider::sync_events(std::string calendar_id,
                                                                           std::optional<std::string> sync_token) {
    // `calendar_id` is copied here and not moved, because the second pass needs it again.
    auto first = co_await sync_events_inner(calendar_id, std::move(sync_token));
    if (!first && first.error().kind() == AppError::Kind::Provider && first.error().message() == "410") {
        logger()->info("calendar sync token expired for {}; full resync", calendar_id);
        // Runs once at most: the result of this pass is returned whatever it is, so a service that
        // keeps answering 410 cannot cause a loop.
        co_return co_await sync_events_inner(calendar_id, std::nullopt);
    }
    co_return first;
}

asio::awaitable<Result<CalSyncResult>> GoogleCalendarProvider::sync_events_inner(
    std::string calendar_id, std::optional<std::string> sync_token) const {
    // Calendar ids can hold characters such as "#", which would cut the address short if not
    // encoded.
    const std::string address = settings_.calendar_base + "/calendars/" + urlenc(calendar_id) + "/events";
    // One window and one set of parameters for the whole listing: the service's page
    // tokens belong to the query that produced them.
    const Time now = std::max<Time>(0, settings_.now());
    const http::Query base = list_query(sync_token, now);
    CalSyncResult result;
    // Tells the caller the exact span a full listing covers, from the same `now` as the query.
    // With a sync token just the changes come back, so no span is given.
    if (!sync_token) result.full_window = std::make_pair(now - kFullBefore, now + kFullAfter);
    std::optional<std::string> page_token;
    // A service that hands out a token it already gave, or pages without end, would keep
    // the listing going for ever.
    std::set<std::string> seen_tokens;
    for (std::size_t pages = 0;; ++pages) {
        // Tested before the request: with a limit of 3, three pages are fetched and the fourth
        // round fails. What was gathered until then is dropped with the error, so a caller does
        // not get part of a listing as if it were whole.
        if (pages >= settings_.calendar_max_pages) {
            co_return AppError::provider(fmt::format("calendar listing of {} has more than {} pages", calendar_id,
                                                     settings_.calendar_max_pages));
        }
        http::Query query = base;
        if (page_token) query.emplace_back("pageToken", *page_token);
        CORE_CO_TRY(page, co_await get(address, std::move(query)));
        if (const json* items = member(page, "items"); items && items->is_array()) {
            for (const auto& item : *items) {
                // A cancelled item may hold little more than its id, so it is dealt with before
                // event_from_json, which refuses an item without a start.
                if (str(item, "status") == "cancelled") {
                    if (auto id = str(item, "id")) result.deleted.push_back(*id);
                    continue;
                }
                if (auto e = event_from_json(account_id, calendar_id, item)) result.events.push_back(std::move(*e));
            }
        }
        page_token = str(page, "nextPageToken");
        // insert reports false for a token seen before: with the tokens A, B, A the third page
        // ends the listing with an error.
        if (page_token && !seen_tokens.insert(*page_token).second) {
            co_return AppError::provider(fmt::format("calendar listing of {} repeated a page token", calendar_id));
        }
        if (!page_token) {
            // The service sends the sync token with the last page, which is the one without a page
            // token.
            result.next_sync_token = str(page, "nextSyncToken");
            co_return result;
        }
    }
}

asio::awaitable<Result<CalEvent>> GoogleCalendarProvider::save_event(std::string method, std::string address,
                                                                     std::string calendar_id,
                                                                     core::calendar::EventDraft draft,
                                                                     std::string_view missing) const {
    // The body is built before the request, so an unreadable time fails without touching the
    // calendar.
    CORE_CO_TRY(body, draft_to_event_json(draft, core::calendar::zone_or_utc(settings_.zone)));
    CORE_CO_TRY(response, co_await write(std::move(method), std::move(address), std::move(body)));
    CORE_CO_TRY(answer, json_or_err(response));
    auto event = event_from_json(account_id, calendar_id, answer);
    // The service has accepted the change by now, so this error does not mean that nothing was
    // saved.
    if (!event) co_return AppError::parse(std::string(missing));
    co_return std::move(*event);
}

asio::awaitable<Result<CalEvent>> GoogleCalendarProvider::create_event(std::string calendar_id,
                                                                       core::calendar::EventDraft draft) {
    std::string address = settings_.calendar_base + "/calendars/" + urlenc(calendar_id) + "/events";
    co_return co_await save_event("POST", std::move(address), std::move(calendar_id), std::move(draft),
                                  "created event missing fields");
}

asio::awaitable<Result<CalEvent>> GoogleCalendarProvider::update_event(std::string calendar_id,
                                                                       core::calendar::EventDraft draft) {
    // Without an id the address would name the whole collection of events instead of one.
    if (!draft.event_id) co_return AppError::other("update_event requires an event id");
    std::string address =
        settings_.calendar_base + "/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(*draft.event_id);
    co_return co_await save_event("PATCH", std::move(address), std::move(calendar_id), std::move(draft),
                                  "updated event missing fields");
}

asio::awaitable<Result<void>> GoogleCalendarProvider::delete_event(std::string calendar_id, std::string event_id) {
    std::string address = settings_.calendar_base + "/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(event_id);
    CORE_CO_TRY(response, co_await write("DELETE", std::move(address), std::nullopt));
    // 410 means the event is already gone, which is the result asked for, so deleting twice
    // succeeds.
    if (response.success() || response.status == 410) co_return Result<void>{};
    co_return AppError::provider(
        fmt::format("delete event {}: {}", http::status_text(response.status), http::lossy_utf8(response.body)));
}

asio::awaitable<Result<void>> GoogleCalendarProvider::respond_to_invite(std::string ical_uid, std::string raw_ics,
                                                                        RsvpChoice choice) {
    std::string status(response_text(choice));
    http::Query query;
    // An invitation carries the UID and not the service's own event id, so the event has to be
    // looked up first; one hit is enough.
    query.emplace_back("iCalUID", ical_uid);
    query.emplace_back("maxResults", "1");
    CORE_CO_TRY(found, co_await get(settings_.calendar_base + "/calendars/primary/events", std::move(query)));
    const json* items = member(found, "items");
    if (!items || !items->is_array() || items->empty()) co_return co_await import_invite(std::move(raw_ics), status);

    // A reference into `found`, which stays alive in the coroutine until the end; the attendees
    // below are copied before they are changed.
    const json& event = (*items)[0];
    // Anyone can send an invitation with the UID of an event in this calendar. An event
    // of another organizer is not the one this invitation describes: the answer goes to
    // a copy of the invitation of its own, under a UID of its own, and the event stays.
    if (auto invite = core::calendar::parse_invite(raw_ics, core::calendar::zone_or_utc(settings_.zone));
        invite && invite->organizer) {
        const auto theirs = event_organizer(event);
        if (theirs && !same_address(*theirs, invite->organizer->email)) {
            json body = import_body(*invite, token_handle, status);
            // Replaces the UID import_body has put in. It is made from the old UID and the
            // organizer's address alone, so answering the same invitation again gives the same
            // UID, and it differs from that of the event left in place.
            body["iCalUID"] = fmt::format("{}/{}", ical_uid, invite->organizer->email);
            CORE_CO_TRY(response, co_await write("POST", settings_.calendar_base + "/calendars/primary/events/import",
                                                 std::move(body)));
            CORE_CO_TRY_VOID(json_or_err(response));
            co_return Result<void>{};
        }
    }
    // A PATCH replaces an array as a whole, so the full list goes back with one answer changed;
    // the own entry alone would remove the other guests.
    json attendees = json::array();
    if (const json* list = member(event, "attendees"); list && list->is_array()) attendees = *list;
    bool has_self = false;
    for (auto& a : attendees) {
        if (boolean(a, "self") == true) {
            a["responseStatus"] = status;
            has_self = true;
        }
    }
    // The service needs an address to add an attendee: the account's own.
    if (!has_self) attendees.push_back(json{{"email", token_handle}, {"responseStatus", status}, {"self", true}});
    std::string address =
        settings_.calendar_base + "/calendars/primary/events/" + urlenc(str(event, "id").value_or(""));
    // With attendees as its one key, the PATCH leaves title, times and the rest of the event as
    // they are.
    json body = json::object();
    body["attendees"] = std::move(attendees);
    CORE_CO_TRY(response, co_await write("PATCH", std::move(address), std::move(body)));
    CORE_CO_TRY_VOID(json_or_err(response));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> GoogleCalendarProvider::import_invite(std::string raw_ics, std::string status) const {
    auto invite = core::calendar::parse_invite(raw_ics, core::calendar::zone_or_utc(settings_.zone));
    // The event is made up from the fields of the invitation, so there is nothing to import when
    // it cannot be read.
    if (!invite) co_return AppError::parse("could not parse invite ICS for import");
    // Keeps the invitation's own UID, so that a later answer finds this event through its iCalUID
    // and patches it instead of importing again.
    json body = import_body(*invite, token_handle, status);
    CORE_CO_TRY(response,
                co_await write("POST", settings_.calendar_base + "/calendars/primary/events/import", std::move(body)));
    CORE_CO_TRY_VOID(json_or_err(response));
    co_return Result<void>{};
}

}  // namespace provider::calendar::google
