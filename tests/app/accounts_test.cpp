#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fake_mail.h"

namespace {

namespace m = app::message;
using core::types::Account;
using core::types::AccountId;
using core::types::AccountScope;

Account account(const std::string& email) { return {AccountId(email), email, email}; }

app::App with_accounts(std::vector<std::string> emails) {
    auto a = app_test::fresh_app();
    a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
    for (auto& e : emails) {
        a.accounts.push_back(account(e));
        auto fake = std::make_shared<app_test::FakeMail>();
        a.mail_providers[AccountId(e)] = fake;
    }
    if (!a.accounts.empty()) a.active_account = a.accounts.front().id;
    return a;
}

TEST(AccountArms, TickWithoutAccountsWakesWithoutQueueingAndReloadsTheList) {
    auto a = with_accounts({});
    auto msgs = app_test::run(a.update(m::SyncTick{}));
    EXPECT_EQ(app_test::only<m::SnoozesProcessed>(msgs).size(), 1u);
    EXPECT_EQ(app_test::only<m::SyncFinished>(msgs).size(), 1u);
    EXPECT_TRUE(app_test::only<m::Synced>(msgs).empty());
}

TEST(AccountArms, TickSyncsEachAccountOnceAndSkipsOneStillSyncing) {
    auto a = with_accounts({"a@x.org", "b@x.org"});
    a.syncing.insert(AccountId("b@x.org"));
    auto msgs = app_test::run(a.update(m::SyncTick{}));
    auto synced = app_test::only<m::Synced>(msgs);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].account, AccountId("a@x.org"));
    // While its pass runs, another tick starts no second one.
    a.syncing.insert(AccountId("a@x.org"));
    msgs = app_test::run(a.update(m::SyncTick{}));
    EXPECT_TRUE(app_test::only<m::Synced>(msgs).empty());
    a.update(synced[0]);
    EXPECT_FALSE(a.syncing.count(AccountId("a@x.org")));
}

TEST(AccountArms, AResultAfterCancelIsIgnored) {
    auto a = with_accounts({});
    a.config.google_client_id = "client";
    a.connecting = std::make_shared<app_test::FakeMail>();
    a.connect_generation = 4;
    a.update(m::ConnectCancelled{});
    EXPECT_EQ(a.connect_generation, 5u);
    EXPECT_EQ(a.connecting, nullptr);
    EXPECT_EQ(a.status, "Add account cancelled");
    auto t = a.update(m::AccountAdded{4, account("late@x.org")});
    EXPECT_TRUE(t.is_none());
    EXPECT_TRUE(a.accounts.empty());
    EXPECT_TRUE(a.mail_providers.empty());

    a.status = "same";
    a.update(m::ConnectCancelled{});  // nothing pending: only the generation moves
    EXPECT_EQ(a.connect_generation, 6u);
    EXPECT_EQ(a.status, "same");
}

TEST(AccountArms, AddingAKnownAccountReplacesItsProvidersWithoutANewRow) {
    auto a = with_accounts({"a@x.org"});
    auto fresh = std::make_shared<app_test::FakeMail>();
    a.connecting = fresh;
    a.connect_generation = 1;
    (void)a.update(m::AccountAdded{1, account("a@x.org")});
    EXPECT_EQ(a.accounts.size(), 1u);
    EXPECT_EQ(a.mail_providers[AccountId("a@x.org")], fresh);
    EXPECT_EQ(a.calendar_providers.count(AccountId("a@x.org")), 1u);
    EXPECT_EQ(a.status, "Connected a@x.org");
}

TEST(AccountArms, AddingTwiceQuicklyStartsOneFlow) {
    auto a = with_accounts({});
    a.config.google_client_id = "client";
    a.settings.provider.opener = [](const std::string&) { return std::string("no browser in tests"); };
    auto first = a.start_add_account();
    EXPECT_FALSE(first.is_none());
    EXPECT_EQ(a.connect_generation, 1u);
    auto second = a.start_add_account();
    EXPECT_TRUE(second.is_none());
    EXPECT_EQ(a.status, "Already connecting an account…");
    a.config.google_client_id.clear();
    a.connecting.reset();
    EXPECT_TRUE(a.start_add_account().is_none());
    EXPECT_EQ(a.status, "No Google OAuth client configured");
}

TEST(AccountArms, SigningOutMovesScopeActiveAccountAndHighlight) {
    auto a = with_accounts({"a@x.org", "b@x.org"});
    a.account_scope = AccountScope::of(AccountId("b@x.org"));
    a.active_account = AccountId("b@x.org");
    a.account_selection = 2;
    (void)a.update(m::SignOutClicked{AccountId("b@x.org")});
    EXPECT_EQ(a.accounts.size(), 1u);
    EXPECT_TRUE(a.account_scope.is_all());
    EXPECT_EQ(a.active_account, AccountId("a@x.org"));
    EXPECT_EQ(a.account_selection, 1u);
    EXPECT_EQ(a.status, "Removing b@x.org…");
    EXPECT_FALSE(a.mail_providers.count(AccountId("b@x.org")));
    (void)a.update(m::SignOutClicked{AccountId("a@x.org")});
    EXPECT_FALSE(a.active_account.has_value());
    EXPECT_EQ(a.account_selection, 0u);
}

TEST(AccountArms, SigningOutDuringASyncRemovesWhatThePassWroteAfterwards) {
    auto a = with_accounts({"a@x.org"});
    a.syncing.insert(AccountId("a@x.org"));
    auto removal = app_test::run(a.update(m::SignOutClicked{AccountId("a@x.org")}));
    ASSERT_EQ(app_test::only<m::AccountRemoved>(removal).size(), 1u);
    // The pass finishes after the removal and wrote its rows back.
    core::types::Thread t;
    t.account_id = AccountId("a@x.org");
    t.id = core::types::ThreadId("9");
    t.label_ids = {core::types::LabelId("INBOX")};
    platform::runtime::block_on(a.store.upsert_threads(AccountId("a@x.org"), {t})).value();
    auto again = app_test::run(a.update(m::Synced{core::Result<void>(), AccountId("a@x.org")}));
    EXPECT_TRUE(app_test::only<m::SyncFinished>(again).empty());  // no reload for a removed account
    auto left = platform::runtime::block_on(a.store.list_threads(AccountId("a@x.org"), std::nullopt)).value();
    EXPECT_TRUE(left.empty());
}

TEST(AccountArms, RemindersEmptyOrFailedChangeNothing) {
    auto a = with_accounts({});
    a.status = "same";
    EXPECT_TRUE(a.update(m::SnoozesProcessed{std::vector<core::types::ThreadId>{}}).is_none());
    EXPECT_TRUE(a.update(m::SnoozesProcessed{core::AppError::database("x")}).is_none());
    EXPECT_EQ(a.status, "same");
    a.thread_states[core::types::ThreadId("1")] = {core::types::HideKind::Snoozed, 5};
    (void)a.update(m::SnoozesProcessed{std::vector<core::types::ThreadId>{core::types::ThreadId("1")}});
    EXPECT_TRUE(a.thread_states.empty());
    EXPECT_EQ(a.status, "1 reminder(s) returned to the inbox");
}

TEST(AccountArms, AFailedAuthenticationStartsNoSyncAndKeepsOnline) {
    auto a = with_accounts({"a@x.org"});
    a.online = false;
    auto t = a.update(m::Authenticated{core::AppError::auth("revoked")});
    EXPECT_TRUE(t.is_none());
    EXPECT_FALSE(a.online);
    EXPECT_EQ(a.status, "Offline (auth failed): authentication error: revoked");
}

}  // namespace
