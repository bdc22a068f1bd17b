/*
 * Runs fixed strings through both directions of the IMAP text layer, without a connection. For
 * sending, it checks quoting, sequence sets and whole command lines. Reading goes in stages: the
 * framer finds where a response ends, the parser turns that frame into a Response with nested
 * values, and the fetch reader picks the message attributes and numbered body parts out of those
 * values. The helpers parse, fetch_row and parts_of start from text and run the stages they need,
 * so a failure in a later test can have its cause in an earlier stage. The tests share no state.
 */
#include "provider/gmail/imap_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "provider/gmail/imap_fetch.h"

using namespace provider::gmail::imap;

namespace {

// A failed parse is recorded and an empty Response is returned, so the caller's checks still run
// without reading a missing value.
Response parse(std::string_view frame) {
    auto r = parse_response(frame);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : Response{};
}

// The attribute list of one "* n FETCH (...)" line.
RawFetch fetch_row(std::string_view frame) {
    Response r = parse(frame);
    EXPECT_EQ(r.name, "FETCH");
    // In a fetch response the number before the name is the message's sequence number, and the
    // attributes are the items of the first value. A response without either gives an empty row,
    // which keeps data[0] from being read when there is none.
    if (r.data.empty() || !r.number) return {};
    return raw_from_attrs(*r.number, r.data[0].items);
}

std::vector<BodyPart> parts_of(std::string_view bodystructure) {
    // The text must hold exactly one value, since a body structure is one parenthesised list.
    auto v = parse_values(bodystructure);
    EXPECT_TRUE(v && v->size() == 1);
    if (!v || v->empty()) return {};
    auto bs = parse_bodystructure(v->at(0));
    EXPECT_TRUE(bs.has_value());
    std::vector<BodyPart> out;
    // The empty prefix makes this the top of the message, so section numbers start at 1 with
    // nothing in front.
    if (bs) walk_bodystructure(*bs, "", out);
    return out;
}

}  // namespace

// Quotes and backslashes can be escaped, but a quoted string has no way to carry CR, LF or NUL, so
// those inputs are refused and not altered. Bytes above 127 go through as they are.
TEST(ImapWriter, QuotedStringsEscapeAndRefuseLineBreaks) {
    struct Case {
        std::string in;
        // No value means that the input must be refused. The NUL case gives its length of 5,
        // because a string made from the bare literal would end at the NUL and test nothing.
        std::optional<std::string> out;
    } cases[] = {
        {"[Gmail]/All Mail", "\"[Gmail]/All Mail\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
        {"evil\r\nA1 LOGOUT", std::nullopt},
        {"line\nfeed", std::nullopt},
        {"cr\r", std::nullopt},
        {std::string("nul\0x", 5), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto q = quoted_string(c.in);
        ASSERT_EQ(q.has_value(), c.out.has_value());
        if (c.out) {
            EXPECT_EQ(*q, *c.out);
        }
    }
}

// A line end inside the command would finish it early, and the server would read the rest as a
// command of its own. The check sits where the line is put together, so it covers text that did
// not pass through quoted_string.
TEST(ImapWriter, CommandLinesCannotCarryASecondCommand) {
    EXPECT_EQ(*command_line("A0001", "UID SEARCH X-GM-THRID 7"), "A0001 UID SEARCH X-GM-THRID 7\r\n");
    auto bad = command_line("A0001", "UID SEARCH ALL\r\nA0002 LOGOUT");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), core::AppError::Kind::Provider);
    // The length of 5 takes in the NUL after the four letters.
    EXPECT_FALSE(command_line("A0001", std::string("NOOP\0", 5)).has_value());
}

