// The event editor's save and delete, invitation answers, and the invitations found in
// the open thread, on a store file with a recording provider or the loopback service.

#include <gtest/gtest.h>

#include "app/invites.h"
#include "support/calendar_fixture.h"

namespace {

using app::ViewKind;

namespace asio = boost::asio;
using app_test::settle;
using core::calendar::CalEvent;
using core::calendar::ResponseStatus;
using nlohmann::json;
namespace m = app::message;

// Builds a calendar whose name repeats its id and which is always selected, so the store counts it
// as shown. Tests vary only what the editor decides on: the role, the primary flag and the owning
// account.
core::calendar::Calendar calendar(std::string id, std::string role, bool primary, std::string account = "a@x") {
    core::calendar::Calendar c;
    c.account_id = std::move(account);
    c.id = std::move(id);
    c.name = c.id;
    c.access_role = std::move(role);
    c.primary_cal = primary;
    c.selected = true;
    return c;
}

// Fixture for the editor against a recording provider. Only a@x has a provider, so a calendar of
// another account counts as not connected. The calendar pane is opened first, so there is a view
// for the editor to return to when it closes.
class EventEditorTest : public app_test::AppTest {
protected:
    EventEditorTest() {
        provider = std::make_shared<app_test::FakeCalendar>();
        app.calendar_providers[core::types::AccountId("a@x")] = provider;
        app.calendar_date = date::year(2026) / 5 / 12;
        app.show_pane(ViewKind::Calendar);
        // This is what the provider hands back for a write. It belongs to the calendar "work", so
        // tests that read the store afterwards must register a calendar with that id.
        CalEvent answer;
        answer.account_id = "a@x";
        answer.calendar_id = "work";
        answer.id = "new-1";
        answer.title = "Standup";
        answer.start.ts = app_test::utc(2026, 5, 12, 7);
        answer.end.ts = app_test::utc(2026, 5, 12, 8);
        provider->write_answer = answer;
    }
    // Reads the store directly, bypassing the app's own event list. The range runs from the epoch
    // to the year 2100, so it covers the events used here, and a failed read gives an empty list.
    std::vector<CalEvent> stored() {
        auto r = platform::runtime::block_on(app.store.list_events_between(std::nullopt, 0, app_test::utc(2100, 1, 1)));
        return r ? *r : std::vector<CalEvent>{};
    }
    // The store lists events of known, shown calendars only.
    void set_calendars(std::vector<core::calendar::Calendar> list) {
        // The editor picks from the app's list while the store filters by its own rows, so both
        // get the same calendars. The helper must return void because ASSERT_TRUE leaves it with a
        // plain return.
        app.calendars = list;
        ASSERT_TRUE(platform::runtime::block_on(app.store.upsert_calendars(core::types::AccountId("a@x"), list)));
    }
    std::shared_ptr<app_test::FakeCalendar> provider;
};

// The draft takes the first calendar that is both primary and writable, then the first writable
// one, then none. In the first case "team" comes earlier but is not primary and "ro" is primary
// but read-only, so "mine" wins.
TEST_F(EventEditorTest, TheNewEventDraftPicksAWritablePrimaryCalendar) {
    struct Case {
        const char* name;
        std::vector<core::calendar::Calendar> calendars;
        std::string expected;
    };
    const Case cases[] = {
        {"primary after another writable one",
         {calendar("team", "writer", false), calendar("ro", "reader", true), calendar("mine", "owner", true)},
         "mine"},
        {"no primary writable: the first writable",
         {calendar("ro", "reader", true), calendar("team", "writer", false)},
         "team"},
        {"only read-only calendars", {calendar("ro", "reader", true)}, ""},
    };
    // One app serves all the cases, so each call has to rebuild the draft from the current
    // calendars. The times come from calendar_date: 09:00 on that day, and an end one hour later.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.calendars = c.calendars;
        auto focus = app.new_event_editor();
        // Opening the editor yields exactly one operation to run, the one named focus here.
        EXPECT_EQ(app_test::run_all(std::move(focus)).operations, 1u);
        EXPECT_EQ(app.view_kind, ViewKind::EventEditor);
        EXPECT_EQ(app.event_draft.calendar_id, c.expected);
        EXPECT_EQ(app.event_draft.start, "2026-05-12 09:00");
        EXPECT_EQ(app.event_draft.end, "2026-05-12 10:00");
    }
    // The last case left the draft without a calendar. With a title given, the submit passes the
    // title check and stops at the calendar check, with the editor still open.
    app.update(m::EventTitleChanged{"Lunch"});
    app.update(m::EventEditorSubmitted{});
    EXPECT_EQ(app.status, "Pick a calendar for this event");
    EXPECT_EQ(app.view_kind, ViewKind::EventEditor);
}

