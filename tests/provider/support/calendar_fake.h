#pragma once
// A loopback fake of the calendar REST interface (under "/calendar/v3"): the calendar
// list, paged event listings with sync tokens (and 410 for an expired one), writes,
// the invitation look-up by iCalendar UID and the import. Every request is recorded by
// the underlying HttpFake.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "provider/support/http_fake.h"

namespace test_support {

class CalendarFake {
public:
    CalendarFake();

    // "http://127.0.0.1:{port}/calendar/v3"
    std::string base() const;
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // Everything below may be changed between requests (guarded by the fake's lock).
    struct Listing {
        Listing(std::vector<nlohmann::json> items_per_page = {}, std::string sync_token = "sync-next")
            : pages(std::move(items_per_page)), next_sync_token(std::move(sync_token)) {}
        std::vector<nlohmann::json> pages;  // the "items" of each page
        std::string next_sync_token = "sync-next";
        std::optional<std::size_t> failing_page;  // answered 500 "boom"
    };
    void set_calendar_list(int status, nlohmann::json body);
    // One primary calendar named `summary`, owned by the user, with no events and a
    // sync token that stays the same: a calendar pass over it ends quietly.
    void serve_empty_primary(const std::string& summary);
    // A listing without a sync token (the full window), per calendar id.
    void set_full_listing(const std::string& calendar_id, Listing listing);
    // The listing after the given sync token.
    void set_changes(const std::string& calendar_id, const std::string& sync_token, Listing listing);
    // Sync tokens answered with 410 Gone; "*" makes every listing of the calendar 410.
    void expire_token(const std::string& calendar_id, const std::string& token);
    // Events the PATCH and DELETE routes know, by id; DELETE of an id in `gone` is 410.
    void add_event(const std::string& calendar_id, nlohmann::json event);
    void mark_gone(const std::string& event_id);
    // The primary calendar's events found by the invitation look-up, by iCalendar UID.
    void add_invitation_event(const std::string& ical_uid, nlohmann::json event);
    // Creates and changes answered with this body instead of the stored event.
    void set_write_answer(std::optional<nlohmann::json> body);
    // Calendar ids whose requests are never answered.
    void stall_calendar(const std::string& calendar_id);

private:
    FakeReply handle(const RecordedRequest& r);
    FakeReply listing(const std::string& calendar_id, const RecordedRequest& r);

    mutable std::mutex mutex_;
    int list_status_ = 200;
    nlohmann::json list_body_ = nlohmann::json::object();
    std::map<std::string, Listing> full_;
    std::map<std::pair<std::string, std::string>, Listing> changes_;
    std::set<std::pair<std::string, std::string>> expired_;
    std::map<std::pair<std::string, std::string>, nlohmann::json> events_;
    std::set<std::string> gone_;
    std::map<std::string, nlohmann::json> invitations_;
    std::set<std::string> stalled_;
    std::optional<nlohmann::json> write_answer_;
    int created_ = 0;
    HttpFake server_;
};

}  // namespace test_support