// A section path is written between the brackets of BODY.PEEK[...]. A "]" or a space in it would
// end or split the item, so only numbers joined by single dots pass; named sections such as HEADER
// are refused too.
TEST(ImapWriter, SectionPathsAreDigitsSeparatedByDots) {
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {{"1", true},       {"1.2", true},   {"10.2.33", true},  {"", false},      {".1", false},
                 {"1.", false},     {"1..2", false}, {"HEADER", false},  {"1]<0>", false}, {"1 2", false},
                 {"1.MIME", false}, {"-1", false},   {"1]\r\nA1", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(is_section_path(c.in), c.ok);
    }
}

// A range written backwards is turned round, so 5:3 gives 3, 4, 5, but the items of the list keep
// their places and are not sorted: "9,5:3" starts with 9. 4294967296 is 2^32, one more than a
// 32-bit number holds.
TEST(ImapSequenceSet, ExpandsRangesLowToHighInWrittenOrder) {
    struct Case {
        const char* in;
        std::optional<std::vector<std::uint32_t>> out;
    } cases[] = {
        {"3:5,9", std::vector<std::uint32_t>{3, 4, 5, 9}},
        {"9,5:3", std::vector<std::uint32_t>{9, 3, 4, 5}},
        {"42", std::vector<std::uint32_t>{42}},
        {"", std::nullopt},
        {"3:", std::nullopt},
        {"a", std::nullopt},
        {"1,,2", std::nullopt},
        {"4294967296", std::nullopt},
        {"1:1000", std::nullopt},  // over the limit of this table
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The limit of 100 numbers guards memory: a few characters such as 1:1000 can stand for a
        // very long list. Going over it is a failure, not a shortened result.
        auto r = expand_sequence_set(c.in, 100);
        ASSERT_EQ(r.has_value(), c.out.has_value());
        if (c.out) {
            EXPECT_EQ(*r, *c.out);
        }
    }
    // A parsed set keeps its ranges as pairs, so 1:* costs nothing to hold and can be tested with
    // contains, where expanding it would not be practical.
    auto star = parse_sequence_set("1:*");
    ASSERT_TRUE(star);
    EXPECT_TRUE(star->contains(4000000000u));
    auto set = parse_sequence_set("3,7:9");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->contains(8));
    EXPECT_FALSE(set->contains(4));
}

TEST(ImapSequenceSet, WritesTheWireFormOnceAndCutsItIntoPieces) {
    struct Case {
        const char* name;
        // Each range holds a first and a last number. The numbers given to of become ranges of
        // one, which is why 5,3,4 is not joined into 3:5. The largest 32-bit number, 4294967295,
        // stands for "*" in both directions.
        SequenceSet set;
        const char* text;
    } cases[] = {
        {"one number", SequenceSet::of({42}), "42"},
        {"a list keeps its order and writes no ranges", SequenceSet::of({5, 3, 4}), "5,3,4"},
        {"from a number to the largest", SequenceSet::from(1), "1:*"},
        {"ranges as held", SequenceSet{{{1, 5}, {9, 9}, {12, 14}}}, "1:5,9,12:14"},
        {"the largest number alone", SequenceSet::of({4294967295u}), "*"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set.text(), c.text);
        // Reading the text back guards against a written form that the parser would take for
        // another set.
        auto back = parse_sequence_set(c.set.text());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.set) << "the wire form reads back as the same set";
    }

    // The limit counts characters of the written form, commas included. "100,200" takes 7, and
    // ",300" would make it 11, so a new piece starts; "300,4000" takes exactly 8 and still fits.
    auto pieces = SequenceSet::of({100, 200, 300, 4000}).pieces(8);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text(), "100,200");
    EXPECT_EQ(pieces[1].text(), "300,4000");
    // Six digits do not fit in 3, yet the number must be sent, so the limit gives way here.
    // Dropping it would lose a message without a trace.
    EXPECT_EQ(SequenceSet::of({123456}).pieces(3).size(), 1u) << "a longer number goes alone";
    EXPECT_TRUE(SequenceSet{}.pieces(8).empty());

    std::vector<std::uint32_t> many(5000);
    // Six-digit numbers take 7 bytes each with their comma, so 571 of them fit in 4000 bytes and
    // the 5000 numbers need nine pieces.
    for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = 100000 + i;
    std::vector<std::uint32_t> rejoined;
    for (auto& p : SequenceSet::of(many).pieces(4000)) {
        EXPECT_LE(p.text().size(), 4000u);
        auto numbers = expand_sequence_set(p.text(), many.size());
        ASSERT_TRUE(numbers);
        rejoined.insert(rejoined.end(), numbers->begin(), numbers->end());
    }
    // Equality with the input shows that no number is lost, repeated or moved where the pieces are
    // cut.
    EXPECT_EQ(rejoined, many);
}

