// One account end to end, as the application core drives it: a first sync from the
// loopback IMAP server into a store file, local label changes queued in the outbox and
// drained through the provider, a reply sent over SMTP, and the next incremental sync.
// Both servers record what the client sent, and the test checks those lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/sync.h"
#include "platform/runtime.h"
#include "provider/gmail/auth.h"
#include "provider/gmail/provider.h"
#include "provider/support/identity_fake.h"
#include "store/store.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace {

using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using imap_test::run;

constexpr const char* kEmail = "me@example.com";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> sorted_ids(const std::vector<Thread>& threads) {
    std::vector<std::string> out;
    for (const auto& t : threads) out.push_back(t.id.value);
    std::sort(out.begin(), out.end());
    return out;
}

bool has_label(const Thread& t, const char* label) {
    return std::any_of(t.label_ids.begin(), t.label_ids.end(), [&](const LabelId& l) { return l.value == label; });
}

const Thread* find_thread(const std::vector<Thread>& threads, const char* id) {
    for (const auto& t : threads)
        if (t.id.value == id) return &t;
    return nullptr;
}

struct MailEndToEnd : ::testing::Test {
    test_support::TempDir dir;
    std::shared_ptr<imap_test::Mailbox> box = std::make_shared<imap_test::Mailbox>();
    imap_test::ImapServer imap{box};
    test_support::smtp::Server smtp{test_support::smtp::Server::Options{kEmail, box->token}};
    test_support::IdentityFake idp;
    std::shared_ptr<provider::gmail::GmailProvider> provider;
    core::config::AppConfig cfg;
    std::optional<provider::Settings> settings;
    std::optional<store::Store> db;
    AccountId account{kEmail};

    void SetUp() override {
        // Thread 10: two inbox messages. Thread 20: one unread inbox message. Thread 30:
        // archived, so the inbox sync leaves it out.
        box->add(imap_test::make_message(1, 10, "Lunch", "Ann <ann@example.com>", {"\\Inbox"}));
        box->add(imap_test::make_message(2, 10, "Re: Lunch", "Bob <bob@example.com>", {"\\Inbox"}));
        // The report answers two earlier messages that this mailbox no longer holds.
        auto report = imap_test::make_message(3, 20, "Report", "Cat <cat@example.com>", {"\\Inbox", "Work"}, false);
        report.header.insert(report.header.size() - 2,
                             "In-Reply-To: <r2@example.com>\r\nReferences: <r1@example.com>\r\n <r2@example.com>\r\n");
        box->add(std::move(report));
        box->add(imap_test::make_message(4, 30, "Old", "Dan <dan@example.com>", {"Work"}));

        // The provider trusts one bundle holding the CAs of both servers.
        auto bundle = dir.path() / "ca.pem";
        std::ofstream(bundle, std::ios::binary)
            << read_file(imap_test::TestPki::get().ca_file) << read_file(smtp.ca_file());

        auto s = idp.settings(dir.path() / "tokens");
        auto loopback = imap.settings();
        s.imap_host = loopback.imap_host;
        s.imap_port = loopback.imap_port;
        s.smtp_host = "127.0.0.1";
        s.smtp_port = smtp.port();
        s.ca_file = bundle.string();

        // A signed-in account as a previous run left it: a token file under the
        // account's address, valid for years.
        idp.email = kEmail;
        idp.add_access_token(box->token);
        provider::gmail::auth::Tokens tokens;
        tokens.access_token = box->token;
        tokens.expires_at = s.now() + 10 * 365 * 24 * 3600;
        ASSERT_TRUE(provider::gmail::auth::store_tokens(kEmail, tokens, s));

        cfg.google_client_id = idp.client_id;
        settings = s;
        provider = std::make_shared<provider::gmail::GmailProvider>(cfg, kEmail, s);

        auto opened = store::Store::open(dir.path() / "data" / "ternik.db");
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = std::move(*opened);
    }

