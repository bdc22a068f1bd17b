/*
 * Checks how raw Gmail IMAP rows, address lists, dates, reference headers and encoded body parts
 * become the application's message and thread values. Most tests run a table of inputs through one
 * parse function and compare the result with exact expected values. Label, header and reference
 * cases go through message_from_row, while build_thread is fed ready-made messages, so grouping is
 * tested apart from parsing. The helpers in the unnamed namespace build just enough of a row or
 * message for one case and hold no shared state, so the tests can run in any order.
 */
#include "provider/gmail/parse.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/mail_builders.h"

using namespace provider::gmail;
using core::types::Address;
using core::types::LabelId;
using core::types::Message;

namespace {

// Unwraps the ids to plain strings, so expected lists can be written as literals and a mismatch
// prints readable text. Order and duplicates are kept, because the label tests check both.
std::vector<std::string> texts(const std::vector<LabelId>& ids) {
    std::vector<std::string> out;
    for (auto& l : ids) out.push_back(l.value);
    return out;
}

// Sets an id because message_from_row refuses a row without one. When flags is nullopt, the row's
// own default stays in place, so a case can tell flags that were never set from an empty flag
// list.
imap::RawFetch row_with(std::vector<std::string> labels, std::optional<std::vector<std::string>> flags) {
    imap::RawFetch r;
    r.message_id = 1;
    r.labels = std::move(labels);
    if (flags) r.flags = std::move(*flags);
    return r;
}

Message msg(const char* id, core::types::Time date, std::string subject = "", std::string snippet = "") {
    Message m = test_support::message(id, "", date);
    m.subject = std::move(subject);
    m.snippet = std::move(snippet);
    return m;
}

}  // namespace

// System labels lose their backslash and map to upper-case ids regardless of case: \Junk gives
// SPAM and \Drafts gives DRAFT, while \All and \Muted give nothing. A plain Inbox without the
// backslash stays a user label as written. Quotes and outer blanks are stripped, empty names
// dropped and repeats collapsed. Without a \Seen flag the message is unread, even when no flags
// were set at all.
TEST(ParseLabels, LabelAndFlagMapping) {
    using Flags = std::optional<std::vector<std::string>>;
    struct Case {
        std::vector<std::string> labels;
        Flags flags;
        // Compared in order: the row's labels come first, then the ids derived from flags, UNREAD
        // before STARRED. The label \Starred together with the flag \Flagged must still give a
        // single STARRED.
        std::vector<std::string> expect;
        bool unread;
        bool starred;
    } cases[] = {
        {{"\\Inbox", "\\Important", "Work"}, Flags{{"\\Seen"}}, {"INBOX", "IMPORTANT", "Work"}, false, false},
        {{}, Flags{std::vector<std::string>{}}, {"UNREAD"}, true, false},
        {{}, std::nullopt, {"UNREAD"}, true, false},
        {{"\\Starred"}, Flags{{"\\Flagged", "\\Seen"}}, {"STARRED"}, false, true},
        {{"\\Starred"}, Flags{{"\\Seen"}}, {"STARRED"}, false, true},
        {{"\\All", "\\Muted", "\\Junk", "\\Drafts", "\\Chats"},
         Flags{{"\\Seen"}},
         {"SPAM", "DRAFT", "CHATS"},
         false,
         false},
        {{"\\Sent", "\\Spam", "\\Draft", "\\Trash", "\\inbox"},
         Flags{{"\\Seen"}},
         {"SENT", "SPAM", "DRAFT", "TRASH", "INBOX"},
         false,
         false},
        {{"\"Project X\"", "  Receipts  ", "\"\"", "Inbox"},
         Flags{{"\\SEEN"}},
         {"Project X", "Receipts", "Inbox"},
         false,
         false},
        {{"\\\\Inbox", "Work", "Work"}, Flags{{"\\\\Seen", "\\Answered"}}, {"INBOX", "Work"}, false, false},
        {{"Work"}, Flags{{"\\Flagged"}}, {"Work", "UNREAD", "STARRED"}, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.labels) + " " + ::testing::PrintToString(c.flags));
        auto m = parse::message_from_row(row_with(c.labels, c.flags));
        // Must be an ASSERT, since the lines below dereference the result.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(texts(m->label_ids), c.expect);
        EXPECT_EQ(m->unread, c.unread);
        EXPECT_EQ(m->starred, c.starred);
    }
}

