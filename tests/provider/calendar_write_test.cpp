/*
 * Drives the write side of the Google calendar provider against a local fake server: creating,
 * updating and deleting events, and answering invitations. A test builds a provider from the
 * fixture's settings, runs one call to its end with block_on, and then checks both the returned
 * value or error and the HTTP request that the fake recorded. An invitation reply takes two steps,
 * a lookup by UID and then either a patch of the event found or an import of the invitation text.
 * The fake keeps its requests for as long as it lives, so a test that makes several calls has to
 * pick out the ones it means. Clock, time zone and token are fixed, so results do not depend on
 * the machine.
 */
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"
#include "support/temp_dir.h"

namespace {

using core::AppError;
using core::calendar::EventDraft;
using nlohmann::json;
using platform::runtime::block_on;
using provider::RsvpChoice;
using provider::calendar::google::GoogleCalendarProvider;
using test_support::CalendarFake;
using test_support::Pairs;
namespace auth = provider::gmail::auth;

// The settings' clock returns this instant and the stored token's expiry is counted from it, so
// the token stays valid however late the tests run.
constexpr std::int64_t kNow = 1'717'200'000;  // 2024-06-01T00:00:00Z
const std::string kHandle = "me@example.com";
// Compared with the whole recorded query, so a missing parameter fails a test and so does an
// additional one.
const Pairs kSendUpdates = {{"sendUpdates", "all"}};

class CalendarWriteTest : public ::testing::Test {
protected:
    // idp.settings() assigns the whole struct, so it has to come first: fields set before it would
    // be lost. The token is stored under the same handle that make() passes to the provider, and
    // it expires an hour after the fixed clock.
    CalendarWriteTest() {
        settings = idp.settings(dir.path());
        settings.calendar_base = fake.base();
        settings.clock = [] { return kNow; };
        EXPECT_TRUE(auth::store_tokens(kHandle, auth::Tokens{"cal-token", std::nullopt, kNow + 3600}, settings));
        // A zone with daylight saving, fixed so that wall times convert alike everywhere. Berlin
        // is two hours ahead of UTC in June, so 09:30 there is 07:30Z.
        settings.zone = "Europe/Berlin";
    }

    // Builds a new provider from the settings as they are now. A test that changes them, for
    // example to point at another fake, must do so before this call.
    GoogleCalendarProvider make() {
        core::config::AppConfig config;
        config.google_client_id = idp.client_id;
        return GoogleCalendarProvider(config, kHandle, kHandle, settings);
    }
    // Needs at least one recorded request, since back() on an empty list is undefined. The result
    // is a copy and stays valid when further requests arrive.
    test_support::RecordedRequest last() const { return fake.requests().back(); }

