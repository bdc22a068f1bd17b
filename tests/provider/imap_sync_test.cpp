// Sync passes and mail operations on a session against the mailbox model.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/sync.h"
#include "support/imap_fixture.h"

using namespace provider::gmail;
using core::AppError;
using core::types::LabelId;
using core::types::Thread;
using imap_test::After;
using imap_test::Mailbox;
using imap_test::make_message;
namespace rt = platform::runtime;
namespace asio = boost::asio;

namespace {

using imap_test::run;

// A signed-in session on a mailbox model, plus the state that a caller of the sync pass has to
// keep between passes.
struct MailFixture : imap_test::ImapFixture {
    std::unique_ptr<ImapConn> conn;
    // Thread ids known to be in the inbox. A pass compares the folder with this set to find
    // threads that have left, and replaces it when it succeeds.
    std::set<std::uint64_t> inbox;
    // Position in the command log right after the sign-in; commands(after_login) therefore starts
    // with the first command of the test itself.
    std::size_t after_login = 0;

    void SetUp() override {
        conn = connect();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use *conn
        // without checking it again.
        ASSERT_NE(conn, nullptr);
        after_login = mark();
    }

    // Without a cursor the pass is a backfill, with one it asks for the changes since then. The
    // limit counts messages, not threads. The member inbox is handed over and updated, so two
    // calls in one test behave like two successive passes.
    core::Result<provider::MailSyncResult> sync(std::optional<std::string> cursor, std::size_t limit = 200) {
        return run(sync::run_sync(*conn, std::move(cursor), limit, inbox));
    }

    // The message id and thread id are chosen by the test; the UID is assigned by the mailbox in
    // the order of adding. Message 1051 of the backfill test, the 51st added, has UID 51.
    std::uint32_t add_inbox(std::uint64_t msgid, std::uint64_t thrid, std::string subject = "s") {
        return box->add(make_message(msgid, thrid, std::move(subject), "Ann <ann@example.com>", {"\\Inbox"}));
    }
};

// Keeps the order of the threads, so comparing the result checks the order as well as the ids.
std::vector<std::string> ids_of(const std::vector<Thread>& threads) {
    std::vector<std::string> out;
    for (auto& t : threads) out.push_back(t.id.value);
    return out;
}

bool has_label(const Thread& t, const char* label) {
    return std::any_of(t.label_ids.begin(), t.label_ids.end(), [&](const LabelId& l) { return l.value == label; });
}

}  // namespace