// A comma separates addresses only outside quotes and encoded words, so a quoted "Doe, Jane" stays
// one name. Empty items between commas vanish, and an entry with empty angle brackets is dropped
// even if it has a name. A missing closing bracket is tolerated at the end of the input.
TEST(ParseAddresses, AddressLists) {
    struct Case {
        const char* in;
        std::vector<Address> out;
    } cases[] = {
        {"\"Doe, Jane\" <jane@example.com>", {Address::with_name("Doe, Jane", "jane@example.com")}},
        {"bob@example.com, \"Smith, Al\" <al@example.com>,, ",
         {Address{std::nullopt, "bob@example.com"}, Address::with_name("Smith, Al", "al@example.com")}},
        {"<>", {}},
        {"Name <>", {}},
        {"Jane <jane@example.com", {Address::with_name("Jane", "jane@example.com")}},
        {"", {}},
        {" , ,", {}},
        {"<a@x>, B <b@x>", {Address{std::nullopt, "a@x"}, Address::with_name("B", "b@x")}},
        // An unclosed quote ends at the next address.
        {"\"open <c@x>, d@x", {Address::with_name("open", "c@x"), Address{std::nullopt, "d@x"}}},
        {"  \" Quoted \"  <q@x>  ", {Address::with_name("Quoted", "q@x")}},
        // Encoded words are decoded only after the list is split.
        {"=?iso-8859-1?Q?M=FCller=2C_Hans?= <hans@example.com>",
         {Address::with_name("M\xC3\xBCller, Hans", "hans@example.com")}},
        {"=?utf-8?Q?Bank_=3Csecurity@bank.example=3E?= <evil@example.net>",
         {Address::with_name("Bank <security@bank.example>", "evil@example.net")}},
        // An encoded name that holds an address of its own is still only the name.
        {"=?utf-8?Q?boss@corp.example_=3Cboss@corp.example=3E?= <attacker@evil.example>",
         {Address::with_name("boss@corp.example <boss@corp.example>", "attacker@evil.example")}},
        {"=?utf-8?B?Ym9zc0Bjb3JwLmV4YW1wbGUgPGJvc3NAY29ycC5leGFtcGxlPg==?= <attacker@evil.example>, c@x",
         {Address::with_name("boss@corp.example <boss@corp.example>", "attacker@evil.example"),
          Address{std::nullopt, "c@x"}}},
        // Adjacent encoded words join without the blank between them.
        {"=?utf-8?Q?M=C3=BCller@?= =?utf-8?Q?home_=22x=22_too?= <m@x>",
         {Address::with_name("M\xC3\xBCller@home \"x\" too", "m@x")}},
        {"Plain =?utf-8?Q?a@b?= Words <w@x>", {Address::with_name("Plain a@b Words", "w@x")}},
        // A comment is no part of the address.
        {"bbb@ddd.com (John X. Doe)", {Address::with_name("John X. Doe", "bbb@ddd.com")}},
        // A group gives its members; an empty group gives none.
        {"undisclosed-recipients:;", {}},
        {"Team: a@x, B <b@x>;, c@x",
         {Address{std::nullopt, "a@x"}, Address::with_name("B", "b@x"), Address{std::nullopt, "c@x"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = parse::parse_address_list(c.in);
        // Stops the case on a size mismatch, because the loop indexes c.out by the positions of
        // got.
        ASSERT_EQ(got.size(), c.out.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The name is optional, so an address with no name must give nullopt here, not an
            // empty string.
            EXPECT_EQ(got[i].name, c.out[i].name);
            EXPECT_EQ(got[i].email, c.out[i].email);
        }
    }
}

// The result is seconds since 1970 in UTC, so the zone offset is subtracted: 02:44:25 -0700 is
// 09:44:25 UTC, and 23:59:59 +0130 is 22:29:59 UTC. A one-digit day may be padded with a blank.
// Text that doesn't parse gives 0, the same value as the epoch itself, so callers can't tell the
// two apart. A missing zone, a wrong separator, an unknown month and an impossible day all count
// as failures.
TEST(ParseDates, InternalDates) {
    struct Case {
        const char* in;
        core::types::Time out;
    } cases[] = {
        {"17-Jul-1996 02:44:25 -0700", 837596665},
        {" 1-Jan-1970 00:00:00 +0000", 0},
        {"  7-Feb-2024 23:59:59 +0130", 1707344999},
        {"29-Feb-2023 10:00:00 +0000", 0},  // not a leap year
        {"17-Jul-1996 02:44:25", 0},
        {"17 Jul 1996 02:44:25 -0700", 0},
        {"17-Jly-1996 02:44:25 -0700", 0},
        {"", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parse::parse_internal_date(c.in), c.out);
    }
}

TEST(ParseRows, HeadersIdsAndAttachments) {
    imap::RawFetch r;
    // Both ids are above 2^53 and differ by one, so a conversion through double would merge them.
    // They must reach the message as exact decimal strings.
    r.message_id = 1790000000000000001ull;
    r.thread_id = 1790000000000000000ull;
    r.internal_date = "17-Jul-1996 02:44:25 -0700";
    r.flags = {"\\Seen"};
    // Packs several header rules into one block: To and Subject are folded over two lines,
    // Message-ID has blanks around its value, and a second Subject must lose to the first.
    r.body =
        "From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.com>\r\n"
        "To: a@example.com,\r\n  \"B, C\" <bc@example.com>\r\n"
        "Cc: =?iso-8859-1?Q?M=FCller=2C_Hans?= <hans@example.com>\r\n"
        "Subject: =?ISO-8859-1?Q?Caf=E9?= and\r\n tea\r\n"
        "Message-ID:   <abc@mail.example.com>  \r\n"
        "Subject: second subject is ignored\r\n"
        "\r\n";
    // This text part has false in its last field and must stay out of the attachments. The two
    // parts below have true there and must both be listed, in row order.
    imap::BodyPart body{"1", "text", "plain", "utf-8", "7bit", std::nullopt, 10, false};
    imap::BodyPart image{"2", "image", "png", std::nullopt, "base64", std::nullopt, 300, true};
    imap::BodyPart pdf{"3", "application", "pdf", std::nullopt, "base64", "r.pdf", 900, true};
    r.parts = std::vector<imap::BodyPart>{body, image, pdf};
    auto m = parse::message_from_row(r);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->id.value, "1790000000000000001");
    EXPECT_EQ(m->thread_id.value, "1790000000000000000");
    // The encoded word turns from ISO-8859-1 into UTF-8, and the line break with its leading blank
    // shrinks to a single space before "tea".
    EXPECT_EQ(m->subject, "Caf\xC3\xA9 and tea");
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, \xA9e would be read as one oversized character.
    EXPECT_EQ(m->from.name,
              "Ren\xC3\xA9"
              "e");
    EXPECT_EQ(m->from.email, "renee@example.com");
    ASSERT_EQ(m->to.size(), 2u);
    EXPECT_EQ(m->to[1].name, "B, C");
    ASSERT_EQ(m->cc.size(), 1u);
    EXPECT_EQ(m->cc[0].name, "M\xC3\xBCller, Hans");
    EXPECT_EQ(m->rfc822_message_id, "<abc@mail.example.com>");
    EXPECT_EQ(m->date, 837596665);
    ASSERT_EQ(m->attachments.size(), 2u);
    EXPECT_EQ(m->attachments[0].id, "2");
    // A part without a filename gets one made from its part id, here "part-" plus "2".
    EXPECT_EQ(m->attachments[0].filename, "part-2");
    EXPECT_EQ(m->attachments[0].mime_type, "image/png");
    EXPECT_EQ(m->attachments[1].filename, "r.pdf");
    EXPECT_EQ(m->attachments[1].size, 900u);
    EXPECT_EQ(m->snippet, "");
    // Listing a text part in the row doesn't fill the body: both body fields stay unset and the
    // snippet stays empty after message_from_row.
    EXPECT_FALSE(m->body_text || m->body_html);
}

// Only the message id is required. A body without headers or an unreadable date leaves the
// matching fields at their defaults instead of failing the row.
TEST(ParseRows, DefaultsAndTheMissingMessageId) {
    imap::RawFetch r;
    r.message_id = 77;
    r.body = "not a header block at all";
    r.internal_date = "yesterday";
    auto m = parse::message_from_row(r);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->thread_id.value, "77");  // the message's own id without X-GM-THRID
    EXPECT_EQ(m->subject, "");
    EXPECT_EQ(m->from.email, "");
    EXPECT_FALSE(m->from.name);
    EXPECT_TRUE(m->to.empty());
    EXPECT_FALSE(m->rfc822_message_id);
    EXPECT_EQ(m->date, 0);

    // A Message-ID of blanks only counts as absent, so callers see an unset optional and not an
    // empty id.
    imap::RawFetch blank_id;
    blank_id.message_id = 5;
    blank_id.body = "Message-ID:   \r\n\r\n";
    EXPECT_FALSE(parse::message_from_row(blank_id)->rfc822_message_id);

    // A default-constructed row has no usable id and gives a Parse error with a fixed message. The
    // ASSERT guards the calls to error() below.
    auto missing = parse::message_from_row(imap::RawFetch{});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), core::AppError::Kind::Parse);
    EXPECT_EQ(missing.error().message(), "fetch row missing X-GM-MSGID");
}