    // Declared first and so destroyed last: the directory that the settings refer to outlives the
    // fakes.
    test_support::TempDir dir;
    test_support::IdentityFake idp;
    CalendarFake fake;
    provider::Settings settings;
};

// Leaves event_id, location and description at their defaults, so a test of updates must set the
// id itself. The guests are one raw comma-separated string, as the provider receives it.
EventDraft draft(std::string start, std::string end, bool all_day, std::string guests = "") {
    EventDraft d;
    d.title = "Planning";
    d.start = std::move(start);
    d.end = std::move(end);
    d.all_day = all_day;
    d.attendees = std::move(guests);
    return d;
}

// ---------------------------------------------------------------- create, update, delete

TEST_F(CalendarWriteTest, CreateSendsTheDraftBodyAndReadsTheEventBack) {
    // An attendees value of nullopt means that the request body must not contain that member at
    // all, which is not the same as an empty array.
    struct Case {
        const char* name;
        EventDraft draft;
        json start;
        json end;
        std::optional<json> attendees;
    };
    // In the first case the all-day flag drops the padding and the 09:30, leaving the bare date.
    // Its guest text splits at the commas, loses blanks including the no-break space, and skips
    // the empty piece, which gives three addresses. In the second, 10:45 in Berlin becomes 08:45Z,
    // and a guest text of only commas and blanks counts as no guests.
    const Case cases[] = {
        {"all day, a time after the date",
         draft("  2024-06-01 09:30", "2024-06-02", true, " a@x.org , ,b@x.org,\u00a0c@x.org "),
         {{"date", "2024-06-01"}},
         {{"date", "2024-06-02"}},
         json::array({{{"email", "a@x.org"}}, {{"email", "b@x.org"}}, {{"email", "c@x.org"}}})},
        {"timed, local wall time sent as UTC",
         draft("2024-06-01 09:30", " 2024-06-01 10:45 ", false, " , ,"),
         {{"dateTime", "2024-06-01T07:30:00Z"}},
         {{"dateTime", "2024-06-01T08:45:00Z"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = block_on(make().create_event("team@x.org", c.draft));
        ASSERT_TRUE(r) << r.error().display();
        auto req = last();
        EXPECT_EQ(req.method, "POST");
        // The calendar id is a path segment, so its "@" must arrive percent-encoded.
        EXPECT_EQ(req.path, "/calendar/v3/calendars/team%40x.org/events");
        EXPECT_EQ(req.query, kSendUpdates);
        EXPECT_EQ(req.header("authorization"), "Bearer cal-token");
        EXPECT_EQ(req.header("content-type"), "application/json");
        json expected = {
            {"summary", "Planning"}, {"location", ""}, {"description", ""}, {"start", c.start}, {"end", c.end}};
        if (c.attendees) expected["attendees"] = *c.attendees;
        EXPECT_EQ(req.body, expected.dump());  // members in the order of their names
        EXPECT_EQ(r->calendar_id, "team@x.org");
        EXPECT_EQ(r->account_id, kHandle);
        // The draft had no id, so this prefix shows that the returned event was read from the
        // server's answer and not copied from the draft. rfind with position 0 tests for a prefix.
        EXPECT_EQ(r->id.rfind("created-", 0), 0u);
        EXPECT_EQ(r->all_day, c.draft.all_day);
    }
}

TEST_F(CalendarWriteTest, ATimedDraftWhoseTimeDoesNotParseIsRefused) {
    // Each text is used as the end beside a valid start, so the refusal must come from the end.
    // The first two are close misses: a "T" in place of the space, and seconds after the minutes.
    const char* bad[] = {"2024-06-01T09:30", "2024-06-01 09:30:00", "tomorrow", ""};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto r = block_on(make().create_event("primary", draft("2024-06-01 09:00", text, false)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AppError::Kind::Parse);
    }
    // The hour skipped when clocks go forward names no instant.
    auto r = block_on(make().create_event("primary", draft("2024-03-31 02:30", "2024-03-31 04:00", false)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Parse);
    // The four bad ends and the skipped hour are all refused before anything is sent, so a bad
    // draft cannot leave a half-made event behind.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CalendarWriteTest, UpdatePatchesTheEventAndNeedsItsId) {
    // The draft is otherwise valid, so the missing id is the only reason for the refusal, and it
    // is found without asking the server.
    auto no_id = block_on(make().update_event("primary", draft("2024-06-01", "2024-06-02", true)));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(no_id.error().message(), "update_event requires an event id");
    EXPECT_TRUE(fake.requests().empty());

    // The slash in the id is deliberate: unencoded it would split the path into one more segment
    // and name a different resource. The stored guest is there to show below that the patch keeps
    // it.
    fake.add_event("primary", {{"id", "ev/1"},
                               {"summary", "Old"},
                               {"start", {{"date", "2024-05-01"}}},
                               {"attendees", json::array({{{"email", "kept@x.org"}}})}});
    auto d = draft("2024-06-01", "2024-06-02", true);
    d.event_id = "ev/1";
    auto r = block_on(make().update_event("primary", d));
    ASSERT_TRUE(r) << r.error().display();
    auto req = last();
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.path, "/calendar/v3/calendars/primary/events/ev%2F1");
    EXPECT_EQ(req.query, kSendUpdates);
    // In a patch, a member left out keeps its stored value, while an empty array would replace the
    // guest list.
    EXPECT_FALSE(json::parse(req.body).contains("attendees"));
    EXPECT_EQ(r->title, "Planning");
    ASSERT_EQ(r->attendees.size(), 1u);  // an empty guest list leaves the guests alone
    EXPECT_EQ(r->attendees[0].email, "kept@x.org");

    // The same draft with an id the fake does not hold. The HTTP status and the API's own message
    // both end up in the error text.
    d.event_id = "unknown";
    auto missing = block_on(make().update_event("primary", d));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Provider);
    EXPECT_EQ(missing.error().message(), "calendar API 404 Not Found: Not Found");
}

TEST_F(CalendarWriteTest, AnAnswerThatIsNoEventIsAParseError) {
    auto d = draft("2024-06-01", "2024-06-02", true);
    d.event_id = "e1";
    // The first answer has a number where the id should be a string, the second a start date that
    // is no date. Both are well-formed JSON, so the failure comes from reading the event's fields.
    const json answers[] = {{{"id", 5}, {"start", {{"date", "2024-06-01"}}}},
                            {{"id", "e1"}, {"start", {{"date", "soon"}}}}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.dump());
        // The one canned answer serves the create and the update that follow, and only the wording
        // of the error tells the two apart.
        fake.set_write_answer(answer);
        auto created = block_on(make().create_event("primary", d));
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().kind(), AppError::Kind::Parse);
        EXPECT_EQ(created.error().message(), "created event missing fields");
        auto updated = block_on(make().update_event("primary", d));
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message(), "updated event missing fields");
    }
}

