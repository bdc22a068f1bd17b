// Accounts end to end, as the application core drives them: adding an account through
// the browser flow against the loopback identity service (the test plays the browser),
// the first sync from the loopback IMAP server into a store file, the calendar sync
// against the calendar fake, and the minute tick's new-mail rounds afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "app/state.h"
#include "platform/names.h"
#include "platform/runtime.h"
#include "provider/gmail/auth.h"
#include "provider/gmail/provider.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"
#include "support/app_fixture.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"
#include "support/temp_dir.h"

namespace {

namespace m = app::message;
using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using platform::runtime::block_on;

constexpr const char* kEmail = "me@example.com";

template <class Threads>
std::vector<std::string> subjects(const Threads& threads) {
    std::vector<std::string> out;
    for (const auto& t : threads) out.push_back(t.subject);
    std::sort(out.begin(), out.end());
    return out;
}

struct AccountEndToEnd : ::testing::Test {
    test_support::TempDir dir;
    std::shared_ptr<imap_test::Mailbox> box = std::make_shared<imap_test::Mailbox>();
    imap_test::ImapServer imap{box};
    test_support::IdentityFake idp;
    test_support::CalendarFake calendar;
    test_support::FakeBrowser browser{idp, test_support::FakeBrowser::Mode::Complete};
    app::App a{store::Store::open(dir.path() / "data" / "ternik.db").value()};
    std::vector<std::string> handled;  // names of the messages update received

    void SetUp() override {
        box->add(imap_test::make_message(1, 10, "Welcome", "Ann <ann@example.com>", {"\\Inbox"}));
        idp.email = kEmail;
        calendar.serve_empty_primary(kEmail);

        auto s = idp.settings(dir.path() / "tokens");
        auto loopback = imap.settings();
        s.imap_host = loopback.imap_host;
        s.imap_port = loopback.imap_port;
        s.ca_file = imap_test::TestPki::get().ca_file;
        s.calendar_base = calendar.base();
        s.opener = browser.opener();
        a.settings.provider = s;
        a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
        a.config.google_client_id = idp.client_id;
        a.oauth_configured = true;
        ASSERT_TRUE(block_on(a.store.seed_sample_if_empty()).has_value());
    }

    // Runs the task and every task the update step returns for its messages, until
    // nothing runs any more.
    void settle(app::Task task) {
        std::vector<app::Task> pending;
        pending.push_back(std::move(task));
        for (int rounds = 0; !pending.empty(); ++rounds) {
            ASSERT_LT(rounds, 500) << "the program never came to rest";
            app::Task t = std::move(pending.back());
            pending.pop_back();
            for (auto& msg : app_test::run(std::move(t))) {
                handled.emplace_back(m::name(msg));
                pending.push_back(a.update(std::move(msg)));
            }
        }
    }
    std::size_t count(std::string_view name) const { return std::count(handled.begin(), handled.end(), name); }

    std::vector<Thread> stored(std::optional<std::string> label) {
        std::optional<LabelId> l;
        if (label) l = LabelId(*label);
        return block_on(a.store.list_threads(AccountId(kEmail), l)).value();
    }

    // The browser flow, then the mail server accepts the access token it brought.
    void add_account() {
        auto added = app_test::run(a.update(m::AddAccountClicked{}));
        ASSERT_EQ(app_test::only<m::AccountAdded>(added).size(), 1u);
        auto tokens = provider::gmail::auth::load_tokens(kEmail, a.settings.provider);
        ASSERT_TRUE(tokens && *tokens) << a.status;
        box->token = (*tokens)->access_token;
        for (auto& msg : added) {
            handled.emplace_back(m::name(msg));
            settle(a.update(std::move(msg)));
        }
        ASSERT_EQ(a.accounts.size(), 1u) << a.status;
    }
};

TEST_F(AccountEndToEnd, AddingAnAccountThroughTheBrowserLandsItsFirstSync) {
    ASSERT_FALSE(block_on(a.store.list_threads(AccountId("sample"), std::nullopt)).value().empty());
    add_account();

    // One browser login, one code exchange, one added account.
    EXPECT_FALSE(browser.opened_url().empty());
    EXPECT_EQ(idp.token_requests(), 1);
    EXPECT_EQ(count("AccountAdded"), 1u);
    EXPECT_EQ(a.accounts[0].email, kEmail);
    EXPECT_EQ(a.active_account, AccountId(kEmail));
    EXPECT_EQ(a.mail_providers.count(AccountId(kEmail)), 1u);
    EXPECT_EQ(a.connecting, nullptr);

    // The token file holds the secret for the owner alone.
    auto file = provider::gmail::auth::token_file(kEmail, a.settings.provider).value();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // The sample mailbox is gone; the account, its labels and its inbox are stored and
    // shown.
    EXPECT_TRUE(block_on(a.store.list_threads(AccountId("sample"), std::nullopt)).value().empty());
    EXPECT_EQ(a.store.accounts_blocking().value().size(), 1u);
    EXPECT_EQ(subjects(stored("INBOX")), std::vector<std::string>{"Welcome"});
    EXPECT_TRUE(block_on(a.store.get_sync_cursor(AccountId(kEmail))).value().has_value());
    auto labels = block_on(a.store.list_labels(AccountId(kEmail))).value();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const auto& l) { return l.id == LabelId("OUTBOX"); }));
    EXPECT_EQ(count("Synced"), 1u);
    // The list reload of the add and the one after the pass race each other; the next
    // tick shows the account's inbox whichever came last.
    settle(a.update(m::SyncTick{}));
    EXPECT_EQ(subjects(a.threads), std::vector<std::string>{"Welcome"});
    EXPECT_EQ(count("CalendarSynced"), 2u);
    EXPECT_FALSE(a.runs.any_syncing());
}