TEST(SyncText, CursorsIdsSetsAndSnippets) {
    // A cursor is a 32-bit UID validity and a 64-bit mod-sequence with a colon between them. The
    // table tries both maxima and the values one above them, 2^32 and 2^64. A plus sign is
    // accepted before digits but not alone, while a minus sign, a leading space and a third field
    // are refused.
    struct Cursor {
        const char* in;
        std::optional<std::pair<std::uint32_t, std::uint64_t>> out;
    } cursors[] = {
        {"7:99", std::pair<std::uint32_t, std::uint64_t>{7, 99}},
        {"+5:+7", std::pair<std::uint32_t, std::uint64_t>{5, 7}},
        {"4294967295:18446744073709551615", std::pair<std::uint32_t, std::uint64_t>{4294967295u, ~0ull}},
        {"abc", std::nullopt},
        {"5", std::nullopt},
        {"5:", std::nullopt},
        {":7", std::nullopt},
        {"-5:7", std::nullopt},
        {"5:7:9", std::nullopt},
        {"4294967296:1", std::nullopt},
        {"+:1", std::nullopt},
        {"1:18446744073709551616", std::nullopt},
        {" 1:2", std::nullopt},
    };
    for (auto& c : cursors) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sync::parse_cursor(c.in), c.out);
    }
    imap::MailboxStatus st;
    // Both halves are needed: with neither set, or with the UID validity alone, there is no cursor
    // to store.
    EXPECT_FALSE(sync::cursor_of(st));
    st.uid_validity = 3;
    EXPECT_FALSE(sync::cursor_of(st));
    st.highest_modseq = 12;
    EXPECT_EQ(sync::cursor_of(st), "3:12");

    // Thread and message ids follow the same number rules as the halves of a cursor: a plus sign
    // is allowed, and 2^64 is out of range.
    EXPECT_EQ(sync::parse_id("+42"), 42u);
    EXPECT_FALSE(sync::parse_id("+"));
    EXPECT_FALSE(sync::parse_id("-1"));
    EXPECT_FALSE(sync::parse_id("18446744073709551616"));

    // Runs of white space become one space and the ends are trimmed.
    EXPECT_EQ(sync::snippet_of("  Hello\n\n  world  "), "Hello world");
    // Text beyond 160 characters is cut and an ellipsis, three bytes in UTF-8, is added. In the
    // next case only spaces follow the 160th character, so nothing counts as cut and no ellipsis
    // appears.
    EXPECT_EQ(sync::snippet_of(std::string(200, 'a')), std::string(160, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(sync::snippet_of(std::string(160, 'a') + "   "), std::string(160, 'a'));
    EXPECT_EQ(sync::snippet_of("caf\xC3\xA9\xC2\xA0\xE3\x80\x80ok"), "caf\xC3\xA9 ok");  // NBSP, ideographic space
    std::string accents;
    // Each é takes two bytes. The expected text keeps 160 of the 170, which is 320 bytes, so the
    // limit counts characters and a cut cannot split one.
    for (int i = 0; i < 170; ++i) accents += "\xC3\xA9";
    std::string want;
    for (int i = 0; i < 160; ++i) want += "\xC3\xA9";
    EXPECT_EQ(sync::snippet_of(accents), want + "\xE2\x80\xA6");
    EXPECT_EQ(sync::snippet_of(" \t "), "");
}

TEST(SyncText, GroupingKeepsFirstAppearanceOrder) {
    auto msg = [](const char* id, const char* thread) {
        core::types::Message m;
        m.id = core::types::MessageId(id);
        m.thread_id = core::types::ThreadId(thread);
        return m;
    };
    auto threads = sync::group_into_threads({msg("1", "b"), msg("2", "a"), msg("3", "b")});
    // Thread b comes first because message 1 opened it; message 3 joins it later without moving
    // it, which gives b a count of 2.
    EXPECT_EQ(ids_of(threads), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(threads[0].message_count, 2);
}

TEST_F(MailFixture, BackfillKeepsTheNewestInboxMessages) {
    // With integer division, messages 1 and 2 go to thread 501 and messages 249 and 250 to thread
    // 625, which makes 125 threads.
    for (std::uint64_t i = 1; i <= 250; ++i) add_inbox(1000 + i, 500 + (i + 1) / 2);  // two messages a thread
    box->add(make_message(9999, 777, "archived", "x@y", {}));
    auto r = sync(std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The default limit of 200 leaves out messages 1 to 50. Message 51 belongs to thread 500 + 52
    // / 2 = 526, so threads 526 to 625 remain, and the limit does not split any of them.
    EXPECT_EQ(r->threads.size(), 100u);  // messages 51..250
    std::int64_t messages = 0;
    for (auto& t : r->threads) messages += t.message_count;
    EXPECT_EQ(messages, 200);
    EXPECT_EQ(r->threads.front().id.value, "526");
    EXPECT_TRUE(r->removed.empty());
    EXPECT_EQ(r->cursor, "1:" + std::to_string(box->highest_modseq()));
    // The inbox set covers all 125 threads, beyond the limit of the backfill. If it held only the
    // 100 returned, a later pass could not notice that one of the older threads had left.
    EXPECT_EQ(inbox.size(), 125u);
    // One inbox search serves the thread set and the newest messages.
    auto cmds = commands(after_login);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0], "SELECT \"[Gmail]/All Mail\" (CONDSTORE)");
    EXPECT_EQ(cmds[1], "UID SEARCH X-GM-RAW \"in:inbox\"");
    // The first fetch asks for nothing but thread ids, as it runs over the whole inbox. The
    // headers are fetched only for the newest 200 messages, from UID 51 on.
    EXPECT_EQ(cmds[2].rfind("UID FETCH 1,2,3,", 0), 0u);
    EXPECT_NE(cmds[2].find("(X-GM-THRID)"), std::string::npos);
    EXPECT_EQ(cmds[3].rfind("UID FETCH 51,52,", 0), 0u);
    EXPECT_NE(cmds[3].find("(UID X-GM-MSGID X-GM-THRID X-GM-LABELS FLAGS INTERNALDATE BODY.PEEK[HEADER])"),
              std::string::npos);
}

TEST_F(MailFixture, UnusableCursorsFallBackToABackfill) {
    add_inbox(1, 10);
    for (const char* cursor : {"abc", "5", "5:", ":7", "-5:7", "5:7:9", "4294967296:1"}) {
        SCOPED_TRACE(cursor);
        auto before = mark();
        auto r = sync(std::string(cursor));
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(ids_of(r->threads), (std::vector<std::string>{"10"}));
        auto cmds = commands(before);
        ASSERT_GE(cmds.size(), 2u);
        // With a usable cursor this place is taken by a UID FETCH with CHANGEDSINCE, as the
        // incremental test shows. An inbox search here means that the cursor was set aside.
        EXPECT_EQ(cmds[1], "UID SEARCH X-GM-RAW \"in:inbox\"");
    }
}

TEST_F(MailFixture, EmptyInboxReplacesTheInboxSet) {
    // Ids left over from an earlier state. The pass must replace the set and not merge into it, so
    // none of them may survive an empty inbox.
    inbox = {1, 2, 3};
    auto r = sync(std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->threads.empty());
    EXPECT_TRUE(inbox.empty());
    EXPECT_TRUE(r->cursor.has_value());
}

TEST_F(MailFixture, IncrementalPassBringsChangesLeftInboxThreadsAndRemovals) {
    add_inbox(1, 10);
    add_inbox(2, 20);
    add_inbox(3, 30);
    add_inbox(4, 40);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->threads.size(), 4u);

    // Elsewhere: a reply in thread 20 (three messages of 20 change, one of 10), an
    // archive of 30 that the change fetch does not report, and 40 deleted.
    add_inbox(5, 20);
    add_inbox(6, 20);
    add_inbox(7, 10);
    // The last argument decides whether the change fetch reports the removal. Thread 20 is
    // reported; thread 30, with false, can be found only because it was in the old inbox set and
    // is missing from the new scan.
    box->remove_label(20, "\\Inbox", true);
    box->remove_label(30, "\\Inbox", false);
    box->expunge_thread(40);
    auto before = mark();
    auto r = sync(first->cursor);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->cursor, "1:" + std::to_string(box->highest_modseq()));
    // Threads 10 and 20 come from the change fetch and 30 from the comparison of the inbox sets.
    // The deleted thread 40 is reported under removed instead.
    ASSERT_EQ(ids_of(r->threads), (std::vector<std::string>{"10", "20", "30"}));
    // Only message 7 of thread 10 is new, yet the count is 2: a changed thread is read again as a
    // whole. Thread 20 likewise has its old message 2 next to 5 and 6.
    EXPECT_EQ(r->threads[0].message_count, 2);
    EXPECT_EQ(r->threads[1].message_count, 3);
    EXPECT_FALSE(has_label(r->threads[2], "INBOX"));  // archived elsewhere, refreshed all the same
    EXPECT_EQ(r->removed, (std::vector<core::types::ThreadId>{core::types::ThreadId("40")}));
    EXPECT_EQ(inbox, (std::set<std::uint64_t>{10}));

    auto cmds = commands(before);
    ASSERT_GE(cmds.size(), 2u);
    // The first cursor starts with "1:", so substr(2) leaves the bare mod-sequence, which is what
    // CHANGEDSINCE takes.
    EXPECT_EQ(cmds[1], "UID FETCH 1:* (X-GM-THRID) (CHANGEDSINCE " + first->cursor->substr(2) + ")");
    std::vector<std::string> searches;
    for (auto& c : cmds)
        if (c.rfind("UID SEARCH X-GM-THRID", 0) == 0) searches.push_back(c);
    // One search per thread, although three messages of thread 20 changed. Thread 40 is searched
    // too: that the search finds nothing is what tells a deleted thread from an archived one.
    EXPECT_EQ(searches, (std::vector<std::string>{"UID SEARCH X-GM-THRID 10", "UID SEARCH X-GM-THRID 20",
                                                  "UID SEARCH X-GM-THRID 30", "UID SEARCH X-GM-THRID 40"}));
}