// Deleting an event that is already gone reaches the state the caller wanted, so it succeeds. An
// id the calendar never held gives a 404, which stays an error.
TEST_F(CalendarWriteTest, DeleteTreatsGoneAsSuccess) {
    fake.add_event("primary", {{"id", "here"}, {"start", {{"date", "2024-06-01"}}}});
    fake.mark_gone("gone");
    // An error of nullopt means that the delete must succeed.
    struct Case {
        const char* id;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"here", std::nullopt}, {"gone", std::nullopt}, {"never", "delete event 404 Not Found: Not Found"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = block_on(make().delete_event("primary", c.id));
        auto req = last();
        EXPECT_EQ(req.method, "DELETE");
        EXPECT_EQ(req.path, std::string("/calendar/v3/calendars/primary/events/") + c.id);
        EXPECT_EQ(req.query, kSendUpdates);
        EXPECT_TRUE(req.body.empty());
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), AppError::Kind::Provider);
            EXPECT_EQ(r.error().message(), *c.error);
        } else {
            EXPECT_TRUE(r) << r.error().display();
        }
    }
}

// ---------------------------------------------------------------- invitation replies

TEST_F(CalendarWriteTest, AnsweringAnEventAlreadyInTheCalendarPatchesOnlyTheOwnEntries) {
    // The three replies and the responseStatus value that each must be sent as.
    const std::pair<RsvpChoice, const char*> choices[] = {
        {RsvpChoice::Yes, "accepted"}, {RsvpChoice::Maybe, "tentative"}, {RsvpChoice::No, "declined"}};
    // Another guest's entry, which must come back unchanged in the patch. A patched array replaces
    // the stored one as a whole, so leaving this entry out would remove the guest.
    json boss = {{"email", "boss@x.org"}, {"responseStatus", "accepted"}, {"organizer", true}};
    fake.add_invitation_event(
        "uid+1@x.org",
        {{"id", "ev 1"},
         {"summary", "Sync"},
         {"start", {{"dateTime", "2024-06-03T09:00:00Z"}}},
         {"attendees",
          json::array(
              {boss, {{"email", kHandle}, {"self", true}, {"responseStatus", "needsAction"}, {"comment", "hi"}}})}});
    for (const auto& [choice, text] : choices) {
        SCOPED_TRACE(text);
        // The passes share one fake and its list keeps growing, so this count is the index of the
        // pass's lookup, and the patch follows directly after it.
        auto before = fake.requests().size();
        // The invitation text is not needed on this path, so a broken one does no harm.
        auto r = block_on(make().respond_to_invite("uid+1@x.org", "not a calendar", choice));
        ASSERT_TRUE(r) << r.error().display();
        auto reqs = fake.requests();
        ASSERT_EQ(reqs.size() - before, 2u);
        const auto& lookup = reqs[before];
        EXPECT_EQ(lookup.method, "GET");
        EXPECT_EQ(lookup.path, "/calendar/v3/calendars/primary/events");
        EXPECT_EQ(lookup.query, (Pairs{{"iCalUID", "uid+1@x.org"}, {"maxResults", "1"}}));
        // Checks the raw target as well as the decoded query: a bare "+" in a query can be read as
        // a space, and the lookup would then miss the event.
        EXPECT_NE(lookup.target.find("iCalUID=uid%2B1%40x.org"), std::string::npos);
        const auto& patch = reqs[before + 1];
        EXPECT_EQ(patch.method, "PATCH");
        EXPECT_EQ(patch.path, "/calendar/v3/calendars/primary/events/ev%201");
        EXPECT_EQ(patch.query, kSendUpdates);
        // Attendees are the only member sent, so the title and times stay untouched. In the own
        // entry just the status changes, while the comment "hi" survives.
        json expected = {
            {"attendees",
             json::array({boss, {{"email", kHandle}, {"self", true}, {"responseStatus", text}, {"comment", "hi"}}})}};
        EXPECT_EQ(json::parse(patch.body), expected);
    }
}

