// The IMAP session as transcripts against the scripted TLS server on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "provider/base64.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/sync.h"
#include "support/imap_server.h"

using namespace provider::gmail::imap;
using core::AppError;
using core::Result;
using imap_test::After;
using imap_test::ImapServer;
using imap_test::Script;
using imap_test::Step;
namespace rt = platform::runtime;

namespace {

// The literal base64 answer in the first test encodes exactly this address and this token, so a
// change to either constant has to be carried over there by hand.
const std::string kEmail = "me@example.com";
const std::string kToken = "ya29.token";

std::string xoauth2_line() {
    // The literal is cut after \x01 because a hex escape takes in all hex digits that follow it:
    // "\x01auth" would be read as the byte 0x1A and then "uth".
    return provider::base64::encode("user=" + kEmail +
                                    "\x01"
                                    "auth=Bearer " +
                                    kToken + "\x01\x01");
}

// Puts a successful two-line sign-in in front of the steps a test cares about. The client first
// sends the bare command, waits for the "+" line and then sends the credentials. In a reply, "$"
// takes the place of the tag of the command being answered. No greeting step is included, so a
// test that needs its own greeting puts a "<connect>" step ahead of these.
std::vector<Step> with_login(std::vector<Step> after) {
    std::vector<Step> steps = {
        {"AUTHENTICATE XOAUTH2", "+ \r\n"},
        {xoauth2_line(), "* CAPABILITY IMAP4rev1 X-GM-EXT-1\r\n$ OK me@example.com authenticated (Success)\r\n"},
    };
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
}

// One scripted server with the settings that lead to it. The members depend on their order: the
// server is built from the script, and the settings are read from the server, so script, server
// and settings must stay declared in this sequence.
struct Fixture {
    explicit Fixture(std::vector<Step> steps, imap_test::ServerOptions opts = {})
        : script(std::make_shared<Script>(std::move(steps))), server(script, opts), settings(server.settings()) {}
    // Shared with the server, which plays the steps while the test keeps its own handle to ask for
    // mismatches afterwards.
    std::shared_ptr<Script> script;
    ImapServer server;
    provider::Settings settings;

    // Reads the settings at the moment of the call, so a test that shortens a time-out or changes
    // the host must do so before connecting.
    Result<std::unique_ptr<ImapConn>> connect() { return rt::block_on(ImapConn::connect(settings, kEmail, kToken)); }
};

using imap_test::run;

// Two commands on different single UIDs, so that a row credited to the wrong command shows up by
// its UID.
std::vector<UidCommand> flags_of_one_and_two() {
    return {UidCommand::fetch(SequenceSet::of({1}), "FLAGS"), UidCommand::fetch(SequenceSet::of({2}), "FLAGS")};
}

// Compares the whole message, not a part of it. The prefixes "imap: ", "imap NO: " and "imap FETCH
// No: " are therefore fixed by the tests along with the server's words.
void expect_error(const AppError& e, AppError::Kind kind, const std::string& message) {
    EXPECT_EQ(e.kind(), kind) << e.display();
    EXPECT_EQ(e.message(), message);
}

}  // namespace

TEST(ImapSession, LoginSendsTheXoauth2BytesAndSelectReadsTheFolderStatus) {
    // The untagged lines come in mixed company: the EXPUNGE after EXISTS must not lower the count,
    // which is still expected to be 4821, and the highest mod-sequence is 2^64 - 1, which fits
    // only an unsigned 64-bit field.
    Fixture f(with_login({
        {"SELECT \"[Gmail]/All Mail\" (CONDSTORE)",
         "* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $Phishing)\r\n"
         "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $Phishing \\*)] Flags permitted.\r\n"
         "* OK [UIDVALIDITY 11] UIDs valid.\r\n"
         "* 4821 EXISTS\r\n"
         "* 0 RECENT\r\n"
         "* 3 EXPUNGE\r\n"
         "* OK [UIDNEXT 90210] Predicted next UID.\r\n"
         "* OK [UNSEEN 17]\r\n"
         "* OK [HIGHESTMODSEQ 18446744073709551615]\r\n"
         "$ OK [READ-WRITE] [Gmail]/All Mail selected. (Success)\r\n"},
    }));
    auto conn = f.connect();
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // result that holds a value. The same pattern is used throughout these tests.
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto st = run((*conn)->select_all_mail());
    ASSERT_TRUE(st.has_value()) << st.error().display();
    EXPECT_EQ(st->exists, 4821u);
    EXPECT_EQ(st->recent, 0u);
    EXPECT_EQ(st->uid_validity, 11u);
    EXPECT_EQ(st->uid_next, 90210u);
    EXPECT_EQ(st->unseen, 17u);
    EXPECT_EQ(st->highest_modseq, 18446744073709551615ull);
    // Five system flags and $Phishing make six. The separate PERMANENTFLAGS list has the extra \*
    // entry, which must not end up among the folder's flags.
    EXPECT_EQ(st->flags.size(), 6u);
    EXPECT_EQ(st->permanent_flags.back(), "\\*");
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
    // The SASL answer is exactly the encoded authenticator response.
    auto lines = f.server.lines();
    ASSERT_GE(lines.size(), 2u);
    // A fixed string rather than xoauth2_line(): the script already compares the client with that
    // helper, so only a literal also checks the helper and its encoder.
    EXPECT_EQ(lines[1], "dXNlcj1tZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnRva2VuAQE=");
}