TEST_F(MailFixture, NewUidValidityAndEmptyFolder) {
    add_inbox(1, 10);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first.has_value());
    // A new UID validity makes the UIDs and the cursor of the first pass worthless. The pass must
    // still succeed, return the thread and hand out a cursor that begins with the new value.
    box->set_uid_validity(9);
    auto r = sync(first->cursor);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->cursor->substr(0, 2), "9:");
    EXPECT_EQ(ids_of(r->threads), (std::vector<std::string>{"10"}));

    // Everything deleted: no change fetch, the inbox scan still runs and the old inbox
    // thread comes back as removed.
    box->expunge_thread(10);
    auto before = mark();
    auto empty = sync(r->cursor);
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    for (auto& c : commands(before)) EXPECT_EQ(c.find("CHANGEDSINCE"), std::string::npos) << c;
    EXPECT_EQ(empty->removed, (std::vector<core::types::ThreadId>{core::types::ThreadId("10")}));
}

TEST_F(MailFixture, AFailureMidPassKeepsTheInboxSet) {
    add_inbox(1, 10);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first.has_value());
    // Changes thread 10, so that the next pass has to search for it and runs into the failure
    // prepared below.
    add_inbox(2, 10);
    auto kept = inbox;
    // The next command with this prefix gets no answer and the connection is closed, at a point
    // where the pass has already read part of the mailbox.
    box->fail_next("UID SEARCH X-GM-THRID", {"", After::Close});
    auto r = sync(first->cursor);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    // The set may change only when the whole pass has succeeded. With a half-updated set, a
    // repeated pass could miss threads that left the inbox in the meantime.
    EXPECT_EQ(inbox, kept);
}

