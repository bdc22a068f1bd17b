/*
 * Checks how calendar files from mail become invitations, and how the event editor's texts and the
 * app's times turn into each other. Most tests wrap a few content lines with ics() or event(),
 * hand them to parse_invite with a local zone, and compare the fields that come out. The zone
 * argument matters just for floating times, so tests without any pass UTC. Expected instants are
 * seconds since 1970 in UTC, often written as an offset from k20240601. The later tests cover the
 * Windows zone table, limits on nesting and size, and the formatting and editor drafts of events.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "core/windows_zones.h"
#include "platform/zone.h"

namespace {

using namespace core::calendar;
using core::types::Time;

// The local zone of the tests whose conversions don't depend on one.
const date::time_zone* utc() { return zone_or_utc("UTC"); }

// A calendar object around the given lines, with CRLF line ends.
std::string ics(const std::vector<std::string>& lines) {
    // The first three lines are fixed, so a test that needs another calendar property, such as
    // METHOD, passes it as the first of its lines.
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    for (const auto& l : lines) out += l + "\r\n";
    return out + "END:VCALENDAR\r\n";
}

// METHOD belongs to the calendar and not to the event, so it goes in front of BEGIN:VEVENT. An
// empty method_line leaves the property out altogether, which is how the case without a method is
// made.
std::string event(const std::vector<std::string>& lines, const std::string& method_line = "METHOD:REQUEST") {
    std::vector<std::string> all;
    if (!method_line.empty()) all.push_back(method_line);
    all.push_back("BEGIN:VEVENT");
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("END:VEVENT");
    return ics(all);
}

constexpr Time k20240601 = 1717200000;  // 2024-06-01 00:00:00 UTC

TEST(ParseInvite, MethodIsReadAsWrittenAndFoldedToUpperCase) {
    // Letter case is ignored but spaces are not: "METHOD: REQUEST" has a value that begins with a
    // space and reads as Other. A missing METHOD, an empty one and one the app has no use for give
    // Other too, and the invitation still parses.
    struct Case {
        std::string line;
        InviteMethod expected;
    } cases[] = {
        {"METHOD:REQUEST", InviteMethod::Request}, {"METHOD:request", InviteMethod::Request},
        {"METHOD:Reply", InviteMethod::Reply},     {"METHOD:cAnCeL", InviteMethod::Cancel},
        {"METHOD:PUBLISH", InviteMethod::Other},   {"METHOD: REQUEST", InviteMethod::Other},
        {"METHOD:", InviteMethod::Other},          {"", InviteMethod::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto invite = parse_invite(event({"UID:u1", "SUMMARY:Sync"}, c.line), utc());
        ASSERT_TRUE(invite);
        EXPECT_EQ(invite->method, c.expected);
    }
}

TEST(ParseInvite, TakesTheFirstEventAndNothingElse) {
    std::string tz_first = ics({"METHOD:REQUEST", "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "BEGIN:STANDARD",
                                "DTSTART:19701025T030000", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "END:STANDARD",
                                "END:VTIMEZONE", "BEGIN:VTODO", "SUMMARY:A task", "END:VTODO", "BEGIN:VEVENT",
                                "SUMMARY:First", "END:VEVENT", "BEGIN:VEVENT", "SUMMARY:Second", "END:VEVENT"});
    // The zone block and the task stand before the event, so the parser has to pass over them, and
    // the task's SUMMARY must not be taken for the event's.
    auto invite = parse_invite(tz_first, utc());
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->summary, "First");
    // raw_ics is the input as given, second event included, although the fields describe the first
    // event alone.
    EXPECT_EQ(invite->raw_ics, tz_first);

    // A calendar without an event, plain prose and empty input all give no invitation rather than
    // an empty one.
    EXPECT_FALSE(parse_invite(ics({"BEGIN:VTODO", "SUMMARY:Only a task", "END:VTODO"}), utc()));
    EXPECT_FALSE(parse_invite("Lunch at noon? Let me know.", utc()));
    EXPECT_FALSE(parse_invite("", utc()));
}

TEST(ParseInvite, TextPropertiesKeepEmptyValuesAndDecodeEscapes) {
    // A missing SUMMARY gets the placeholder, while missing optional texts stay absent.
    auto none = parse_invite(event({"UID:u1"}), utc());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->summary, "(no title)");
    EXPECT_FALSE(none->description);
    EXPECT_FALSE(none->location);

    // A property that is present but empty is not the same as a missing one: the summary stays
    // empty here instead of becoming "(no title)".
    auto empty = parse_invite(event({"UID:", "SUMMARY:", "LOCATION:"}), utc());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->summary, "");
    EXPECT_EQ(empty->ical_uid, std::optional<std::string>(""));
    EXPECT_EQ(empty->location, std::optional<std::string>(""));

    // The file's text holds a backslash and an n at the end of the first DESCRIPTION line, which
    // decodes to a line break. The space that starts the next line marks the fold and is dropped,
    // so the result reads "Line one", a line break, "and the rest". The doubled backslash in
    // LOCATION decodes to one.
    auto escaped = parse_invite(event({"UID:abc@example.org", "SUMMARY:Plan\\, review\\; ship",
                                       "DESCRIPTION:Line one\\n", " and the rest", "LOCATION:Room 4\\\\B"}),
                                utc());
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->ical_uid, std::optional<std::string>("abc@example.org"));
    EXPECT_EQ(escaped->summary, "Plan, review; ship");
    EXPECT_EQ(escaped->description, std::optional<std::string>("Line one\nand the rest"));
    EXPECT_EQ(escaped->location, std::optional<std::string>("Room 4\\B"));
}

TEST(ParseInvite, EventTimesByForm) {
    // Berlin rather than UTC, so that a floating time, which is read in this zone, differs from
    // one that fell back to UTC: 09:00 becomes 07:00 UTC instead of 09:00. All-day dates ignore
    // the zone and stand for midnight UTC.
    const date::time_zone* local = zone_or_utc("Europe/Berlin");
    struct Case {
        std::string dtstart;
        std::optional<Time> ts;  // absent: no start
        bool all_day;
        std::optional<std::string> tz;
    } cases[] = {
        {"DTSTART;VALUE=DATE:20240601", k20240601, true, std::nullopt},
        // Days past 2038-01-19 count seconds beyond 32 bits.
        {"DTSTART;VALUE=DATE:20400101", 2208988800, true, std::nullopt},
        {"DTSTART:20240601T090000Z", k20240601 + 9 * 3600, false, std::nullopt},
        {"DTSTART:20240601T090015Z", k20240601 + 9 * 3600 + 15, false, std::nullopt},
        {"DTSTART;TZID=Europe/Berlin:20240601T090000", k20240601 + 7 * 3600, false, "Europe/Berlin"},
        {"DTSTART;TZID=America/New_York:20240601T090000", k20240601 + 13 * 3600, false, "America/New_York"},
        // A link name of the database counts like a zone name.
        {"DTSTART;TZID=US/Eastern:20240601T090000", k20240601 + 13 * 3600, false, "US/Eastern"},
        // Names neither the database nor the Windows table knows, and a database name in
        // another letter case, read the wall time as UTC.
        {"DTSTART;TZID=Made Up Standard Time:20240601T090000", k20240601 + 9 * 3600, false, "Made Up Standard Time"},
        {"DTSTART;TZID=europe/berlin:20240601T090000", k20240601 + 9 * 3600, false, "europe/berlin"},
        // Windows names, as office mail programs write them, in summer and in winter.
        {"DTSTART;TZID=W. Europe Standard Time:20240601T090000", k20240601 + 7 * 3600, false,
         "W. Europe Standard Time"},
        {"DTSTART;TZID=W. Europe Standard Time:20240110T090000", 1704873600, false, "W. Europe Standard Time"},
        {"DTSTART;TZID=\"Pacific Standard Time\":20240601T090000", k20240601 + 16 * 3600, false,
         "Pacific Standard Time"},
        {"DTSTART;TZID=India Standard Time:20240601T090000", k20240601 + 3 * 3600 + 30 * 60, false,
         "India Standard Time"},
        // Floating: local (Berlin, summer time) when the wall time is unique.
        {"DTSTART:20240601T090000", k20240601 + 7 * 3600, false, std::nullopt},
        // 02:30 on 31 March 2024 does not exist in Berlin: read with the winter offset in
        // force before the gap (01:30 UTC). 02:30 on 27 October exists twice: the first,
        // still in summer time (00:30 UTC).
        {"DTSTART:20240331T023000", 1711848600, false, std::nullopt},
        {"DTSTART:20241027T023000", 1729989000, false, std::nullopt},
        {"DTSTART;TZID=Europe/Berlin:20240331T023000", 1711848600, false, "Europe/Berlin"},
        {"DTSTART;TZID=W. Europe Standard Time:20241027T023000", 1729989000, false, "W. Europe Standard Time"},
        {"DTSTART:2024junk", std::nullopt, false, std::nullopt},
        {"DTSTART:20240230T090000Z", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtstart);
        auto invite = parse_invite(event({"UID:u", c.dtstart}), local);
        ASSERT_TRUE(invite);
        // A start that cannot be read, such as 30 February, costs the invitation its start and
        // nothing else.
        if (!c.ts) {
            EXPECT_FALSE(invite->start);
            continue;
        }
        ASSERT_TRUE(invite->start);
        EXPECT_EQ(invite->start->ts, *c.ts);
        EXPECT_EQ(invite->start->all_day, c.all_day);
        // The zone name is kept as the file wrote it, without the quotes. A Windows name is not
        // replaced by the database zone it stands for, and an unknown name is kept although the
        // time was read as UTC.
        EXPECT_EQ(invite->start->tz, c.tz);
    }
}

// A wall time the clock shows twice is its first occurrence; one the clock skips is read
// with the offset in force before the gap (RFC 5545, 3.3.5). The same wall time as a
// floating time on a machine in that zone reads the same, and the event editor, which
// can ask again, refuses it.
TEST(ParseInvite, WallTimesAtAClockChangeReadAsTheRfcSays) {
    // Two rows can share an instant. In New York 02:00 on 11 March 2007, which was skipped, is
    // read at UTC-5 and gives 07:00 UTC, the same as the real 03:00 at UTC-4. In November 01:59:59
    // and 02:00:00 lie 3601 seconds apart, because the first 01:59:59 is taken and the repeated
    // hour comes in between. The editor's texts have no seconds, so rows with 59 seconds have
    // none.
    struct Case {
        const char* zone;
        const char* wall;    // as written in the file
        const char* editor;  // the same wall time as the event editor writes it
        Time ts;
        bool single;  // names exactly one instant
    } cases[] = {
        // New York, clocks back at 02:00 EDT on 4 November 2007 and forward at 02:00 EST
        // on 11 March 2007.
        {"America/New_York", "20071104T013000", "2007-11-04 01:30", 1194154200, false},
        {"America/New_York", "20071104T010000", "2007-11-04 01:00", 1194152400, false},
        {"America/New_York", "20071104T015959", nullptr, 1194155999, false},
        {"America/New_York", "20071104T020000", "2007-11-04 02:00", 1194159600, true},
        {"America/New_York", "20070311T023000", "2007-03-11 02:30", 1173598200, false},
        {"America/New_York", "20070311T020000", "2007-03-11 02:00", 1173596400, false},
        {"America/New_York", "20070311T015959", nullptr, 1173596399, true},
        {"America/New_York", "20070311T030000", "2007-03-11 03:00", 1173596400, true},
        // Berlin, clocks back at 03:00 CEST on 27 October 2024 and forward at 02:00 CET on
        // 31 March 2024.
        {"Europe/Berlin", "20241027T023000", "2024-10-27 02:30", 1729989000, false},
        {"Europe/Berlin", "20241027T020000", "2024-10-27 02:00", 1729987200, false},
        {"Europe/Berlin", "20241027T030000", "2024-10-27 03:00", 1729994400, true},
        {"Europe/Berlin", "20240331T023000", "2024-03-31 02:30", 1711848600, false},
        {"Europe/Berlin", "20240331T025959", nullptr, 1711850399, false},
        {"Europe/Berlin", "20240331T030000", "2024-03-31 03:00", 1711846800, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.wall);
        const date::time_zone* zone = zone_or_utc(c.zone);
        // zone_or_utc answers an unknown name with UTC, so this stops a case from being tested in
        // the wrong zone when the database lacks it.
        ASSERT_EQ(zone->name(), c.zone);

        // The local zone is UTC here, so the right instant can come from the TZID alone.
        auto zoned = parse_invite(event({"UID:u", std::string("DTSTART;TZID=") + c.zone + ":" + c.wall}), utc());
        ASSERT_TRUE(zoned && zoned->start);
        EXPECT_EQ(zoned->start->ts, c.ts);
        EXPECT_EQ(zoned->start->tz, std::optional<std::string>(c.zone));

        // The same wall time without a TZID, now with the zone as the local one. The instant must
        // be equal, but no zone name is recorded.
        auto floating = parse_invite(event({"UID:u", std::string("DTSTART:") + c.wall}), zone);
        ASSERT_TRUE(floating && floating->start);
        EXPECT_EQ(floating->start->ts, c.ts);
        EXPECT_FALSE(floating->start->tz);

        if (c.editor) {
            // The editor takes a wall time just when it names one instant; for a skipped or
            // repeated one it returns nothing instead of choosing.
            EXPECT_EQ(parse_local_datetime(c.editor, false, zone), c.single ? std::optional<Time>(c.ts) : std::nullopt);
        }
    }
}

// DURATION is not added to the start: an event that gives a length instead of DTEND has no end,
// and code that uses the end must allow for that.
TEST(ParseInvite, DurationGivesNoEnd) {
    auto invite = parse_invite(event({"DTSTART:20240601T090000Z", "DURATION:PT1H"}), utc());
    ASSERT_TRUE(invite);
    EXPECT_TRUE(invite->start);
    EXPECT_FALSE(invite->end);

    auto dated = parse_invite(event({"DTSTART;VALUE=DATE:20240601", "DTEND;VALUE=DATE:20240602"}), utc());
    ASSERT_TRUE(dated && dated->end);
    // The end date is kept as the file gives it, which for a one-day event is the day after: 2
    // June, 86400 seconds past the start.
    EXPECT_EQ(dated->end->ts, k20240601 + 86400);
    EXPECT_TRUE(dated->end->all_day);
}

TEST(ParseInvite, OrganizerAndAttendeesAsWritten) {
    // The address loses a mailto: written in all lower or all upper case, while the mixed
    // "Mailto:" stays part of it. White space around the value goes, including the no-break space
    // U+00A0 and the wide space U+3000. Parameter names and the PARTSTAT and ROLE values ignore
    // letter case, but a stray space inside a value makes it unknown: " ACCEPTED" gives
    // NeedsAction and "OPT-PARTICIPANT " does not make the attendee optional. A quoted empty CN is
    // a name that is present and empty.
    struct Case {
        std::string line;
        std::string email;
        std::optional<std::string> name;
        ResponseStatus response;
        bool optional;
    } cases[] = {
        {"ATTENDEE:mailto:ana@example.org", "ana@example.org", std::nullopt, ResponseStatus::NeedsAction, false},
        {"ATTENDEE:MAILTO:ana@example.org", "ana@example.org", std::nullopt, ResponseStatus::NeedsAction, false},
        {"ATTENDEE:Mailto:ana@example.org", "Mailto:ana@example.org", std::nullopt, ResponseStatus::NeedsAction, false},
        {"ATTENDEE:  ana@example.org ", "ana@example.org", std::nullopt, ResponseStatus::NeedsAction, false},
        {"ATTENDEE:\u00a0mailto:ana@example.org\u3000", "ana@example.org", std::nullopt, ResponseStatus::NeedsAction,
         false},
        // An overlong space is no character, so no white space either.
        {"ATTENDEE:mailto:ana@example.org\xc0\xa0", "ana@example.org\xc0\xa0", std::nullopt,
         ResponseStatus::NeedsAction, false},
        {"ATTENDEE;CN=\"Doe, Ana\";PARTSTAT=accepted:mailto:ana@example.org", "ana@example.org", "Doe, Ana",
         ResponseStatus::Accepted, false},
        {"ATTENDEE;CN=\"\":mailto:ana@example.org", "ana@example.org", "", ResponseStatus::NeedsAction, false},
        {"ATTENDEE;cn=Ana;partstat=Declined;role=opt-participant:mailto:ana@example.org", "ana@example.org", "Ana",
         ResponseStatus::Declined, true},
        // Values are compared as written: no trimming.
        {"ATTENDEE;PARTSTAT= ACCEPTED;ROLE=OPT-PARTICIPANT :mailto:ana@example.org", "ana@example.org", std::nullopt,
         ResponseStatus::NeedsAction, false},
        {"ATTENDEE;PARTSTAT=TENTATIVE;ROLE=REQ-PARTICIPANT:mailto:ana@example.org", "ana@example.org", std::nullopt,
         ResponseStatus::Tentative, false},
        {"ATTENDEE;PARTSTAT=DELEGATED:mailto:ana@example.org", "ana@example.org", std::nullopt,
         ResponseStatus::NeedsAction, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto invite = parse_invite(event({"ORGANIZER;CN=Bo:mailto:bo@example.org", c.line}), utc());
        ASSERT_TRUE(invite);
        // The organizer on the line before must not be counted as an attendee.
        ASSERT_EQ(invite->attendees.size(), 1u);
        const Attendee& a = invite->attendees[0];
        EXPECT_EQ(a.email, c.email);
        EXPECT_EQ(a.name, c.name);
        EXPECT_EQ(a.response, c.response);
        EXPECT_EQ(a.optional, c.optional);
        EXPECT_FALSE(a.organizer);
        ASSERT_TRUE(invite->organizer);
        EXPECT_EQ(invite->organizer->email, "bo@example.org");
        EXPECT_EQ(invite->organizer->name, std::optional<std::string>("Bo"));
        EXPECT_TRUE(invite->organizer->organizer);
    }
}

TEST(ParseInvite, AttendeesKeepFileOrderAndFoldedLines) {
    // A fold takes away the line end and one white space character. In "  Long" the first space is
    // the fold and the second belongs to the name, which gives "Cy Long"; " ple.org" has just the
    // fold, so "exam" and "ple.org" join to "example.org".
    auto invite = parse_invite(event({"ORGANIZER:mailto:bo@example.org", "ATTENDEE;CN=Bo:mailto:bo@example.org",
                                      "ATTENDEE;CN=\"Cy", "  Long\";PARTSTAT=ACCEPTED:mailto:cy@exam", " ple.org"}),
                               utc());
    ASSERT_TRUE(invite);
    // Bo is organizer and attendee at once and stays in the list; the two roles are not merged.
    ASSERT_EQ(invite->attendees.size(), 2u);
    EXPECT_EQ(invite->attendees[0].email, "bo@example.org");
    EXPECT_EQ(invite->attendees[1].email, "cy@example.org");
    EXPECT_EQ(invite->attendees[1].name, std::optional<std::string>("Cy Long"));
    EXPECT_EQ(invite->attendees[1].response, ResponseStatus::Accepted);

    auto alone = parse_invite(event({"SUMMARY:No one"}), utc());
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->organizer);
    EXPECT_TRUE(alone->attendees.empty());
}

// A cancellation as mail programs write it: with a byte-order mark in front, with CRLF,
// or with CR alone. The method and the people must come through the same in each.
TEST(ParseInvite, AByteOrderMarkOrCarriageReturnsKeepTheMethodAndThePeople) {
    const std::string crlf =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:CANCEL\r\nBEGIN:VEVENT\r\nUID:bom-1\r\n"
        "DTSTART:20240601T090000Z\r\nSUMMARY:Cancelled meeting\r\nORGANIZER;CN=Ann:mailto:ann@example.org\r\n"
        "ATTENDEE:mailto:bob@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string cr_only = crlf;
    // Taking out the LF of each CRLF pair leaves a text with CR alone and otherwise the same
    // content.
    std::erase(cr_only, '\n');
    const std::pair<const char*, std::string> files[] = {
        {"CRLF", crlf}, {"mark and CRLF", "\xef\xbb\xbf" + crlf}, {"CR only", cr_only}};
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        auto invite = parse_invite(text, utc());
        ASSERT_TRUE(invite);
        EXPECT_EQ(invite->method, InviteMethod::Cancel);
        EXPECT_EQ(invite->ical_uid, std::optional<std::string>("bom-1"));
        EXPECT_EQ(invite->summary, "Cancelled meeting");
        ASSERT_TRUE(invite->start);
        EXPECT_EQ(invite->start->ts, k20240601 + 9 * 3600);
        ASSERT_TRUE(invite->organizer);
        EXPECT_EQ(invite->organizer->email, "ann@example.org");
        EXPECT_EQ(invite->organizer->name, std::optional<std::string>("Ann"));
        ASSERT_EQ(invite->attendees.size(), 1u);
        EXPECT_EQ(invite->attendees[0].email, "bob@example.org");
        // The byte-order mark and the line ends are dealt with for reading alone; raw_ics still
        // has them.
        EXPECT_EQ(invite->raw_ics, text);
    }
}

// The content lines as written, whatever ends them; a folded line continues across any of
// them. The empty SUMMARY, which only the written lines keep, shows the event's own
// properties are found too.
TEST(ParseInvite, WrittenLinesEndAtCrlfLfOrCrWithOrWithoutAByteOrderMark) {
    // The folds use both white space characters that may start a continued line: a space before "
    // Lee" and a tab before "ple.org". One cuts through a quoted name and the other through an
    // address, so a line end handled wrongly shows up in the compared values.
    const std::vector<std::string> lines = {"BEGIN:VCALENDAR",
                                            "VERSION:2.0",
                                            "METHOD:request",
                                            "BEGIN:VEVENT",
                                            "UID:u1",
                                            "SUMMARY:",
                                            "ORGANIZER;CN=\"Ann",
                                            "  Lee\":mailto:ann@example.org",
                                            "ATTENDEE;PARTSTAT=ACCEPTED:mailto:bob@exam",
                                            "\tple.org",
                                            "ATTENDEE;ROLE=OPT-PARTICIPANT:mailto:cy@example.org",
                                            "END:VEVENT",
                                            "END:VCALENDAR"};
    struct Case {
        const char* name;
        bool mark;
        const char* end;  // of every line
    } cases[] = {
        {"CRLF", false, "\r\n"},      {"LF", false, "\n"},      {"CR", false, "\r"},
        {"mark, CRLF", true, "\r\n"}, {"mark, LF", true, "\n"}, {"mark, CR", true, "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.mark ? "\xef\xbb\xbf" : "";
        // The last line gets its end as well, and with "\r" the text holds no LF at all, so a
        // parser that splits at LF would see one single line.
        for (const auto& line : lines) text += line + c.end;
        auto invite = parse_invite(text, utc());
        ASSERT_TRUE(invite);
        EXPECT_EQ(invite->method, InviteMethod::Request);
        EXPECT_EQ(invite->summary, "");
        ASSERT_TRUE(invite->organizer);
        EXPECT_EQ(invite->organizer->email, "ann@example.org");
        EXPECT_EQ(invite->organizer->name, std::optional<std::string>("Ann Lee"));
        ASSERT_EQ(invite->attendees.size(), 2u);
        EXPECT_EQ(invite->attendees[0].email, "bob@example.org");
        EXPECT_EQ(invite->attendees[0].response, ResponseStatus::Accepted);
        EXPECT_EQ(invite->attendees[1].email, "cy@example.org");
        EXPECT_TRUE(invite->attendees[1].optional);
    }
}

TEST(ParseInvite, SurvivesEveryTruncationAndStrayBytes) {
    std::string full = event({"UID:u1", "SUMMARY:Sync\\, weekly", "DTSTART;TZID=Europe/Berlin:20240601T090000",
                              "DTEND:20240601T100000Z", "ORGANIZER;CN=\"Bo\":mailto:bo@example.org",
                              "ATTENDEE;PARTSTAT=ACCEPTED;CN=\"A;B:C\":mailto:a@example.org"});
    // Cuts the file after each byte, from the empty text to the whole of it. Whether a cut file
    // gives an invitation is left open; if it does, raw_ics must be just the part that was passed
    // in.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        auto invite = parse_invite(full.substr(0, n), utc());
        if (invite) {
            EXPECT_EQ(invite->raw_ics, full.substr(0, n));
        }
    }
    std::string noisy = full;
    // Overwrites one byte in thirteen with a value from 0x80 to 0xE3, which is never ASCII; at i =
    // 7 it is 0x87. These land in names, values and line ends alike. The result does not matter,
    // the call just has to return.
    for (std::size_t i = 7; i < noisy.size(); i += 13) noisy[i] = static_cast<char>(0x80 + i % 100);
    (void)parse_invite(noisy, utc());
    // The undamaged file must still parse, which shows that the loop above started from a valid
    // invitation.
    EXPECT_TRUE(parse_invite(full, utc()));
}

// A zone block in the shape office mail programs send: the name is their own and only
// the block says what it means (Central European rules).
std::vector<std::string> zone_block(const std::string& tzid) {
    // Each part's DTSTART is a wall time at the offset in TZOFFSETFROM, the one in force before
    // the change. So 03:00 at +02:00 in October and 02:00 at +01:00 in March both mean 01:00 UTC,
    // on the last Sunday of the month.
    return {"BEGIN:VTIMEZONE",
            "TZID:" + tzid,
            "BEGIN:STANDARD",
            "DTSTART:16010101T030000",
            "TZOFFSETFROM:+0200",
            "TZOFFSETTO:+0100",
            "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10",
            "END:STANDARD",
            "BEGIN:DAYLIGHT",
            "DTSTART:16010101T020000",
            "TZOFFSETFROM:+0100",
            "TZOFFSETTO:+0200",
            "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3",
            "END:DAYLIGHT",
            "END:VTIMEZONE"};
}

TEST(ParseInvite, AZoneNameOnlyTheFileDefinesUsesTheFilesZoneBlock) {
    // New York is a zone that none of the cases mean, so a wrong fallback to local time would show
    // as 13:00 UTC. The block gives 07:00 UTC, and the fallback for an unknown name gives 09:00
    // UTC.
    const date::time_zone* local = zone_or_utc("America/New_York");
    struct Case {
        std::string tzid;
        bool with_block;
        Time start;
    } cases[] = {
        // The Windows name wins over a block that says the same.
        {"W. Europe Standard Time", true, k20240601 + 7 * 3600},
        {"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", true, k20240601 + 7 * 3600},
        // Without a block such a name reads as UTC.
        {"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", false, k20240601 + 9 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tzid + (c.with_block ? " with its block" : " alone"));
        std::vector<std::string> lines = {"METHOD:REQUEST"};
        if (c.with_block) {
            // The block goes in before the event that refers to it. Inside the block the name is a
            // property value and needs no quotes.
            auto block = zone_block(c.tzid);
            lines.insert(lines.end(), block.begin(), block.end());
        }
        for (std::string l : {"BEGIN:VEVENT", "UID:u"}) lines.push_back(l);
        // Here the name is a parameter, and it contains a colon and commas. Without the quotes the
        // value would seem to begin after "(UTC+01".
        lines.push_back("DTSTART;TZID=\"" + c.tzid + "\":20240601T090000");
        lines.push_back("DTEND;TZID=\"" + c.tzid + "\":20240601T100000");
        lines.push_back("END:VEVENT");
        auto invite = parse_invite(ics(lines), local);
        ASSERT_TRUE(invite);
        ASSERT_TRUE(invite->start && invite->end);
        EXPECT_EQ(invite->start->ts, c.start);
        EXPECT_EQ(invite->end->ts, c.start + 3600);
        // The name comes back without the quotes, whether or not a zone was found for it.
        EXPECT_EQ(invite->start->tz, c.tzid);
    }
}

// The file's own zone block places a wall time at a clock change as the database's zone
// does: the first of a repeated time, the offset before the gap for a skipped one.
TEST(ParseInvite, AFileZoneBlockPlacesWallTimesAtAClockChangeAsTheRfcSays) {
    // The skipped 02:30 on 31 March is read at +01:00 and gives 01:30 UTC, which is later than the
    // real 03:00 at +02:00, 01:00 UTC. In October 02:00 is the first one, at 00:00 UTC, and 03:00
    // follows 7200 seconds later because the hour between them runs twice. The last two rows lie
    // far from a change and check plain summer and winter time.
    struct Case {
        const char* wall;
        Time ts;
    } cases[] = {
        {"20241027T015959", 1729987199}, {"20241027T020000", 1729987200}, {"20241027T023000", 1729989000},
        {"20241027T030000", 1729994400}, {"20240331T015959", 1711846799}, {"20240331T020000", 1711846800},
        {"20240331T023000", 1711848600}, {"20240331T030000", 1711846800}, {"20240601T090000", k20240601 + 7 * 3600},
        {"20240110T090000", 1704873600},
    };
    // This name is in neither the zone database nor the Windows table, so the offsets can come
    // from the block alone. It holds a comma, hence the quotes in DTSTART below.
    const std::string tzid = "Central Europe, as the sender calls it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wall);
        std::vector<std::string> lines = {"METHOD:REQUEST"};
        auto block = zone_block(tzid);
        lines.insert(lines.end(), block.begin(), block.end());
        for (std::string l : {"BEGIN:VEVENT", "UID:u"}) lines.push_back(l);
        lines.push_back("DTSTART;TZID=\"" + tzid + "\":" + c.wall);
        lines.push_back("END:VEVENT");
        // UTC as the local zone: if the block were ignored, the wall time would be read as UTC and
        // the rows would be off by one or two hours.
        auto invite = parse_invite(ics(lines), utc());
        ASSERT_TRUE(invite && invite->start);
        EXPECT_EQ(invite->start->ts, c.ts);
        EXPECT_EQ(invite->start->tz, tzid);
    }
}

TEST(WindowsZones, EveryNameMapsToAZoneOfTheDatabase) {
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(windows_zone_names().size(), 100u);
    for (const auto& [windows, zone] : windows_zone_names()) {
        SCOPED_TRACE(std::string(windows));
        EXPECT_EQ(zone_of_windows_name(windows), zone);
        // locate_zone throws for a name the database lacks, so a wrong entry in the table fails
        // here and not when an invitation arrives.
        EXPECT_NO_THROW(date::locate_zone(std::string(zone)));
    }
    // Windows names are found in any letter case, unlike database names, where "europe/berlin" is
    // unknown. A part of a name does not match.
    EXPECT_EQ(zone_of_windows_name("w. europe standard time"), "Europe/Berlin");
    EXPECT_EQ(zone_of_windows_name("W. Europe"), std::nullopt);
}

// libical recurses per nesting level; such files must give no invitation, not a crash.
TEST(ParseInvite, DeepOrHugeFilesGiveNoInvitation) {
    // Builds one event with that many alarms inside one another. In the folded form "BEG" and
    // "IN:VALARM" stand on two lines and become BEGIN:VALARM once the fold is undone, so a count
    // that looks at raw lines alone would miss them.
    auto nested = [](std::size_t levels, bool folded) {
        std::string out =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u\r\n"
            "DTSTART:20240601T090000Z\r\n";
        for (std::size_t i = 0; i < levels; ++i) out += folded ? "BEG\r\n IN:VALARM\r\n" : "BEGIN:VALARM\r\n";
        for (std::size_t i = 0; i < levels; ++i) out += "END:VALARM\r\n";
        return out + "END:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    EXPECT_FALSE(parse_invite(nested(300000, false), utc()));
    EXPECT_FALSE(parse_invite(nested(300000, true), utc()));
    // Unclosed components nest as deep as closed ones.
    std::string unclosed = nested(0, false);
    // These lines end in LF alone, and no END follows them, so a limit that waits for closing
    // lines would count nothing.
    for (int i = 0; i < 300000; ++i) unclosed += "BEGIN:VALARM\n";
    EXPECT_FALSE(parse_invite(unclosed, utc()));
    // libical also ends a line at a lone CR, so the bound must count such lines too.
    std::string cr_only = nested(0, false);
    std::erase(cr_only, '\n');
    // With the LFs gone the text has no line end but CR; a count that splits at LF would find one
    // line here.
    for (int i = 0; i < 300000; ++i) cr_only += "BEGIN:VALARM\r";
    EXPECT_FALSE(parse_invite(cr_only, utc()));
    // Nothing is nested here: the DESCRIPTION of 5 << 20 characters, 5 MiB, is refused for its
    // size alone.
    std::string huge = event({"UID:u", "DTSTART:20240601T090000Z", "DESCRIPTION:" + std::string(5 << 20, 'x')});
    EXPECT_FALSE(parse_invite(huge, utc()));

    // An alarm inside the event, as real invitations carry, still reads.
    auto ordinary = parse_invite(nested(2, false), utc());
    ASSERT_TRUE(ordinary);
    EXPECT_EQ(ordinary->ical_uid, "u");
}

// A value that is not known, empty or padded with a space reads as NeedsAction, so odd input never
// counts as an answer that the person did not give.
TEST(FromPartstat, FoldsAsciiCaseOnly) {
    struct Case {
        const char* text;
        ResponseStatus expected;
    } cases[] = {
        {"ACCEPTED", ResponseStatus::Accepted},
        {"accepted", ResponseStatus::Accepted},
        {"Declined", ResponseStatus::Declined},
        {"tentative", ResponseStatus::Tentative},
        {"NEEDS-ACTION", ResponseStatus::NeedsAction},
        {"DELEGATED", ResponseStatus::NeedsAction},
        {"", ResponseStatus::NeedsAction},
        {" ACCEPTED", ResponseStatus::NeedsAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(from_partstat(c.text), c.expected);
    }
}

TEST(ParseLocalDatetime, EditorTexts) {
    const date::time_zone* local = zone_or_utc("Europe/Berlin");
    // A date without a time means local midnight for a timed event, which in Berlin in June is
    // 22:00 UTC the day before, and midnight UTC for an all-day one. The form is strict: a T in
    // the middle, seconds, 24:00, or a time on an all-day event are refused. After the October
    // change Berlin is at UTC+1, so 03:30 is 02:30 UTC, 1729996200.
    struct Case {
        const char* text;
        bool all_day;
        std::optional<Time> expected;
    } cases[] = {
        {"2024-06-01", false, k20240601 - 2 * 3600},
        {"  2024-06-01 09:30 \t", false, k20240601 + 7 * 3600 + 30 * 60},
        {"2024-06-01T09:30", false, std::nullopt},
        {"2024-06-01 09:30:00", false, std::nullopt},
        {"2024-06-01 24:00", false, std::nullopt},
        {"2024-02-30", false, std::nullopt},
        {"tomorrow", false, std::nullopt},
        {"", false, std::nullopt},
        {"2024-03-31 02:30", false, std::nullopt},  // skipped hour
        {"2024-10-27 02:30", false, std::nullopt},  // repeated hour
        {"2024-10-27 03:30", false, 1729996200},
        {"2024-06-01", true, k20240601},
        {"2024-06-01 09:30", true, std::nullopt},
        {"2040-01-01", true, 2208988800},
        {"2099-12-31", true, 4102358400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_local_datetime(c.text, c.all_day, local), c.expected);
    }
}

TEST(EventTimeFormat, AllDayShowsTheUtcDateEvenFarWestOfUtc) {
    // West of UTC the instant of an all-day event falls on the evening before: 00:00 UTC on 1 June
    // is 17:00 on 31 May here. Converting it to local time would show the wrong day, so the date
    // is taken in UTC.
    const date::time_zone* local = zone_or_utc("America/Los_Angeles");
    EventTime all_day{k20240601, true, std::nullopt};
    EXPECT_EQ(all_day.format_date(local), "Sat, Jun 1");
    EXPECT_EQ(all_day.format_full(local), "Sat, Jun 1");
    EXPECT_EQ(all_day.format_time(local), "17:00");  // 00:00 UTC is the evening before here

    EventTime timed{k20240601 + 16 * 3600 + 5 * 60, false, std::nullopt};  // 09:05 in Los Angeles
    EXPECT_EQ(timed.format_full(local), "Sat, Jun 1 \u00b7 09:05");
    // A timed event does follow the local zone, and its date may differ from the UTC one: 03:00
    // UTC on 1 June belongs to 31 May.
    EventTime night{k20240601 + 3 * 3600, false, std::nullopt};  // 20:00 on 31 May there
    EXPECT_EQ(night.format_full(local), "Fri, May 31 \u00b7 20:00");

    // Far outside the date library's range: shown as the instant 0.
    EventTime far{INT64_MAX / 2, false, std::nullopt};
    EXPECT_EQ(far.format_full(local), EventTime{}.format_full(local));
}

TEST(EventDraftFromEvent, TextsOfAllDayAndTimedEvents) {
    const date::time_zone* local = zone_or_utc("Europe/Berlin");
    CalEvent all_day;
    all_day.id = "ev1";
    all_day.calendar_id = "primary";
    all_day.title = "Offsite";
    all_day.all_day = true;
    all_day.start = {k20240601, true, std::nullopt};
    all_day.end = {k20240601 + 86400, true, std::nullopt};
    // The draft's end is the stored one, the day after the last day, and is not turned into an
    // inclusive date. Absent texts become empty fields.
    auto d = EventDraft::from_event(all_day, local);
    EXPECT_EQ(d.event_id, std::optional<std::string>("ev1"));
    EXPECT_EQ(d.calendar_id, "primary");
    EXPECT_EQ(d.title, "Offsite");
    EXPECT_EQ(d.start, "2024-06-01");
    EXPECT_EQ(d.end, "2024-06-02");
    EXPECT_TRUE(d.all_day);
    EXPECT_EQ(d.location, "");
    EXPECT_EQ(d.description, "");
    EXPECT_EQ(d.attendees, "");

    CalEvent timed;
    timed.start = {k20240601 + 7 * 3600 + 30 * 60 + 45, false, std::nullopt};  // 09:30:45 in Berlin
    timed.end = {k20240601 + 8 * 3600, false, std::nullopt};
    timed.location = "Room 4";
    timed.attendees = {Attendee{"ana@example.org", "Ana", ResponseStatus::Accepted, false, false},
                       Attendee{"bo@example.org", std::nullopt, ResponseStatus::NeedsAction, true, true}};
    auto t = EventDraft::from_event(timed, local);
    // The draft's form has no seconds, so the 45 are dropped. Read back, this start would be 45
    // seconds earlier than the event's, and an edit that changes nothing else can still move it.
    EXPECT_EQ(t.start, "2024-06-01 09:30");
    EXPECT_EQ(t.end, "2024-06-01 10:00");
    EXPECT_EQ(t.location, "Room 4");
    // The addresses alone are joined with a comma and a space; names, answers and the optional
    // mark do not fit into the text, so a save that reads just this field must get them elsewhere.
    EXPECT_EQ(t.attendees, "ana@example.org, bo@example.org");
    EXPECT_FALSE(t.all_day);

    // The editor's own texts read back to the instants it was given (to the minute).
    EXPECT_EQ(parse_local_datetime(t.end, false, local), timed.end.ts);
    EXPECT_EQ(parse_local_datetime(d.start, true, local), all_day.start.ts);
}

}  // namespace

namespace {

using namespace core::calendar;

TEST(LocalZone, AnUnknownNameMeansUtcAndTheDefaultIsTheMachinesZone) {
    // An unknown name is no error: zone_or_utc gives a zone that behaves as UTC. So 09:30 is 34200
    // seconds after midnight, 1717234200, and formatting that instant gives 09:30 again.
    const date::time_zone* unknown = zone_or_utc("Not/A_Zone");
    EXPECT_EQ(parse_local_datetime("2024-06-01 09:30", false, unknown), std::optional<core::types::Time>(1717234200));
    EXPECT_EQ((EventTime{1717234200, false, std::nullopt}.format_time(unknown)), "09:30");
    EXPECT_EQ(local_zone(), platform::zone::local_zone_name());
}

}  // namespace
