// The account's connection slot through GmailProvider's operations, against the
// mailbox model: one connection per account, reused until a Network or Auth error.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/provider.h"
#include "support/imap_fixture.h"

using namespace provider::gmail;
using core::AppError;
using imap_test::After;
using imap_test::make_message;
namespace rt = platform::runtime;
namespace asio = boost::asio;

namespace {

using imap_test::run;

// The base fixture supplies the mailbox model box and the server in front of it. GoogleTest builds
// a new fixture for each test, so the connection slot starts empty and the connection count at
// zero.
struct GmailProviderImap : imap_test::ImapFixture {
    std::shared_ptr<GmailProvider> provider;

    void SetUp() override { provider = make(server.settings()); }

    // The token is the one the mailbox model holds, and its expiry lies an hour ahead on the
    // provider's own clock. With signed_in false neither token nor account is set, which is the
    // state of a user who hasn't logged in.
    std::shared_ptr<GmailProvider> make(provider::Settings s, bool signed_in = true) {
        core::config::AppConfig cfg;
        cfg.google_client_id = "test-client";
        auto p = std::make_shared<GmailProvider>(cfg, std::nullopt, std::move(s));
        if (signed_in) {
            p->tokens.access_token = box->token;
            p->tokens.expires_at = p->settings().now() + 3600;
            p->account = core::types::Account{core::types::AccountId("me@example.com"), "me@example.com", "Me"};
        }
        return p;
    }
};

}  // namespace