TEST_F(MailFixture, LabelsSkipTheInboxAndServiceFolders) {
    box->set_mailboxes({"INBOX", "[Gmail]", "[Gmail]/Sent Mail", "Work", "Receipts/2024", "inbox", "[gmail]/x"});
    auto before = mark();
    auto labels = run(sync::list_labels(*conn));
    ASSERT_TRUE(labels.has_value()) << labels.error().display();
    std::vector<std::string> ids;
    for (auto& l : *labels) ids.push_back(l.id.value);
    // Seven fixed labels come first, then the user's folders in the order listed. "inbox" is
    // skipped whatever its case, but "[gmail]/x" stays: the prefix of the service folders is
    // matched with its exact spelling.
    EXPECT_EQ(ids, (std::vector<std::string>{"INBOX", "STARRED", "IMPORTANT", "SENT", "DRAFT", "SPAM", "TRASH", "Work",
                                             "Receipts/2024", "[gmail]/x"}));
    EXPECT_EQ((*labels)[4].name, "Drafts");
    EXPECT_EQ((*labels)[7].kind, core::types::LabelKind::User);
    // Listing labels needs no open folder, so there is no SELECT in front of the LIST.
    EXPECT_EQ(commands(before), (std::vector<std::string>{"LIST \"\" \"*\""}));
}