// Each refused submit returns an empty task, sets a status and leaves the draft as typed. The
// provider's call list stays empty, so the checks come before anything is sent.
TEST_F(EventEditorTest, RefusedSavesLeaveTheDraft) {
    app.calendars = {calendar("work", "owner", true), calendar("other", "owner", false, "b@x")};
    app.new_event_editor();
    // Two spaces are not an empty string, so the title check has to treat blank text as missing.
    app.update(m::EventTitleChanged{"  "});
    EXPECT_TRUE(app.update(m::EventEditorSubmitted{}).is_none());
    EXPECT_EQ(app.status, "Event needs a title");
    app.update(m::EventTitleChanged{"Lunch"});
    // The calendar decides which account saves the event. "other" belongs to b@x, which has no
    // provider, so the save is refused although a@x is connected.
    app.update(m::EventCalendarChanged{"other"});
    EXPECT_TRUE(app.update(m::EventEditorSubmitted{}).is_none());
    EXPECT_EQ(app.status, "That account isn't connected");
    EXPECT_EQ(app.event_draft.title, "Lunch");
    EXPECT_TRUE(provider->calls().empty());
}

TEST_F(EventEditorTest, ADoubleSubmitCreatesOneEventAndTheEditorClosesOnSuccess) {
    set_calendars({calendar("work", "owner", true)});
    app.new_event_editor();
    app.update(m::EventTitleChanged{"Standup"});
    // The task is held back without being run. The save therefore still counts as under way when
    // the second submit arrives, and that submit must return nothing to run.
    auto first = app.update(m::EventEditorSubmitted{});
    EXPECT_EQ(app.status, "Creating event…");
    EXPECT_TRUE(app.update(m::EventEditorSubmitted{}).is_none());
    EXPECT_EQ(app.view_kind, ViewKind::EventEditor);  // open until the answer
    // One step runs the save and applies its answer, and the follow-up work comes back as a new
    // task. The status is read here, before settle runs that work.
    auto after = app_test::step(app, std::move(first));
    EXPECT_EQ(app.status, "Event saved");
    settle(app, std::move(after));
    auto calls = provider->calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "create_event");
    // The list can also hold calls from the follow-up work, so creations are counted by name
    // instead of checking the list's size.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "create_event"; }), 1);
    EXPECT_EQ(app.view_kind, ViewKind::Calendar);
    EXPECT_EQ(app.base_view_kind, ViewKind::Calendar);
    EXPECT_EQ(app.event_draft, core::calendar::EventDraft{});
    auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    // "new-1" is the id in the provider's answer, so the stored row is the event as the server
    // returned it.
    EXPECT_EQ(rows[0].id, "new-1");
}