TEST_F(AccountEndToEnd, TheTickListsNewMailDeletesExpungedAndArchivesBlockedSenders) {
    add_account();
    ASSERT_TRUE(block_on(a.store.block_sender(AccountId(kEmail), "spam@example.com", false, 1'800'000'000)));
    box->add(imap_test::make_message(2, 20, "Lunch?", "Bob <bob@example.com>", {"\\Inbox"}, false));
    box->add(imap_test::make_message(3, 30, "Offer", "Spam <spam@example.com>", {"\\Inbox"}, false));

    settle(a.update(m::SyncTick{}));
    EXPECT_EQ(subjects(stored("INBOX")), (std::vector<std::string>{"Lunch?", "Welcome"}));
    EXPECT_EQ(subjects(a.threads), (std::vector<std::string>{"Lunch?", "Welcome"}));
    // The blocked sender's mail is archived here at once and on the server by the next
    // tick's drain.
    EXPECT_EQ(subjects(stored(std::nullopt)), (std::vector<std::string>{"Lunch?", "Offer", "Welcome"}));
    settle(a.update(m::SyncTick{}));
    auto offer = box->find(3);
    ASSERT_TRUE(offer);
    EXPECT_EQ(std::count(offer->labels.begin(), offer->labels.end(), "\\Inbox"), 0);

    // Expunged on the server: gone here after the next tick.
    box->expunge_thread(20);
    settle(a.update(m::SyncTick{}));
    EXPECT_EQ(subjects(stored("INBOX")), std::vector<std::string>{"Welcome"});
    EXPECT_EQ(subjects(a.threads), std::vector<std::string>{"Welcome"});

    // A new UIDVALIDITY: the next tick syncs the whole window again under it.
    box->set_uid_validity(7);
    settle(a.update(m::SyncTick{}));
    EXPECT_EQ(block_on(a.store.get_sync_cursor(AccountId(kEmail))).value().value_or("").rfind("7:", 0), 0u);
    EXPECT_EQ(subjects(stored("INBOX")), std::vector<std::string>{"Welcome"});
    EXPECT_FALSE(a.runs.any_syncing());
}

TEST_F(AccountEndToEnd, SigningOutLeavesNoRowsNorTokenFile) {
    add_account();
    auto file = provider::gmail::auth::token_file(kEmail, a.settings.provider).value();
    ASSERT_TRUE(std::filesystem::exists(file));
    settle(a.update(m::SignOutClicked{AccountId(kEmail)}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(stored(std::nullopt).empty());
    EXPECT_TRUE(a.store.accounts_blocking().value().empty());
    EXPECT_EQ(count("AccountRemoved"), 1u);
    // The tick has nothing to sync now.
    const auto before = imap.commands().size();
    settle(a.update(m::SyncTick{}));
    EXPECT_EQ(imap.commands().size(), before);
}

// The program's own files (database, preferences) under a home of this test.
struct OwnHome {
    explicit OwnHome(const std::filesystem::path& home) : old(std::getenv("HOME")) {
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
    }
    ~OwnHome() { ::setenv("HOME", old.c_str(), 1); }
    std::string old;
};

TEST_F(AccountEndToEnd, ALegacyTokenRestoresTheAccountUnderItsOwnHandle) {
    OwnHome home(dir.path() / "home");
    // A token file a much older version left under its fixed handle, and nothing else.
    provider::gmail::auth::Tokens legacy;
    legacy.access_token = "ya29.legacy";
    legacy.expires_at = std::time(nullptr) + 3600;
    idp.add_access_token(legacy.access_token);
    box->token = legacy.access_token;
    ASSERT_TRUE(provider::gmail::auth::store_tokens("primary-imap", legacy, a.settings.provider));
    ::setenv("GOOGLE_CLIENT_ID", idp.client_id.c_str(), 1);
    auto [booted, first] = app::App::boot(a.settings);
    ::unsetenv("GOOGLE_CLIENT_ID");
    a = std::move(booted);
    EXPECT_EQ(a.status, "Restoring your account…");
    settle(std::move(first));

    ASSERT_EQ(a.accounts.size(), 1u) << a.status;
    EXPECT_EQ(a.accounts[0].email, kEmail);
    // The tokens moved to the account's own handle, and its provider uses that one.
    EXPECT_EQ(provider::gmail::auth::load_tokens("primary-imap", a.settings.provider).value(), std::nullopt);
    EXPECT_TRUE(provider::gmail::auth::load_tokens(kEmail, a.settings.provider).value().has_value());
    auto* gmail = dynamic_cast<provider::gmail::GmailProvider*>(a.mail_providers.at(AccountId(kEmail)).get());
    ASSERT_NE(gmail, nullptr);
    EXPECT_EQ(gmail->handle(), kEmail);
    EXPECT_EQ(subjects(stored("INBOX")), std::vector<std::string>{"Welcome"});

    // Signing out deletes the file that holds them, so the next start restores nothing.
    settle(a.update(m::SignOutClicked{AccountId(kEmail)}));
    auto dir_of_tokens = *a.settings.provider.token_dir;
    EXPECT_TRUE(std::filesystem::is_empty(dir_of_tokens));
    ::setenv("GOOGLE_CLIENT_ID", idp.client_id.c_str(), 1);
    auto [again, ignored] = app::App::boot(a.settings);
    ::unsetenv("GOOGLE_CLIENT_ID");
    EXPECT_EQ(again.status, platform::names::local("No account connected — press ⌘K → Add account"));
    EXPECT_EQ(again.connecting, nullptr);
}

}  // namespace
