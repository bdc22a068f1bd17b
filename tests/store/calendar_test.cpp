/*
 * Exercises the store's calendar side: calendars, their events, sync tokens and the invites found
 * in messages. Events are listed by joining them to their calendars, so an event shows up only
 * while its calendar is stored for the same account and selected; that is why the fixture stores a
 * primary calendar before each test. Most checks write through the store and read back through it,
 * with direct SQL where the columns themselves matter or a broken row has to be planted.
 */
#include "store/calendar.h"

#include <algorithm>

#include "support/store_fixture.h"

namespace {

using namespace store_test;
using core::calendar::Calendar;
using core::calendar::CalendarInvite;
using core::calendar::CalEvent;
using core::calendar::EventTime;
using core::calendar::InviteMethod;

const AccountId kA("a@example.com");
const AccountId kB("b@example.com");
constexpr Time kDay = 86400;
constexpr Time k20240601 = 1717200000;  // 00:00 UTC

// The account id is left empty on purpose: the store fills it in from the account passed to the
// upsert, as the last test checks.
Calendar cal(const std::string& id, const std::string& name, bool primary = false, bool selected = true) {
    return Calendar{"", id, name, std::nullopt, primary, "owner", selected};
}

CalEvent ev(const std::string& id, Time start, Time end, const std::string& calendar = "primary",
            bool all_day = false) {
    CalEvent e;
    e.account_id = "a@example.com";
    e.calendar_id = calendar;
    e.id = id;
    e.title = "Event " + id;
    e.start = EventTime{start, all_day, std::nullopt};
    e.end = EventTime{end, all_day, std::nullopt};
    e.all_day = all_day;
    e.status = "confirmed";
    return e;
}

class CalendarStore : public FileStore {
protected:
    // The base set-up has to come first, since it provides the store used on the next line.
    // Without the primary calendar, events made with the default calendar id would not be listed.
    void SetUp() override {
        FileStore::SetUp();
        calendars(kA, {cal("primary", "Me", true)});
    }
    void calendars(const AccountId& account, std::vector<Calendar> list) {
        auto r = run(store_->upsert_calendars(account, std::move(list)));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    void events(const AccountId& account, std::vector<CalEvent> list) {
        auto r = run(store_->upsert_events(account, std::move(list)));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    // Ids stay in the order the store returned them, because several tests check that order. No
    // account means events of all accounts.
    std::vector<std::string> window(std::optional<AccountId> account, Time from, Time to) {
        auto r = run(store_->list_events_between(std::move(account), from, to));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::string> ids;
        if (r)
            for (const auto& e : *r) ids.push_back(e.id);
        return ids;
    }
    std::vector<std::string> calendar_names(std::optional<AccountId> account) {
        auto r = run(store_->list_calendars(std::move(account)));
        EXPECT_TRUE(r.has_value());
        std::vector<std::string> out;
        if (r)
            for (const auto& c : *r) out.push_back(c.account_id + "/" + c.name + (c.selected ? "" : " (hidden)"));
        return out;
    }
};

TEST_F(CalendarStore, WindowIsHalfOpenAtItsBoundaries) {
    const Time from = k20240601, to = k20240601 + kDay;  // one day, 00:00 to 00:00
    // An event is in the window if it starts before the end and finishes after the start.
    // "ends-at-from" finishes exactly at the start and "starts-at-to" begins exactly at the end,
    // so both are out, and the all-day events follow the same rule. "zero-length" lies inside, so
    // having no duration doesn't exclude it.
    events(kA, {
                   ev("ends-at-from", from - 3600, from),
                   ev("starts-at-to", to, to + 3600),
                   ev("covers", from - kDay, to + kDay),
                   ev("zero-length", from + 3600, from + 3600),
                   ev("last-second", to - 1, to),
                   ev("day-before", from - kDay, from, "primary", true),
                   ev("the-day", from, to, "primary", true),
                   ev("day-after", to, to + kDay, "primary", true),
               });
    // Ordered by start and not by insertion: a day before the window, its first second, an hour
    // in, and its last second.
    EXPECT_EQ(window(kA, from, to), (std::vector<std::string>{"covers", "the-day", "zero-length", "last-second"}));
}

TEST_F(CalendarStore, WithoutAnAccountEveryAccountsSelectedCalendarsByStart) {
    calendars(kB, {cal("primary", "Work", true), cal("holidays", "Holidays")});
    events(kA, {ev("a1", 300, 400), ev("a2", 100, 200)});
    // "orphan" overlaps the window but belongs to a calendar that was never stored, so it is
    // missing from each listing below.
    events(kB, {ev("b1", 200, 300), ev("b2", 150, 160, "holidays"), ev("orphan", 100, 500, "gone")});
    // The starts are 100, 150, 200 and 300, so the two accounts' events are interleaved and not
    // grouped by account.
    EXPECT_EQ(window(std::nullopt, 0, 1000), (std::vector<std::string>{"a2", "b2", "b1", "a1"}));
    EXPECT_EQ(window(kB, 0, 1000), (std::vector<std::string>{"b2", "b1"}));

    ASSERT_TRUE(run(store_->set_calendar_selected(kB, "holidays", false)).has_value());
    EXPECT_EQ(window(std::nullopt, 0, 1000), (std::vector<std::string>{"a2", "b1", "a1"}));
    // The next calendar sync stores it again; it stays hidden.
    calendars(kB, {cal("holidays", "Public holidays")});
    // The second upsert carried selected = true and a new name, but for a calendar already stored
    // the user's choice is kept over the incoming flag.
    EXPECT_EQ(window(kB, 0, 1000), std::vector<std::string>{"b1"});
    ASSERT_TRUE(run(store_->set_calendar_selected(kB, "holidays", true)).has_value());
    EXPECT_EQ(window(kB, 0, 1000), (std::vector<std::string>{"b2", "b1"}));
    // Unknown calendars change nothing.
    EXPECT_TRUE(run(store_->set_calendar_selected(kB, "nope", false)).has_value());
}

TEST_F(CalendarStore, CalendarsListPrimaryFirstThenByName) {
    calendars(kA, {cal("c1", "team"), cal("c2", "Birthdays"), cal("c3", "Zoo", false, false)});
    calendars(kB, {cal("primary", "Work", true)});
    // Names compare by character code, so "Zoo" comes before "team": capitals sort ahead of small
    // letters. Hidden calendars are listed too; being hidden only removes their events from the
    // window.
    EXPECT_EQ(calendar_names(kA), (std::vector<std::string>{"a@example.com/Me", "a@example.com/Birthdays",
                                                            "a@example.com/Zoo (hidden)", "a@example.com/team"}));
    EXPECT_EQ(calendar_names(std::nullopt).size(), 5u);
    EXPECT_EQ(calendar_names(std::nullopt).front().substr(0, 2), "a@");  // both primaries first
}

TEST_F(CalendarStore, EventsAreStoredUnderTheGivenAccountAndReadBackAsWritten) {
    CalEvent e = ev("x", 100, 200);
    e.account_id = "someone-else@example.com";
    e.ical_uid = "uid-1";
    e.location = "Room \"4\"";
    e.attendees = {
        core::calendar::Attendee{"ann@example.com", "Ann", core::calendar::ResponseStatus::Accepted, false, false}};
    events(kA, {e});
    auto r = run(store_->list_events_between(kA, 0, 1000));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    // The row is filed under kA, which is how the query finds it, while the event itself comes
    // back with the account id it was written with.
    EXPECT_EQ((*r)[0].account_id, "someone-else@example.com");
    EXPECT_EQ((*r)[0].location, e.location);
    EXPECT_EQ((*r)[0].attendees.size(), 1u);
    auto c = conn();
    // Checks the columns kept beside the serialized event, which must agree with it because
    // lookups go by them.
    EXPECT_EQ(query_int(*c,
                        "SELECT COUNT(*) FROM calendar_events WHERE account_id = 'a@example.com' AND ical_uid = "
                        "'uid-1' AND start_ts = 100 AND end_ts = 200"),
              1);

    // Replaced whole, then deleted; deleting what isn't there is fine.
    e.title = "Renamed";
    // The same id again replaces the row, so the listing still holds one event.
    events(kA, {e});
    r = run(store_->list_events_between(kA, 0, 1000));
    ASSERT_TRUE(r.has_value() && r->size() == 1u);
    EXPECT_EQ((*r)[0].title, "Renamed");
    EXPECT_TRUE(run(store_->delete_events(kA, "primary", {"x", "missing"})).has_value());
    EXPECT_TRUE(run(store_->delete_events(kA, "primary", {})).has_value());
    EXPECT_TRUE(window(kA, 0, 1000).empty());
}

TEST_F(CalendarStore, AnUndecodableEventFailsTheWholeListing) {
    events(kA, {ev("good", 100, 200)});
    {
        // Writes a row whose JSON breaks off after the key, bypassing the store's own encoding.
        // Its times, 150 to 250, fall inside the queried window, so the listing has to decode it.
        auto c = conn();
        ASSERT_TRUE(c->exec("INSERT INTO calendar_events (account_id, calendar_id, id, start_ts, end_ts, data) VALUES "
                            "('a@example.com', 'primary', 'bad', 150, 250, '{\"id\":')")
                        .has_value());
    }
    auto r = run(store_->list_events_between(kA, 0, 1000));
    // The good event isn't returned on its own: one unreadable row turns the whole result into a
    // parse error, so a caller can't mistake a partial list for a full one.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
}

TEST_F(CalendarStore, SyncTokens) {
    // A calendar without a token and a failed call both give nullopt here; the expectation inside
    // tells them apart.
    auto token = [&](const std::string& calendar) {
        auto r = run(store_->calendar_sync_token(kA, calendar));
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    };
    EXPECT_FALSE(token("primary"));
    ASSERT_TRUE(run(store_->set_calendar_sync_token(kA, "primary", std::string("tok-1"))).has_value());
    ASSERT_TRUE(run(store_->set_calendar_sync_token(kA, "primary", std::string("tok-2"))).has_value());
    EXPECT_EQ(token("primary"), std::optional<std::string>("tok-2"));
    // Storing nullopt clears the token, and reading it then looks the same as never having set
    // one.
    ASSERT_TRUE(run(store_->set_calendar_sync_token(kA, "primary", std::nullopt)).has_value());
    EXPECT_FALSE(token("primary"));
}

TEST_F(CalendarStore, InvitesByMessageInTheOrderAsked) {
    CalendarInvite request;
    request.method = InviteMethod::Request;
    request.ical_uid = "uid-1";
    request.summary = "Planning";
    request.raw_ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    CalendarInvite other = request;
    other.summary = "Other";
    ASSERT_TRUE(run(store_->upsert_invite(kA, MessageId("m1"), request)).has_value());
    ASSERT_TRUE(run(store_->upsert_invite(kA, MessageId("m3"), other)).has_value());

    // m3 was stored last but asked for first, and the answer follows the request. m2 has no invite
    // and is skipped, so the result can be shorter than the list of ids and must be matched by id,
    // not by position.
    auto r = run(store_->get_invites(kA, {MessageId("m3"), MessageId("m2"), MessageId("m1")}));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].first, "m3");
    EXPECT_EQ((*r)[0].second.summary, "Other");
    EXPECT_EQ((*r)[1].first, "m1");
    EXPECT_EQ((*r)[1].second.raw_ics, request.raw_ics);
    EXPECT_TRUE(run(store_->get_invites(kB, {MessageId("m1")}))->empty());
    EXPECT_TRUE(run(store_->get_invites(kA, {}))->empty());

