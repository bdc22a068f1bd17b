// Whole threads fetched many at once against the mailbox model: the same threads as
// one by one, in few commands; failures of the batch as a whole; the selected folder
// kept across operations and selected again when the server takes it away; the login
// with its answer in the first line; the loopback delay relay.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "provider/base64.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/provider.h"
#include "provider/gmail/sync.h"
#include "support/delay_proxy.h"
#include "support/imap_fixture.h"

using namespace provider::gmail;
using core::AppError;
using core::Result;
using core::types::Thread;
using core::types::ThreadId;
using imap_test::After;
using imap_test::Mailbox;
using imap_test::make_message;
namespace asio = boost::asio;

namespace {

using imap_test::run;

// The tests compare this text with whole command lines, so a change to the folder name, its
// quoting or the CONDSTORE parameter has to be made here as well.
const std::string kSelect = "SELECT \"[Gmail]/All Mail\" (CONDSTORE)";

// The mailbox, the server and the helpers connect, mark and commands come from the base fixture.
// Each test calls fill itself, because ManyThreadsGoOutInBoundedBatches starts without these
// messages and adds its own.
struct BatchFixture : imap_test::ImapFixture {
    // A mailbox of single and multipart messages, a thread partly outside the inbox,
    // a thread with an attachment, and one whose text part the server has no data for.
    void fill() {
        auto a1 = make_message(101, 50, "plain one", "Ann <ann@example.com>", {"\\Inbox"}, false, "First.\r\n");
        // The first message added to thread 50 carries the later date: a1 is from 2 January and a2
        // from 1 January. A thread built in UID order would therefore come out in the wrong order,
        // which the subject check in the first test catches.
        a1.internal_date = "02-Jan-2024 10:00:00 +0000";
        auto a2 = make_message(102, 50, "plain two", "Bob <bob@example.com>", {"\\Inbox"}, true, "Second.\r\n");
        a2.internal_date = "01-Jan-2024 09:00:00 +0000";
        auto b1 = make_message(201, 51, "both", "Cy <cy@example.com>", {"\\Inbox"});
        b1.bodystructure =
            "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 9 1 NIL NIL NIL NIL)"
            "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 20 1 NIL NIL NIL NIL) \"alternative\" NIL "
            "NIL NIL)";
        // "caf=C3=A9" is 9 bytes on the wire, the size given in the structure and in the cut-off
        // literal of ABatchFailsAsAWhole. Decoded, it is the UTF-8 word that the first test
        // expects as body_text.
        b1.sections = {{"1", "caf=C3=A9"}, {"2", "<p>html body</p>"}};
        auto b2 = make_message(202, 51, "html", "Di <di@example.com>", {"\\Inbox"});
        b2.bodystructure = "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 26 1 NIL NIL NIL NIL)";
        b2.sections = {{"1", "<p>Hello <b>there</b></p>"}};
        // Parts 1 and 2 are text and part 3 is the attachment, so reading the thread asks for the
        // same two parts as for b1. That lets both messages share one fetch command, and the
        // attachment stays on the server until it is asked for.
        auto b3 = make_message(203, 51, "att", "Ed <ed@example.com>", {"\\Inbox"});
        b3.bodystructure =
            "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1 NIL NIL NIL NIL)"
            "(\"text\" \"html\" NIL NIL NIL \"7bit\" 9 1 NIL NIL NIL NIL)"
            "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 8 NIL NIL NIL NIL) \"mixed\" NIL NIL "
            "NIL)";
        b3.sections = {{"1", "hi"}, {"2", "<p>hi</p>"}, {"3", "JVBERg=="}};
        // Only c3 of thread 52 is in the inbox. The thread must still come back with three
        // messages, so a search limited to inbox mail would fail here.
        auto c1 = make_message(301, 52, "sent reply", "Me <me@example.com>", {"\\Sent"});
        auto c2 = make_message(302, 52, "archived", "Fay <fay@example.com>", {});
        auto c3 = make_message(303, 52, "in inbox", "Gus <gus@example.com>", {"\\Inbox", "Work"});
        auto d1 = make_message(401, 54, "broken", "Hal <hal@example.com>", {"\\Inbox"});
        d1.bodystructure = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)";  // no section data
        // This message of thread 60 takes UID 4 and so leaves a hole in the UID sets of the
        // batches, which must list exact numbers and not a range such as 1:10.
        auto other = make_message(601, 60, "not asked", "Ivy <ivy@example.com>", {"\\Inbox"});
        // Interleaved, as mail arrives.
        for (auto* m : {&a1, &b1, &c1, &other, &a2, &b2, &c2, &d1, &b3, &c3}) box->add(*m);
    }
};