// Covers a guest list without the user and an event with no guest list. The new entry is appended
// after existing guests, unlike in an import, where it goes first.
TEST_F(CalendarWriteTest, AnsweringWithoutAnOwnEntryAddsOneWithTheAccountsAddress) {
    fake.add_invitation_event(
        "u2",
        {{"id", "ev2"}, {"start", {{"date", "2024-06-03"}}}, {"attendees", json::array({{{"email", "boss@x.org"}}})}});
    fake.add_invitation_event("u3", {{"id", "ev3"}, {"start", {{"date", "2024-06-03"}}}});
    ASSERT_TRUE(block_on(make().respond_to_invite("u2", "", RsvpChoice::Yes)));
    EXPECT_EQ(
        json::parse(last().body),
        json({{"attendees", json::array({{{"email", "boss@x.org"}},
                                         {{"email", kHandle}, {"responseStatus", "accepted"}, {"self", true}}})}}));
    ASSERT_TRUE(block_on(make().respond_to_invite("u3", "", RsvpChoice::No)));
    EXPECT_EQ(
        json::parse(last().body),
        json({{"attendees", json::array({{{"email", kHandle}, {"responseStatus", "declined"}, {"self", true}}})}}));
}

// Holds what the import has to sort out: zoned times, a description that must not be passed on,
// and the user listed twice, in different letter case. Later tests cut and replace parts of this
// text by exact match, so a changed line has to be changed there too.
const char* kInvite =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "METHOD:REQUEST\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:inv-1@x.org\r\n"
    "SUMMARY:Quarterly review\r\n"
    "DESCRIPTION:not sent\r\n"
    "DTSTART;TZID=Europe/Berlin:20240603T090000\r\n"
    "DTEND;TZID=Europe/Berlin:20240603T100000\r\n"
    "ORGANIZER;CN=Boss:mailto:boss@x.org\r\n"
    "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@example.com\r\n"
    "ATTENDEE:mailto:Me@Example.com\r\n"
    "ATTENDEE;CN=Other:mailto:other@x.org\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Nothing is stored in the fake, so the lookup finds no event and the invitation text itself is
// imported.
TEST_F(CalendarWriteTest, AnsweringAnUnknownInvitationImportsItWithTheOwnEntryFirst) {
    auto r = block_on(make().respond_to_invite("inv-1@x.org", kInvite, RsvpChoice::Maybe));
    ASSERT_TRUE(r) << r.error().display();
    auto req = last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/calendar/v3/calendars/primary/events/import");
    EXPECT_EQ(req.query, kSendUpdates);
    // The guest line that equals the handle exactly gives way to the own entry with the answer,
    // while the one in other letter case stays as a separate guest. 09:00 in Berlin becomes
    // 07:00Z. The full text is compared, so a description in the body would fail the test.
    json expected = {
        {"iCalUID", "inv-1@x.org"},
        {"summary", "Quarterly review"},
        {"attendees", json::array({{{"email", kHandle}, {"responseStatus", "tentative"}, {"self", true}},
                                   {{"email", "Me@Example.com"}},
                                   {{"email", "other@x.org"}}})},
        {"start", {{"dateTime", "2024-06-03T07:00:00Z"}}},
        {"end", {{"dateTime", "2024-06-03T08:00:00Z"}}},
        {"organizer", {{"email", "boss@x.org"}}},
    };
    EXPECT_EQ(req.body, expected.dump());
}

