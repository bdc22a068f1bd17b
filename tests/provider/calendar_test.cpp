/*
 * Drives the Google calendar provider against in-process HTTP and identity fakes, then checks both
 * the returned values and the requests the fakes recorded. The fixture stores a token file in a
 * temporary directory, points the settings at the fakes and supplies a clock the tests control, so
 * expiry and time windows are exact. Tests adjust the settings or the fakes first, then build a
 * provider with make() and run its coroutine through block_on or the runtime's executor. The last
 * tests need no fixture: they call the free functions for event mapping, percent encoding and
 * timestamps directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "platform/runtime.h"
#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"
#include "support/temp_dir.h"

namespace {

using core::AppError;
using core::calendar::ResponseStatus;
using nlohmann::json;
using platform::runtime::block_on;
using provider::calendar::google::GoogleCalendarProvider;
using test_support::CalendarFake;
using test_support::Pairs;
namespace google = provider::calendar::google;
namespace auth = provider::gmail::auth;

// Midnight UTC, so the same number is also the start of an all-day event dated 2024-06-01.
constexpr std::int64_t kNow = 1'717'200'000;  // 2024-06-01T00:00:00Z
const std::string kHandle = "me@example.com";

// Holds the fakes, the token directory and the clock for one test. gtest builds a new fixture for
// each TEST_F, so recorded requests and stored tokens don't carry over between tests, though they
// do build up across the table cases inside one.
class CalendarTest : public ::testing::Test {
protected:
    CalendarTest() {
        settings = idp.settings(dir.path());
        settings.calendar_base = fake.base();
        // Reads the member at each call rather than capturing a number, so a test can move time
        // after the settings are made.
        settings.clock = [this] { return now.load(); };
        EXPECT_TRUE(auth::store_tokens(kHandle, auth::Tokens{"cal-token", std::string("1//r"), kNow + 3600}, settings));
        // The identity fake has to know the refresh token stored above, or a test that lets the
        // access token fall due could not renew it.
        idp.add_refresh_token("1//r");
    }
    // Passes kHandle twice, which is why the fallback calendar is expected to carry it both as
    // account_id and as name. Tests finish changing settings before they call this.
    GoogleCalendarProvider make() {
        core::config::AppConfig config;
        config.google_client_id = idp.client_id;
        return GoogleCalendarProvider(config, kHandle, kHandle, settings);
    }
    // Matches a part of the path, not the query, and keeps the order of arrival. The result covers
    // the whole test so far, so table-driven tests note the size beforehand and look at the
    // difference.
    std::vector<test_support::RecordedRequest> requests_to(const std::string& path_part) const {
        std::vector<test_support::RecordedRequest> out;
        for (auto& r : fake.requests()) {
            if (r.path.find(path_part) != std::string::npos) out.push_back(r);
        }
        return out;
    }

    test_support::TempDir dir;
    test_support::IdentityFake idp;
    CalendarFake fake;
    provider::Settings settings;
    std::atomic<std::int64_t> now{kNow};
};

// Smallest item that maps to an event: an id and a start. The end stays at 10:00 on 3 June
// whatever start is passed.
json timed(const std::string& id, const std::string& start = "2024-06-03T09:00:00Z") {
    return {{"id", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", "2024-06-03T10:00:00Z"}}}};
}

// ---------------------------------------------------------------- listing and paging

TEST_F(CalendarTest, EveryPageRepeatsTheFirstPagesQuery) {
    const std::string window_min = "2024-05-01T00:00:00Z";  // 31 days before now
    const std::string window_max = "2025-06-01T00:00:00Z";  // 365 days after now
    struct Case {
        const char* name;
        std::optional<std::string> sync_token;
        std::vector<Pairs> expected_queries;
    };
    // Order matters here: the recorded query is compared as a sequence of pairs, not as a set.
    const Pairs full = {{"singleEvents", "true"},
                        {"showDeleted", "true"},
                        {"maxResults", "2500"},
                        {"timeMin", window_min},
                        {"timeMax", window_max}};
    // A sync token takes the place of timeMin and timeMax, so this query has no window. The value
    // is written decoded, and its +, / and = are there to test escaping.
    const Pairs incremental = {
        {"singleEvents", "true"}, {"showDeleted", "true"}, {"maxResults", "2500"}, {"syncToken", "tok+/=1"}};
    // Takes the pairs by value, so appending a page token leaves the shared base query unchanged
    // for the next expectation.
    auto with_page = [](Pairs q, const char* page) {
        q.emplace_back("pageToken", page);
        return q;
    };
    const Case cases[] = {
        {"full window", std::nullopt, {full, with_page(full, "page-1"), with_page(full, "page-2")}},
        {"since a sync token",
         std::string("tok+/=1"),
         {incremental, with_page(incremental, "page-1"), with_page(incremental, "page-2")}},
    };
    CalendarFake::Listing three_pages{{json::array({timed("a")}), json::array({timed("b")}), json::array({timed("c")})},
                                      "sync-2"};
    fake.set_full_listing("team@group.example.com", three_pages);
    fake.set_changes("team@group.example.com", "tok+/=1", three_pages);
    // Far enough ahead that the moving clock never makes the token due.
    ASSERT_TRUE(auth::store_tokens(kHandle, auth::Tokens{"cal-token", std::nullopt, kNow + 864000}, settings));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = requests_to("/events").size();
        // The previous case has moved the clock, so it goes back to kNow. The clock below returns
        // the value before adding: kNow, then two hours later, then four. With the token ten days
        // from expiry, 120 reads would be needed to reach it.
        now = kNow;
        // The clock moves while the pages are fetched; the window must not.
        settings.clock = [this] { return now.fetch_add(7200); };
        auto r = block_on(make().sync_events("team@group.example.com", c.sync_token));
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->events.size(), 3u);
        EXPECT_EQ(r->events[0].id, "a");
        EXPECT_EQ(r->events[2].id, "c");
        EXPECT_EQ(r->next_sync_token, "sync-2");  // only the last page's token

        auto reqs = requests_to("/events");
        ASSERT_EQ(reqs.size() - before, c.expected_queries.size());
        for (std::size_t i = 0; i < c.expected_queries.size(); ++i) {
            SCOPED_TRACE(i);
            // Requests from the earlier case come first in the list, so page i of this case sits
            // at before + i.
            const auto& req = reqs[before + i];
            EXPECT_EQ(req.method, "GET");
            // The path is recorded as sent, with the @ of the calendar id still escaped, while the
            // query pairs are compared decoded.
            EXPECT_EQ(req.path, "/calendar/v3/calendars/team%40group.example.com/events");
            EXPECT_EQ(req.query, c.expected_queries[i]);
            EXPECT_EQ(req.header("authorization"), "Bearer cal-token");
        }
    }
    // Strict encoding of query values: "+" must not reach the service as a blank.
    EXPECT_NE(requests_to("/events").back().target.find("syncToken=tok%2B%2F%3D1"), std::string::npos);
}

// Seven items give two events and two deletions. A cancelled item needs only an id, while a live
// one needs a string id and a usable start. The status match is case-sensitive, so "Cancelled"
// stays an event and keeps its spelling.
TEST_F(CalendarTest, CancelledItemsBecomeDeletionsAndMalformedItemsAreSkipped) {
    // json::array is spelled out because a plain brace list whose elements are all pairs beginning
    // with a string would become a JSON object.
    json items = json::array({
        timed("keep"),
        {{"id", "gone-1"}, {"status", "cancelled"}},
        {{"status", "cancelled"}},  // no id: ignored
        {{"id", "odd"}, {"status", "Cancelled"}, {"start", {{"date", "2024-06-05"}}}},
        {{"id", 7}, {"start", {{"date", "2024-06-05"}}}},  // id not a string
        {{"id", "no-start"}},                              // no start
        {{"id", "gone-1"}, {"status", "cancelled"}},       // duplicates kept
    });
    fake.set_full_listing("primary", {{items}, "s1"});
    auto r = block_on(make().sync_events("primary", std::nullopt));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->events.size(), 2u);
    EXPECT_EQ(r->events[0].id, "keep");
    EXPECT_EQ(r->events[1].id, "odd");
    EXPECT_EQ(r->events[1].status, "Cancelled");
    EXPECT_EQ(r->deleted, (std::vector<std::string>{"gone-1", "gone-1"}));
    EXPECT_EQ(r->events[0].account_id, kHandle);
    EXPECT_EQ(r->events[0].calendar_id, "primary");
}

// A 410 makes the provider drop the sync token and list the full window once more. For "primary"
// that is three requests: the refused one, then the two pages of the new listing.
TEST_F(CalendarTest, AnExpiredSyncTokenLeadsToExactlyOneFullListing) {
    fake.expire_token("primary", "old");
    fake.set_full_listing("primary", {{json::array({timed("a")}), json::array({timed("b")})}, "fresh"});
    auto r = block_on(make().sync_events("primary", std::string("old")));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->events.size(), 2u);
    EXPECT_EQ(r->next_sync_token, "fresh");
    auto reqs = requests_to("/events");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].param("syncToken"), "old");
    // The repeat must leave the old token out and carry a time window instead, otherwise it would
    // be refused in the same way.
    EXPECT_FALSE(reqs[1].param("syncToken"));
    EXPECT_TRUE(reqs[1].param("timeMin"));

    // 410 for the relisting as well: returned, no second repeat. A listing without a
    // token gets the one repeat too.
    fake.expire_token("work", "*");
    // Each pass expects two requests, the first listing and its single repeat. Filtering on the
    // "work" path keeps the three "primary" requests above out of the count.
    for (std::optional<std::string> token : {std::optional<std::string>("old"), std::optional<std::string>()}) {
        auto before = requests_to("/calendars/work/").size();
        auto failed = block_on(make().sync_events("work", token));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), AppError::Kind::Provider);
        EXPECT_EQ(failed.error().message(), "410");
        EXPECT_EQ(requests_to("/calendars/work/").size() - before, 2u);
    }
}

TEST_F(CalendarTest, AFailureMidListingReturnsNothing) {
    CalendarFake::Listing l{{json::array({timed("a")}), json::array({timed("b")}), json::array({timed("c")})}, "s"};
    // Pages count from zero, so "a" is served, the request for "b" fails and "c" is never asked
    // for. That accounts for the two requests below, and the event already read is dropped in
    // favour of the error.
    l.failing_page = 1;
    fake.set_full_listing("primary", l);
    auto r = block_on(make().sync_events("primary", std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Provider);
    EXPECT_EQ(r.error().message(), "calendar API 500 Internal Server Error: boom");
    EXPECT_EQ(requests_to("/events").size(), 2u);
}

// Guards against a service that never ends its paging. Each case gives the token sent with page n,
// counted from zero, and the number of requests made before the provider gives up.
TEST_F(CalendarTest, AListingStopsOnARepeatedPageTokenOrPastThePageCap) {
    struct Case {
        const char* name;
        std::function<std::string(int)> next_token;  // the token after page n
        std::string error;
        std::size_t requests;
    };
    const Case cases[] = {
        {"the same token again and again", [](int) { return std::string("same"); },
         "calendar listing of primary repeated a page token", 2},
        {"an earlier token comes back", [](int n) { return n < 3 ? "p" + std::to_string(n) : std::string("p1"); },
         "calendar listing of primary repeated a page token", 4},
        {"new tokens without end", [](int n) { return "p" + std::to_string(n); },
         "calendar listing of primary has more than 5 pages", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the pager, whose handler refers to it, so it is destroyed after the
        // pager. It is atomic because the handler may run on a server thread.
        std::atomic<int> served{0};
        test_support::HttpFake pager([&](const test_support::RecordedRequest&) {
            int n = served++;
            json page = {{"items", json::array({timed("e" + std::to_string(n))})},
                         {"nextPageToken", c.next_token(n)}};
            return test_support::FakeReply{200, page.dump()};
        });
        // Replaces the fixture's fake with this case's own server, since the next token has to be
        // computed per request.
        settings.calendar_base = pager.url("/calendar/v3");
        settings.calendar_max_pages = 5;
        auto r = block_on(make().sync_events("primary", std::nullopt));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AppError::Kind::Provider);
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(pager.requests().size(), c.requests);
    }
}

// The command timeout of one second must end the call. The ten-second limit is loose on purpose:
// it tolerates a slow machine yet still fails if the timeout is ignored.
TEST_F(CalendarTest, AStalledServiceEndsWithANetworkError) {
    settings.command_timeout = std::chrono::seconds(1);
    fake.stall_calendar("slow");
    auto start = std::chrono::steady_clock::now();
    auto r = block_on(make().sync_events("slow", std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---------------------------------------------------------------- calendar list

TEST_F(CalendarTest, CalendarListMapsItemsWithDefaults) {
    fake.set_calendar_list(200, {{"items", json::array({
                                               {{"id", "primary-id"},
                                                {"summary", "Mine"},
                                                {"summaryOverride", "Renamed"},
                                                {"backgroundColor", "#123456"},
                                                {"primary", true},
                                                {"accessRole", "owner"},
                                                {"selected", false}},
                                               {{"id", "bare"}},
                                               {{"summary", "no id"}},
                                               {{"id", "named"}, {"summary", "Team"}, {"primary", "yes"}},
                                           })}});
    auto r = block_on(make().list_calendars());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    const auto& a = (*r)[0];
    EXPECT_EQ(a.name, "Renamed");
    EXPECT_EQ(a.color, "#123456");
    EXPECT_TRUE(a.primary_cal);
    EXPECT_EQ(a.access_role, "owner");
    EXPECT_FALSE(a.selected);
    const auto& b = (*r)[1];
    EXPECT_EQ(b.name, "bare");
    EXPECT_FALSE(b.color);
    EXPECT_FALSE(b.primary_cal);
    EXPECT_EQ(b.access_role, "reader");
    EXPECT_TRUE(b.selected);
    EXPECT_EQ((*r)[2].name, "Team");
    // The item says "yes", and a value that isn't a JSON boolean does not make a calendar primary.
    EXPECT_FALSE((*r)[2].primary_cal);
    EXPECT_EQ(requests_to("calendarList").at(0).query, (Pairs{{"minAccessRole", "reader"}}));
}

// list_calendars hides failures: a service error, a list with nothing usable or a missing token
// file still yields success with one made-up "primary" entry. Callers can't tell from the result
// that something went wrong.
TEST_F(CalendarTest, CalendarListFallsBackToThePrimaryCalendar) {
    struct Case {
        const char* name;
        int status;
        json body;
        bool drop_tokens;
    };
    const Case cases[] = {
        {"service error", 500, {{"error", "x"}}, false},
        {"no usable items", 200, {{"items", json::array({{{"summary", "no id"}}})}}, false},
        {"no items member", 200, json::object(), false},
        {"no token file", 200, {{"items", json::array({{{"id", "x"}}})}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.set_calendar_list(c.status, c.body);
        if (c.drop_tokens) {
            ASSERT_TRUE(auth::delete_tokens(kHandle, settings));
        }
        auto r = block_on(make().list_calendars());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 1u);
        const auto& p = r->front();
        EXPECT_EQ(p.account_id, kHandle);
        EXPECT_EQ(p.id, "primary");
        EXPECT_EQ(p.name, kHandle);
        EXPECT_EQ(p.access_role, "owner");
        EXPECT_TRUE(p.primary_cal);
        EXPECT_TRUE(p.selected);
    }
}

// ---------------------------------------------------------------- the token step

TEST_F(CalendarTest, TokenStepRefreshesAtTheMarginAndWritesTheFileBack) {
    struct Case {
        std::int64_t expires_at;
        std::string access;
        bool refreshed;
    };
    const Case cases[] = {{kNow + 60, "old", true}, {kNow + 61, "old", false}, {kNow + 3600, "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_at - kNow);
        ASSERT_TRUE(auth::store_tokens(kHandle, auth::Tokens{c.access, std::string("1//r"), c.expires_at}, settings));
        // The identity fake's reply then has no new refresh token, so the write-back must keep
        // "1//r". Losing it would force the user to sign in again at the next expiry.
        idp.issue_refresh_token = false;
        int before = idp.token_requests();
        auto token = block_on(make().token());
        ASSERT_TRUE(token) << token.error().display();
        EXPECT_EQ(idp.token_requests() - before, c.refreshed ? 1 : 0);
        EXPECT_EQ(*token == "old", !c.refreshed);
        auto stored = auth::load_tokens(kHandle, settings);
        // Two checks, because a successful load can still hold no tokens.
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->access_token, *token);
        EXPECT_EQ((*stored)->refresh_token, "1//r");
    }

    // Expired and without a refresh token, which must be reported differently from having no token
    // file, the case tested right after.
    ASSERT_TRUE(auth::store_tokens(kHandle, auth::Tokens{"old", std::nullopt, kNow}, settings));
    auto r = block_on(make().token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no refresh token; re-authentication required");
    ASSERT_TRUE(auth::delete_tokens(kHandle, settings));
    r = block_on(make().token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no stored tokens for me@example.com");
}

// Six calls on one provider all start with an expired, empty token. They must share a single
// refresh instead of sending one token request each.
TEST_F(CalendarTest, ConcurrentRequestsRefreshOnce) {
    ASSERT_TRUE(auth::store_tokens(kHandle, auth::Tokens{"", std::string("1//r"), 0}, settings));
    fake.set_calendar_list(200, {{"items", json::array({{{"id", "x"}}})}});
    auto provider = std::make_shared<GoogleCalendarProvider>(make());
    std::vector<std::future<core::Result<std::vector<core::calendar::Calendar>>>> calls;
    for (int i = 0; i < 6; ++i) {
        calls.push_back(boost::asio::co_spawn(platform::runtime::get().executor(), provider->list_calendars(),
                                              boost::asio::use_future));
    }
    for (auto& f : calls) {
        auto r = f.get();
        ASSERT_TRUE(r);
        // list_calendars would answer "primary" if its token step had failed, so seeing "x" proves
        // that the call really reached the service.
        EXPECT_EQ(r->front().id, "x");
    }
    EXPECT_EQ(idp.token_requests(), 1);
}

// ---------------------------------------------------------------- event mapping

TEST(EventFromJson, MapsTheServicesEventForm) {
    auto ev = [](json j) { return google::event_from_json("acc", "cal", j); };

    auto all_day = ev({{"id", "d"}, {"start", {{"date", "2024-06-01"}}}, {"end", {{"date", "2024-06-02"}}}});
    ASSERT_TRUE(all_day);
    EXPECT_EQ(all_day->start.ts, 1717200000);
    EXPECT_TRUE(all_day->start.all_day);
    EXPECT_FALSE(all_day->start.tz);
    EXPECT_EQ(all_day->end.ts, 1717200000 + 86400);  // taken as given
    EXPECT_TRUE(all_day->all_day);
    EXPECT_EQ(all_day->title, "(no title)");
    EXPECT_EQ(all_day->status, "confirmed");
    EXPECT_EQ(all_day->html_link, "");
    EXPECT_FALSE(all_day->organizer);
    EXPECT_EQ(all_day->updated, 0);

    // An empty summary is kept as it is, whereas the missing one above became "(no title)".
    // Fractions of a second are dropped, and 09:30:15 at +02:00 becomes 07:30:15 UTC, which is
    // 27015 seconds after midnight.
    auto offset = ev({{"id", "t"},
                      {"summary", ""},
                      {"start", {{"dateTime", "2024-06-01T09:30:15.250+02:00"}, {"timeZone", "Europe/Berlin"}}},
                      {"updated", "2024-05-30T12:00:00.123Z"},
                      {"htmlLink", "https://cal.example/e/t"},
                      {"recurringEventId", "series"},
                      {"iCalUID", "uid@x"}});
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->start.ts, 1717227015);  // 07:30:15 UTC
    EXPECT_EQ(offset->start.tz, "Europe/Berlin");
    EXPECT_FALSE(offset->all_day);
    EXPECT_EQ(offset->end.ts, offset->start.ts);  // no end: ends at its start
    EXPECT_EQ(offset->title, "");
    EXPECT_EQ(offset->updated, 1717070400);
    EXPECT_EQ(offset->recurring_event_id, "series");
    EXPECT_EQ(offset->ical_uid, "uid@x");

    // A "date" that is a string but no date hides "dateTime".
    EXPECT_FALSE(ev({{"id", "x"}, {"start", {{"date", "June 1"}, {"dateTime", "2024-06-01T09:00:00Z"}}}}));
    // Month 13 makes the end unreadable, but the event survives and ends at its start, just as if
    // no end had been given.
    auto bad_end = ev({{"id", "x"}, {"start", {{"date", "2024-06-01"}}}, {"end", {{"date", "2024-13-01"}}}});
    ASSERT_TRUE(bad_end);
    EXPECT_EQ(bad_end->end.ts, bad_end->start.ts);
    // A non-string "date" counts as absent.
    auto number_date = ev({{"id", "x"}, {"start", {{"date", 5}, {"dateTime", "2024-06-01T09:00:00Z"}}}});
    ASSERT_TRUE(number_date);
    EXPECT_FALSE(number_date->all_day);
    // Has a blank instead of T, a one-digit hour and no offset, so the start can't be read and
    // there is no event.
    EXPECT_FALSE(ev({{"id", "x"}, {"start", {{"dateTime", "2024-06-01 9:00"}}}}));
    EXPECT_FALSE(ev({{"start", {{"date", "2024-06-01"}}}}));

    auto bad_updated = ev({{"id", "x"}, {"start", {{"date", "2024-06-01"}}}, {"updated", "yesterday"}});
    EXPECT_EQ(bad_updated->updated, 0);
}

// my_response comes from the attendee marked "self", and falls back to NeedsAction when none
// qualifies. Response strings match only in lower case.
TEST(EventFromJson, AttendeesOrganizerAndRecurrence) {
    struct Case {
        const char* name;
        json event;
        ResponseStatus my_response;
    };
    json people = json::array({
        {{"email", "a@x"}, {"responseStatus", "Accepted"}, {"optional", true}},
        {{"email", "me@x"}, {"responseStatus", "tentative"}, {"self", true}},
        {{"displayName", "No Mail"}, {"responseStatus", "declined"}, {"organizer", true}},
    });
    const Case cases[] = {
        {"self found", {{"attendees", people}}, ResponseStatus::Tentative},
        {"no self",
         {{"attendees", json::array({{{"email", "a@x"}, {"responseStatus", "accepted"}}})}},
         ResponseStatus::NeedsAction},
        {"self without email",
         {{"attendees", json::array({{{"self", true}, {"responseStatus", "accepted"}},
                                     {{"email", ""}, {"responseStatus", "accepted"}}})}},
         ResponseStatus::NeedsAction},
        {"attendees not an array", {{"attendees", "me@x"}}, ResponseStatus::NeedsAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json e = c.event;
        // The table entries hold only attendees. Without an id and a start the event would be
        // rejected before its attendees could be checked.
        e["id"] = "x";
        e["start"] = {{"date", "2024-06-01"}};
        auto ev = google::event_from_json("acc", "cal", e);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->my_response, c.my_response);
    }

    json e = {{"id", "x"}, {"start", {{"date", "2024-06-01"}}}, {"attendees", people}};
    auto ev = google::event_from_json("acc", "cal", e);
    ASSERT_EQ(ev->attendees.size(), 3u);                                // none dropped
    EXPECT_EQ(ev->attendees[0].response, ResponseStatus::NeedsAction);  // "Accepted" is not "accepted"
    EXPECT_TRUE(ev->attendees[0].optional);
    EXPECT_EQ(ev->attendees[2].email, "");
    EXPECT_EQ(ev->attendees[2].name, "No Mail");
    EXPECT_EQ(ev->attendees[2].response, ResponseStatus::Declined);
    EXPECT_TRUE(ev->attendees[2].organizer);

    struct Org {
        json organizer;
        std::string email;
        std::optional<std::string> name;
    };
    // A null or a plain string still produces an organizer, with an empty email and no name. That
    // differs from leaving the member out, which gives no organizer at all.
    const Org orgs[] = {{{{"email", "boss@x"}, {"displayName", "Boss"}}, "boss@x", "Boss"},
                        {nullptr, "", std::nullopt},
                        {"boss@x", "", std::nullopt}};
    for (const auto& o : orgs) {
        json with = {{"id", "x"}, {"start", {{"date", "2024-06-01"}}}, {"organizer", o.organizer}};
        auto oe = google::event_from_json("acc", "cal", with);
        ASSERT_TRUE(oe && oe->organizer);
        EXPECT_EQ(oe->organizer->email, o.email);
        EXPECT_EQ(oe->organizer->name, o.name);
        EXPECT_TRUE(oe->organizer->organizer);
        EXPECT_EQ(oe->organizer->response, ResponseStatus::NeedsAction);
    }

    struct Rec {
        json recurrence;
        std::optional<std::string> raw;
    };
    // Strings are joined with a newline and other types are skipped, so the number 5 leaves no gap
    // or blank line. If the joined text is empty, as for [""], the result is no value rather than
    // an empty string.
    const Rec recs[] = {
        {json::array({"RRULE:FREQ=WEEKLY", 5, "EXDATE:20240610"}), "RRULE:FREQ=WEEKLY\nEXDATE:20240610"},
        {json::array({1, 2}), std::nullopt},
        {json::array(), std::nullopt},
        {json::array({""}), std::nullopt}};
    for (const auto& r : recs) {
        json with = {{"id", "x"}, {"start", {{"date", "2024-06-01"}}}, {"recurrence", r.recurrence}};
        EXPECT_EQ(google::event_from_json("acc", "cal", with)->recurrence_raw, r.raw);
    }
}

TEST(CalendarText, PercentEncodingAndRfc3339) {
    // Letters, digits and - . _ ~ pass through, and other bytes are escaped one by one, so the two
    // UTF-8 bytes of é give two escapes. A blank becomes %20, not +.
    const std::pair<std::string, std::string> enc[] = {
        {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"me@x", "me%40x"}, {"é", "%C3%A9"}, {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},         {"a+b", "a%2Bb"},
    };
    for (const auto& [in, out] : enc) EXPECT_EQ(google::urlenc(in), out) << in;

    // The four valid forms name the same instant: 02:00 less two hours, and 19:00 on 31 May plus
    // five. The .999 is cut off, as rounding would give 1717200001. A missing offset, 30 February,
    // hour 24 and a bare date are rejected.
    const std::pair<const char*, std::optional<std::int64_t>> times[] = {
        {"2024-06-01T00:00:00Z", 1717200000},      {"2024-06-01t00:00:00z", 1717200000},
        {"2024-06-01T02:00:00+02:00", 1717200000}, {"2024-05-31T19:00:00.999-05:00", 1717200000},
        {"2024-06-01T00:00:00", std::nullopt},     {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-06-01T24:00:00Z", std::nullopt},    {"2024-06-01", std::nullopt},
    };
    for (const auto& [in, out] : times) EXPECT_EQ(google::parse_rfc3339(in), out) << in;
    EXPECT_EQ(google::format_rfc3339(1717200000), "2024-06-01T00:00:00Z");
    // One second before the epoch must fall on the previous day, so the split into days and
    // seconds has to round down, not towards zero.
    EXPECT_EQ(google::format_rfc3339(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