std::string describe(const Result<Thread>& r) {
    if (!r) return "error " + r.error().display();
    return "thread " + r->id.value + " with " + std::to_string(r->messages.size()) + " message(s)";
}

// Slot i of one list is held against slot i of the other, so order counts as well as content. The
// ASSERT lines leave only this helper, not the calling test, which goes on with a recorded
// failure.
void expect_same(const std::vector<Result<Thread>>& batch, const std::vector<Result<Thread>>& single) {
    ASSERT_EQ(batch.size(), single.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(describe(single[i]));
        // Both sides have to agree on success before either is read: the branches below take the
        // value or the error of both results after testing only one of them.
        ASSERT_EQ(batch[i].has_value(), single[i].has_value()) << describe(batch[i]);
        if (single[i]) {
            EXPECT_TRUE(*batch[i] == *single[i]);
        } else {
            EXPECT_EQ(batch[i].error().kind(), single[i].error().kind());
            EXPECT_EQ(batch[i].error().message(), single[i].error().message());
        }
    }
}

// Makes a provider that can go straight to the mail server, by writing the token and the account
// into it in place of a sign-in.
std::shared_ptr<GmailProvider> signed_in(const provider::Settings& s, const std::string& token) {
    core::config::AppConfig cfg;
    cfg.google_client_id = "test-client";
    auto p = std::make_shared<GmailProvider>(cfg, std::nullopt, s);
    p->tokens.access_token = token;
    // The hour of validity is counted on the clock in the provider's own settings, so the token is
    // also current where a test runs on a clock of its own.
    p->tokens.expires_at = p->settings().now() + 3600;
    p->account = core::types::Account{core::types::AccountId("me@example.com"), "me@example.com", "Me"};
    return p;
}

}  // namespace

// The one-by-one results are read first and serve as the reference, so the batch is judged by full
// equality and not by a second list of expected fields.
TEST_F(BatchFixture, ABatchGivesTheThreadsOneByOneGives) {
    fill();
    // Single and multipart messages, messages outside the inbox, a thread that is gone,
    // a bad id, the same thread under two spellings, a thread with a missing part.
    const std::vector<ThreadId> ids = {ThreadId("51"),  ThreadId("50"), ThreadId("52"), ThreadId("53"),
                                       ThreadId("abc"), ThreadId("+50"), ThreadId("54")};
    auto conn = connect();
    ASSERT_TRUE(conn);
    std::vector<Result<Thread>> single;
    for (auto& id : ids) single.push_back(run(sync::fetch_thread_full(*conn, id)));
    // The indexes follow ids: 0 is thread 51, 1 is 50, 2 is 52, 3 is the absent 53, 4 and 5 are
    // the odd spellings, and 6 is the thread with the missing part.
    ASSERT_TRUE(single[0].has_value());
    EXPECT_EQ(single[0]->messages.size(), 3u);
    EXPECT_EQ(single[2]->messages.size(), 3u);  // sent and archived ones included
    // A thread that the search does not find is a value with no messages, not an error. Callers
    // have to look at message_count to tell that it is gone.
    EXPECT_EQ(single[3]->message_count, 0);
    EXPECT_EQ(single[6].error().message(), "no data for body section 1");

    // Rows the batch did not ask for: one of an unasked thread for a UID in the set,
    // ahead of the real row, and one for a UID outside it.
    auto uid_of_101 = 1u;
    // Both extra rows name thread 60. The first claims UID 1, which belongs to thread 50: if it
    // were taken as the answer for that UID, message 101 would be lost or replaced by 999. The
    // second is for UID 4, which was not in the set. Both have to be dropped for the comparison
    // below to hold.
    box->also_send("UID FETCH", "* 1 FETCH (UID " + std::to_string(uid_of_101) +
                                    " X-GM-THRID 60 X-GM-MSGID 999 FLAGS ())\r\n* 4 FETCH (UID 4 X-GM-THRID 60 "
                                    "X-GM-MSGID 601 FLAGS (\\Seen))\r\n");
    auto batch = run(sync::fetch_threads_full(*conn, ids));
    // The bad id and the missing part are errors in their own slots, while the batch as a whole
    // succeeds.
    ASSERT_TRUE(batch.has_value()) << batch.error().display();
    expect_same(*batch, single);
    // "+50" reads as the number 50 and gets the same messages as "50", but the result carries the
    // id as the caller wrote it, so callers can match results to what they asked for.
    EXPECT_EQ((*batch)[5]->id.value, "+50");
    EXPECT_EQ((*batch)[1]->messages[0].subject, "plain two");  // oldest first
    EXPECT_EQ((*batch)[0]->messages[0].body_text, "caf\xC3\xA9");
    EXPECT_EQ((*batch)[0]->messages[0].body_html, "<p>html body</p>");
}