TEST(ImapSession, AnyGreetingIsFollowedByTheLogin) {
    // PREAUTH announces a session that is already signed in, and the last greeting has an unclosed
    // parenthesis, yet the client signs in after both. None of the three offers SASL-IR, so the
    // credentials are expected on a line of their own.
    for (const char* greeting : {"* PREAUTH ready\r\n", "* OK [CAPABILITY IMAP4rev1] hi\r\n", "* garbage (\r\n"}) {
        SCOPED_TRACE(greeting);
        std::vector<Step> steps = {{"<connect>", greeting}};
        // The greeting step has to come first, because the script is played in order; the two
        // sign-in steps follow it.
        for (auto& s : with_login({})) steps.push_back(s);
        Fixture g(steps);
        auto conn = g.connect();
        EXPECT_TRUE(conn.has_value()) << conn.error().display();
        // A client that took PREAUTH at its word would connect successfully too, but leave the
        // sign-in steps unplayed. That difference shows only here.
        EXPECT_TRUE(g.script->finished());
    }
}

TEST(ImapSession, RefusedLoginAnswersTheErrorChallengeWithAnEmptyLine) {
    const std::string challenge =
        provider::base64::encode(R"({"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"})");
    // The refusal takes one more round trip: the server sends its reason as a base64 challenge,
    // and the tagged NO follows only once the client has answered with an empty line. The step
    // with the empty string stands for that line; without it the client would wait for a
    // completion that does not come.
    Fixture f({
        {"AUTHENTICATE XOAUTH2", "+ \r\n"},
        {xoauth2_line(), "+ " + challenge + "\r\n"},
        {"", "$ NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"},
    });
    auto conn = f.connect();
    ASSERT_FALSE(conn.has_value());
    // A sign-in failure carries the prefix "imap: " without the word NO, and the text comes from
    // the tagged line, not from the JSON in the challenge.
    expect_error(conn.error(), AppError::Kind::Auth, "imap: [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
    // The credentials went out once.
    int sent = 0;
    // The comparison yields 0 or 1 for each received line, so the sum counts how often the
    // credentials were sent. A client that answered the error challenge with them again would
    // reach 2.
    for (auto& l : f.server.lines()) sent += l == xoauth2_line();
    EXPECT_EQ(sent, 1);
}

TEST(ImapSession, AnInitialResponseIsSentOnceAndTheErrorChallengeGetsAnEmptyLine) {
    const std::string challenge = provider::base64::encode(R"({"status":"401","schemes":"Bearer"})");
    // SASL-IR in the greeting lets the client put the credentials on the command line itself. The
    // first "+" is then already the error challenge and not a prompt, so the client must know that
    // it has nothing left to send but the empty line.
    Fixture f({
        {"<connect>", "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\r\n"},
        {"AUTHENTICATE XOAUTH2 " + xoauth2_line(), "+ " + challenge + "\r\n"},
        {"", "$ NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"},
    });
    auto conn = f.connect();
    ASSERT_FALSE(conn.has_value());
    expect_error(conn.error(), AppError::Kind::Auth, "imap: [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

// A refusal is a sign-in failure when its response code says so, whatever its words;
// only without a code that names a cause (none, or an alert) do the words decide.
TEST(ImapSession, ASignInFailureIsKnownByItsCodeAndWithoutOneByItsWords) {
    // Kind and message go together: a sign-in failure reads "imap: " plus the server's text, any
    // other refusal here "imap NO: " plus the text. The UNAVAILABLE case has "Authentication" in
    // its words and is still a provider error, because its code names a cause; the ALERT case has
    // a code that names none, so "Invalid credentials" decides.
    struct Case {
        const char* name;
        std::string refusal;  // after the tag
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {"the code with other words", "NO [AUTHENTICATIONFAILED] Sorry, that did not work", AppError::Kind::Auth,
         "imap: [AUTHENTICATIONFAILED] Sorry, that did not work"},
        {"not allowed to act for the user", "NO [AUTHORIZATIONFAILED] Not permitted for that user",
         AppError::Kind::Auth, "imap: [AUTHORIZATIONFAILED] Not permitted for that user"},
        {"expired", "NO [EXPIRED] Token lifetime exceeded", AppError::Kind::Auth,
         "imap: [EXPIRED] Token lifetime exceeded"},
        {"the words and no code", "NO Invalid credentials", AppError::Kind::Auth, "imap: Invalid credentials"},
        {"the words behind an alert", "NO [ALERT] Invalid credentials (Failure)", AppError::Kind::Auth,
         "imap: [ALERT] Invalid credentials (Failure)"},
        {"a passing refusal in sign-in words", "NO [UNAVAILABLE] Authentication backend down, try later",
         AppError::Kind::Provider, "imap NO: [UNAVAILABLE] Authentication backend down, try later"},
        {"another cause", "NO [CONTACTADMIN] Account disabled", AppError::Kind::Provider,
         "imap NO: [CONTACTADMIN] Account disabled"},
        {"no code and other words", "NO Server busy, try later", AppError::Kind::Provider,
         "imap NO: Server busy, try later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused sign-in leaves no session to go on with, so each case gets a fresh server and
        // script. The refusal answers the credentials directly here, with no error challenge in
        // between.
        Fixture f({
            {"AUTHENTICATE XOAUTH2", "+ \r\n"},
            {xoauth2_line(), "$ " + c.refusal + "\r\n"},
        });
        auto conn = f.connect();
        ASSERT_FALSE(conn.has_value());
        expect_error(conn.error(), c.kind, c.message);
        EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
    }

    // Credentials that expire within a session: the folder and the messages are refused
    // by the same code.
    Fixture f(with_login({
        {"SELECT \"[Gmail]/All Mail\" (CONDSTORE)", "$ NO [EXPIRED] Token lifetime exceeded\r\n"},
        {"UID FETCH 4 (UID)", "$ NO [EXPIRED] Token lifetime exceeded\r\n"},
        {"UID FETCH 4 (UID)", "$ NO [UNAVAILABLE] Authentication backend down\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    // The refused SELECT is an error of that command alone; the two fetches below run on the same
    // connection.
    auto folder = run((*conn)->select_all_mail());
    ASSERT_FALSE(folder.has_value());
    expect_error(folder.error(), AppError::Kind::Auth, "imap: [EXPIRED] Token lifetime exceeded");
    // The same fetch is sent twice and the script answers it differently: EXPIRED gives a sign-in
    // error, UNAVAILABLE a provider error. The prefix "imap FETCH No: " stays the same for both,
    // so callers have to go by the kind and not by the prefix.
    auto expired = run((*conn)->uid_fetch(SequenceSet::of({4}), "UID"));
    ASSERT_FALSE(expired.has_value());
    expect_error(expired.error(), AppError::Kind::Auth, "imap FETCH No: [EXPIRED] Token lifetime exceeded");
    auto passing = run((*conn)->uid_fetch(SequenceSet::of({4}), "UID"));
    ASSERT_FALSE(passing.has_value());
    expect_error(passing.error(), AppError::Kind::Provider, "imap FETCH No: [UNAVAILABLE] Authentication backend down");
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

TEST(ImapSession, PipelinedCommandsKeepTheirOwnAnswers) {
    // Two fetches in one write; the first one's rows are not the second one's, and a
    // refusal of the second fails both while the stream stays in step.
    Fixture f(with_login({
        {"UID FETCH 1 (FLAGS)", "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n$ OK done\r\n"},
        {"UID FETCH 2 (FLAGS)", "* 2 FETCH (UID 2 FLAGS ())\r\n* 9 EXISTS\r\n$ OK done\r\n"},
        {"UID FETCH 1 (FLAGS)", "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n$ OK done\r\n"},
        {"UID FETCH 2 (FLAGS)", "$ NO [LIMIT] no\r\n"},
        {"UID SEARCH ALL", "* SEARCH 1 2\r\n$ OK done\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto both = run((*conn)->run_uid_commands(flags_of_one_and_two()));
    ASSERT_TRUE(both.has_value()) << both.error().display();
    // There is one result per command, in the order the commands were given. The row for UID 2
    // arrives after the first tagged OK and so belongs to the second result; the EXISTS line
    // beside it adds no row.
    ASSERT_EQ(both->size(), 2u);
    ASSERT_EQ((*both)[0].fetches.size(), 1u);
    EXPECT_EQ((*both)[0].fetches[0].flags, (std::vector<std::string>{"\\Seen"}));
    ASSERT_EQ((*both)[1].fetches.size(), 1u);
    EXPECT_EQ((*both)[1].fetches[0].uid, 2u);
    // The same two commands again, now with the second refused. The rows of the first are given up
    // with it, since the call returns either all results or one error.
    auto refused = run((*conn)->run_uid_commands(flags_of_one_and_two()));
    ASSERT_FALSE(refused.has_value());
    expect_error(refused.error(), AppError::Kind::Provider, "imap FETCH No: [LIMIT] no");
    // If the refused pair had left an unread answer behind, this search would pick that up instead
    // of its own numbers 1 and 2.
    auto uids = run((*conn)->uid_search("ALL"));
    ASSERT_TRUE(uids.has_value()) << uids.error().display();
    EXPECT_EQ(*uids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

TEST(ImapSession, ALabelChangeSendsItsStoresBeforeReadingAnAnswer) {
    // The first STORE's answer is held back until the second STORE has arrived: a client
    // that waited for it would time out. Each answer carries its own tag, so a refusal
    // is reported for the command that was refused.
    struct Case {
        const char* name;
        const char* first_answer;
        const char* second_answer;
        std::optional<std::string> error;
    } cases[] = {
        {"both stored", "$ OK removed\r\n", "* 3 FETCH (UID 3 X-GM-LABELS (\"Work\"))\r\n$ OK added\r\n", std::nullopt},
        {"the first refused", "$ NO [CANNOT] not removed\r\n", "$ OK added\r\n", "imap FETCH No: [CANNOT] not removed"},
        {"the second refused", "$ OK removed\r\n", "$ NO [CANNOT] not added\r\n", "imap FETCH No: [CANNOT] not added"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search for thread 70 yields UIDs 3 and 4, which both STOREs name as "3,4". The
        // removed INBOX becomes the unquoted \Inbox, while the user label Work is sent as a quoted
        // string.
        Fixture f(with_login({
            {"SELECT \"[Gmail]/All Mail\" (CONDSTORE)", "$ OK [READ-WRITE] selected\r\n"},
            {"UID SEARCH X-GM-THRID 70", "* SEARCH 3 4\r\n$ OK done\r\n"},
            {"UID STORE 3,4 -X-GM-LABELS (\\Inbox)", c.first_answer, After::Continue, true},
            {"UID STORE 3,4 +X-GM-LABELS (\"Work\")", c.second_answer},
            {"UID SEARCH ALL", "* SEARCH 3 4\r\n$ OK done\r\n"},
        }));
        // Has to be set before connecting. It bounds the wait of a client that sends one STORE at
        // a time: the held-back answer never comes for it, and the test fails after two seconds
        // instead of hanging.
        f.settings.command_timeout = std::chrono::seconds(2);
        auto conn = f.connect();
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        const std::vector<core::types::LabelId> add{core::types::LabelId("Work")},
            remove{core::types::LabelId("INBOX")};
        auto changed = run(provider::gmail::apply_label_changes(**conn, 70, add, remove));
        // An empty optional marks the case that must succeed. When the first STORE is refused, the
        // second one's OK must not cover it up. The text says FETCH for a refused STORE as well.
        if (c.error) {
            ASSERT_FALSE(changed.has_value());
            expect_error(changed.error(), AppError::Kind::Provider, *c.error);
        } else {
            EXPECT_TRUE(changed.has_value()) << changed.error().display();
        }
        // Every answer was read: the next command gets its own.
        auto uids = run((*conn)->uid_search("ALL"));
        ASSERT_TRUE(uids.has_value()) << uids.error().display();
        EXPECT_EQ(*uids, (std::vector<std::uint32_t>{3, 4}));
        EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
    }
}

TEST(ImapSession, ClosedOrBrokenConnectionsDuringConnect) {
    // Each case ends before the sign-in is complete, so the steps are written out without
    // with_login and connect() itself returns the error. In the last one the prompt "!!!" cannot
    // be decoded, which ends the sign-in before any credentials are due.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {"close before greeting",
         {{"<connect>", "", After::Close}},
         AppError::Kind::Network,
         "imap closed before greeting"},
        {"close during login",
         {{"AUTHENTICATE XOAUTH2", "+ \r\n"}, {xoauth2_line(), "", After::Close}},
         AppError::Kind::Network,
         "imap connection lost"},
        {"BAD login",
         {{"AUTHENTICATE XOAUTH2", "$ BAD Unknown mechanism\r\n"}},
         AppError::Kind::Provider,
         "imap BAD: Unknown mechanism"},
        {"challenge not base64",
         {{"AUTHENTICATE XOAUTH2", "+ !!!\r\n"}},
         AppError::Kind::Provider,
         "imap: invalid base64 in the server's challenge"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.steps);
        auto conn = f.connect();
        ASSERT_FALSE(conn.has_value());
        expect_error(conn.error(), c.kind, c.message);
    }
}

TEST(ImapSession, TlsChecksTheCertificateAndTheHostName) {
    {
        // The server presents a certificate that does not match what the client is set up to
        // accept. The script would allow a full sign-in, so only the TLS check can make the
        // connection fail.
        Fixture f(with_login({}), {.other_certificate = true});
        auto conn = f.connect();
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error().kind(), AppError::Kind::Network);
        // rfind with start position 0 returns 0 only if the message begins with the prefix. What
        // follows is the TLS library's own wording and is left open.
        EXPECT_EQ(conn.error().message().rfind("imap tls handshake: ", 0), 0u) << conn.error().message();
        // No line arrived at the server, which shows that the credentials are not sent before the
        // handshake has succeeded.
        EXPECT_TRUE(f.server.lines().empty());
    }
    {
        // The test CA is not in the system's store.
        Fixture f(with_login({}));
        f.settings.ca_file.clear();
        auto conn = f.connect();
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error().message().rfind("imap tls handshake: ", 0), 0u) << conn.error().message();
    }
    {
        // By address, the certificate's IP entry is checked.
        Fixture f(with_login({}));
        f.settings.imap_host = "127.0.0.1";
        EXPECT_TRUE(f.connect().has_value());
    }
}

TEST(ImapSession, ConnectFailuresAreNetworkErrors) {
    // Settings made by hand, as no server is wanted. The CA file is set all the same, so that the
    // refused TCP connection is the one thing wrong.
    provider::Settings s;
    s.imap_host = "127.0.0.1";
    s.imap_port = 1;  // nothing listens there
    s.ca_file = imap_test::TestPki::get().ca_file;
    auto conn = run(ImapConn::connect(s, kEmail, kToken));
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind(), AppError::Kind::Network);
    // The prefix tells a failed TCP connection from a failed handshake, which begins with "imap
    // tls handshake: "; both have the kind Network.
    EXPECT_EQ(conn.error().message().rfind("imap tcp connect: ", 0), 0u) << conn.error().message();
}

TEST(ImapSession, StalledServersTimeOut) {
    {
        // The server accepts the connection but sends no greeting, so the wait falls under
        // connect_timeout. Commands on a session that is up have command_timeout instead, which
        // the next block uses.
        Fixture f({{"<connect>", "", After::Stall}});
        f.settings.connect_timeout = std::chrono::seconds(1);
        auto conn = f.connect();
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error().kind(), AppError::Kind::Network);
    }
    {
        // The answer stops in the middle of a line, after "* SEARCH 1" and without a line end. The
        // UID read so far must not be returned as a result.
        Fixture f(with_login({{"UID SEARCH X-GM-THRID 1", "* SEARCH 1", After::Stall}}));
        f.settings.command_timeout = std::chrono::seconds(1);
        auto conn = f.connect();
        ASSERT_TRUE(conn.has_value());
        auto r = run((*conn)->uid_search("X-GM-THRID 1"));
        ASSERT_FALSE(r.has_value());
        expect_error(r.error(), AppError::Kind::Network, "imap connection timed out");
        // The session is out of step now and refuses further commands.
        auto again = run((*conn)->uid_search("ALL"));
        // Were the session still in use, the late rest of the first answer could be taken for the
        // answer to this second search.
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().kind(), AppError::Kind::Network);
    }
}

TEST(ImapSession, SearchCollectsUidsOnceAscendingAndMapsRefusals) {
    // The first reply spreads its numbers over several lines and includes a completion line with a
    // foreign tag, A9999, which must not end the command. In the last reply, the 5 in (MODSEQ 5)
    // is a mod-sequence and not a UID, so that search yields just 2.
    Fixture f(with_login({
        {"UID SEARCH X-GM-RAW \"in:inbox\"",
         "* SEARCH 9 3 7\r\n* 12 EXISTS\r\n* SEARCH 3 1\r\n* SEARCH\r\nA9999 OK old\r\n$ OK SEARCH completed\r\n"},
        {"UID SEARCH X-GM-RAW \"bad", "$ BAD Could not parse command\r\n"},
        {"UID SEARCH X-GM-THRID 5", "$ NO [CANNOT] Search failed\r\n"},
        {"UID SEARCH ALL", "* SEARCH 2 (MODSEQ 5)\r\n$ OK done\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value());
    auto& c = **conn;
    auto uids = run(c.uid_search("X-GM-RAW \"in:inbox\""));
    ASSERT_TRUE(uids.has_value()) << uids.error().display();
    // The lists 9 3 7, 3 1 and an empty one are merged: 3 appears twice but is returned once, and
    // the result is sorted whatever the order of arrival.
    EXPECT_EQ(*uids, (std::vector<std::uint32_t>{1, 3, 7, 9}));
    // The search text goes out as it was given, open quote included; it is the server that refuses
    // it with BAD.
    auto bad = run(c.uid_search("X-GM-RAW \"bad"));
    ASSERT_FALSE(bad.has_value());
    expect_error(bad.error(), AppError::Kind::Provider, "imap BAD: Could not parse command");
    auto no = run(c.uid_search("X-GM-THRID 5"));
    ASSERT_FALSE(no.has_value());
    expect_error(no.error(), AppError::Kind::Provider, "imap NO: [CANNOT] Search failed");
    // The connection stays usable after refusals.
    EXPECT_EQ(*run(c.uid_search("ALL")), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

TEST(ImapSession, FetchKeepsOnlyRowsOfAskedUidsAndExpandsVanished) {
    Fixture f(with_login({
        {"UID FETCH 1:* (X-GM-THRID) (CHANGEDSINCE 900 VANISHED)",
         "* VANISHED (EARLIER) 3:5,9\r\n"
         "* 1 FETCH (UID 10 X-GM-THRID 77 MODSEQ (901))\r\n"
         "* 2 EXISTS\r\n"
         "* 2 FETCH (X-GM-THRID 78 UID 11)\r\n"
         "* VANISHED 20\r\n"
         "$ OK Success\r\n"},
        {"UID FETCH 10,11 (UID X-GM-MSGID BODY.PEEK[HEADER])",
         "* 1 FETCH (UID 10 X-GM-MSGID 500 BODY[HEADER] {16}\r\nSubject: one\r\n\r\n)\r\n"
         "* 5 FETCH (UID 44 FLAGS (\\Seen))\r\n"  // another message changed meanwhile
         "* 6 FETCH (FLAGS (\\Seen))\r\n"
         "* 2 FETCH (UID 11 X-GM-MSGID 501 BODY[HEADER] {16}\r\nSubject: two\r\n\r\n)\r\n"
         "$ OK Success\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value());
    auto out = run(
        (*conn)->run_uid_command(UidCommand::fetch(SequenceSet::from(1), "X-GM-THRID", "CHANGEDSINCE 900 VANISHED")));
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // The range 3:5 is expanded to 3, 4 and 5, then come 9 and the 20 of the second line. The
    // EARLIER mark makes no difference to the list.
    EXPECT_EQ(out->vanished, (std::vector<std::uint32_t>{3, 4, 5, 9, 20}));
    // The request was for 1:*, so both UIDs count as asked for, and EXISTS adds no row. The second
    // row names its thread before its UID: attributes are recognised by name, not by position.
    ASSERT_EQ(out->fetches.size(), 2u);
    EXPECT_EQ(out->fetches[0].thread_id, 77u);
    EXPECT_EQ(out->fetches[0].modseq, 901u);
    // The sequence number is the one in front of FETCH, not the UID, which is 11 for this row.
    EXPECT_EQ(out->fetches[1].seq, 2u);

    auto rows = run((*conn)->uid_fetch(SequenceSet::of({10, 11}), "UID X-GM-MSGID BODY.PEEK[HEADER]"));
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    // Four rows came back and two are kept. UID 44 was not asked for, and the row without a UID
    // cannot be matched to a request, so both are dropped.
    ASSERT_EQ(rows->size(), 2u);
    // The literal announces 16 bytes: 12 for "Subject: one" and 4 for two line ends. Those line
    // ends belong to the body and must not be taken for the end of the response.
    EXPECT_EQ((*rows)[0].body, "Subject: one\r\n\r\n");
    EXPECT_EQ((*rows)[1].message_id, 501u);
}

TEST(ImapSession, FetchFailures) {
    // In the first case the literal announces 100 bytes and only the 7 of "partial" arrive before
    // the close. In the second the rows are complete but the tagged line is missing, and the fetch
    // fails just the same. The range 1:4294967295 would expand to more than four billion numbers,
    // so it is refused by its size.
    struct Case {
        const char* name;
        Step step;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {"dropped mid-response",
         {"UID FETCH 4 (UID)", "* 1 FETCH (UID 4)\r\n* 2 FETCH (UID 4 BODY[] {100}\r\npartial", After::Close},
         AppError::Kind::Network,
         "imap connection lost during fetch"},
        {"no completion before the end",
         {"UID FETCH 4 (UID)", "* 1 FETCH (UID 4)\r\n", After::Close},
         AppError::Kind::Network,
         "imap connection lost during fetch"},
        {"NO",
         {"UID FETCH 4 (UID)", "$ NO Some messages could not be FETCHed (Failure)\r\n"},
         AppError::Kind::Provider,
         "imap FETCH No: Some messages could not be FETCHed (Failure)"},
        {"BAD without text", {"UID FETCH 4 (UID)", "$ BAD\r\n"}, AppError::Kind::Provider, "imap FETCH Bad: "},
        {"NO naming auth stays a provider error",
         {"UID FETCH 4 (UID)", "$ NO not authenticated\r\n"},
         AppError::Kind::Provider,
         "imap FETCH No: not authenticated"},
        {"unreadable response",
         {"UID FETCH 4 (UID)", "* 1 FETCH (UID \"4)\r\n$ OK done\r\n"},
         AppError::Kind::Provider,
         "imap: unterminated quoted string in imap response"},
        {"hostile VANISHED range",
         {"UID FETCH 4 (UID)", "* VANISHED 1:4294967295\r\n$ OK done\r\n"},
         AppError::Kind::Provider,
         "imap: sequence set names more than 4194304 numbers"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases close the connection, so none of them shares a session with another.
        Fixture f(with_login({c.step}));
        auto conn = f.connect();
        ASSERT_TRUE(conn.has_value());
        auto out = run((*conn)->uid_fetch(SequenceSet::of({4}), "UID"));
        ASSERT_FALSE(out.has_value());
        expect_error(out.error(), c.kind, c.message);
    }
}

TEST(ImapSession, ListAndRefusedArguments) {
    // The names come in the three forms a server may use: quoted, as a bare word, and as a
    // literal. The literal's 14 bytes are the 13 of Receipts/2024 and a closing quote mark that is
    // part of the name. The folder marked \Noselect is listed like the others.
    Fixture f(with_login({
        {"LIST \"\" \"*\"",
         "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
         "* LIST (\\HasChildren \\Noselect) \"/\" \"[Gmail]\"\r\n"
         "* LIST (\\HasNoChildren) \"/\" {14}\r\nReceipts/2024\"\r\n"
         "* LIST (\\HasNoChildren) \"/\" Work\r\n"
         "$ OK Success\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value());
    auto& c = **conn;
    auto names = run(c.list_mailboxes());
    ASSERT_TRUE(names.has_value()) << names.error().display();
    EXPECT_EQ(*names, (std::vector<std::string>{"INBOX", "[Gmail]", "Receipts/2024\"", "Work"}));

    // Nothing with a line break reaches the wire.
    auto injected = run(c.uid_fetch(SequenceSet::of({1}), "UID)\r\nA9 LOGOUT (UID"));
    // Sent as it stands, the text would end the FETCH line early and make "A9 LOGOUT" a command of
    // its own. The argument is refused instead.
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error().kind(), AppError::Kind::Provider);
    auto folder = run(c.select("Evil\r\nA9 LOGOUT"));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), AppError::Kind::Provider);
    // The three lines are the AUTHENTICATE command, the credentials and the LIST. Neither refused
    // call added one, so the check comes before anything is written.
    EXPECT_EQ(f.server.lines().size(), 3u);
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

TEST(ImapErrors, MapErr) {
    using K = ImapError::Kind;
    // Checks the mapping by itself, without a connection. "Invalid CREDENTIALS" shows that letter
    // case does not matter to the words. A lost connection gets a fixed message and drops its own
    // text "eof", whereas an Io error passes its text on without a prefix.
    struct Case {
        ImapError in;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {{K::Io, "Connection reset by peer"}, AppError::Kind::Network, "Connection reset by peer"},
        {{K::Bad, "Parse error"}, AppError::Kind::Provider, "imap BAD: Parse error"},
        {{K::No, "Invalid CREDENTIALS"}, AppError::Kind::Auth, "imap: Invalid CREDENTIALS"},
        {{K::No, "AUTHENTICATE failed"}, AppError::Kind::Auth, "imap: AUTHENTICATE failed"},
        {{K::No, "[AUTHENTICATIONFAILED] nope"}, AppError::Kind::Auth, "imap: [AUTHENTICATIONFAILED] nope"},
        {{K::No, "Unauthorized"}, AppError::Kind::Auth, "imap: Unauthorized"},
        {{K::No, "Mailbox is full"}, AppError::Kind::Provider, "imap NO: Mailbox is full"},
        {{K::ConnectionLost, "eof"}, AppError::Kind::Network, "imap connection lost"},
        {{K::Other, "bad literal"}, AppError::Kind::Provider, "imap: bad literal"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in.text);
        expect_error(map_err(c.in), c.kind, c.message);
    }
}

TEST(ImapSession, AResponseThatDoesNotParseNeverLeaksIntoTheNextCommand) {
    // The first line cannot be parsed, but a well-formed row for UID 2 and the tagged OK follow
    // it. The client has to read on to that OK before it reports the error, or those two lines
    // would be waiting for the next command.
    Fixture f(with_login({
        {"UID FETCH 2 (UID BODY.PEEK[HEADER])",
         "* 1 FETCH ))\r\n"
         "* 2 FETCH (UID 2 BODY[HEADER] {14}\r\nSubject: old\r\n)\r\n"
         "$ OK done\r\n"},
        {"UID FETCH 2 (UID BODY.PEEK[1])", "* 2 FETCH (UID 2 BODY[1] {4}\r\nbody)\r\n$ OK done\r\n"},
    }));
    auto conn = f.connect();
    ASSERT_TRUE(conn.has_value());
    auto first = run((*conn)->uid_fetch(SequenceSet::of({2}), "UID BODY.PEEK[HEADER]"));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind(), AppError::Kind::Provider) << first.error().display();
    // Asks for UID 2 again on purpose: a leftover row from the first fetch would pass the filter
    // on asked UIDs and show up here as a second row or with the old header as its body.
    auto second = run((*conn)->uid_fetch(SequenceSet::of({2}), "UID BODY.PEEK[1]"));
    ASSERT_TRUE(second.has_value()) << second.error().display();
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].body, "body");
    // A parse error leaves the session usable because the answer was read to its end. A time-out
    // or an exceeded limit does not, as the tests before and after this one show.
    EXPECT_FALSE((*conn)->broken());
    EXPECT_TRUE(f.script->mismatches().empty()) << ::testing::PrintToString(f.script->mismatches());
}

TEST(ImapSession, EndlessOrHugeAnswersEndTheCommandAndTheSession) {
    // Each case runs into a different limit: the time for a whole command, the number of rows, the
    // count of distinct numbers, and the length of one line. The last reply has no line end, so
    // its repetitions add up to a single growing line. Rows, unlike search numbers, are counted
    // even when they repeat the same UID.
    struct Case {
        const char* name;
        std::string command;  // after "UID "
        std::string repeated;
        std::string error;
    } cases[] = {
        // Lines that keep coming, each well within the read time-out.
        {"endless lines", "SEARCH ALL", "* OK still searching\r\n", "imap command took longer than 1s"},
        {"too many rows", "FETCH 1:* (UID)", "* 1 FETCH (UID 1)\r\n", "imap FETCH answer holds more than 1000 rows"},
        {"too many numbers", "SEARCH ALL", "* SEARCH 1 2 3 4 5 6 7 8 9 10\r\n",
         "imap SEARCH answer holds more than 1000 numbers"},
        {"a line without end", "SEARCH ALL", "* SEARCH 1 2 3 4 5 6 7 8 9 10",
         "imap: response line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "too many numbers" repeats the same numbers: they are counted once, so the
        // answer is made of distinct ones.
        std::string reply = c.repeated;
        if (std::string(c.name) == "too many numbers") {
            reply.clear();
            // Two thousand distinct numbers, twice the limit of 1000 set below, so one round of
            // the reply is enough to exceed it.
            for (int i = 1; i <= 2000; ++i) reply += "* SEARCH " + std::to_string(i) + "\r\n";
        }
        // After::Repeat sends the reply again and again, with no tagged line to finish the
        // command. Only the client's own limits can end it.
        Fixture f(with_login({{"UID " + c.command, reply, After::Repeat}}));
        f.settings.command_deadline = std::chrono::seconds(1);
        f.settings.imap_max_rows = 1000;
        f.settings.imap_max_line = 65536;
        auto conn = f.connect();
        ASSERT_TRUE(conn.has_value());
        // Both lambdas declare the return type Result<void>, so the two branches of the
        // conditional have one type although a search and a fetch return different ones. The
        // arguments must produce the command text that the case gives to the script.
        Result<void> r = c.command.starts_with("SEARCH") ? [&]() -> Result<void> {
            auto s = run((*conn)->uid_search("ALL"));
            if (!s) return s.error();
            return {};
        }()
            : [&]() -> Result<void> {
                  auto s = run((*conn)->uid_fetch(SequenceSet::from(1), "UID"));
                  if (!s) return s.error();
                  return {};
              }();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.error);
        // The server is still sending when the client gives up, so there is no known point from
        // which to read the next answer. The session is marked broken instead of being used again.
        EXPECT_TRUE((*conn)->broken());
    }
}