TEST_F(EventEditorTest, AFailedSaveKeepsTheEditorAndAllowsARetry) {
    app.calendars = {calendar("work", "owner", true)};
    // A click carries only an id, so the event must be in app.events to be found. It is copied out
    // of write_answer now, because that is replaced by an error further down.
    app.events = {*provider->write_answer};
    app.update(m::EventClicked{"new-1"});
    ASSERT_EQ(app.view_kind, ViewKind::EventEditor);
    ASSERT_TRUE(app.editing_event);
    provider->write_answer = core::AppError::network("reset");
    app.update(m::EventTitleChanged{"Standup, moved"});
    auto task = app.update(m::EventEditorSubmitted{});
    EXPECT_EQ(app.status, "Saving…");
    settle(app, std::move(task));
    EXPECT_EQ(app.status, "Couldn't save event: " + core::AppError::network("reset").display());
    EXPECT_EQ(app.view_kind, ViewKind::EventEditor);
    EXPECT_EQ(app.event_draft.title, "Standup, moved");
    // Opening an existing event makes the submit an update, and the recorded token is the id of
    // the event being edited.
    EXPECT_EQ(provider->calls().back().op, "update_event");
    EXPECT_EQ(provider->calls().back().token, "new-1");
    // A submit during a save returns an empty task. A task with work in it here shows that the
    // failure ended the saving state, so the user can try again.
    EXPECT_FALSE(app.update(m::EventEditorSubmitted{}).is_none());
}

TEST_F(EventEditorTest, DeletingTheEditedEvent) {
    set_calendars({calendar("work", "owner", true)});
    CalEvent e = *provider->write_answer;
    // The event goes into the store so that its removal can be seen there, and into app.events so
    // that the editor can open it by id.
    ASSERT_TRUE(platform::runtime::block_on(app.store.upsert_events(core::types::AccountId("a@x"), {e})));
    app.events = {e};
    app.open_event_editor("new-1");
    auto task = app.update(m::EventDeleteClicked{});
    EXPECT_EQ(app.status, "Deleting…");
    // The first delete has not run yet, so the second click must be swallowed. The count at the
    // end confirms that one delete_event reached the provider.
    EXPECT_TRUE(app.update(m::EventDeleteClicked{}).is_none());
    auto after = app_test::step(app, std::move(task));
    EXPECT_EQ(app.status, "Event deleted");
    settle(app, std::move(after));
    EXPECT_EQ(app.view_kind, ViewKind::Calendar);
    EXPECT_FALSE(app.editing_event);
    EXPECT_TRUE(stored().empty());
    auto calls = provider->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "delete_event"; }), 1);
}

// ---------------------------------------------------------------- against the loopback service

class EventLoopbackTest : public app_test::AppTest {
protected:
    // The zone is set to New York so that local time and UTC differ, and a mistaken conversion
    // shows up in the request bodies. The provider and the calendar share lb.handle as their
    // account, which lets a save find its provider.
    EventLoopbackTest() : app_test::AppTest("America/New_York") {
        app.calendar_providers[core::types::AccountId(lb.handle)] = lb.provider;
        app.calendars = {calendar("primary", "owner", true, lb.handle)};
    }
    // Gives a copy of the newest request. At least one must have been made, because back() on an
    // empty list is undefined.
    test_support::RecordedRequest last() const { return lb.fake.requests().back(); }
    // The base class is constructed before this member, so app.settings already holds the zone
    // when it is read here.
    app_test::LoopbackCalendar lb{app.settings.zone};
};