TEST_F(BatchFixture, TheCommandLinesShowTheBatch) {
    fill();
    auto conn = connect();
    ASSERT_TRUE(conn);
    // The mark is taken after the login, so the list below starts with the first command of the
    // batch.
    auto before = mark();
    const std::vector<ThreadId> ids = {ThreadId("50"), ThreadId("51"), ThreadId("52"), ThreadId("53")};
    auto batch = run(sync::fetch_threads_full(*conn, ids));
    ASSERT_TRUE(batch.has_value()) << batch.error().display();
    // UIDs: 1 a1, 2 b1, 3 c1, 4 other, 5 a2, 6 b2, 7 c2, 8 d1, 9 b3, 10 c3.
    EXPECT_EQ(commands(before),
              (std::vector<std::string>{
                  kSelect,
                  "UID SEARCH OR OR X-GM-THRID 50 X-GM-THRID 51 OR X-GM-THRID 52 X-GM-THRID 53",
                  "UID FETCH 1,2,3,5,6,7,9,10 (UID X-GM-MSGID X-GM-THRID X-GM-LABELS FLAGS INTERNALDATE BODYSTRUCTURE "
                  "BODY.PEEK[HEADER])",
                  "UID FETCH 1,3,5,6,7,10 (BODY.PEEK[1])",
                  "UID FETCH 2,9 (BODY.PEEK[1] BODY.PEEK[2])",
              }));

    // Opening one thread on the open connection: search, structure and headers, text.
    before = mark();
    auto one = run(sync::fetch_thread_full(*conn, ThreadId("51")));
    ASSERT_TRUE(one.has_value()) << one.error().display();
    EXPECT_EQ(commands(before), (std::vector<std::string>{
                                    "UID SEARCH X-GM-THRID 51",
                                    "UID FETCH 2,6,9 (UID X-GM-MSGID X-GM-THRID X-GM-LABELS FLAGS INTERNALDATE "
                                    "BODYSTRUCTURE BODY.PEEK[HEADER])",
                                    "UID FETCH 2,9 (BODY.PEEK[1] BODY.PEEK[2])",
                                    "UID FETCH 6 (BODY.PEEK[1])",
                                }));

    // OR takes exactly two search keys, so a longer list becomes a tree, written operator first.
    // The list is halved with the smaller half in front: five ids split into 1,2 and 3,4,5, and
    // the latter into 3 and 4,5. Halving keeps the nesting shallow, where a plain chain would add
    // a level for each id.
    struct Search {
        std::vector<std::uint64_t> ids;
        std::string text;
    } searches[] = {
        {{7}, "X-GM-THRID 7"},
        {{1, 2}, "OR X-GM-THRID 1 X-GM-THRID 2"},
        {{1, 2, 3, 4, 5}, "OR OR X-GM-THRID 1 X-GM-THRID 2 OR X-GM-THRID 3 OR X-GM-THRID 4 X-GM-THRID 5"},
    };
    for (auto& s : searches) EXPECT_EQ(sync::thread_search(s.ids), s.text);
}