// The builder adds the parentheses around the items, the modifier and the labels, so callers pass
// the bare text. The tag and the line end are not part of this text; command_line adds them.
TEST(ImapUidCommand, FetchAndStoreLines) {
    EXPECT_EQ(UidCommand::fetch(SequenceSet::of({3, 4}), "UID FLAGS").text(), "UID FETCH 3,4 (UID FLAGS)");
    EXPECT_EQ(UidCommand::fetch(SequenceSet::from(1), "X-GM-THRID", "CHANGEDSINCE 900").text(),
              "UID FETCH 1:* (X-GM-THRID) (CHANGEDSINCE 900)");
    EXPECT_EQ(UidCommand::store(SequenceSet::of({7}), "-X-GM-LABELS", "\\Inbox").text(),
              "UID STORE 7 -X-GM-LABELS (\\Inbox)");
}

// Between "&" and "-" stands base64 of UTF-16 with the high byte first. In "&AOk-" the three
// characters give 18 bits, the first 16 of which are 00E9, the letter shown as C3 A9 in UTF-8.
// "&-" is a plain "&".
TEST(ImapMailboxNames, ModifiedUtf7DecodesForDisplay) {
    struct Case {
        const char* sent;
        const char* shown;
    } cases[] = {
        {"R&AOk-union", "R\xC3\xA9union"},
        {"Plain/Sub", "Plain/Sub"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"&2D3eAA-", "\xF0\x9F\x98\x80"},          // a surrogate pair
        {"&U,BTFw-", "\xE5\x8F\xB0\xE5\x8C\x97"},  // "," stands for "/"
        // What does not decode stays as sent.
        {"&AOk", "&AOk"},
        {"&A!k-", "&A!k-"},
        {"&2D0-", "&2D0-"},  // a lone surrogate
    };
    // The last three rows have no closing "-", a character outside the alphabet, and half of a
    // surrogate pair. They come back unchanged, so a folder with a malformed name still has one to
    // show.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(decode_mailbox_name(c.sent), c.shown);
    }
}

TEST(ImapFramer, WaitsForCompleteLinesAndLiterals) {
    Framer f;
    std::string buf = "* 1 FETCH (BODY[HEADER] {5}\r\nab";
    // Zero means that no complete response is there yet. The caller adds bytes to the same buffer
    // and scans again.
    EXPECT_EQ(*f.scan(buf), 0u);
    buf += "c\r\n";  // the literal's bytes may hold a line end
    // The literal's 5 bytes are "abc" and the line end just added. That line end is content, so
    // the response is still open: the rest of its line, "d)", has yet to come.
    EXPECT_EQ(*f.scan(buf), 0u);
    buf += "d)\r\n* 2 EXISTS\r\n";
    // The result is the length of the first response only, and the EXISTS line behind it stays in
    // the buffer.
    std::size_t n = *f.scan(buf);
    EXPECT_EQ(buf.substr(0, n), "* 1 FETCH (BODY[HEADER] {5}\r\nabc\r\nd)\r\n");
    // The framer carries its progress from one call to the next. It has to be reset once a
    // response is taken, because the next view starts again at offset 0.
    f.reset();
    EXPECT_EQ(buf.substr(n, *f.scan(std::string_view(buf).substr(n))), "* 2 EXISTS\r\n");

    // A brace inside a quoted string announces nothing.
    Framer q;
    // The last quote is opened and not closed, so the brace at the end of the line is still inside
    // a string. Taken for a literal, it would make the framer wait for 3 more bytes and return 0.
    std::string quoted_brace = "* LIST () \"/\" \"odd {3}\r\n";
    EXPECT_EQ(*q.scan(quoted_brace), quoted_brace.size());
}

// The first case fails on the announced size of 1000, before a byte of the literal has arrived.
// The second has no line end within 16 bytes. Without the limit both would let the buffer grow for
// as long as the server kept sending.
TEST(ImapFramer, RefusesResponsesPastTheLimit) {
    Framer f(64);
    EXPECT_FALSE(f.scan("* 1 FETCH (BODY[] {1000}\r\n").has_value());
    Framer g(16);
    EXPECT_FALSE(g.scan(std::string(40, 'x')).has_value());
}