TEST_F(MailFixture, ThreadsOfALabel) {
    // One message per thread, so the number of threads equals the number of messages. The label
    // contains quote marks, which have to be escaped in the search.
    for (std::uint64_t i = 1; i <= 80; ++i) box->add(make_message(100 + i, i, "s", "a@b", {"Work \"A\""}));
    // No label means the inbox, and STARRED is searched as a state, not as a label. The limit of 0
    // in the last case still sends the search but returns nothing and fetches nothing.
    struct Case {
        std::optional<std::string> label;
        std::size_t limit;
        std::string search;
        std::size_t threads;
    } cases[] = {
        {std::nullopt, 10, "UID SEARCH X-GM-RAW \"in:inbox\"", 0},
        {"DRAFT", 10, "UID SEARCH X-GM-RAW \"label:DRAFT\"", 0},
        {"STARRED", 10, "UID SEARCH X-GM-RAW \"is:starred\"", 0},
        {"Work \"A\"", 50, "UID SEARCH X-GM-RAW \"label:Work \\\"A\\\"\"", 50},
        {"Work \"A\"", 0, "UID SEARCH X-GM-RAW \"label:Work \\\"A\\\"\"", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.search);
        auto before = mark();
        std::optional<LabelId> label;
        if (c.label) label = LabelId(*c.label);
        auto threads = run(sync::list_threads(*conn, label, c.limit));
        ASSERT_TRUE(threads.has_value()) << threads.error().display();
        EXPECT_EQ(threads->size(), c.threads);
        // The folder is selected by the first operation only.
        auto cmds = commands(before);
        // True for the first case alone, when nothing has been sent since the sign-in. Its SELECT
        // is checked and removed so that index 0 is the search in all cases.
        if (before == after_login) {
            ASSERT_FALSE(cmds.empty());
            EXPECT_EQ(cmds[0], "SELECT \"[Gmail]/All Mail\" (CONDSTORE)");
            cmds.erase(cmds.begin());
        }
        ASSERT_GE(cmds.size(), 1u);
        EXPECT_EQ(cmds[0], c.search);
        EXPECT_EQ(cmds.size(), c.threads ? 2u : 1u);
        if (c.threads) {
            // With 80 matches and a limit of 50, UIDs 31 to 80 remain, and UID 31 belongs to
            // thread 31.
            EXPECT_EQ(threads->front().id.value, "31");  // the 50 highest UIDs
        }
    }
    auto bad = run(sync::list_threads(*conn, LabelId("a\r\nA1 LOGOUT"), 5));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Provider);
}