TEST_F(EventLoopbackTest, SaveBodiesAndAnAllDayEditKeepsItsDates) {
    // A new timed event: POST with the local wall time (UTC-5 in January) as UTC.
    app.calendar_date = date::year(2025) / 1 / 10;
    app.new_event_editor();
    app.update(m::EventTitleChanged{"Dentist"});
    settle(app, app.update(m::EventEditorSubmitted{}));
    auto post = lb.fake.requests();
    // The follow-up work may send requests too, so the creation is searched for by method and not
    // by position.
    auto created = std::find_if(post.begin(), post.end(), [](const auto& r) { return r.method == "POST"; });
    ASSERT_NE(created, post.end());
    const json body = json::parse(created->body);
    EXPECT_EQ(body["summary"], "Dentist");
    // The draft starts at 09:00 local time, and 09:00 + 5 hours is 14:00 UTC. The end moves the
    // same way, from 10:00 to 15:00.
    EXPECT_EQ(body["start"], (json{{"dateTime", "2025-01-10T14:00:00Z"}}));
    EXPECT_EQ(body["end"], (json{{"dateTime", "2025-01-10T15:00:00Z"}}));

    // An all-day event of the 10th opened and saved unchanged keeps the 10th.
    CalEvent all_day;
    all_day.account_id = lb.handle;
    all_day.calendar_id = "primary";
    all_day.id = "ad1";
    all_day.title = "Holiday";
    all_day.all_day = true;
    // All-day times are UTC midnights and the end is exclusive, so one day runs from the 10th to
    // the 11th. Midnight UTC on the 10th is 19:00 on the 9th in New York, so converting it to
    // local time would move the event back a day.
    all_day.start = {app_test::utc(2025, 1, 10), true, std::nullopt};
    all_day.end = {app_test::utc(2025, 1, 11), true, std::nullopt};
    lb.fake.add_event("primary", {{"id", "ad1"},
                                  {"summary", "Holiday"},
                                  {"start", {{"date", "2025-01-10"}}},
                                  {"end", {{"date", "2025-01-11"}}}});
    app.events = {all_day};
    app.open_event_editor("ad1");
    // An all-day event appears in the draft as a bare date without a time.
    EXPECT_EQ(app.event_draft.start, "2025-01-10");
    settle(app, app.update(m::EventEditorSubmitted{}));
    auto reqs = lb.fake.requests();
    auto patch = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "PATCH"; });
    ASSERT_NE(patch, reqs.end());
    EXPECT_NE(patch->path.find("/events/ad1"), std::string::npos);
    const json changed = json::parse(patch->body);
    // The body must use "date" and not "dateTime", and the end must again be the exclusive 11th.
    EXPECT_EQ(changed["start"], (json{{"date", "2025-01-10"}}));
    EXPECT_EQ(changed["end"], (json{{"date", "2025-01-11"}}));
}

// A minimal meeting request with one attendee who has not answered. The {uid} mark is filled in
// for each test, so that every invitation can name a different event.
const char* const kInvite =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:{uid}\r\nSUMMARY:Review\r\n"
    "DTSTART:20240603T090000Z\r\nDTEND:20240603T100000Z\r\nORGANIZER;CN=Boss:mailto:boss@x.org\r\n"
    "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The 5 is the length of "{uid}". The mark must be in the template: without it find gives npos and
// replace throws.
std::string invite_text(const std::string& uid) {
    std::string s = kInvite;
    s.replace(s.find("{uid}"), 5, uid);
    return s;
}

// A thread with only an account and an id. That is enough where a test just needs some thread to
// be open, and messages can be added afterwards.
core::types::Thread open_thread(const std::string& account, const std::string& id) {
    core::types::Thread t;
    t.account_id = core::types::AccountId(account);
    t.id = core::types::ThreadId(id);
    return t;
}