TEST(ImapParser, StatusResponsesWithCodes) {
    auto tagged = parse("A0003 OK [READ-WRITE] [Gmail]/All Mail selected. (Success)\r\n");
    EXPECT_EQ(tagged.kind, Response::Kind::Tagged);
    EXPECT_EQ(tagged.tag, "A0003");
    EXPECT_EQ(tagged.status, Status::Ok);
    // Only the first bracket after the status is the code. The text begins with a bracket of its
    // own, in "[Gmail]", and must keep it.
    EXPECT_EQ(tagged.code, "READ-WRITE");
    EXPECT_EQ(tagged.text, "[Gmail]/All Mail selected. (Success)");

    // The number is 2^53 + 1, the first whole number that a double cannot hold. The argument stays
    // text, so no digit is lost before a caller converts it.
    auto modseq = parse("* OK [HIGHESTMODSEQ 9007199254740993]\r\n");
    EXPECT_EQ(modseq.kind, Response::Kind::Untagged);
    EXPECT_EQ(modseq.code, "HIGHESTMODSEQ");
    ASSERT_EQ(modseq.code_args.size(), 1u);
    EXPECT_EQ(modseq.code_args[0].text, "9007199254740993");

    auto perm = parse("* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n");
    ASSERT_EQ(perm.code_args.size(), 1u);
    // "\*" is not an ordinary flag name, but the parser has to take it as an atom like the others.
    EXPECT_EQ(perm.code_args[0], Value::list({Value::atom("\\Answered"), Value::atom("\\Seen"), Value::atom("\\*")}));
    EXPECT_EQ(perm.text, "Flags permitted.");

    auto no = parse("A0001 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n");
    EXPECT_EQ(no.status, Status::No);
    EXPECT_EQ(no.code, "AUTHENTICATIONFAILED");
    EXPECT_EQ(no.text, "Invalid credentials (Failure)");

    // A status with no text after it is complete. A line with a tag alone is not, and is refused
    // in RejectsBrokenResponses.
    auto bare = parse("A7 BAD\r\n");
    EXPECT_EQ(bare.status, Status::Bad);
    EXPECT_EQ(bare.text, "");
}