// Ids are picked out of free text. Whatever stands inside a comment, nested ones included, or
// inside a quoted string is skipped, even if it looks like an id. Separators between ids are
// optional.
TEST(ParseRows, ReferencesAndInReplyToIds) {
    using Ids = std::vector<std::string>;
    // Sits exactly on the length limit, which doesn't count the angle brackets. In the junk case
    // this id is kept when bracketed alone and dropped with three more characters. It also shows
    // that an id needs no @ sign. An id left open is given up at the next opening bracket, so the
    // one after it survives.
    const std::string long_id(parse::kMaxMessageIdLength, 'x');
    struct Case {
        const char* name;
        std::string headers;
        Ids references;
        Ids in_reply_to;
    };
    const std::vector<Case> cases{
        {"absent", "Subject: s\r\n", {}, {}},
        {"empty", "References:\r\nIn-Reply-To:  \r\n", {}, {}},
        {"one", "References: <a@x.org>\r\nIn-Reply-To: <a@x.org>\r\n", {"<a@x.org>"}, {"<a@x.org>"}},
        {"several, any blanks between",
         "References: <a@x.org> <b@x.org>\t<c@x.org><d@x.org>\r\n",
         {"<a@x.org>", "<b@x.org>", "<c@x.org>", "<d@x.org>"},
         {}},
        {"folded over lines",
         "References: <a@x.org>\r\n <b@x.org>\r\n\t<c@x.org>\r\nSubject: s\r\n",
         {"<a@x.org>", "<b@x.org>", "<c@x.org>"},
         {}},
        {"commas, comments and words between ids",
         "References: <a@x.org>, (not <n@x.org> (nested <m@x.org>)) <b@x.org>,<c@x.org>\r\n"
         "In-Reply-To: Ann's message \"<q@x.org>\" of Monday <p@x.org>\r\n",
         {"<a@x.org>", "<b@x.org>", "<c@x.org>"},
         {"<p@x.org>"}},
        {"two parents", "In-Reply-To: <p@x.org> <q@x.org>\r\n", {}, {"<p@x.org>", "<q@x.org>"}},
        {"junk dropped, the ids around it kept",
         "References: no ids <> <a b@x.org> <\x01@x.org> <caf\xC3\xA9@x.org> <open@x.org <b@x.org> <" + long_id +
             "x@x> <" + long_id + "> <last@x.org\r\n",
         {"<b@x.org>", "<" + long_id + ">"},
         {}},
        {"nothing but junk", "References: hello (world\r\nIn-Reply-To: <<>>\r\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imap::RawFetch r;
        r.message_id = 1;
        // Adds the blank line that ends the header block.
        r.body = c.headers + "\r\n";
        auto m = parse::message_from_row(r);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->references, c.references);
        EXPECT_EQ(m->in_reply_to, c.in_reply_to);
    }
}

