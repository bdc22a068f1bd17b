/*
 * Pins the JSON text of calendar events and mail invites: the exact bytes that `to_json` writes,
 * the input shapes that the readers accept, and the start of the message for input they refuse.
 * Two builders supply a sparse and a fully filled event, and the round-trip tests compare the
 * written text with a literal, then read that literal back and compare the result with the
 * builder's value. The event error cases start from the sparse event's text and swap one piece at
 * a time through `edit`, so a change to the writer's member order or spacing also affects them.
 * The invite tests spell out their own texts.
 */
#include <gtest/gtest.h>

#include "core/calendar.h"

using namespace core::calendar;

namespace {

// Sets just a few members and leaves the rest at their `CalEvent` defaults. The bare test's
// literal shows those defaults: `my_response` is NeedsAction, `updated` is 0, `html_link` is empty
// and `attendees` is an empty list. Changing a default in the struct therefore breaks that
// literal.
CalEvent bare_event() {
    CalEvent e;
    e.account_id = "me@x.org";
    e.calendar_id = "primary";
    e.id = "ev1";
    e.title = "Standup";
    e.start = EventTime{1700000000, false, std::nullopt};
    e.end = EventTime{1700001800, false, std::nullopt};
    e.status = "confirmed";
    return e;
}

// Gives every optional member of the event a value and replaces the bare event's title and times.
// The title mixes quotes, a backslash, a newline and non-ASCII letters to exercise escaping. The
// times cover a negative `ts`, a zero `ts`, and `tz` both absent and present; the two attendees do
// the same for `name`.
CalEvent full_event() {
    CalEvent e = bare_event();
    e.ical_uid = "uid@x";
    e.title = "Say \"hi\" \\ to\nall — ünïcödé";
    e.description = "desc";
    e.location = "Room 1";
    e.start = EventTime{-86400, true, std::nullopt};
    e.end = EventTime{0, true, "Europe/Berlin"};
    e.all_day = true;
    e.organizer = Attendee{"boss@x.org", "Boss", ResponseStatus::Accepted, false, true};
    e.attendees = {Attendee{"a@x.org", std::nullopt, ResponseStatus::Tentative, true, false},
                   Attendee{"b@x.org", "B", ResponseStatus::Declined, false, false}};
    e.my_response = ResponseStatus::Tentative;
    e.recurrence_raw = "RRULE:FREQ=DAILY\nEXDATE:20240101";
    e.recurring_event_id = "parent";
    e.html_link = "https://cal.example/e";
    e.updated = 1700000123;
    return e;
}

// A stored event text with one member replaced or removed.
std::string bare_json() { return to_json(bare_event()); }

// `json` with the first `from` replaced by `to`.
std::string edit(std::string json, const std::string& from, const std::string& to) {
    // Finds the first match only, so a pattern that occurs more than once must carry enough
    // context to hit the intended place.
    const auto at = json.find(from);
    // This has to be EXPECT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a string. A pattern that no longer occurs is thus reported as a
    // failure instead of leaving a case that quietly tests unedited text.
    EXPECT_NE(at, std::string::npos) << from;
    // Needed because execution goes on after a failed EXPECT, and `replace` at `npos` would throw
    // `std::out_of_range`.
    if (at != std::string::npos) json.replace(at, from.size(), to);
    return json;
}

}  // namespace

// Absent optionals are written as explicit nulls, not left out, and the empty list as `[]`. Member
// order is part of the expected text.
TEST(CalEventJson, BareEventWritesNullsAndRoundTrips) {
    const std::string expected =
        R"({"account_id":"me@x.org","calendar_id":"primary","id":"ev1","ical_uid":null,"title":"Standup",)"
        R"("description":null,"location":null,"start":{"ts":1700000000,"all_day":false,"tz":null},)"
        R"("end":{"ts":1700001800,"all_day":false,"tz":null},"all_day":false,"status":"confirmed",)"
        R"("organizer":null,"attendees":[],"my_response":"NeedsAction","recurrence_raw":null,)"
        R"("recurring_event_id":null,"html_link":"","updated":0})";
    EXPECT_EQ(to_json(bare_event()), expected);
    auto back = cal_event_from_json(expected);
    // ASSERT leaves the test here on failure, so `*back` below is not reached without a value.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, bare_event());
}