// The space after "+" may be missing, and the text is not decoded, as its meaning depends on the
// command that is waiting for it.
TEST(ImapParser, ContinuationsKeepTheirText) {
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {{"+ \r\n", ""},
                 {"+\r\n", ""},
                 {"+ eyJzdGF0dXMiOiI0MDAifQ==\r\n", "eyJzdGF0dXMiOiI0MDAifQ=="},
                 {"+ Ready for literal data\r\n", "Ready for literal data"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = parse(c.in);
        EXPECT_EQ(r.kind, Response::Kind::Continuation);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(ImapParser, UntaggedData) {
    auto exists = parse("* 172 EXISTS\r\n");
    EXPECT_EQ(exists.number, 172u);
    EXPECT_EQ(exists.name, "EXISTS");

    auto search = parse("* SEARCH 2 84 882 (MODSEQ 917162500)\r\n");
    EXPECT_EQ(search.name, "SEARCH");
    // Three numbers and the trailing MODSEQ list make four values, so code that collects the hits
    // must tell numbers from lists.
    ASSERT_EQ(search.data.size(), 4u);
    EXPECT_EQ(search.data[2].text, "882");
    EXPECT_TRUE(search.data[3].is_list());

    auto vanished = parse("* VANISHED (EARLIER) 3:5,9\r\n");
    EXPECT_EQ(vanished.name, "VANISHED");
    ASSERT_EQ(vanished.data.size(), 2u);
    EXPECT_EQ(vanished.data[0], Value::list({Value::atom("EARLIER")}));
    // The parser leaves "3:5,9" as one piece of text; it is up to the caller to expand it under a
    // limit of its own.
    EXPECT_EQ(*expand_sequence_set(vanished.data[1].text, 100), (std::vector<std::uint32_t>{3, 4, 5, 9}));

    auto list = parse("* LIST (\\HasNoChildren) \"/\" \"Receipts/2024\"\r\n");
    EXPECT_EQ(list.name, "LIST");
    ASSERT_EQ(list.data.size(), 3u);
    EXPECT_EQ(list.data[2], Value::string("Receipts/2024"));
    auto nil_delim = parse("* LIST (\\Noselect) NIL {7}\r\nWeird\"x\r\n");
    ASSERT_EQ(nil_delim.data.size(), 3u);
    EXPECT_TRUE(nil_delim.data[1].is_nil());
    // The literal's 7 bytes include a quote that ends nothing. The value equals one made from a
    // quoted string, so callers need not know which form the server chose.
    EXPECT_EQ(nil_delim.data[2], Value::string("Weird\"x"));
}

// The inputs lack, in turn, everything, a name, a status, a known status, a closing parenthesis, a
// closing quote, the rest of a literal, an opening parenthesis and a closing bracket. All are
// errors, so no half-read response reaches a caller.
TEST(ImapParser, RejectsBrokenResponses) {
    for (const char* in :
         {"", "* \r\n", "A1\r\n", "A1 MAYBE done\r\n", "* 1 FETCH (UID 4\r\n", "* 1 FETCH (\"open)\r\n",
          "* 1 FETCH (BODY[] {10}\r\nshort)\r\n", "* 1 FETCH ))\r\n", "* OK [UNCLOSED code\r\n"}) {
        SCOPED_TRACE(in);
        EXPECT_FALSE(parse_response(in).has_value());
    }
    // Nesting past the limit that never closes.
    std::string open = "* 1 FETCH " + std::string(100000, '(') + "\r\n";
    EXPECT_FALSE(parse_response(open).has_value());
}

TEST(ImapBodyStructure, AMessageNestedPastTheLimitKeepsItsOuterParts) {
    // A text part, then multiparts nested far deeper than any real message, holding
    // strings and a literal with parentheses in them, then an attachment.
    const std::string text = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1)";
    const std::string pdf = "(\"application\" \"pdf\" (\"name\" \"r.pdf\") NIL NIL \"base64\" 9 NIL NIL NIL NIL)";
    for (int depth : {98, 20000}) {
        SCOPED_TRACE(depth);
        std::string deep;
        for (int i = 0; i < depth; ++i) deep += "(";
        // The quoted name and the 3-byte literal hold parentheses that do not balance. If the part
        // is skipped by counting parentheses, these must not count, or the skip would end in the
        // wrong place.
        deep += "(\"text\" \"plain\" (\"name\" \"a)(b\") NIL {3}\r\n)(( \"7bit\" 3 1)";
        for (int i = 0; i < depth; ++i) deep += " \"mixed\")";
        auto row = fetch_row("* 1 FETCH (UID 9 BODYSTRUCTURE (" + text + deep + pdf + " \"mixed\") X-GM-MSGID 5)\r\n");
        // X-GM-MSGID comes after the structure, so reading it shows that the parser found the true
        // end of the nested list.
        EXPECT_EQ(row.message_id, 5u);
        ASSERT_TRUE(row.parts.has_value());
        // Whether the nested text part is listed may differ with the depth, so only the first and
        // last parts are checked. The attachment has to be section 3 in both cases: the number
        // goes into later fetches, and a skipped part still takes up number 2.
        ASSERT_GE(row.parts->size(), 2u);
        EXPECT_EQ(row.parts->front().section, "1");
        EXPECT_EQ(row.parts->front().media_type, "text");
        EXPECT_EQ(row.parts->back().section, "3");
        EXPECT_EQ(row.parts->back().filename, "r.pdf");
    }
}

TEST(ImapFetchRow, ServiceAttributesLiteralsAndEscapedLabels) {
    auto row = fetch_row(
        "* 12 FETCH (X-GM-THRID 1278455344230334865 X-GM-MSGID 18446744073709551615 "
        "X-GM-LABELS (\\Inbox \"\\\\Important\" \"Work \\\"2024\\\"\" Receipts) UID 4827 MODSEQ (915812) "
        "FLAGS (\\Seen \\Flagged) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 44827 "
        "BODY[HEADER] {21}\r\nSubject: hi\r\nX: y\r\n\r\n)\r\n");
    EXPECT_EQ(row.seq, 12u);
    EXPECT_EQ(row.thread_id, 1278455344230334865ull);
    // This is 2^64 - 1, the largest value the field can hold; a signed type would not do.
    EXPECT_EQ(row.message_id, 18446744073709551615ull);
    EXPECT_EQ(row.uid, 4827u);
    EXPECT_EQ(row.modseq, 915812u);
    // Labels come as atoms or as quoted strings, where a backslash is doubled, so both forms have
    // to end up as the same kind of name.
    EXPECT_EQ(row.labels, (std::vector<std::string>{"\\Inbox", "\\Important", "Work \"2024\"", "Receipts"}));
    EXPECT_EQ(row.flags, (std::vector<std::string>{"\\Seen", "\\Flagged"}));
    EXPECT_EQ(row.internal_date, "17-Jul-1996 02:44:25 -0700");
    // The 21 bytes are 13 for the subject line, 6 for the next and 2 for the empty line. The
    // parenthesis after them closes the attribute list.
    EXPECT_EQ(row.body, "Subject: hi\r\nX: y\r\n\r\n");
    // No structure was sent, so parts has no value. That differs from an empty list, which stands
    // for a structure that could not be read.
    EXPECT_FALSE(row.parts.has_value());
}

TEST(ImapFetchRow, LastAttributeOfAKindWinsAndNilBodyKeepsThePrevious) {
    auto row = fetch_row("* 3 FETCH (BODY[1] \"first\" BODY[2] NIL UID 5 UID 6 FLAGS (\\Seen) FLAGS ())\r\n");
    // NIL means that the server has no data for the section. It does not wipe out a body already
    // read, while the second UID and the empty FLAGS list do replace the earlier ones.
    EXPECT_EQ(row.body, "first");
    EXPECT_EQ(row.uid, 6u);
    EXPECT_TRUE(row.flags.empty());

    auto empty = fetch_row("* 4 FETCH (UID 7 BODY[] \"\")\r\n");
    // An empty string is a body with nothing in it and must stay apart from NIL.
    EXPECT_EQ(empty.body, "");
    auto partial = fetch_row("* 4 FETCH (UID 7 BODY[]<0> {3}\r\nabc)\r\n");
    EXPECT_EQ(partial.body, "abc");
    // The values are negative, too large for 64 bits and not a number. Each field is left unset,
    // where a wrapped or zero value could be taken for a real message.
    auto bad_numbers = fetch_row("* 4 FETCH (UID -1 X-GM-MSGID 99999999999999999999 X-GM-THRID abc)\r\n");
    EXPECT_FALSE(bad_numbers.uid || bad_numbers.message_id || bad_numbers.thread_id);
}

TEST(ImapBodyStructure, NestedMultipartAndEncapsulatedMessageNumbering) {
    // mixed( alternative(plain, related(html, image)), message/rfc822, application/pdf )
    auto parts = parts_of(
        "(((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 120 4 NIL NIL NIL NIL)"
        "((\"text\" \"html\" (\"charset\" \"iso-8859-1\") NIL NIL \"7bit\" 300 10 NIL NIL NIL NIL)"
        "(\"image\" \"png\" NIL \"<logo>\" NIL \"base64\" 2000 NIL (\"inline\" NIL) NIL NIL) \"related\" NIL NIL NIL "
        "NIL)"
        " \"alternative\" (\"boundary\" \"b2\") NIL NIL NIL)"
        "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 900 "
        "(NIL \"Inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
        "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL) 20 NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" (\"name\" \"r.pdf\") NIL NIL \"base64\" 5000 NIL "
        "(\"attachment\" (\"filename\" \"report.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL NIL)");
    // Multiparts take a number but give no entry: the alternative is 1 and the related inside it
    // 1.2, so the html is 1.2.1 and the image 1.2.2. The enclosed message is one leaf, section 2,
    // and its inner text is not listed. The pdf has two names, and the one in the disposition
    // wins.
    struct Expect {
        const char* section;
        const char* type;
        bool attachment;
        std::optional<std::string> filename;
    } expect[] = {
        {"1.1", "text/plain", false, std::nullopt},   {"1.2.1", "text/html", false, std::nullopt},
        {"1.2.2", "image/png", true, std::nullopt},   {"2", "message/rfc822", true, std::nullopt},
        {"3", "application/pdf", true, "report.pdf"},
    };
    // A different number of parts would make expect[i] run past the table, so the test stops here.
    ASSERT_EQ(parts.size(), std::size(expect));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(expect[i].section);
        EXPECT_EQ(parts[i].section, expect[i].section);
        EXPECT_EQ(parts[i].media_type + "/" + parts[i].subtype, expect[i].type);
        EXPECT_EQ(parts[i].is_attachment, expect[i].attachment);
        EXPECT_EQ(parts[i].filename, expect[i].filename);
    }
    EXPECT_EQ(parts[0].charset, "utf-8");
    // The server sent this in capitals. Types and encodings are brought to lower case, so later
    // code can compare them directly.
    EXPECT_EQ(parts[0].encoding, "quoted-printable");
    EXPECT_EQ(parts[0].size, 120u);
    EXPECT_EQ(parts[1].charset, "iso-8859-1");
}

TEST(ImapBodyStructure, LeafRules) {
    struct Case {
        const char* structure;
        const char* section;
        bool attachment;
        // Parameter names match in any case, so "FileName" is found. In the split name the first
        // piece sets the charset: "caf%E9" in iso-8859-1 becomes C3 A9 in UTF-8, and the second
        // piece is added as it stands. In the last row the tab is removed, but "%0A" stays as
        // three characters, because a plain name parameter is not percent-encoded.
        std::optional<std::string> filename;
        const char* encoding;
    } cases[] = {
        // A single-part message's only part is part 1.
        {"(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 12 1)", "1", false, std::nullopt, "7bit"},
        // Calendar parts are attachments, named invite.ics without a name.
        {"(\"TEXT\" \"CALENDAR\" (\"method\" \"REQUEST\") NIL NIL \"base64\" 700 9 NIL NIL NIL NIL)", "1", true,
         "invite.ics", "base64"},
        {"(\"application\" \"ics\" NIL NIL NIL \"7bit\" 7 NIL NIL NIL NIL)", "1", true, "invite.ics", "7bit"},
        // A name parameter makes a text part an attachment; a disposition filename comes first.
        {"(\"text\" \"plain\" (\"NAME\" \"notes.txt\") NIL NIL \"8bit\" 5 1 NIL (\"inline\" (\"FileName\" \"n2.txt\")) "
         "NIL NIL)",
         "1", true, "n2.txt", "8bit"},
        {"(\"text\" \"html\" NIL NIL NIL \"x-unknown\" 5 1 NIL (\"ATTACHMENT\" NIL) NIL NIL)", "1", true, std::nullopt,
         "x-unknown"},
        {"(\"image\" \"jpeg\" NIL NIL NIL \"base64\" 5 NIL NIL NIL NIL)", "1", true, std::nullopt, "base64"},
        // Encoded names are decoded: RFC 2047 words, RFC 2231 values and continuations.
        {"(\"application\" \"pdf\" (\"name\" \"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\") NIL NIL \"base64\" 5 NIL NIL NIL NIL)",
         "1", true, "R\xC3\xA9sum\xC3\xA9.pdf", "base64"},
        {"(\"application\" \"pdf\" NIL NIL NIL \"base64\" 5 NIL (\"attachment\" (\"filename*\" "
         "\"utf-8''R%C3%A9sum%C3%A9.pdf\")) NIL NIL)",
         "1", true, "R\xC3\xA9sum\xC3\xA9.pdf", "base64"},
        {"(\"application\" \"pdf\" NIL NIL NIL \"base64\" 5 NIL (\"attachment\" (\"filename*0*\" "
         "\"iso-8859-1'fr'caf%E9\" \"filename*1\" \" au lait.txt\")) NIL NIL)",
         "1", true, "caf\xC3\xA9 au lait.txt", "base64"},
        // Control characters never reach the name.
        {"(\"application\" \"pdf\" (\"name\" \"a\tb%0A.pdf\") NIL NIL \"base64\" 5 NIL NIL NIL NIL)", "1", true,
         "ab%0A.pdf", "base64"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.structure);
        auto parts = parts_of(c.structure);
        // Each structure is a single leaf, so parts[0] is the only result and is read only after
        // this check.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].section, c.section);
        EXPECT_EQ(parts[0].is_attachment, c.attachment);
        EXPECT_EQ(parts[0].filename, c.filename);
        EXPECT_EQ(parts[0].encoding, c.encoding);
    }
}

TEST(ImapBodyStructure, InFetchRowsAndUnreadableStructures) {
    auto row = fetch_row(
        "* 1 FETCH (UID 9 BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)"
        "(\"image\" \"gif\" NIL NIL NIL \"base64\" 40) \"mixed\"))\r\n");
    // This list is a multipart without any fields after its subtype, and the image ends right
    // after its size. Servers may leave such trailing fields out, so neither counts as an error.
    ASSERT_TRUE(row.parts.has_value());
    ASSERT_EQ(row.parts->size(), 2u);
    EXPECT_EQ((*row.parts)[1].section, "2");

    auto broken = fetch_row("* 1 FETCH (UID 9 BODYSTRUCTURE (\"text\"))\r\n");
    // A list with only a type cannot be read as a part. The row is kept and parts is present but
    // empty, so one bad structure does not cost the other attributes.
    ASSERT_TRUE(broken.parts.has_value());
    EXPECT_TRUE(broken.parts->empty());
}