// Over the limit, the middle of the chain is cut: the first id, where the conversation began, and
// the newest ones stay.
TEST(ParseRows, AnEndlessReferencesChainKeepsItsFirstAndLatestIds) {
    std::string header = "References:";
    for (int i = 0; i < 1000; ++i) header += fmt::format("\r\n <{}@x.org>", i);
    imap::RawFetch r;
    r.message_id = 1;
    r.body = header + "\r\n\r\n";
    auto m = parse::message_from_row(r);
    ASSERT_TRUE(m.has_value());
    std::vector<std::string> expected{"<0@x.org>"};
    // With a limit of 50 the loop runs from 951 to 999, which is 49 ids, and the first id makes
    // 50.
    for (int i = 1000 - int(core::types::kMaxReferences) + 1; i < 1000; ++i)
        expected.push_back(fmt::format("<{}@x.org>", i));
    EXPECT_EQ(m->references, expected);
    // Pins the limit as a number, since the expected list above would follow a change of the
    // constant.
    EXPECT_EQ(m->references.size(), 50u);
}

// The messages go in out of date order, as 30, 10, 20, and must come out as b, c, a. The thread
// takes its subject from the earliest message and its snippet from the latest one that has any, so
// a's empty snippet falls back to c's.
TEST(ParseThreads, OrderSubjectSnippetParticipantsAndLabels) {
    auto a = msg("a", 30, "Re: plan", "");
    auto b = msg("b", 10, "Plan", "first words");
    auto c = msg("c", 20, "Re: plan", "middle words");
    b.cc = {Address::with_name("Carol C", "carol@x")};
    b.from = Address::with_name("Ann", "ann@x");
    // The recipient with an empty email must not become a participant.
    b.to = {Address{std::nullopt, ""}, Address{std::nullopt, "bob@x"}};
    c.from = Address::with_name("Carol", "carol@x");  // seen first in b's Cc
    // Participants are matched by email and the first name met in date order wins, so b's names
    // for both repeated people stay.
    a.from = Address::with_name("Ann Again", "ann@x");
    // The unread and starred marks sit on different messages, neither of them the earliest, yet
    // the thread must carry both.
    a.unread = true;
    c.starred = true;
    a.label_ids = {LabelId("INBOX"), LabelId("UNREAD")};
    b.label_ids = {LabelId("Work"), LabelId("INBOX")};
    auto t = parse::build_thread("42", {a, b, c});
    EXPECT_EQ(t.id.value, "42");
    EXPECT_EQ(t.account_id.value, "");
    EXPECT_EQ(t.subject, "Plan");
    EXPECT_EQ(t.snippet, "middle words");
    EXPECT_EQ(t.last_message_date, 30);
    EXPECT_EQ(t.message_count, 3);
    ASSERT_EQ(t.messages.size(), 3u);
    EXPECT_EQ(t.messages[0].id.value, "b");
    EXPECT_EQ(t.messages[2].id.value, "a");
    ASSERT_EQ(t.participants.size(), 3u);
    EXPECT_EQ(t.participants[0].name, "Ann");
    EXPECT_EQ(t.participants[1].email, "bob@x");
    EXPECT_EQ(t.participants[2].name, "Carol C");
    EXPECT_TRUE(t.unread);
    EXPECT_TRUE(t.starred);
    // The union of labels in date order: b brings Work and INBOX, then a adds only UNREAD because
    // INBOX is already there.
    EXPECT_EQ(texts(t.label_ids), (std::vector<std::string>{"Work", "INBOX", "UNREAD"}));

    auto same = parse::build_thread("1", {msg("x", 5), msg("y", 5), msg("z", 1)});
    EXPECT_EQ(same.messages[1].id.value, "x");  // stable for equal dates
    EXPECT_EQ(same.messages[2].id.value, "y");

    // No messages is valid input and gives an empty thread, so build_thread can't rely on a first
    // or last message.
    auto empty = parse::build_thread("9", {});
    EXPECT_EQ(empty.message_count, 0);
    EXPECT_EQ(empty.subject, "");
    EXPECT_EQ(empty.last_message_date, 0);
}