    // Client lines the IMAP server received from index `from` on, without tags.
    std::vector<std::string> imap_commands(std::size_t from) const {
        auto all = imap.commands();
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }

    // One sync pass written to the store, as the core's sync loop does.
    provider::MailSyncResult sync_into_store() {
        auto cursor = run(db->get_sync_cursor(account));
        EXPECT_TRUE(cursor.has_value());
        auto r = run(provider->sync(cursor.has_value() ? *cursor : std::nullopt));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        if (!r) return {};
        EXPECT_TRUE(run(db->upsert_threads(account, r->threads)).has_value());
        EXPECT_TRUE(run(db->delete_threads(account, r->removed)).has_value());
        EXPECT_TRUE(r->cursor.has_value());
        if (r->cursor) {
            EXPECT_TRUE(run(db->set_sync_cursor(account, *r->cursor)).has_value());
        }
        return *r;
    }

    // The program started again: a provider that remembers nothing of earlier passes.
    void restart() {
        provider = std::make_shared<provider::gmail::GmailProvider>(cfg, kEmail, *settings);
        sign_in();
    }
    void sign_in() {
        auto signed_in = run(provider->authenticate());
        ASSERT_TRUE(signed_in.has_value()) << signed_in.error().display();
    }

    // One pass of the core's own sync task.
    void pass() {
        auto r = run(app::run_provider_sync(*db, provider, account, [] { return std::int64_t{1'700'000'000}; }));
        EXPECT_TRUE(r.has_value()) << r.error().display();
    }

    std::vector<Thread> stored_inbox() {
        auto t = run(db->list_threads(account, LabelId("INBOX")));
        EXPECT_TRUE(t.has_value());
        return t.has_value() ? *t : std::vector<Thread>{};
    }
};

}  // namespace

TEST_F(MailEndToEnd, SyncArchiveMarkReadReplyAndSyncAgain) {
    auto signed_in = run(provider->authenticate());
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().display();
    ASSERT_EQ(signed_in->email, kEmail);
    ASSERT_TRUE(run(db->upsert_account(*signed_in)).has_value());

    // First pass: the inbox threads land in the store file, with the cursor.
    auto first = sync_into_store();
    EXPECT_EQ(sorted_ids(first.threads), (std::vector<std::string>{"10", "20"}));
    const std::string cursor1 = "1:" + std::to_string(box->highest_modseq());
    {
        // A second handle on the same file sees what the first one wrote.
        auto again = store::Store::open(dir.path() / "data" / "ternik.db");
        ASSERT_TRUE(again.has_value()) << again.error().display();
        auto inbox = run(again->list_threads(account, LabelId("INBOX")));
        ASSERT_TRUE(inbox.has_value());
        EXPECT_EQ(sorted_ids(*inbox), (std::vector<std::string>{"10", "20"}));
        EXPECT_EQ(run(again->get_sync_cursor(account)).value(), cursor1);
    }
    auto lunch = run(db->get_thread(account, ThreadId("10")));
    ASSERT_TRUE(lunch.has_value() && lunch->has_value());
    EXPECT_EQ((*lunch)->messages.size(), 2u);
    EXPECT_FALSE(find_thread(stored_inbox(), "10")->unread);
    EXPECT_TRUE(find_thread(stored_inbox(), "20")->unread);

    // Archive thread 10 and mark thread 20 read: local rows first, then the outbox.
    const std::int64_t now = 1'700'000'000;
    store::outbox::ModifyLabels archive{ThreadId("10"), {}, {LabelId("INBOX")}};
    store::outbox::ModifyLabels mark_read{ThreadId("20"), {}, {LabelId("UNREAD")}};
    for (const auto& change : {archive, mark_read}) {
        ASSERT_TRUE(run(db->modify_labels_local(account, change.thread_id, change.add, change.remove)).has_value());
        ASSERT_TRUE(run(db->enqueue_outbox(account, change, now)).has_value());
    }
    EXPECT_EQ(sorted_ids(stored_inbox()), std::vector<std::string>{"20"});
    EXPECT_FALSE(find_thread(stored_inbox(), "20")->unread);

    // The drain: due rows oldest first, each performed and then removed.
    const auto before_drain = imap.commands().size();
    auto due = run(db->list_due_outbox(now, 10));
    ASSERT_TRUE(due.has_value());
    ASSERT_EQ(due->size(), 2u);
    for (const auto& entry : *due) {
        EXPECT_EQ(entry.account_id, account);
        const auto* change = std::get_if<store::outbox::ModifyLabels>(&entry.op);
        ASSERT_NE(change, nullptr);
        auto done = run(provider->modify_labels(change->thread_id, change->add, change->remove));
        ASSERT_TRUE(done.has_value()) << done.error().display();
        ASSERT_TRUE(run(db->delete_outbox(entry.id)).has_value());
    }
    EXPECT_EQ(run(db->count_outbox()).value(), 0);
    EXPECT_EQ(imap_commands(before_drain), (std::vector<std::string>{
                                               "UID SEARCH X-GM-THRID 10",
                                               "UID STORE 1,2 -X-GM-LABELS (\\Inbox)",
                                               "UID SEARCH X-GM-THRID 20",
                                               "UID STORE 3 +FLAGS (\\Seen)",
                                           }));
    EXPECT_TRUE(box->find(1)->labels.empty());
    EXPECT_TRUE(box->find(2)->labels.empty());
    EXPECT_EQ(box->find(3)->labels, (std::vector<std::string>{"\\Inbox", "Work"}));
    EXPECT_EQ(box->find(3)->flags, (std::set<std::string>{"\\Seen"}));

    // A reply to the stored message of thread 20.
    auto report = run(db->get_thread(account, ThreadId("20")));
    ASSERT_TRUE(report.has_value() && report->has_value());
    ASSERT_EQ((*report)->messages.size(), 1u);
    const auto& original = (*report)->messages[0];
    ASSERT_TRUE(original.rfc822_message_id.has_value());
    provider::Draft reply;
    reply.to = {original.from.email};
    reply.subject = "Re: " + original.subject;
    reply.body = "Thanks, looks good.\n";
    reply.thread_id = original.thread_id;
    reply.in_reply_to = original.rfc822_message_id;
    reply.references = core::draft::reply_references(original);
    auto sent = run(provider->send_message(reply));
    ASSERT_TRUE(sent.has_value()) << sent.error().display();

    ASSERT_EQ(smtp.messages().size(), 1u);
    const auto message = smtp.messages()[0];
    EXPECT_EQ(message.mail_from, kEmail);
    EXPECT_EQ(message.rcpt_to, std::vector<std::string>{"cat@example.com"});
    EXPECT_EQ(message.data,
              "From: me@example.com\r\n"
              "To: cat@example.com\r\n"
              "Subject: Re: Report\r\n"
              "In-Reply-To: <3@example.com>\r\n"
              "References: <r1@example.com> <r2@example.com> <3@example.com>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Thanks, looks good.\r\n");
    EXPECT_EQ(smtp.auth_strings(), std::vector<std::string>{"user=me@example.com\x01"
                                                            "auth=Bearer " +
                                                            box->token + "\x01\x01"});
    ASSERT_TRUE(smtp.wait_until_closed());
    std::vector<std::string> verbs;
    for (const auto& c : smtp.commands()) verbs.push_back(c.substr(0, c.find_first_of(" :")));
    EXPECT_EQ(verbs, (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}));
    EXPECT_EQ(smtp.connections(), 1);

    // Second pass from the stored cursor: both changed threads come back as changed,
    // the archived one without the inbox, and the store agrees.
    const auto before_second = imap.commands().size();
    auto second = sync_into_store();
    EXPECT_EQ(sorted_ids(second.threads), (std::vector<std::string>{"10", "20"}));
    EXPECT_TRUE(second.removed.empty());
    ASSERT_NE(find_thread(second.threads, "10"), nullptr);
    EXPECT_FALSE(has_label(*find_thread(second.threads, "10"), "INBOX"));
    ASSERT_NE(find_thread(second.threads, "20"), nullptr);
    EXPECT_TRUE(has_label(*find_thread(second.threads, "20"), "INBOX"));
    EXPECT_FALSE(find_thread(second.threads, "20")->unread);
    auto second_commands = imap_commands(before_second);
    ASSERT_FALSE(second_commands.empty());
    EXPECT_EQ(second_commands[1], "UID FETCH 1:* (X-GM-THRID) (CHANGEDSINCE " + cursor1.substr(2) + ")");
    for (const auto& c : second_commands) EXPECT_EQ(c.rfind("UID STORE", 0), std::string::npos) << c;

    EXPECT_EQ(sorted_ids(stored_inbox()), std::vector<std::string>{"20"});
    EXPECT_EQ(run(db->get_sync_cursor(account)).value(), "1:" + std::to_string(box->highest_modseq()));
    EXPECT_EQ(imap.connections(), 1);
    EXPECT_EQ(idp.userinfo_requests(), 1);
    EXPECT_EQ(idp.token_requests(), 0);
}

namespace {

// Thread 20 leaves the inbox on the server in a way the incremental fetch does not
// report (another client archived it), while this side learns nothing of it: the
// mailbox was rebuilt meanwhile, or the program was not running. The pass after that
// brings the stored inbox to the server's, unless a change still queued here puts the
// thread back.
struct InboxCase {
    const char* name;
    bool rebuilt;      // a new UIDVALIDITY: the pass is a full resync
    bool queued_back;  // the user put thread 20 in the inbox here, not sent yet
    std::vector<std::string> inbox;
};

struct StoredInbox : MailEndToEnd, ::testing::WithParamInterface<InboxCase> {};

TEST_P(StoredInbox, FollowsTheServersAfterAResyncOrARestart) {
    const InboxCase& c = GetParam();
    sign_in();
    pass();
    ASSERT_EQ(sorted_ids(stored_inbox()), (std::vector<std::string>{"10", "20"}));
    pass();  // an incremental pass with nothing new
    ASSERT_EQ(sorted_ids(stored_inbox()), (std::vector<std::string>{"10", "20"}));

    box->remove_label(20, "\\Inbox", false);
    if (c.rebuilt)
        box->set_uid_validity(box->uid_validity() + 1);
    else
        restart();
    if (c.queued_back)
        ASSERT_TRUE(run(db->apply_label_change(account, ThreadId("20"), {LabelId("INBOX")}, {}, true, 1'700'000'000))
                        .has_value());
    pass();
    EXPECT_EQ(sorted_ids(stored_inbox()), c.inbox);
    // Its messages left the inbox with it.
    auto report = run(db->get_thread(account, ThreadId("20")));
    ASSERT_TRUE(report.has_value() && report->has_value());
    for (const auto& m : (*report)->messages)
        EXPECT_EQ(std::count(m.label_ids.begin(), m.label_ids.end(), LabelId("INBOX")), c.queued_back ? 1 : 0);
    // And the next incremental pass keeps it so.
    pass();
    EXPECT_EQ(sorted_ids(stored_inbox()), c.inbox);
}

INSTANTIATE_TEST_SUITE_P(Passes, StoredInbox,
                         ::testing::Values(InboxCase{"NewUidValidity", true, false, {"10"}},
                                           InboxCase{"Restart", false, false, {"10"}},
                                           InboxCase{"RestartWithAQueuedChange", false, true, {"10", "20"}},
                                           InboxCase{"NewUidValidityWithAQueuedChange", true, true, {"10", "20"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