TEST_F(EventLoopbackTest, AnsweringPatchesAKnownEventAndImportsAnUnknownOne) {
    lb.fake.add_invitation_event(
        "known@x.org",
        {{"id", "ev1"},
         {"start", {{"dateTime", "2024-06-03T09:00:00Z"}}},
         {"attendees", json::array({{{"email", lb.handle}, {"self", true}, {"responseStatus", "needsAction"}}})}});
    app.reader_thread = open_thread(lb.handle, "th1");
    for (const std::string uid : {"known@x.org", "unknown@x.org"}) {
        auto invite = core::calendar::parse_invite(invite_text(uid), app.settings.local_tz());
        ASSERT_TRUE(invite);
        app.thread_invites[core::types::MessageId("msg-" + uid)] = *invite;
    }
    // Only one step is run. Settling would also run the calendar sync that follows, and last()
    // could then return one of its requests instead of the PATCH.
    app_test::step(app,
                   app.update(m::RsvpClicked{core::types::MessageId("msg-known@x.org"), provider::RsvpChoice::Yes}));
    EXPECT_EQ(app.status, "RSVP sent");
    auto patch = last();
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(json::parse(patch.body)["attendees"][0]["responseStatus"], "accepted");

    app_test::step(
        app, app.update(m::RsvpClicked{core::types::MessageId("msg-unknown@x.org"), provider::RsvpChoice::Maybe}));
    auto reqs = lb.fake.requests();
    // The import is looked for anywhere in the list, since other requests can surround it, such as
    // the earlier PATCH.
    EXPECT_TRUE(std::any_of(reqs.begin(), reqs.end(), [](const auto& r) {
        return r.method == "POST" && r.path.find("/import") != std::string::npos;
    }));
    EXPECT_EQ(app.invite_responses.at(core::types::MessageId("msg-unknown@x.org")), ResponseStatus::Tentative);
}

// Fixture for answers against a recording provider. An answer needs an open thread, a provider for
// that thread's account and a parsed invitation under the clicked message; AnswersThatCannotBeSent
// takes such parts away one by one.
class RsvpTest : public app_test::AppTest {
protected:
    RsvpTest() {
        provider = std::make_shared<app_test::FakeCalendar>();
        app.calendar_providers[core::types::AccountId("a@x")] = provider;
        app.reader_thread = open_thread("a@x", "th1");
        app.thread_invites[msg] = *core::calendar::parse_invite(invite_text("u1@x.org"), app.settings.local_tz());
    }
    core::types::MessageId msg{"m1"};
    std::shared_ptr<app_test::FakeCalendar> provider;
};

TEST_F(RsvpTest, AFailedAnswerRevertsTheCard) {
    app.invite_responses[msg] = ResponseStatus::Tentative;  // answered before
    provider->rsvp_answer = core::AppError::network("reset");
    // The click changes the card at once, before the task has run. The earlier Tentative must
    // therefore be remembered so that a failure can restore it.
    auto task = app.update(m::RsvpClicked{msg, provider::RsvpChoice::Yes});
    EXPECT_EQ(app.invite_responses.at(msg), ResponseStatus::Accepted);
    EXPECT_EQ(app.status, "Sending RSVP…");
    settle(app, std::move(task));
    EXPECT_EQ(app.invite_responses.at(msg), ResponseStatus::Tentative);
    EXPECT_EQ(app.status, "Couldn't RSVP: " + core::AppError::network("reset").display());

    // Without an earlier answer the card goes back to none.
    app.invite_responses.clear();
    // The provider still answers with the error set above, so this answer fails too. The entry
    // must be removed, not set to some neutral status.
    settle(app, app.update(m::RsvpClicked{msg, provider::RsvpChoice::No}));
    EXPECT_FALSE(app.invite_responses.count(msg));
}

