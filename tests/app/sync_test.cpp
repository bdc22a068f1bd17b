#include <gtest/gtest.h>

#include <algorithm>

#include "app/sync.h"
#include "support/app_fixture.h"
#include "support/fake_mail.h"
#include "support/temp_dir.h"

namespace {

using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using platform::runtime::block_on;

const AccountId kAccount("me@example.org");

Thread mail(const std::string& id, std::vector<std::string> labels, std::int64_t date = 1'700'000'000) {
    Thread t;
    t.account_id = kAccount;
    t.id = ThreadId(id);
    t.subject = "subject " + id;
    t.message_count = 1;
    t.last_message_date = date;
    for (auto& l : labels) t.label_ids.emplace_back(l);
    core::types::Message m;
    m.id = core::types::MessageId(id + "1");
    m.thread_id = t.id;
    m.from = {std::nullopt, "friend@example.org"};
    m.subject = t.subject;
    m.date = date;
    m.label_ids = t.label_ids;
    t.messages.push_back(m);
    return t;
}

provider::MailSyncResult result(std::vector<Thread> threads, std::vector<std::string> removed,
                                std::optional<std::string> cursor) {
    provider::MailSyncResult r;
    r.threads = std::move(threads);
    for (auto& id : removed) r.removed.emplace_back(id);
    r.cursor = std::move(cursor);
    return r;
}

struct SyncFixture : ::testing::Test {
    test_support::TempDir dir;
    store::Store store = store::Store::open(dir.path() / "ternik.db").value();
    std::shared_ptr<app_test::FakeMail> fake = std::make_shared<app_test::FakeMail>();
    std::function<std::int64_t()> clock = [] { return std::int64_t{1'800'000'000}; };

    core::Result<void> pass() { return block_on(app::run_provider_sync(store, fake, kAccount, clock)); }
    std::optional<std::string> cursor() { return block_on(store.get_sync_cursor(kAccount)).value(); }
    std::vector<Thread> inbox() { return block_on(store.list_threads(kAccount, LabelId("INBOX"))).value(); }
};

TEST_F(SyncFixture, AFirstSyncSendsNoCursorAndStoresTheOneThatComesBack) {
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:100"));
    ASSERT_TRUE(pass());
    EXPECT_EQ(fake->calls, std::vector<std::string>{"sync -"});
    EXPECT_EQ(cursor(), "7:100");
    EXPECT_EQ(inbox().size(), 1u);

    // Next time the stored cursor goes to the provider; no new cursor keeps the old.
    fake->sync_results.push_back(result({}, {"1"}, std::nullopt));
    ASSERT_TRUE(pass());
    EXPECT_EQ(fake->calls.back(), "sync 7:100");
    EXPECT_EQ(cursor(), "7:100");
    EXPECT_TRUE(inbox().empty());
}

TEST_F(SyncFixture, AFailedProviderSyncWritesNothing) {
    fake->sync_results.push_back(core::AppError::network("connection reset"));
    auto r = pass();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Network);
    EXPECT_FALSE(cursor().has_value());
}

TEST_F(SyncFixture, AQueuedChangeSurvivesTheServersOlderLabels) {
    fake->sync_results.push_back(result({mail("1", {"INBOX"}), mail("2", {"INBOX"})}, {}, "7:1"));
    ASSERT_TRUE(pass());
    // The user archived thread 1; the change is still waiting in the outbox.
    ASSERT_TRUE(block_on(store.modify_labels_local(kAccount, ThreadId("1"), {}, {LabelId("INBOX")})));
    store::outbox::OutboxOp op = store::outbox::ModifyLabels{ThreadId("1"), {}, {LabelId("INBOX")}};
    ASSERT_TRUE(block_on(store.enqueue_outbox(kAccount, op, 1'800'000'000)));
    // The server has not seen it yet and sends thread 1 with INBOX again.
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:2"));
    ASSERT_TRUE(pass());
    auto ids = inbox();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].id, ThreadId("2"));
}

TEST_F(SyncFixture, AThreadBackInTheInboxLosesItsHiddenState) {
    fake->sync_results.push_back(result({mail("1", {})}, {}, "7:1"));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(block_on(store.hide_thread(kAccount, ThreadId("1"), core::types::HideKind::Snoozed,
                                           1'900'000'000, false, 1'800'000'000)));
    fake->sync_results.push_back(result({mail("1", {"INBOX"}, 1'700'000'100)}, {}, "7:2"));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(block_on(store.load_thread_states()).value().empty());
}

TEST_F(SyncFixture, ConnectingClearsTheSampleAndStoresTheLabelsEvenWhenTheyFail) {
    ASSERT_TRUE(block_on(store.seed_sample_if_empty()));
    fake->labels = std::vector<core::types::Label>{{LabelId("Work"), "Work", core::types::LabelKind::User}};
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:1"));
    core::types::Account account{kAccount, kAccount.str(), "Me"};
    ASSERT_TRUE(block_on(app::first_sync(store, fake, kAccount, account, clock)));
    auto all = block_on(store.list_threads(std::nullopt, LabelId("INBOX"))).value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].account_id, kAccount);
    auto labels = block_on(store.list_labels(kAccount)).value();
    std::vector<std::string> names;
    for (auto& l : labels) names.push_back(l.id.str());
    EXPECT_NE(std::find(names.begin(), names.end(), "Work"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "OUTBOX"), names.end());
    EXPECT_EQ(store.accounts_blocking().value().size(), 1u);

    // A provider that cannot list labels still gets its first pass.
    auto other = std::make_shared<app_test::FakeMail>();
    other->labels = core::AppError::network("down");
    other->sync_results.push_back(result({}, {}, "1:1"));
    EXPECT_TRUE(block_on(app::first_sync(store, other, AccountId("b@example.org"), std::nullopt, clock)));
    EXPECT_EQ(other->calls, (std::vector<std::string>{"list_labels", "sync -"}));
}

}  // namespace