// A UID is chosen by whoever sends the invitation: a stranger's invitation that reuses
// the UID of an event in the calendar must not answer that event. Only an event of the
// same organizer is the one the invitation describes.
TEST_F(CalendarWriteTest, AnAnswerGoesOnlyToTheEventOfTheSameOrganizer) {
    struct Case {
        const char* name;
        json event_organizer;  // null: the event names none
        bool patches;
    } cases[] = {
        {"the user's own event", {{"email", kHandle}, {"self", true}}, false},
        {"another organizer's event", {{"email", "mallory@evil.example"}}, false},
        {"the same organizer, in another letter case", {{"email", "Boss@X.org"}}, true},
        {"an event that names no organizer", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case keeps its two requests at indexes 0 and 1 and leaves no event
        // from the case before. The settings must name it before make() runs.
        CalendarFake calendar;
        settings.calendar_base = calendar.base();
        json event = {
            {"id", "mine"}, {"summary", "My real meeting"}, {"start", {{"dateTime", "2024-06-03T09:00:00Z"}}}};
        if (!c.event_organizer.is_null()) event["organizer"] = c.event_organizer;
        calendar.add_invitation_event("inv-1@x.org", event);
        ASSERT_TRUE(block_on(make().respond_to_invite("inv-1@x.org", kInvite, RsvpChoice::No)));
        auto reqs = calendar.requests();
        // One lookup and one write: the organizer is judged from the lookup's answer, without
        // another request.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].method, "GET");
        if (c.patches) {
            EXPECT_EQ(reqs[1].method, "PATCH");
            EXPECT_EQ(reqs[1].path, "/calendar/v3/calendars/primary/events/mine");
            continue;
        }
        EXPECT_EQ(reqs[1].method, "POST");
        EXPECT_EQ(reqs[1].path, "/calendar/v3/calendars/primary/events/import");
        json body = json::parse(reqs[1].body);
        EXPECT_NE(body["iCalUID"], "inv-1@x.org") << "an import of that UID would overwrite the user's event";
        // Only the UID differs from the invitation: the organizer and the user's answer are still
        // sent as usual.
        EXPECT_EQ(body["organizer"], json({{"email", "boss@x.org"}}));
        EXPECT_EQ(body["attendees"][0], json({{"email", kHandle}, {"responseStatus", "declined"}, {"self", true}}));
    }
}

TEST_F(CalendarWriteTest, ImportedAllDayInvitationWithoutUidOrTimes) {
    std::string all_day = std::string(kInvite);
    // If the line is not in the text, find returns npos and erase throws, so an edit of kInvite
    // cannot silently turn a cut into a no-op.
    auto cut = [&](const std::string& line) { all_day.erase(all_day.find(line), line.size()); };
    cut("UID:inv-1@x.org\r\n");
    cut("DTEND;TZID=Europe/Berlin:20240603T100000\r\n");
    // Only the property is replaced and its line ending stays. The date-only value is what makes
    // this an all-day event.
    all_day.replace(all_day.find("DTSTART;TZID=Europe/Berlin:20240603T090000"),
                    std::string("DTSTART;TZID=Europe/Berlin:20240603T090000").size(), "DTSTART;VALUE=DATE:20240603");
    cut("ORGANIZER;CN=Boss:mailto:boss@x.org\r\n");
    ASSERT_TRUE(block_on(make().respond_to_invite("", all_day, RsvpChoice::Yes)));
    json body = json::parse(last().body);
    EXPECT_EQ(body["iCalUID"], "");
    EXPECT_EQ(body["start"], json({{"date", "2024-06-03"}}));
    // Members for which the invitation has no line are left out and not filled with a guess or a
    // null.
    EXPECT_FALSE(body.contains("end"));
    EXPECT_FALSE(body.contains("organizer"));

    // No event has this UID, so the text is needed and a broken one is an error. When the event is
    // found, as in the patch test above, the text may be anything.
    auto bad = block_on(make().respond_to_invite("nope", "BEGIN:NOTHING", RsvpChoice::Yes));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Parse);
    EXPECT_EQ(bad.error().message(), "could not parse invite ICS for import");
}

}  // namespace