TEST(CalEventJson, FullEventWritesExactBytesAndRoundTrips) {
    const std::string expected =
        R"({"account_id":"me@x.org","calendar_id":"primary","id":"ev1","ical_uid":"uid@x",)"
        "\"title\":\"Say \\\"hi\\\" \\\\ to\\nall — ünïcödé\","
        R"("description":"desc","location":"Room 1","start":{"ts":-86400,"all_day":true,"tz":null},)"
        R"("end":{"ts":0,"all_day":true,"tz":"Europe/Berlin"},"all_day":true,"status":"confirmed",)"
        R"("organizer":{"email":"boss@x.org","name":"Boss","response":"Accepted","optional":false,"organizer":true},)"
        R"("attendees":[{"email":"a@x.org","name":null,"response":"Tentative","optional":true,"organizer":false},)"
        R"({"email":"b@x.org","name":"B","response":"Declined","optional":false,"organizer":false}],)"
        R"("my_response":"Tentative","recurrence_raw":"RRULE:FREQ=DAILY\nEXDATE:20240101",)"
        R"("recurring_event_id":"parent","html_link":"https://cal.example/e","updated":1700000123})";
    EXPECT_EQ(to_json(full_event()), expected);
    auto back = cal_event_from_json(expected);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, full_event());
}

TEST(CalEventJson, AllDayEventTimeForm) {
    CalEvent e = bare_event();
    e.start = EventTime{86400, true, std::nullopt};
    EXPECT_NE(to_json(e).find(R"("start":{"ts":86400,"all_day":true,"tz":null})"), std::string::npos);
}

TEST(CalEventJson, ReadsMembersInAnyOrderSkippingUnknownKeys) {
    // Same event, members reversed, white space, unknown keys of every type, optional
    // members missing, and the array forms of nested records.
    const std::string json = R"({
        "updated": 5, "html_link": "h", "x_obj": {"a": [1, {"b": null}]}, "x_arr": [1, 2],
        "my_response": {"Declined": null}, "attendees": [["a@x", null, "Accepted", false, false]],
        "status": "s", "all_day": false, "end": [2, false, null], "start": {"tz": "Z", "all_day": false, "ts": 1},
        "title": "t", "id": "i", "calendar_id": "c", "account_id": "a", "x_num": 1.5e300, "x_str": "\u0000"
    })";
    // `end` is given as an array and `start` as an object in the same text, so both forms can be
    // mixed. The enum is likewise read from `{"Declined": null}` as well as from a plain string.
    auto e = cal_event_from_json(json);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->account_id, "a");
    EXPECT_EQ(e->ical_uid, std::nullopt);
    EXPECT_EQ(e->organizer.has_value(), false);
    EXPECT_EQ(e->my_response, ResponseStatus::Declined);
    ASSERT_EQ(e->attendees.size(), 1u);
    EXPECT_EQ(e->attendees[0].response, ResponseStatus::Accepted);
    EXPECT_EQ(e->start.tz, "Z");
    EXPECT_EQ(e->end.ts, 2);
    EXPECT_EQ(e->updated, 5);
}