TEST_F(MailFixture, WholeThreadsWithBodies) {
    auto two_parts = make_message(1, 50, "both", "Ann <ann@example.com>", {"\\Inbox"});
    two_parts.internal_date = "02-Jan-2024 10:00:00 +0000";
    // Sections 1 to 4 are the parts in the order listed: quoted-printable text, HTML, a second
    // plain text and a PNG image. The keys of the sections map below must match these positions.
    two_parts.bodystructure =
        "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 9 1 NIL NIL NIL NIL)"
        "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL)"
        "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 6 1 NIL NIL NIL NIL)"
        "(\"image\" \"png\" NIL NIL NIL \"base64\" 8 NIL NIL NIL NIL) \"mixed\" NIL NIL NIL)";
    two_parts.sections = {{"1", "caf=C3=A9"}, {"2", "<p>html body</p>"}, {"3", "second"}, {"4", "AAEC"}};
    auto html_only = make_message(2, 50, "html", "Bob <bob@example.com>", {"\\Inbox"});
    // Added second but dated first. The expected order of the messages therefore follows the date
    // and not the UID.
    html_only.internal_date = "01-Jan-2024 10:00:00 +0000";
    html_only.bodystructure = "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"base64\" 40 1 NIL NIL NIL NIL)";
    html_only.sections = {{"1", "PHA+SGVsbG8gPGI+dGhlcmU8L2I+PC9wPg=="}};  // <p>Hello <b>there</b></p>
    auto blank_html = make_message(3, 50, "blank", "Cy <cy@example.com>", {});
    blank_html.internal_date = "03-Jan-2024 10:00:00 +0000";
    blank_html.bodystructure = "(\"text\" \"html\" NIL NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL)";
    // Markup that leaves only white space once it is turned into text.
    blank_html.sections = {{"1", "<p> &nbsp; </p><br>"}};
    box->add(two_parts);
    box->add(html_only);
    box->add(blank_html);

    auto t = run(sync::fetch_thread_full(*conn, core::types::ThreadId("50")));
    ASSERT_TRUE(t.has_value()) << t.error().display();
    ASSERT_EQ(t->messages.size(), 3u);
    auto& first = t->messages[0];  // oldest: the HTML-only one
    EXPECT_EQ(first.subject, "html");
    EXPECT_EQ(first.body_html, "<p>Hello <b>there</b></p>");
    ASSERT_TRUE(first.body_text.has_value());
    // The message has no plain part, so its text is made from the HTML; the tags are gone and the
    // snippet is built from the words.
    EXPECT_NE(first.body_text->find("Hello there"), std::string::npos);
    EXPECT_EQ(first.snippet, "Hello there");
    auto& second = t->messages[1];
    EXPECT_EQ(second.body_text, "caf\xC3\xA9");  // the first plain part wins
    EXPECT_EQ(second.body_html, "<p>html body</p>");
    EXPECT_EQ(second.snippet, "caf\xC3\xA9");
    ASSERT_EQ(second.attachments.size(), 1u);
    // The attachment's id is its section number, the value that fetch_attachment expects as its
    // second argument.
    EXPECT_EQ(second.attachments[0].id, "4");
    auto& third = t->messages[2];
    // A text that is blank after conversion counts as no text at all, so the field stays empty
    // instead of holding spaces.
    EXPECT_FALSE(third.body_text.has_value());
    EXPECT_EQ(third.snippet, "");
    // The newest message has an empty snippet, so the thread takes the one of the message before
    // it. The subject on the next line comes from the oldest message.
    EXPECT_EQ(t->snippet, "caf\xC3\xA9");
    EXPECT_EQ(t->subject, "html");

    auto bad = run(sync::fetch_thread_full(*conn, core::types::ThreadId("abc")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Parse);
    EXPECT_EQ(bad.error().message(), "bad thread id abc");
    // An id that is well formed but matches nothing gives an empty thread and no error; only an
    // unreadable id is a parse error.
    auto none = run(sync::fetch_thread_full(*conn, core::types::ThreadId("123456")));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->message_count, 0);
    EXPECT_EQ(none->subject, "");
}