TEST_F(BatchFixture, ManyThreadsGoOutInBoundedBatches) {
    // Two full batches and a remainder of 7 make three searches, which covers both the full size
    // and a short last batch.
    const std::size_t n = 2 * sync::kThreadBatch + 7;
    std::vector<ThreadId> ids;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Ids of 19 digits make the search lines about as long as real ones can be. A thread adds
        // some 34 bytes to the line: the key name, the number, the spaces and an OR.
        box->add(make_message(1000 + i, 7000000000000000000ull + i, "s", "a@b", {"\\Inbox"}));
        ids.emplace_back(std::to_string(7000000000000000000ull + i));
    }
    auto conn = connect();
    ASSERT_TRUE(conn);
    auto before = mark();
    auto batch = run(sync::fetch_threads_full(*conn, ids));
    ASSERT_TRUE(batch.has_value()) << batch.error().display();
    ASSERT_EQ(batch->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE((*batch)[i].has_value());
        EXPECT_EQ((*batch)[i]->id, ids[i]);
        // With one message to a thread, at(0) is the whole thread, and it throws where a thread
        // came back empty instead of reading past the end.
        EXPECT_EQ((*batch)[i]->messages.at(0).body_text, "Hello.\r\n");
    }
    int searches = 0;
    for (auto& c : commands(before)) {
        // The bound holds for fetch lines as well as searches, so both the number of threads and
        // the length of the UID sets are kept in check.
        EXPECT_LE(c.size(), 4200u);
        // The comparison is true when the line begins with UID SEARCH, and adds 1 to the count.
        searches += c.rfind("UID SEARCH", 0) == 0;
    }
    EXPECT_EQ(searches, 3);
}