TEST_F(GmailProviderImap, OperationsStartedTogetherShareOneConnection) {
    box->add(make_message(1, 10, "s", "a@b", {"\\Inbox"}));
    std::promise<bool> a, b;
    // The callback keeps a reference to its promise. Both promises stay valid because the test
    // waits on their futures before it ends.
    auto done = [](std::promise<bool>& p) {
        return [&p](core::Result<std::vector<core::types::Label>> r) { p.set_value(r.has_value()); };
    };
    rt::spawn<core::Result<std::vector<core::types::Label>>>(provider->list_labels(), done(a));
    // Started without waiting for the first operation, so both may find the slot empty; still only
    // one connection may be opened.
    rt::spawn<core::Result<std::vector<core::types::Label>>>(provider->list_labels(), done(b));
    EXPECT_TRUE(a.get_future().get());
    EXPECT_TRUE(b.get_future().get());
    auto t = run(provider->get_thread(core::types::ThreadId("10")));
    ASSERT_TRUE(t.has_value()) << t.error().display();
    EXPECT_EQ(t->message_count, 1);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(GmailProviderImap, ProviderErrorsKeepTheConnectionNetworkAndAuthErrorsDropIt) {
    struct Case {
        const char* name;
        imap_test::Reply reply;
        AppError::Kind kind;
        // Counted after the failure and one more operation: 1 means that the old connection was
        // used again, 2 that a new one was opened.
        int connections_after;
    } cases[] = {
        {"BAD", {"$ BAD Could not parse command\r\n"}, AppError::Kind::Provider, 1},
        {"NO", {"$ NO [LIMIT] Too many\r\n"}, AppError::Kind::Provider, 1},
        {"dropped", {"* LIST (\\HasNoChildren) \"/\" \"Wo", After::Close}, AppError::Kind::Network, 2},
        {"auth", {"$ NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"}, AppError::Kind::Auth, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server of its own, so its count isn't mixed with that of earlier cases;
        // the mailbox model is shared.
        imap_test::ImapServer srv(box);
        auto p = make(srv.settings());
        // Opens the connection first, so that the prepared failure hits a session already in the
        // slot.
        ASSERT_TRUE(run(p->list_labels()).has_value());
        box->fail_next("LIST", c.reply);
        auto r = run(p->list_labels());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
        // Has to be checked before the next operation, which fills an empty slot again.
        EXPECT_EQ(p->imap == nullptr, c.connections_after == 2);
        ASSERT_TRUE(run(p->list_labels()).has_value());
        EXPECT_EQ(srv.connections(), c.connections_after);
    }
}

TEST_F(GmailProviderImap, AStalledCommandTimesOutAndTheNextOperationReconnects) {
    auto s = server.settings();
    // One second keeps the test short, since the stalled command has to wait out the whole
    // timeout.
    s.command_timeout = std::chrono::seconds(1);
    auto p = make(s);
    ASSERT_TRUE(run(p->list_labels()).has_value());
    // One complete LIST line arrives, but the reply never finishes. Partial data must not count as
    // a result.
    box->fail_next("LIST", {"* LIST () \"/\" \"A\"\r\n", After::Stall});
    auto r = run(p->list_labels());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(p->imap, nullptr);
    EXPECT_TRUE(run(p->list_labels()).has_value());
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(GmailProviderImap, SyncThroughTheProviderAndAFailureMidPass) {
    box->add(make_message(1, 10, "s", "a@b", {"\\Inbox"}));
    auto first = run(provider->sync(std::nullopt));
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->threads.size(), 1u);
    EXPECT_EQ(provider->inbox_thrids, (std::set<std::uint64_t>{10}));

    box->add(make_message(2, 10, "s", "a@b", {"\\Inbox"}));
    // The connection closes during the second pass, when the sync looks up the messages of the
    // changed thread.
    box->fail_next("UID SEARCH X-GM-THRID", {"", After::Close});
    auto failed = run(provider->sync(first->cursor));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(provider->imap, nullptr);
    // A failed pass must leave the known inbox threads as they were, so that it can be repeated.
    EXPECT_EQ(provider->inbox_thrids, (std::set<std::uint64_t>{10}));

    // The old cursor is used again, and the message added before the failure must still be found:
    // thread 10 now counts two messages.
    auto again = run(provider->sync(first->cursor));
    ASSERT_TRUE(again.has_value()) << again.error().display();
    ASSERT_EQ(again->threads.size(), 1u);
    EXPECT_EQ(again->threads[0].message_count, 2);
}

TEST_F(GmailProviderImap, NothingIsSentForABadIdOrWithoutCredentials) {
    using core::types::MessageId;
    using core::types::ThreadId;
    const std::vector<core::types::LabelId> inbox{core::types::LabelId("INBOX")};
    struct Case {
        const char* thread;
        // An unset value selects modify_labels, which takes the whole thread.
        std::optional<std::vector<MessageId>> messages;  // modify_message_labels when set
        const char* message;
    } cases[] = {
        {"1x", std::nullopt, "bad thread id 1x"},
        {"", std::nullopt, "bad thread id "},
        {"1y", std::vector<MessageId>{MessageId("5")}, "bad thread id 1y"},
        {"1", std::vector<MessageId>{MessageId("5"), MessageId("-6")}, "bad message id -6"},
    };
    // One bad id rejects the whole call: in the last case message 5 is valid, but -6 stops the
    // change for both.
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto bad = c.messages ? run(provider->modify_message_labels(ThreadId(c.thread), *c.messages, inbox, {}))
                              : run(provider->modify_labels(ThreadId(c.thread), inbox, {}));
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind(), AppError::Kind::Parse);
        EXPECT_EQ(bad.error().message(), c.message);
    }
    // Shows that the ids are checked before a connection is opened, not after.
    EXPECT_EQ(server.connections(), 0);

    auto signed_out = make(server.settings(), false);
    auto r = run(signed_out->list_labels());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Auth);
    // The missing credentials are noticed locally as well; the Auth error doesn't come from the
    // server.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(GmailProviderImap, LabelChangesAndAttachmentsThroughTheProvider) {
    auto m = make_message(5, 50, "s", "a@b", {"\\Inbox"}, false);
    m.bodystructure =
        "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1 NIL NIL NIL NIL)"
        "(\"image\" \"png\" NIL NIL NIL \"base64\" 4 NIL NIL NIL NIL) \"mixed\" NIL NIL NIL)";
    // The keys are the section numbers of the structure above: the text is 1 and the image 2.
    // "AAE=" is base64 for the two bytes 0 and 1.
    m.sections = {{"1", "hi"}, {"2", "AAE="}};
    box->add(m);
    // Removing UNREAD is not a label change on the server: it adds the \Seen flag, while removing
    // INBOX takes away the \Inbox label.
    auto changed = run(provider->modify_labels(core::types::ThreadId("50"), {},
                                               {core::types::LabelId("INBOX"), core::types::LabelId("UNREAD")}));
    ASSERT_TRUE(changed.has_value()) << changed.error().display();
    auto stored = box->find(5);
    EXPECT_TRUE(stored->labels.empty());
    EXPECT_EQ(stored->flags, (std::set<std::string>{"\\Seen"}));
    auto bytes = run(provider->get_attachment(core::types::MessageId("5"), "2"));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    // The length is given because a plain C string would end at the first zero byte.
    EXPECT_EQ(*bytes, std::string("\x00\x01", 2));
    auto threads = run(provider->list_threads(std::nullopt, 10));
    ASSERT_TRUE(threads.has_value());
    EXPECT_TRUE(threads->empty());  // archived above
    EXPECT_EQ(server.connections(), 1);
}