// Choices made while the first answer is on its way: the latest waits for the first, both
// reach the server in order, and a failure falls back to the last answer that went through.
TEST_F(RsvpTest, ASecondAnswerWaitsForTheFirstAndTheCardShowsTheLast) {
    using C = provider::RsvpChoice;
    const core::Result<void> ok{};
    const core::Result<void> bad = core::AppError::network("reset");
    // In each case "before" is what the card shows at the start, and "first" and "second" are the
    // provider's results for the two sends. The last three fields are the expected outcome, where
    // an empty "card" means no entry for the message.
    struct Case {
        const char* name;
        std::optional<ResponseStatus> before;
        std::vector<C> clicks;  // the first, then those made while it is on its way
        core::Result<void> first, second;
        // With the clicks Maybe, No, Yes, Maybe is sent at once, No waits and Yes replaces it.
        // Only Maybe and Yes are sent.
        std::vector<C> sent;
        // Starting from Declined, if Maybe goes through and Yes fails, the card ends at Tentative,
        // because the server has accepted Maybe. If both fail it returns to Declined.
        std::optional<ResponseStatus> card;
        std::string status;
    } cases[] = {
        {"both go through",
         std::nullopt,
         {C::Maybe, C::Yes},
         ok,
         ok,
         {C::Maybe, C::Yes},
         ResponseStatus::Accepted,
         "RSVP sent"},
        {"only the latest waiting one is sent",
         std::nullopt,
         {C::Maybe, C::No, C::Yes},
         ok,
         ok,
         {C::Maybe, C::Yes},
         ResponseStatus::Accepted,
         "RSVP sent"},
        {"second fails after the first went through",
         ResponseStatus::Declined,
         {C::Maybe, C::Yes},
         ok,
         bad,
         {C::Maybe, C::Yes},
         ResponseStatus::Tentative,
         "Couldn't RSVP: " + bad.error().display()},
        {"both fail",
         ResponseStatus::Declined,
         {C::Maybe, C::Yes},
         bad,
         bad,
         {C::Maybe, C::Yes},
         ResponseStatus::Declined,
         "Couldn't RSVP: " + bad.error().display()},
        {"both fail, nothing before",
         std::nullopt,
         {C::Maybe, C::Yes},
         bad,
         bad,
         {C::Maybe, C::Yes},
         std::nullopt,
         "Couldn't RSVP: " + bad.error().display()},
        {"first fails, second goes through",
         ResponseStatus::Declined,
         {C::Maybe, C::Yes},
         bad,
         ok,
         {C::Maybe, C::Yes},
         ResponseStatus::Accepted,
         "RSVP sent"},
    };
    // The status a card shows for a choice; whatever is neither Yes nor No falls through to
    // Tentative.
    auto shown = [](C choice) {
        return choice == C::Yes  ? ResponseStatus::Accepted
               : choice == C::No ? ResponseStatus::Declined
                                 : ResponseStatus::Tentative;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app is shared by all cases, so what an earlier one left must go. A new provider
        // starts with an empty call list, and clearing invite_pending keeps the first click from
        // waiting behind an old answer.
        provider = std::make_shared<app_test::FakeCalendar>();
        app.calendar_providers[core::types::AccountId("a@x")] = provider;
        app.invite_pending.clear();
        app.invite_responses.clear();
        if (c.before) app.invite_responses[msg] = *c.before;

        provider->rsvp_answer = c.first;
        auto task = app.update(m::RsvpClicked{msg, c.clicks.front()});
        for (std::size_t i = 1; i < c.clicks.size(); ++i) {
            // An empty task means the click was only noted as waiting. It is sent later by the
            // task that applying the first answer returns.
            EXPECT_TRUE(app.update(m::RsvpClicked{msg, c.clicks[i]}).is_none());
            // The card shows the latest choice at once.
            EXPECT_EQ(app.invite_responses.at(msg), shown(c.clicks[i]));
        }
        task = app_test::step(app, std::move(task));  // the first answer arrives
        // The result is swapped between the two steps: the first answer has been applied by now
        // and the waiting one has not been sent yet.
        provider->rsvp_answer = c.second;
        (void)app_test::step(app, std::move(task));  // the second; the calendar sync after it is left unrun

        std::vector<C> sent;
        for (const auto& call : provider->calls())
            if (call.op == "respond_to_invite") sent.push_back(*call.choice);
        EXPECT_EQ(sent, c.sent);
        if (c.card)
            EXPECT_EQ(app.invite_responses.at(msg), *c.card);
        else
            EXPECT_FALSE(app.invite_responses.count(msg));
        EXPECT_EQ(app.status, c.status);
        // Nothing may stay pending after either outcome, or the next click would wait for an
        // answer that is no longer on its way.
        EXPECT_TRUE(app.invite_pending.empty());
    }
}