TEST_F(MailFixture, Attachments) {
    auto m = make_message(77, 70, "att", "a@b", {});
    m.bodystructure =
        "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1 NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 8 NIL NIL NIL NIL) \"mixed\" NIL NIL NIL)";
    // Section 9 has data but no entry in the structure above, which leaves its encoding unknown to
    // the client.
    m.sections = {{"1", "hi"}, {"2", "JVBERg=="}, {"9", "AAEC"}};
    box->add(m);
    EXPECT_EQ(*run(sync::fetch_attachment(*conn, core::types::MessageId("77"), "2")), "%PDF");
    // A section the structure does not name is taken as base64.
    EXPECT_EQ(*run(sync::fetch_attachment(*conn, core::types::MessageId("77"), "9")), std::string("\x00\x01\x02", 3));
    // Section 1 is declared as 7bit, so its bytes are returned as they are; decoding "hi" as
    // base64 would change them.
    EXPECT_EQ(*run(sync::fetch_attachment(*conn, core::types::MessageId("77"), "1")), "hi");

    // A missing message and a missing section are told apart by their texts. The last section
    // would close the bracket and add a second item to the FETCH, so it is refused as unreadable,
    // and the loop checks that no part of it was sent.
    struct Case {
        const char* id;
        const char* section;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {"78", "2", AppError::Kind::Provider, "message 78 not found"},
        {"x7", "2", AppError::Kind::Parse, "bad message id x7"},
        {"77", "5", AppError::Kind::Provider, "no data for section 5"},
        {"77", "2]<0> BODY[", AppError::Kind::Parse, "bad body section 2]<0> BODY["},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.section);
        auto before = mark();
        auto r = run(sync::fetch_attachment(*conn, core::types::MessageId(c.id), c.section));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().message(), c.message);
        for (auto& cmd : commands(before)) EXPECT_EQ(cmd.find("]<0>"), std::string::npos);
    }
}

TEST_F(MailFixture, LabelChangesInStoreOrder) {
    box->add(make_message(1, 60, "s", "a@b", {"\\Inbox"}, false));
    box->add(make_message(2, 60, "s", "a@b", {"\\Inbox"}, false));
    auto before = mark();
    // Being unread is the absence of \Seen, so removing UNREAD adds that flag, which shares one
    // STORE with \Flagged for STARRED. SENT cannot be changed this way and produces no command.
    auto r = run(apply_label_changes(*conn, 60, {LabelId("STARRED"), LabelId("Say \"hi\"")},
                                     {LabelId("INBOX"), LabelId("UNREAD"), LabelId("SENT")}));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Flags go first, then the removed labels, then the added ones. Labels of the service are
    // written bare, those of the user quoted and escaped.
    EXPECT_EQ(commands(before), (std::vector<std::string>{
                                    "SELECT \"[Gmail]/All Mail\" (CONDSTORE)",
                                    "UID SEARCH X-GM-THRID 60",
                                    "UID STORE 1,2 +FLAGS (\\Flagged \\Seen)",
                                    "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
                                    "UID STORE 1,2 +X-GM-LABELS (\"Say \\\"hi\\\"\")",
                                }));
    auto m = box->find(1);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->flags, (std::set<std::string>{"\\Flagged", "\\Seen"}));
    EXPECT_EQ(m->labels, (std::vector<std::string>{"Say \"hi\""}));

    // No messages: nothing stored. A bad label: nothing sent at all (a bad id never gets
    // here: the provider reads ids before it connects).
    before = mark();
    // The folder is still selected from the first change, so the search is the only command; it
    // finds no UIDs and there is nothing to store.
    EXPECT_TRUE(run(apply_label_changes(*conn, 61, {LabelId("INBOX")}, {})).has_value());
    EXPECT_EQ(commands(before), (std::vector<std::string>{"UID SEARCH X-GM-THRID 61"}));
    before = mark();
    // All labels are examined before the first command, so the line break is noticed while nothing
    // has been sent, not even the search.
    auto evil = run(apply_label_changes(*conn, 60, {LabelId("x\r\nA1 LOGOUT")}, {}));
    ASSERT_FALSE(evil.has_value());
    EXPECT_TRUE(commands(before).empty());

    LabelChange change;
    // The second argument, false, means removal. Removing UNREAD lands in add_flags and removing
    // STARRED in remove_flags, while SENT and DRAFT are accepted but leave no trace in the lists.
    // The backslash in the last label is doubled inside the quotes.
    for (auto* l : {"INBOX", "SPAM", "TRASH", "IMPORTANT", "UNREAD", "STARRED", "SENT", "DRAFT", "back\\slash"})
        ASSERT_TRUE(change.classify(l, false));
    EXPECT_EQ(change.remove_labels,
              (std::vector<std::string>{"\\Inbox", "\\Spam", "\\Trash", "\\Important", "\"back\\\\slash\""}));
    EXPECT_EQ(change.add_flags, (std::vector<std::string>{"\\Seen"}));
    EXPECT_EQ(change.remove_flags, (std::vector<std::string>{"\\Flagged"}));
    EXPECT_TRUE(change.add_labels.empty());
}