TEST_F(BatchFixture, ABatchFailsAsAWhole) {
    fill();
    const std::vector<ThreadId> ids = {ThreadId("50"), ThreadId("51"), ThreadId("52")};
    // The reference comes from an undisturbed connection, before any failure is set up.
    auto direct = connect();
    ASSERT_TRUE(direct);
    auto expected = run(sync::fetch_threads_full(*direct, ids));
    ASSERT_TRUE(expected.has_value());
    direct.reset();

    // The second text-part command is cut off in the middle of its first literal, or
    // refused; the one before it went through.
    struct Case {
        const char* name;
        imap_test::Reply reply;
        AppError::Kind kind;
        bool reconnects;
    } cases[] = {
        {"dropped", {"* 2 FETCH (UID 2 BODY[1] {9}\r\ncaf", After::Close}, AppError::Kind::Network, true},
        {"refused", {"$ NO [LIMIT] Too much\r\n"}, AppError::Kind::Provider, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case starts its connection count at zero, which the last check of the
        // loop relies on.
        imap_test::ImapServer srv(box);
        auto p = signed_in(srv.settings(), box->token);
        // The text has to match the second text-part command exactly. By then the headers and the
        // first group have arrived, so the test shows that threads already complete are not handed
        // out as a partial result.
        box->fail_next("UID FETCH 2,9 (BODY.PEEK[1] BODY.PEEK[2])", c.reply);
        auto r = run(p->get_threads(ids));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
        EXPECT_EQ(p->imap == nullptr, c.reconnects);
        // The stream is in step (or the next call connects afresh) and the whole batch
        // comes back as before.
        auto again = run(p->get_threads(ids));
        ASSERT_TRUE(again.has_value()) << again.error().display();
        expect_same(*again, *expected);
        EXPECT_EQ(srv.connections(), c.reconnects ? 2 : 1);
    }
}

TEST_F(BatchFixture, TheProviderBatchesAndTheDefaultGoesOneByOne) {
    fill();
    auto p = signed_in(server.settings(), box->token);
    // An empty request is answered without a connection. This has to come first, because the call
    // after it connects and would spoil the count of zero.
    auto empty = run(p->get_threads({}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(server.connections(), 0);
    auto threads = run(p->get_threads({ThreadId("50"), ThreadId("x")}));
    ASSERT_TRUE(threads.has_value()) << threads.error().display();
    ASSERT_EQ(threads->size(), 2u);
    EXPECT_EQ((*threads)[0]->message_count, 2);
    EXPECT_EQ((*threads)[1].error().message(), "bad thread id x");

    // A provider without its own batch: one get_thread after another, each thread's own
    // error kept, and an offline error ends the call.
    struct OneByOne : provider::MailProvider {
        std::vector<std::string> asked;
        asio::awaitable<Result<core::types::Account>> authenticate() override { co_return AppError::auth("no"); }
        asio::awaitable<Result<std::vector<core::types::Label>>> list_labels() override { co_return AppError::auth("no"); }
        asio::awaitable<Result<std::vector<Thread>>> list_threads(std::optional<core::types::LabelId>,
                                                                  std::size_t) override {
            co_return AppError::auth("no");
        }
        asio::awaitable<Result<Thread>> get_thread(ThreadId id) override {
            // Ids are noted before the outcome is decided, so a failing id is in the list too. The
            // list runs on over both calls below.
            asked.push_back(id.value);
            if (id.value == "bad") co_return AppError::parse("bad thread id bad");
            if (id.value == "off") co_return AppError::network("imap connection lost");
            Thread t;
            t.id = id;
            co_return t;
        }
        asio::awaitable<Result<std::string>> get_attachment(core::types::MessageId, std::string) override {
            co_return AppError::auth("no");
        }
        asio::awaitable<Result<void>> send_message(provider::Draft) override { co_return AppError::auth("no"); }
        asio::awaitable<Result<void>> modify_labels(ThreadId, std::vector<core::types::LabelId>,
                                                    std::vector<core::types::LabelId>) override {
            co_return AppError::auth("no");
        }
        asio::awaitable<Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
            co_return AppError::auth("no");
        }
    } fake;
    auto some = run(fake.get_threads({ThreadId("1"), ThreadId("bad"), ThreadId("2")}));
    ASSERT_TRUE(some.has_value());
    ASSERT_EQ(some->size(), 3u);
    EXPECT_EQ((*some)[2]->id.value, "2");
    EXPECT_EQ((*some)[1].error().kind(), AppError::Kind::Parse);
    auto offline = run(fake.get_threads({ThreadId("3"), ThreadId("off"), ThreadId("4")}));
    ASSERT_FALSE(offline.has_value());
    EXPECT_EQ(offline.error().kind(), AppError::Kind::Network);
    // After both calls asked holds 1, bad, 2, 3, off. Thread 4 is missing, so the offline error
    // stopped the loop at once, while the parse error of "bad" did not keep 2 from being read.
    EXPECT_EQ(fake.asked.back(), "off");
}

TEST_F(BatchFixture, TheFolderStaysSelectedUntilTheServerTakesItAway) {
    fill();
    auto conn = connect();
    ASSERT_TRUE(conn);
    // Connecting logs in but selects nothing; the first operation that needs the folder does that.
    EXPECT_FALSE(conn->selected());
    ASSERT_TRUE(run(sync::list_threads(*conn, std::nullopt, 10)).has_value());
    EXPECT_EQ(conn->selected(), std::string(imap::kAllMail));
    auto before = mark();
    // Reading an attachment and changing labels both depend on the selected folder, and both are
    // expected to use the selection that list_threads made.
    ASSERT_TRUE(run(sync::fetch_attachment(*conn, core::types::MessageId("203"), "3")).has_value());
    ASSERT_TRUE(run(apply_label_changes(*conn, 52, {core::types::LabelId("STARRED")}, {})).has_value());
    for (auto& c : commands(before)) EXPECT_NE(c, kSelect);

    struct Case {
        const char* name;
        // Brings the connection to the state under test. An ASSERT inside one of these functions
        // leaves only that function, and the loop goes on.
        std::function<void()> take_away;
        std::vector<std::string> first_commands;  // of the next thread read
    } cases[] = {
        // Refused in the state it is in: selected again and searched again at once.
        {"invalid state",
         [&] { box->take_away_selection(); },
         {"UID SEARCH X-GM-THRID 50", kSelect, "UID SEARCH X-GM-THRID 50"}},
        // Closed by the server during a command: the next operation selects first.
        {"closed",
         [&] {
             // The notice rides on the search of the list_threads call below, which still
             // succeeds. The lost selection shows only in the commands of the next operation.
             box->also_send("UID SEARCH", "* OK [CLOSED] Previous mailbox is now closed\r\n");
             ASSERT_TRUE(run(sync::list_threads(*conn, std::nullopt, 1)).has_value());
         },
         {kSelect, "UID SEARCH X-GM-THRID 50"}},
        // A SELECT that failed leaves nothing selected.
        {"failed select",
         [&] {
             box->fail_next("SELECT", {"$ NO [UNAVAILABLE] Try later\r\n"});
             ASSERT_FALSE(run(conn->select_all_mail()).has_value());
         },
         {kSelect, "UID SEARCH X-GM-THRID 50"}},
    };
    for (auto& c : cases) {
        // Each case starts from the selection that the one before left behind, which is why the
        // loop ends by checking that the folder is selected again.
        SCOPED_TRACE(c.name);
        c.take_away();
        auto at = mark();
        auto t = run(sync::fetch_thread_full(*conn, ThreadId("50")));
        ASSERT_TRUE(t.has_value()) << t.error().display();
        EXPECT_EQ(t->message_count, 2);
        auto cmds = commands(at);
        // Without this check the iterator range below could run past the end of a shorter list.
        ASSERT_GE(cmds.size(), c.first_commands.size());
        // Only the leading commands are compared, since the fetches that follow are the same as
        // for any thread read.
        EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + std::ptrdiff_t(c.first_commands.size())),
                  c.first_commands);
        EXPECT_EQ(conn->selected(), std::string(imap::kAllMail));
    }
    // The sync pass always selects: it needs the folder's current status.
    before = mark();
    ASSERT_TRUE(run(sync::list_threads(*conn, std::nullopt, 1)).has_value());
    std::set<std::uint64_t> inbox;
    ASSERT_TRUE(run(sync::backfill(*conn, 10, inbox)).has_value());
    auto cmds = commands(before);
    // One SELECT in total means that list_threads reused the selection and backfill made its own.
    // Two would mean that listing had selected needlessly, none that backfill had worked from an
    // old status.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kSelect), 1);
}