TEST_F(RsvpTest, AnswersThatCannotBeSent) {
    // A copy of a valid invitation with just the UID removed, so the missing UID is the sole
    // reason for the refusal.
    auto no_uid = app.thread_invites[msg];
    no_uid.ical_uid.reset();
    app.thread_invites[core::types::MessageId("m2")] = no_uid;
    EXPECT_TRUE(app.update(m::RsvpClicked{core::types::MessageId("m2"), provider::RsvpChoice::Yes}).is_none());
    EXPECT_EQ(app.status, "This invite has no event id to respond to");
    app.calendar_providers.clear();
    EXPECT_TRUE(app.update(m::RsvpClicked{msg, provider::RsvpChoice::Yes}).is_none());
    EXPECT_EQ(app.status, "That account isn't connected");
    app.reader_thread.reset();
    // The status is blanked to show that a click without an open thread does not touch it. The
    // providers are gone as well, yet their message does not appear, so the thread is checked
    // first.
    app.status = "";
    EXPECT_TRUE(app.update(m::RsvpClicked{msg, provider::RsvpChoice::Yes}).is_none());
    EXPECT_EQ(app.status, "");
    // No refused answer may reach the card, since there is no later failure that would take it
    // back.
    EXPECT_TRUE(app.invite_responses.empty());
}

// ---------------------------------------------------------------- invitations of the open thread

// A mail provider that only serves attachments, by message id, and counts the calls.
class AttachmentServer : public provider::MailProvider {
public:
    // Contents are keyed by message id alone. The attachment id passed to get_attachment is
    // ignored, so a message can serve one file.
    std::map<std::string, std::string> files;
    // Atomic, so the count stays right even if several fetches run at the same time.
    std::atomic<int> fetches{0};
    asio::awaitable<core::Result<core::types::Account>> authenticate() override {
        co_return core::AppError::other("-");
    }
    asio::awaitable<core::Result<std::vector<core::types::Label>>> list_labels() override {
        co_return core::AppError::other("-");
    }
    asio::awaitable<core::Result<std::vector<core::types::Thread>>> list_threads(std::optional<core::types::LabelId>,
                                                                                 std::size_t) override {
        co_return core::AppError::other("-");
    }
    asio::awaitable<core::Result<core::types::Thread>> get_thread(core::types::ThreadId) override {
        co_return core::AppError::other("-");
    }
    asio::awaitable<core::Result<std::string>> get_attachment(core::types::MessageId id, std::string) override {
        // Counted before the lookup, so that failed fetches are included.
        ++fetches;
        auto it = files.find(id.str());
        if (it == files.end()) co_return core::AppError::provider("no such part");
        co_return it->second;
    }
    asio::awaitable<core::Result<void>> send_message(provider::Draft) override { co_return core::AppError::other("-"); }
    asio::awaitable<core::Result<void>> modify_labels(core::types::ThreadId, std::vector<core::types::LabelId>,
                                                      std::vector<core::types::LabelId>) override {
        co_return core::AppError::other("-");
    }
    asio::awaitable<core::Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
        co_return core::AppError::other("-");
    }
};

core::types::Attachment attachment(std::string id, std::string name, std::string type) {
    return {std::move(id), std::move(name), std::move(type), 100};
}

class InvitesTest : public app_test::AppTest {
protected:
    InvitesTest() {
        server = std::make_shared<AttachmentServer>();
        app.mail_providers[core::types::AccountId("a@x")] = server;
        app.runs.signed_in(core::types::AccountId("a@x"));
    }
    // Makes one message for each inner list, numbered from m1 in order. These ids are the keys to
    // use in server->files. An empty list gives a message without attachments.
    core::types::Thread thread(std::vector<std::vector<core::types::Attachment>> per_message) {
        auto t = open_thread("a@x", "th1");
        int n = 0;
        for (auto& list : per_message) {
            core::types::Message msg;
            msg.id = core::types::MessageId("m" + std::to_string(++n));
            msg.attachments = std::move(list);
            t.messages.push_back(std::move(msg));
        }
        return t;
    }
    std::shared_ptr<AttachmentServer> server;
};