TEST(CalEventJson, ReaderErrors) {
    const std::string good = bare_json();
    // Each call starts again from a fresh copy of `good`, so edits do not pile up between cases. A
    // case that needs two edits wraps this call in `edit`.
    auto replace = [&](const std::string& from, const std::string& to) { return edit(good, from, to); };
    struct Case {
        std::string json;
        std::string error;  // prefix of the message
    };
    // With `title` and `status` both gone, the error names `title`, the earlier one in the written
    // order. A duplicate is reported even though the same edit also removes `updated`. The integer
    // 9223372036854775808 is one above the int64 maximum, and `1e9` is refused although its value
    // is whole. The `all_day` pattern includes `"status"` because the same pair also occurs inside
    // `start` and `end`, followed there by `"tz"`. The attendee without `name` and `response`
    // fails on `response` only, as `name` is optional.
    const Case cases[] = {
        {replace(R"("status":"confirmed",)", ""), "missing field `status` at line 1 column "},
        {edit(replace(R"("title":"Standup",)", ""), R"("status":"confirmed",)", ""), "missing field `title`"},
        {replace(R"("attendees":[],)", ""), "missing field `attendees`"},
        {replace(R"("updated":0)", R"("html_link":"x")"), "duplicate field `html_link`"},
        {replace(R"("title":"Standup")", R"("title":null)"), "invalid type: null, expected a string"},
        {replace(R"("attendees":[])", R"("attendees":null)"), "invalid type: null, expected a sequence"},
        {replace(R"("updated":0)", R"("updated":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {replace(R"("updated":0)", R"("updated":9223372036854775808)"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {replace(R"("ts":1700000000)", R"("ts":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {replace(R"("ts":1700000000)", R"("ts":1e9)"), "invalid type: floating point `1e9`, expected i64"},
        {replace(R"("ts":1700000000,)", ""), "missing field `ts`"},
        {replace(R"("all_day":false,"status")", R"("all_day":0,"status")"),
         "invalid type: integer `0`, expected a boolean"},
        {replace(R"("my_response":"NeedsAction")", R"("my_response":"needsAction")"),
         "unknown variant `needsAction`, expected one of `NeedsAction`, `Accepted`, `Declined`, `Tentative`"},
        {replace(R"("my_response":"NeedsAction")", R"("my_response":1)"),
         "invalid type: integer `1`, expected enum ResponseStatus"},
        {replace(R"({"ts":1700000000,"all_day":false,"tz":null})", R"([1700000000,false])"),
         "invalid length 2, expected struct EventTime with 3 elements"},
        {replace(R"("attendees":[])", R"("attendees":[["a",null,"Accepted",false]])"),
         "invalid length 4, expected struct Attendee with 5 elements"},
        {replace(R"("attendees":[])", R"("attendees":[{"email":"a","optional":false,"organizer":false}])"),
         "missing field `response`"},
        {"[]", "invalid length 0, expected struct CalEvent with 18 elements"},
        {good + " x", "trailing characters at line 1 column "},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        // Adds the input text to any failure below, since all cases share the same assertion
        // lines.
        SCOPED_TRACE(c.json);
        auto r = cal_event_from_json(c.json);
        // A case that parses by mistake ends the whole test, so the cases after it do not run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
        // Compares only as many characters as the case lists, which lets a case leave out the
        // column number. A shorter message gives a shorter `substr` and simply fails to match.
        EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
        // Every refusal must carry a position, including the cases whose listed prefix stops
        // before it.
        EXPECT_NE(r.error().message().find(" at line "), std::string::npos);
    }
}

// The array holds all 18 members by position, in the order the object form is written, with null
// for absent optionals. `my_response` is the 14th element and `updated` the 18th, so the two
// checks would catch a shift in the order.
TEST(CalEventJson, ReadsTheWholeArrayForm) {
    auto e = cal_event_from_json(
        R"(["a","c","i",null,"t",null,null,[1,false,null],[2,false,null],false,"s",null,[],"Accepted",null,null,"",7])");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->my_response, ResponseStatus::Accepted);
    EXPECT_EQ(e->updated, 7);
}

// The `j` delimiter is needed because the summary `(no title)` is followed by a quote, and `)"`
// would end a plain raw string early.
TEST(CalendarInviteJson, WritesExactBytesAndRoundTrips) {
    CalendarInvite i;
    i.method = InviteMethod::Cancel;
    i.summary = "(no title)";
    i.raw_ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    const std::string bare =
        R"j({"method":"Cancel","ical_uid":null,"summary":"(no title)","description":null,"location":null,)j"
        R"("start":null,"end":null,"organizer":null,"attendees":[],"raw_ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})";
    EXPECT_EQ(to_json(i), bare);
    auto back = invite_from_json(bare);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->method, InviteMethod::Cancel);
    EXPECT_FALSE(back->start.has_value());
    EXPECT_FALSE(back->end.has_value());
    EXPECT_EQ(back->raw_ics, i.raw_ics);

    // Reuses the same invite, so `summary` and `raw_ics` keep their values from the first half and
    // appear again in `full`.
    i.method = InviteMethod::Request;
    i.ical_uid = "u";
    i.start = EventTime{10, false, "W. Europe Standard Time"};
    i.end = EventTime{20, false, std::nullopt};
    i.organizer = Attendee{"o@x", std::nullopt, ResponseStatus::NeedsAction, false, true};
    i.attendees = {Attendee{"p@x", "P", ResponseStatus::NeedsAction, true, false}};
    const std::string full =
        R"j({"method":"Request","ical_uid":"u","summary":"(no title)","description":null,"location":null,)j"
        R"("start":{"ts":10,"all_day":false,"tz":"W. Europe Standard Time"},"end":{"ts":20,"all_day":false,"tz":null},)"
        R"("organizer":{"email":"o@x","name":null,"response":"NeedsAction","optional":false,"organizer":true},)"
        R"("attendees":[{"email":"p@x","name":"P","response":"NeedsAction","optional":true,"organizer":false}],)"
        R"("raw_ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})";
    EXPECT_EQ(to_json(i), full);
    auto back2 = invite_from_json(full);
    ASSERT_TRUE(back2) << back2.error().message();
    // The optional must hold a value before it is dereferenced on the next line.
    ASSERT_TRUE(back2->start);
    EXPECT_EQ(*back2->start, *i.start);
    ASSERT_TRUE(back2->organizer);
    EXPECT_EQ(*back2->organizer, *i.organizer);
    EXPECT_EQ(back2->attendees, i.attendees);
}