TEST_F(BatchFixture, TheLoginCarriesItsAnswerWhenTheServerOffersIt) {
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        box->sasl_ir = offered;
        auto before = mark();
        auto conn = connect();
        ASSERT_TRUE(conn);
        // Raw lines are used here because the answer sent by itself has no tag in front of it. The
        // lines from before the mark belong to earlier logins and are cut off.
        auto lines = server.lines();
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(before));
        const std::string answer = provider::base64::encode(imap::XOAuth2{"me@example.com", box->token}.response());
        if (offered) {
            // A single line means that the client did not wait for the server's continuation
            // before sending the token, which saves a round trip.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(imap_test::command_of(lines[0]), "AUTHENTICATE XOAUTH2 " + answer);
            EXPECT_NE(std::find(conn->greeting_capabilities().begin(), conn->greeting_capabilities().end(), "SASL-IR"),
                      conn->greeting_capabilities().end());
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(imap_test::command_of(lines[0]), "AUTHENTICATE XOAUTH2");
            EXPECT_EQ(lines[1], answer);
        }
    }
    // A refused token fails the same way either way.
    box->sasl_ir = true;
    auto bad = run(ImapConn::connect(server.settings(), "me@example.com", "wrong"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Auth);
}

TEST_F(BatchFixture, TheDelayRelayPassesEveryByteAndStopsByItself) {
    fill();
    auto direct = connect();
    ASSERT_TRUE(direct);
    // Thread 54 is included so that an error slot has to come through the relay unchanged as well.
    const std::vector<ThreadId> ids = {ThreadId("50"), ThreadId("51"), ThreadId("52"), ThreadId("54")};
    auto expected = run(sync::fetch_threads_full(*direct, ids));
    ASSERT_TRUE(expected.has_value());

    // An answer of more than 1024 bytes has to cross the relay in pieces, and the limit of one
    // connection is used up by the login below.
    auto relay = std::make_unique<imap_test::DelayProxy>(server.port(), imap_test::DelayOptions{
                                                                            .rtt = std::chrono::milliseconds(4),
                                                                            .max_buffered = 1024,
                                                                            .max_connections = 1,
                                                                        });
    // A copy of the settings with only the port changed sends the client to the relay, which
    // passes the bytes on to the same server.
    auto s = server.settings();
    s.imap_port = relay->port();
    auto conn = run(ImapConn::connect(s, "me@example.com", box->token));
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto through = run(sync::fetch_threads_full(**conn, ids));
    ASSERT_TRUE(through.has_value()) << through.error().display();
    expect_same(*through, *expected);
    EXPECT_GT(relay->bytes(), 0u);
    // Past its connection limit it takes no more.
    auto second = run(ImapConn::connect(s, "me@example.com", box->token));
    EXPECT_FALSE(second.has_value());
    // Going away with a connection open ends that connection.
    relay.reset();
    // The client still holds its connection object, so the loss shows as a Network error on the
    // next command and not as a wait without end.
    auto after = run(sync::fetch_threads_full(**conn, ids));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().kind(), AppError::Kind::Network);
}