    CalendarInvite cancel = request;
    cancel.method = InviteMethod::Cancel;
    // A second invite for the same message replaces the first, so the table still holds two rows
    // and m1's method is now Cancel.
    ASSERT_TRUE(run(store_->upsert_invite(kA, MessageId("m1"), cancel)).has_value());
    auto c = conn();
    EXPECT_EQ(query_text(*c, "SELECT method FROM calendar_invites WHERE message_id = 'm1'"), "Cancel");
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM calendar_invites"), 2);
}

TEST(CalendarStoreEmpty, EveryReadOnEmptyTablesIsEmpty) {
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(run(s->list_calendars(std::nullopt))->empty());
    // Half the 64-bit limits still cover any real date and leave headroom for arithmetic on the
    // bounds.
    EXPECT_TRUE(run(s->list_events_between(std::nullopt, INT64_MIN / 2, INT64_MAX / 2))->empty());
    EXPECT_FALSE(*run(s->calendar_sync_token(kA, "primary")));
    EXPECT_TRUE(run(s->get_invites(kA, {MessageId("m1")}))->empty());
    EXPECT_TRUE(run(s->upsert_calendars(kA, {})).has_value());
    EXPECT_TRUE(run(s->upsert_events(kA, {})).has_value());
    // A new calendar recorded as hidden is stored hidden.
    ASSERT_TRUE(run(s->upsert_calendars(kA, {cal("c", "Hidden", false, false)})).has_value());
    auto list = run(s->list_calendars(kA));
    ASSERT_TRUE(list.has_value() && list->size() == 1u);
    // For a calendar not stored before, the incoming flag is taken as it is, unlike the repeated
    // upsert in the earlier test.
    EXPECT_FALSE((*list)[0].selected);
    EXPECT_EQ((*list)[0].account_id, "a@example.com");
}

}  // namespace