TEST(CalendarInviteJson, ReaderErrors) {
    struct Case {
        std::string json;
        std::string error;
    };
    // `ical_uid` is missing from every object here without being reported, as it is optional.
    // Variant names are case-sensitive, so `cancel` is unknown. An optional `start` may be null or
    // absent, but a number is still a type error. The array case has nine elements, one short
    // because `raw_ics` is left off.
    const Case cases[] = {
        {R"({"summary":"s","attendees":[],"raw_ics":""})", "missing field `method`"},
        {R"({"method":"Other","attendees":[],"raw_ics":""})", "missing field `summary`"},
        {R"({"method":"Other","summary":"s","raw_ics":""})", "missing field `attendees`"},
        {R"({"method":"Other","summary":"s","attendees":[]})", "missing field `raw_ics`"},
        {R"({"method":"cancel","summary":"s","attendees":[],"raw_ics":""})", "unknown variant `cancel`"},
        {R"({"method":"Other","method":"Other","summary":"s","attendees":[],"raw_ics":""})",
         "duplicate field `method`"},
        {R"({"method":"Other","summary":"s","attendees":[],"raw_ics":"","start":5})",
         "invalid type: integer `5`, expected struct EventTime"},
        {R"(["Other",null,"s",null,null,null,null,null,[]])",
         "invalid length 9, expected struct CalendarInvite with 10 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = invite_from_json(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
    }
    // Members in a different order and the object form of an enum are accepted for invites too.
    auto ok = invite_from_json(R"({"raw_ics":"","attendees":[],"summary":"s","method":{"Reply":null}})");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->method, InviteMethod::Reply);
}

// These are the same spellings that the JSON texts above use, so renaming one changes the stored
// form as well.
TEST(CalendarEnums, TextForms) {
    EXPECT_EQ(to_string(InviteMethod::Request), "Request");
    EXPECT_EQ(to_string(InviteMethod::Reply), "Reply");
    EXPECT_EQ(to_string(InviteMethod::Cancel), "Cancel");
    EXPECT_EQ(to_string(InviteMethod::Other), "Other");
    EXPECT_EQ(to_string(ResponseStatus::NeedsAction), "NeedsAction");
    EXPECT_EQ(to_string(ResponseStatus::Accepted), "Accepted");
    EXPECT_EQ(to_string(ResponseStatus::Declined), "Declined");
    EXPECT_EQ(to_string(ResponseStatus::Tentative), "Tentative");
}
