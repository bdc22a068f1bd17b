#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "app/subscription.h"
#include "kit/subscription.h"
#include "provider/gmail/auth.h"
#include "support/app_fixture.h"
#include "support/fake_mail.h"
#include "support/gated_mail.h"
#include "support/mail_builders.h"
#include "support/temp_dir.h"

namespace {

namespace m = app::message;
using core::types::Account;
using core::types::AccountId;
using core::types::AccountScope;
using platform::runtime::block_on;

Account account(const std::string& email) { return {AccountId(email), email, email}; }

app::App with_accounts(std::vector<std::string> emails) {
    auto a = app_test::fresh_app();
    a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
    for (auto& e : emails) {
        a.accounts.push_back(account(e));
        auto fake = std::make_shared<app_test::FakeMail>();
        a.mail_providers[AccountId(e)] = fake;
        a.runs.signed_in(AccountId(e));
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

// Without a connection the minute's read of the list is made only when the store has
// changed since the rows shown were read: until then it would bring the same rows.
TEST(AccountArms, TickWithoutAccountsReadsTheListAgainOnlyOnceTheStoreChanged) {
    auto a = with_accounts({});
    const AccountId acct("a@x.org");
    auto tick = [&] {
        auto msgs = app_test::run(a.update(m::SyncTick{}));
        auto lists = app_test::only<m::SyncFinished>(msgs);
        for (auto& l : lists) (void)a.update(std::move(l));
        return lists.size();
    };
    auto write = [&](const std::string& id) {
        core::types::Thread t;
        t.account_id = acct;
        t.id = core::types::ThreadId(id);
        t.last_message_date = 100;
        t.label_ids = {core::types::LabelId("INBOX")};
        ASSERT_TRUE(block_on(a.store.upsert_threads(acct, {t})).has_value());
    };
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(tick(), 0u);
    write("t1");
    EXPECT_EQ(tick(), 1u);
    ASSERT_EQ(a.threads.size(), 1u);
    EXPECT_EQ(a.threads[0].id.str(), "t1");
    EXPECT_EQ(tick(), 0u);
    // Another list is shown: its rows come from no whole read yet.
    a.current_label = core::types::LabelId("STARRED");
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(tick(), 0u);
}

TEST(AccountArms, TickSyncsEachAccountOnceAndSkipsOneStillSyncing) {
    auto a = with_accounts({"a@x.org", "b@x.org"});
    ASSERT_TRUE(a.runs.start_pass(AccountId("b@x.org")));
    auto msgs = app_test::run(a.update(m::SyncTick{}));
    auto synced = app_test::only<m::Synced>(msgs);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].account, AccountId("a@x.org"));
    // While its pass runs, another tick starts no second one.
    EXPECT_TRUE(a.runs.syncing(AccountId("a@x.org")));
    msgs = app_test::run(a.update(m::SyncTick{}));
    EXPECT_TRUE(app_test::only<m::Synced>(msgs).empty());
    a.update(synced[0]);
    EXPECT_FALSE(a.runs.syncing(AccountId("a@x.org")));
}

TEST(AccountArms, EveryStartOfAPassHonoursTheFlagAndOnlyItsOwnEndClearsIt) {
    auto a = with_accounts({"a@x.org"});
    const AccountId id("a@x.org");
    auto first = app_test::only<m::Synced>(app_test::run(a.update(m::SyncTick{})));
    ASSERT_EQ(first.size(), 1u);
    // The first sync after a sign-in or after adding the account waits its turn too.
    EXPECT_TRUE(a.runs.syncing(id));
    auto on_auth = app_test::run(a.update(m::Authenticated{account("a@x.org")}));
    EXPECT_TRUE(app_test::only<m::Synced>(on_auth).empty());
    EXPECT_TRUE(a.sync_account(id, true, account("a@x.org")).is_none());

    (void)a.update(first[0]);
    EXPECT_FALSE(a.runs.syncing(id));
    EXPECT_FALSE(a.runs.find(id)->tasks.contains(first[0].task));  // nothing of the ended pass is kept to abort
    auto second = app_test::only<m::Synced>(app_test::run(a.update(m::SyncTick{})));
    ASSERT_EQ(second.size(), 1u);
    // The end of another pass leaves the running one's flag alone.
    (void)a.update(first[0]);
    EXPECT_TRUE(a.runs.syncing(id));
    EXPECT_TRUE(app_test::only<m::Synced>(app_test::run(a.update(m::SyncTick{}))).empty());
    (void)a.update(second[0]);
    EXPECT_FALSE(a.runs.syncing(id));
}

// Only a sign-in (or start-up, for a stored account) begins an account's run: asking
// for a sign-in, opening an attachment or draining finds none where none began.
TEST(AccountRuns, OnlyASignInBeginsARun) {
    auto a = app_test::fresh_app();
    core::types::Thread sample;
    sample.account_id = AccountId("sample");
    sample.id = core::types::ThreadId("s1");
    a.reader_thread = sample;
    EXPECT_EQ(a.sign_in_of(sample.account_id).generation, 0u);
    (void)a.update(m::AttachmentClicked{core::types::MessageId("m"), {"2", "report.pdf", "application/pdf", 10}});
    EXPECT_TRUE(a.maybe_drain().is_none());
    EXPECT_TRUE(a.runs.accounts.empty());

    auto signed_in = with_accounts({"a@x.org"});
    const AccountId id("a@x.org");
    ASSERT_NE(signed_in.runs.find(id), nullptr);
    EXPECT_NE(signed_in.sign_in_of(id).generation, 0u);
    EXPECT_FALSE(signed_in.maybe_drain().is_none());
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

// One signed-in account on a store file: an inbox thread whose message has no body yet
// and carries an attachment, a token file, and a provider that holds every server call
// at its gate.
struct SignedIn {
    test_support::TempDir dir;
    app::App a{store::Store::open(dir.path() / "data" / "ternik.db").value()};
    std::shared_ptr<app_test::GatedMail> mail = std::make_shared<app_test::GatedMail>();
    const AccountId id{"a@x.org"};

    static core::types::Thread inbox_thread(bool with_body) {
        core::types::Thread t;
        t.account_id = AccountId("a@x.org");
        t.id = core::types::ThreadId("t1");
        t.subject = "Report";
        t.message_count = 1;
        t.last_message_date = 1'700'000'000;
        t.label_ids = {core::types::LabelId("INBOX")};
        core::types::Message msg;
        msg.id = core::types::MessageId("m1");
        msg.thread_id = t.id;
        msg.from = {std::nullopt, "ann@example.org"};
        msg.subject = t.subject;
        msg.date = t.last_message_date;
        msg.label_ids = t.label_ids;
        msg.attachments = {{"2", "report.pdf", "application/pdf", 25}};
        if (with_body) msg.body_text = "The report.";
        t.messages.push_back(msg);
        return t;
    }

    SignedIn() {
        a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
        a.settings.provider.token_dir = dir.path() / "tokens";
        a.accounts.push_back(account("a@x.org"));
        a.active_account = id;
        a.mail_providers[id] = mail;
        a.runs.signed_in(id);
        block_on(a.store.upsert_account(account("a@x.org"))).value();
        block_on(a.store.upsert_threads(id, {inbox_thread(false)})).value();
        provider::gmail::auth::Tokens tokens;
        tokens.access_token = "secret";
        tokens.expires_at = 1'900'000'000;
        provider::gmail::auth::store_tokens(id.str(), tokens, a.settings.provider).value();
        mail->full = inbox_thread(true);
        mail->synced.threads = {inbox_thread(true)};
        mail->synced.cursor = "7:42";
    }

    // Signs out while `task` waits at the gate, then lets it finish; what it yielded.
    std::vector<app::Message> sign_out_during(app::Task task) {
        auto running =
            std::async(std::launch::async, [t = std::move(task)]() mutable { return app_test::run(std::move(t)); });
        EXPECT_TRUE(mail->gate.wait_for_arrival()) << "the task never called the server";
        auto removed = app_test::run(a.update(m::SignOutClicked{id}));
        EXPECT_EQ(app_test::only<m::AccountRemoved>(removed).size(), 1u);
        mail->gate.open();
        return running.get();
    }

    // Hands each message to update and runs what it returns, until nothing runs.
    void settle(std::vector<app::Message> messages) {
        auto update = [](app::App& app, app::Message msg) { return app.update(std::move(msg)); };
        for (auto& msg : messages)
            kit::testing::settle(a, update, app::Task::done(std::move(msg)), std::chrono::seconds(20));
    }

    std::size_t files_under(const std::filesystem::path& p) const {
        std::size_t n = 0;
        if (std::filesystem::exists(p))
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) n += e.is_regular_file();
        return n;
    }
};

TEST(SignOut, ATaskHalfWayLeavesNoRowsCursorFilesOrTokens) {
    struct Case {
        const char* what;
        std::function<app::Task(app::App&)> start;
    };
    const std::vector<Case> cases{
        {"sync pass", [](app::App& a) { return a.sync_account(AccountId("a@x.org")); }},
        {"body prefetch", [](app::App& a) { return a.maybe_prefetch(); }},
        {"attachment prefetch", [](app::App& a) { return a.maybe_prefetch_attachments(); }},
        {"body fetch of the open thread",
         [](app::App& a) {
             a.show_pane(app::ViewKind::Reader);
             return a.update(m::ThreadOpened{std::optional(SignedIn::inbox_thread(false)), a.reader_loads.next()});
         }},
        {"opening an attachment",
         [](app::App& a) {
             a.reader_thread = SignedIn::inbox_thread(false);
             return a.update(
                 m::AttachmentClicked{core::types::MessageId("m1"), {"2", "report.pdf", "application/pdf", 25}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedIn s;
        s.a.settings.file_opener = [](const std::string&) { return std::string(); };
        auto late = s.sign_out_during(c.start(s.a));
        EXPECT_TRUE(app_test::only<m::Synced>(late).empty());  // a removed account's pass reports nothing
        s.settle(std::move(late));
        EXPECT_EQ(s.a.runs.tasks_of(s.id), 0u);
        EXPECT_TRUE(block_on(s.a.store.list_threads(s.id, std::nullopt)).value().empty());
        EXPECT_EQ(block_on(s.a.store.get_sync_cursor(s.id)).value(), std::nullopt);
        EXPECT_TRUE(s.a.store.accounts_blocking().value().empty());
        EXPECT_EQ(s.files_under(s.dir.path() / "data" / "attachments"), 0u);
        EXPECT_EQ(s.files_under(s.dir.path() / "tokens"), 0u);
        EXPECT_FALSE(s.a.runs.any_syncing());
    }
}

TEST(SignOut, ATickDuringASlowFirstSyncStartsNoSecondPass) {
    SignedIn s;
    auto first = s.a.update(m::Authenticated{account("a@x.org")});
    auto running =
        std::async(std::launch::async, [t = std::move(first)]() mutable { return app_test::run(std::move(t)); });
    ASSERT_TRUE(s.mail->gate.wait_for_arrival());
    auto tick = s.a.update(m::SyncTick{});
    s.mail->gate.open();
    auto later = app_test::run(std::move(tick));
    auto done = running.get();
    // One pass only: the first sync's; its cursor is the one stored.
    EXPECT_TRUE(app_test::only<m::Synced>(later).empty());
    ASSERT_EQ(app_test::only<m::Synced>(done).size(), 1u);
    EXPECT_EQ(s.mail->gate.arrived(), 1);
    EXPECT_EQ(block_on(s.a.store.get_sync_cursor(s.id)).value(), "7:42");
    (void)s.a.update(app_test::only<m::Synced>(done)[0]);
    EXPECT_FALSE(s.a.runs.any_syncing());
}

TEST(MinuteTick, NoTickBeforeSixtySecondsAndNoBurstAfterAStall) {
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point start{};
    struct Case {
        std::chrono::steady_clock::duration now, next;
    };
    // The next tick after `now`, for a timer started at `start`.
    const Case cases[] = {{0s, 60s}, {59s, 60s}, {60s, 120s}, {61s, 120s}, {305s, 360s}};
    for (const auto& c : cases)
        EXPECT_EQ(kit::timer::next_tick(start, app::subscription::kSyncPeriod, start + c.now), start + c.next)
            << std::chrono::duration_cast<std::chrono::seconds>(c.now).count();
}

TEST(SignOut, AddingTheAccountAgainKeepsWhatTheNewSignInWrites) {
    SignedIn s;
    auto running =
        std::async(std::launch::async, [t = s.a.sync_account(s.id)]() mutable { return app_test::run(std::move(t)); });
    ASSERT_TRUE(s.mail->gate.wait_for_arrival());
    (void)app_test::run(s.a.update(m::SignOutClicked{s.id}));
    // Added again before the old pass ends: the old pass writes nothing and removes
    // nothing of the new sign-in.
    s.a.connecting = std::make_shared<app_test::FakeMail>();
    s.a.connect_generation = 1;
    (void)s.a.update(m::AccountAdded{1, account("a@x.org")});
    block_on(s.a.store.upsert_account(account("a@x.org"))).value();
    s.mail->gate.open();
    auto late = running.get();
    EXPECT_TRUE(app_test::only<m::Synced>(late).empty());
    s.settle(std::move(late));
    EXPECT_EQ(block_on(s.a.store.get_sync_cursor(s.id)).value(), std::nullopt);  // not the old pass's cursor
    EXPECT_EQ(s.a.store.accounts_blocking().value().size(), 1u);
}

// Signing in again after a sign-out is a new sign-in: a late result of a task of the
// earlier one (here its drain lane's, after an offline server) does not apply to it,
// while the same from the current sign-in does.
TEST(SignOut, ALateResultOfTheEarlierSignInDoesNotApplyToTheNextOne) {
    auto a = with_accounts({"a@x.org"});
    const AccountId id("a@x.org");
    const m::SignIn earlier = a.sign_in_of(id);
    (void)a.update(m::SignOutClicked{id});
    a.connecting = std::make_shared<app_test::FakeMail>();
    a.connect_generation = 1;
    (void)a.update(m::AccountAdded{1, account("a@x.org")});
    const m::SignIn current = a.sign_in_of(id);
    EXPECT_NE(current.generation, earlier.generation);

    m::OutboxDrained late{3, 0, false, {}, {}, id, {42}, earlier.generation, 0};
    (void)a.update(late);
    EXPECT_TRUE(a.online);
    EXPECT_EQ(a.queued_count, 0u);
    EXPECT_TRUE(a.runs.find(id)->drain.owed.empty());

    late.sign_in = current.generation;
    (void)a.update(late);
    EXPECT_FALSE(a.online);
    EXPECT_EQ(a.queued_count, 3u);
    EXPECT_EQ(a.runs.find(id)->drain.owed, std::set<std::int64_t>{42});
}

// A write of a task that was under way when the account was signed out can commit
// after the sign-out's removal. The end of the task removes it again, unless the
// account is signed in (still, or again) by then.
TEST(SignOut, TheEndOfATaskRemovesWhatItLeftOnlyForAnAccountSignedOutSince) {
    struct Case {
        const char* what;
        bool sign_out;
        bool add_again;
        bool prefetch;  // the end is a prefetch pass's; otherwise an aborted task's
        bool removed;
    };
    const Case cases[] = {
        {"signed out, an aborted task ends", true, false, false, true},
        {"signed out, a prefetch pass ends", true, false, true, true},
        {"added again, an aborted task ends", true, true, false, false},
        {"added again, a prefetch pass ends", true, true, true, false},
        {"still signed in, a prefetch pass ends", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignedIn s;
        s.mail->gate.open();  // the passes the arms start may call the server
        const m::SignIn ran = s.a.sign_in_of(s.id);
        if (c.sign_out) (void)app_test::run(s.a.update(m::SignOutClicked{s.id}));
        if (c.add_again) {
            s.a.connecting = std::make_shared<app_test::FakeMail>();
            s.a.connect_generation = 1;
            (void)s.a.update(m::AccountAdded{1, account("a@x.org")});
        }
        // The late write.
        block_on(s.a.store.upsert_account(account("a@x.org"))).value();
        block_on(s.a.store.upsert_threads(s.id, {SignedIn::inbox_thread(true)})).value();
        block_on(s.a.store.set_sync_cursor(s.id, "7:42")).value();

        if (c.prefetch)
            s.settle({m::BodiesPrefetched{1, 0, true, {ran}}});
        else
            s.settle({m::AccountTaskAborted{ran}});
        EXPECT_EQ(block_on(s.a.store.list_threads(s.id, std::nullopt)).value().empty(), c.removed);
        EXPECT_EQ(block_on(s.a.store.get_sync_cursor(s.id)).value() == std::nullopt, c.removed);
        EXPECT_EQ(s.a.store.accounts_blocking().value().empty(), c.removed);
    }
}

TEST(SignOut, ALateLoginAfterCancelKeepsNoTokensUnlessTheAccountIsSignedIn) {
    SignedIn s;
    const auto tokens = s.dir.path() / "tokens";
    provider::gmail::auth::Tokens t;
    t.access_token = "late";
    t.expires_at = 1'900'000'000;
    provider::gmail::auth::store_tokens("new@x.org", t, s.a.settings.provider).value();
    ASSERT_EQ(s.files_under(tokens), 2u);
    s.a.connecting = std::make_shared<app_test::FakeMail>();
    s.a.connect_generation = 3;
    s.a.update(m::ConnectCancelled{});
    // The browser finishes after the cancel, with a new account and with the one signed in.
    EXPECT_TRUE(s.a.update(m::AccountAdded{3, account("new@x.org")}).is_none());
    EXPECT_TRUE(s.a.update(m::AccountAdded{3, account("a@x.org")}).is_none());
    EXPECT_EQ(s.files_under(tokens), 1u);
    EXPECT_TRUE(provider::gmail::auth::load_tokens("a@x.org", s.a.settings.provider).value().has_value());
    EXPECT_EQ(s.a.accounts.size(), 1u);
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

// Adding an account reloads the list at once and again after its first sync. The first
// reload reads the store before the sync has written (the sample mailbox, or nothing
// once the sample is cleared) and can come back last; the list asked for last stays.
TEST(AccountArms, AfterAddingAnAccountTheListOfItsFirstSyncStays) {
    const AccountId me("me@x.org");
    core::types::Message first = test_support::message("w1m", "w1", 1'800'000'000, {"INBOX"});
    first.from = {std::nullopt, "ann@x.org"};
    first.subject = "Welcome";
    core::types::Thread welcome = test_support::thread(me.str(), "w1", {first}, {"INBOX"});
    welcome.subject = first.subject;

    for (const bool add_reload_last : {false, true}) {
        SCOPED_TRACE(add_reload_last ? "the add's reload comes back last" : "the add's reload comes back first");
        test_support::TempDir dir;
        app::App a(store::Store::open(dir.path() / "ternik.db").value());
        a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
        a.settings.provider.calendar_base = "http://127.0.0.1:9";  // the calendar sync reaches nothing
        ASSERT_TRUE(block_on(a.store.seed_sample_if_empty()).has_value());
        for (auto& msg : app_test::run(a.reload_threads())) (void)a.update(std::move(msg));
        ASSERT_FALSE(a.threads.empty());

        auto fake = std::make_shared<app_test::FakeMail>();
        provider::MailSyncResult synced;
        synced.threads = {welcome};
        synced.cursor = "1:1";
        fake->sync_results.push_back(synced);
        a.connecting = fake;
        a.connect_generation = 1;
        std::vector<app::Message> held;
        std::vector<app::Task> pending;
        for (auto& msg : app_test::run(a.update(m::AccountAdded{1, account(me.str())}))) {
            if (std::holds_alternative<m::ThreadsLoaded>(msg))
                held.push_back(std::move(msg));
            else
                pending.push_back(a.update(std::move(msg)));
        }
        ASSERT_EQ(held.size(), 1u);
        if (!add_reload_last) (void)a.update(std::move(held[0]));
        while (!pending.empty()) {
            app::Task t = std::move(pending.back());
            pending.pop_back();
            for (auto& msg : app_test::run(std::move(t))) pending.push_back(a.update(std::move(msg)));
        }
        if (add_reload_last) (void)a.update(std::move(held[0]));

        ASSERT_EQ(a.threads.size(), 1u);
        EXPECT_EQ(a.threads[0].subject, "Welcome");
        EXPECT_EQ(a.status, "Inbox · 1");
    }
}

// A list asked for earlier never replaces one asked for later, whichever load made it:
// two labels chosen quickly, or a label chosen while the list after a sync is on its way.
TEST(AccountArms, AnOlderListLoadNeverReplacesANewerOne) {
    auto a = app_test::fresh_app();
    auto list = [](const std::string& id) {
        core::types::Thread t;
        t.id = core::types::ThreadId(id);
        t.account_id = AccountId("sample");
        return std::vector<core::types::Thread>{t};
    };
    const app::Tag inbox = a.next_list_read();
    const app::Tag starred = a.next_list_read();
    (void)a.update(m::ThreadsLoaded{list("starred"), starred});
    (void)a.update(m::ThreadsLoaded{list("inbox"), inbox});
    ASSERT_EQ(a.threads.size(), 1u);
    EXPECT_EQ(a.threads[0].id.str(), "starred");

    const app::Tag after_sync = a.next_list_read();
    const app::Tag chosen = a.next_list_read();
    (void)a.update(m::ThreadsLoaded{list("chosen"), chosen});
    (void)a.update(m::SyncFinished{list("synced"), after_sync});
    EXPECT_EQ(a.threads[0].id.str(), "chosen");

    // A newer list after a sync still replaces it.
    (void)a.update(m::SyncFinished{list("synced"), a.next_list_read()});
    EXPECT_EQ(a.threads[0].id.str(), "synced");
}
