#pragma once
// The calendar provider interface and the result of one calendar's event sync.

#include "core/calendar.h"
#include "error/error.h"
#include "provider/provider.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace provider::calendar {

namespace asio = boost::asio;
using core::Result;

struct CalSyncResult {
    std::vector<core::calendar::CalEvent> events;
    std::vector<std::string> deleted;
    std::optional<std::string> next_sync_token;
    // Set when this was a full listing rather than the changes after a sync token: the
    // span of instants [first, second) it covers. Stored events of that span that the
    // listing lacks are gone from the service.
    std::optional<std::pair<std::int64_t, std::int64_t>> full_window;
    bool operator==(const CalSyncResult&) const = default;
};

class CalendarProvider {
public:
    virtual ~CalendarProvider() = default;

    virtual asio::awaitable<Result<std::vector<core::calendar::Calendar>>> list_calendars() = 0;
    virtual asio::awaitable<Result<CalSyncResult>> sync_events(std::string calendar_id,
                                                               std::optional<std::string> sync_token) = 0;
    virtual asio::awaitable<Result<core::calendar::CalEvent>> create_event(std::string calendar_id,
                                                                           core::calendar::EventDraft draft) = 0;
    virtual asio::awaitable<Result<core::calendar::CalEvent>> update_event(std::string calendar_id,
                                                                           core::calendar::EventDraft draft) = 0;
    virtual asio::awaitable<Result<void>> delete_event(std::string calendar_id, std::string event_id) = 0;
    virtual asio::awaitable<Result<void>> respond_to_invite(std::string ical_uid, std::string raw_ics,
                                                            RsvpChoice choice) = 0;
};

}  // namespace provider::calendar