// Decoding has two steps: the transfer encoding is undone first, then the bytes are turned into
// UTF-8 by charset. A missing charset still reads UTF-8 input correctly, and bytes that can't be
// decoded become U+FFFD without failing the part. The order matters for the last case, where the
// byte-order mark of UTF-16 text shows up only after base64 is undone.
TEST(ParseDecoders, TextParts) {
    auto part = [](const char* type, std::optional<std::string> charset, const char* enc) {
        return imap::BodyPart{"1", "text", type, std::move(charset), enc, std::nullopt, 0, false};
    };
    struct Case {
        imap::BodyPart part;
        std::string raw;
        // Always UTF-8. Under the label iso-8859-1 the bytes 93 and 94 are expected as curly
        // quotes, which is how windows-1252 reads them.
        std::string text;
    } cases[] = {
        {part("plain", "utf-8", "quoted-printable"), "caf=C3=A9", "caf\xC3\xA9"},
        {part("plain", std::nullopt, "quoted-printable"), "caf=C3=A9", "caf\xC3\xA9"},
        {part("plain", "UTF-8", "base64"), "aGVsbG8gd29ybGQ=", "hello world"},
        {part("html", "iso-8859-1", "8bit"), "caf\xE9 \x93q\x94", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        {part("plain", "windows-1251", "8bit"), "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {part("plain", "utf-7", "7bit"), "Hi +AKM-1",
         "Hi \xC2\xA3"
         "1"},
        {part("plain", "x-no-such-charset", "8bit"), "ok \xE9!", "ok \xEF\xBF\xBD!"},
        {part("plain", "utf-8", "8bit"), "bad \xC3(", "bad \xEF\xBF\xBD("},
        // A byte-order mark outranks the label.
        {part("plain", "iso-8859-1", "binary"), "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
        {part("plain", "utf-8", "base64"), "//5oAOkA", "h\xC3\xA9"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto text = parse::decode_text_part(c.part, c.raw);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

// Attachments get only the transfer step, with no charset conversion. Encoding names match in any
// case, line breaks inside base64 are ignored, and an unknown encoding returns the bytes
// unchanged.
TEST(ParseDecoders, Attachments) {
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end.
    std::string binary("\x00\x01\xfe\xff", 4);
    EXPECT_EQ(parse::decode_attachment("7bit", "as is\r\n"), "as is\r\n");
    EXPECT_EQ(parse::decode_attachment("base64", "AAH+/w==\r\n"), binary);
    EXPECT_EQ(parse::decode_attachment("BASE64", "AAH+\r\n/w=="), binary);
    // Here =3D decodes to an equals sign, and the equals sign at the line end is a soft break that
    // disappears with its line ending.
    EXPECT_EQ(parse::decode_attachment("quoted-printable", "a=3Db=\r\nc"), "a=bc");
    EXPECT_EQ(parse::decode_attachment("x-strange", "raw"), "raw");
}