// The STOREs of a change go out together: a refused one fails the change, those after it
// have reached the server already, and the retry sends every one again.
TEST_F(MailFixture, ARefusedStoreFailsTheChangeAndItsRetrySendsEveryStore) {
    box->add(make_message(1, 70, "s", "a@b", {"\\Inbox"}, false));
    box->add(make_message(2, 70, "s", "a@b", {"\\Inbox"}, false));
    const std::vector<std::string> stores = {
        "UID STORE 1,2 +FLAGS (\\Flagged)",
        "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
        "UID STORE 1,2 +X-GM-LABELS (\"Work\")",
    };
    auto stores_of = [](const std::vector<std::string>& cmds) {
        std::vector<std::string> out;
        for (auto& c : cmds)
            if (c.starts_with("UID STORE")) out.push_back(c);
        return out;
    };
    // One lambda for the attempt and the retry, so that both ask for exactly the same change.
    auto change = [&] {
        return run(apply_label_changes(*conn, 70, {LabelId("STARRED"), LabelId("Work")}, {LabelId("INBOX")}));
    };

    // Refuses the first of the three STOREs, and only once: the retry meets a mailbox that answers
    // normally again.
    box->fail_next("UID STORE 1,2 +FLAGS", {"$ NO [LIMIT] Too many\r\n"});
    auto before = mark();
    auto refused = change();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Provider);
    // All three were sent although the first was refused, as the client does not wait for an
    // answer between them.
    EXPECT_EQ(stores_of(commands(before)), stores);
    auto m = box->find(1);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->flags.count("\\Flagged"), 0u);
    // The change is half done at this point: the star is missing, but the labels have already
    // moved from \Inbox to Work. An error therefore does not mean that the mailbox is unchanged.
    EXPECT_EQ(m->labels, (std::vector<std::string>{"Work"}));

    before = mark();
    auto retried = change();
    ASSERT_TRUE(retried.has_value()) << retried.error().display();
    EXPECT_EQ(stores_of(commands(before)), stores);
    for (std::uint64_t id : {1, 2}) {
        m = box->find(id);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->flags.count("\\Flagged"), 1u);
        // Sending the STOREs again does no harm: adding Work a second time leaves one entry, and
        // removing the absent \Inbox is no error.
        EXPECT_EQ(m->labels, (std::vector<std::string>{"Work"}));
    }
}

TEST_F(MailFixture, LongUidSetsGoOutInPieces) {
    for (std::uint64_t i = 1; i <= 1500; ++i) add_inbox(i, 100000 + i);
    auto before = mark();
    // The limit is raised to the number of messages, so the header fetch has to name all 1500 UIDs
    // just as the inbox scan does.
    auto r = sync(std::nullopt, 1500);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->threads.size(), 1500u);
    EXPECT_EQ(inbox.size(), 1500u);
    int fetches = 0;
    for (auto& c : commands(before)) {
        // The extra 100 bytes leave room for what surrounds the set. The longer of the two fetches
        // needs 87: 10 for "UID FETCH ", a space and 76 for the list of items.
        EXPECT_LE(c.size(), sync::kMaxUidSetBytes + 100);
        fetches += c.rfind("UID FETCH", 0) == 0;
    }
    // Written out with commas, the UIDs 1 to 1500 take 4893 digits and 1499 commas, 6392 bytes in
    // all, which is more than one piece may hold and fits into two.
    EXPECT_EQ(fetches, 4);  // two pieces for the inbox scan, two for the headers
}