// An invitation needs an attachment id, and either a calendar media type or a name ending in .ics,
// both regardless of letter case. The media type is compared whole, so a type with parameters does
// not match by itself.
TEST_F(InvitesTest, WhichAttachmentsAreInvitations) {
    struct Case {
        const char* name;
        core::types::Attachment a;
        bool expected;
    };
    const Case cases[] = {
        {"calendar part", attachment("2", "", "text/calendar"), true},
        {"letter case", attachment("2", "", "Text/Calendar"), true},
        {"ics by media type", attachment("2", "x", "application/ics"), true},
        {"a generic .ics file", attachment("2", "Invite.ICS", "application/octet-stream"), true},
        {"parameters after the subtype", attachment("2", "", "text/calendar; method=REQUEST"), false},
        {"no attachment id", attachment("", "invite.ics", "text/calendar"), false},
        {"another file", attachment("2", "notes.txt", "text/plain"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::invites::is_invite_attachment(c.a), c.expected) << c.name;
    // There is one result per message, even without a usable attachment. The first message skips
    // the part that has no id and takes "3"; the second has no parts and gives an empty
    // attachment_id.
    auto list = app::invites::candidates(
        thread({{attachment("", "a.ics", "text/calendar"), attachment("3", "b.ics", "text/calendar")}, {}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].attachment_id, "3");
    EXPECT_EQ(list[1].attachment_id, std::nullopt);
}

TEST_F(InvitesTest, FetchedParsedStoredAndReusedOnlyForTheOpenThread) {
    server->files["m1"] = invite_text("one@x.org");
    server->files["m2"] = invite_text("two@x.org");
    // The byte E9 opens a three-byte UTF-8 sequence, but a carriage return follows, so the text is
    // invalid. The fetch itself succeeds and only the reading of the content fails.
    server->files["m3"] = std::string("BEGIN:VCALENDAR\r\nSUMMARY:caf\xe9\r\n");  // not UTF-8
    auto t = thread({{attachment("2", "", "text/calendar")},
                     {attachment("1.2", "invite.ics", "application/octet-stream")},
                     {attachment("2", "", "text/calendar")},
                     {}});
    // The thread must be open before its invitations load, because results for any other thread
    // are dropped.
    app.reader_thread = t;
    settle(app, app.load_invites_for_thread(t));
    ASSERT_EQ(app.thread_invites.size(), 2u);
    EXPECT_EQ(app.thread_invites.at(core::types::MessageId("m1")).ical_uid, "one@x.org");
    EXPECT_EQ(app.thread_invites.at(core::types::MessageId("m2")).ical_uid, "two@x.org");
    // Three of the four messages have an attachment to fetch. The third file is fetched and
    // counted but gives no invitation, hence 3 fetches and 2 invitations.
    EXPECT_EQ(server->fetches, 3);

    // Shown again: the parsed ones come from the store, the broken file is tried again.
    app.thread_invites.clear();
    settle(app, app.load_invites_for_thread(t));
    EXPECT_EQ(app.thread_invites.size(), 2u);
    EXPECT_EQ(server->fetches, 4);

    // A result that arrives after another thread was opened is dropped.
    auto late = app_test::run_all(app.load_invites_for_thread(t));
    app.reader_thread = open_thread("a@x", "th2");
    app.thread_invites.clear();
    for (auto& msg : late.messages) app.update(std::move(msg));
    EXPECT_TRUE(app.thread_invites.empty());

    // Without a mail provider only stored invitations show.
    app.mail_providers.clear();
    app.reader_thread = t;
    settle(app, app.load_invites_for_thread(t));
    EXPECT_EQ(app.thread_invites.size(), 2u);
    // Still 5: the two stored invitations need no fetch, and the broken file cannot be tried
    // without a provider.
    EXPECT_EQ(server->fetches, 5);
}

}  // namespace
