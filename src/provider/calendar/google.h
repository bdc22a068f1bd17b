#pragma once
// The calendar provider over the calendar service's REST interface (version 3): JSON
// over HTTPS with a bearer token read from the account's token file before every
// request. It keeps no state of its own and is safe to share between tasks.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar.h"
#include "core/config.h"
#include "provider/calendar/provider.h"
#include "provider/gmail/auth.h"
#include "provider/http.h"
#include "provider/settings.h"

namespace provider::calendar::google {

class GoogleCalendarProvider : public CalendarProvider {
public:
    GoogleCalendarProvider(const core::config::AppConfig& config, std::string account_id, std::string token_handle,
                           Settings settings = {});

    asio::awaitable<Result<std::vector<core::calendar::Calendar>>> list_calendars() override;
    asio::awaitable<Result<CalSyncResult>> sync_events(std::string calendar_id,
                                                       std::optional<std::string> sync_token) override;
    asio::awaitable<Result<core::calendar::CalEvent>> create_event(std::string calendar_id,
                                                                   core::calendar::EventDraft draft) override;
    asio::awaitable<Result<core::calendar::CalEvent>> update_event(std::string calendar_id,
                                                                   core::calendar::EventDraft draft) override;
    asio::awaitable<Result<void>> delete_event(std::string calendar_id, std::string event_id) override;
    asio::awaitable<Result<void>> respond_to_invite(std::string ical_uid, std::string raw_ics,
                                                    RsvpChoice choice) override;

    // A valid access token for `token_handle` (refreshed through the token file).
    asio::awaitable<Result<std::string>> token() const;
    // GET with bearer authorization and the query pairs in order; 410 is Provider "410".
    asio::awaitable<Result<nlohmann::json>> get(std::string url, http::Query query) const;
    // The status check and body decoding shared by every request.
    static Result<nlohmann::json> json_or_err(const http::Response& response);
    core::calendar::Calendar primary_calendar() const;
    // One listing (all pages) without the repeat after an expired sync token.
    asio::awaitable<Result<CalSyncResult>> sync_events_inner(std::string calendar_id,
                                                             std::optional<std::string> sync_token) const;
    asio::awaitable<Result<void>> import_invite(std::string raw_ics, std::string status) const;

    // Fields, in declared order.
    gmail::auth::OAuthFlow oauth;
    std::string token_handle;
    std::string account_id;
    http::Client http;

private:
    // A POST, PATCH or DELETE with ("sendUpdates", "all").
    asio::awaitable<Result<http::Response>> write(std::string method, std::string url,
                                                  std::optional<nlohmann::json> body) const;
    // Create or change: the draft's body sent with `method`, the answer read back.
    asio::awaitable<Result<core::calendar::CalEvent>> save_event(std::string method, std::string address,
                                                                 std::string calendar_id,
                                                                 core::calendar::EventDraft draft,
                                                                 std::string_view missing) const;

    Settings settings_;
};

std::optional<core::calendar::CalEvent> event_from_json(const std::string& account_id, const std::string& calendar_id,
                                                        const nlohmann::json& event);
std::optional<core::calendar::EventTime> parse_g_time(const nlohmann::json& value);
core::calendar::Attendee parse_g_attendee(const nlohmann::json& value);
// Percent-encodes a path segment: only RFC 3986 unreserved characters stay.
std::string urlenc(std::string_view text);

// The event body of a draft whose times are written in the zone `local`. A timed draft
// whose start or end text does not name one instant there is refused with AppError::Parse.
Result<nlohmann::json> draft_to_event_json(const core::calendar::EventDraft& draft, const date::time_zone* local);
Result<nlohmann::json> draft_time_json(std::string_view text, bool all_day, const date::time_zone* local);
nlohmann::json time_to_json(core::types::Time ts, bool all_day);
// The import body of an invitation, with the user's own entry first.
nlohmann::json import_body(const core::calendar::CalendarInvite& invite, const std::string& own_email,
                           std::string_view status);
std::string_view response_text(RsvpChoice choice);

// RFC 3339 date-times ("2024-06-01T09:30:00.5+02:00"), fraction dropped.
std::optional<core::types::Time> parse_rfc3339(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string format_rfc3339(core::types::Time ts);

}  // namespace provider::calendar::google
