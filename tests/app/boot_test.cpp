/*
 * Boots the application against a throwaway home directory and checks both halves of what
 * App::boot returns: the state set at once, and the messages its task yields when run. A test
 * builds a Home first, puts preferences, tokens or store rows into it where needed, and then boots
 * with offline_settings, because boot finds its files through the environment that Home has
 * changed. Some tests then pass a message to update and look at the state again. The environment
 * variables and the background opacity belong to the whole process, so two of these tests must not
 * run at once in one process.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "app/lists.h"
#include "platform/dirs.h"
#include "platform/names.h"
#include "provider/gmail/auth.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app::message::AccountAdded;
using app::message::Authenticated;

// A home of its own for one boot, with the program's variables set as given.
class Home {
public:
    // Must run before the program's directories are asked for, since they follow HOME. The 1 makes
    // setenv replace an existing value. With no client id the variable is removed, so one from the
    // developer's shell cannot leak into the test.
    explicit Home(std::optional<std::string> client_id) {
        old_home_ = std::getenv("HOME");
        setenv("HOME", dir_.path().c_str(), 1);
        if (client_id)
            setenv("GOOGLE_CLIENT_ID", client_id->c_str(), 1);
        else
            unsetenv("GOOGLE_CLIENT_ID");
    }
    // The body runs before the members are destroyed, so HOME points back to the old place by the
    // time dir_ goes.
    ~Home() {
        setenv("HOME", old_home_.c_str(), 1);
        unsetenv("GOOGLE_CLIENT_ID");
    }
    fs::path config_dir() const { return platform::dirs::project_dirs("com", "halvoren", "ternik")->config_dir; }
    fs::path data_dir() const { return platform::dirs::project_dirs("com", "halvoren", "ternik")->data_dir; }
    // Call it before boot, which reads the file. The stream is a temporary, so the text is flushed
    // and the file closed when the statement ends.
    void preferences(const std::string& text) const {
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "preferences.toml") << text;
    }

private:
    test_support::TempDir dir_;
    // A copy, because the pointer from getenv need not show the old value after setenv.
    std::string old_home_;
};

// Nothing leaves the machine: the browser "fails" at once and the services are a
// closed loopback port.
app::Settings offline_settings() {
    app::Settings s;
    // 1'800'000'000 seconds is 2027-01-15 08:00:00 UTC. The start-up calendar date and the due
    // time of the snoozed thread below both depend on this instant.
    s.clock = [] { return std::int64_t{1'800'000'000}; };
    s.provider.opener = [](const std::string&) { return std::string("no browser in tests"); };
    s.provider.token_endpoint = "http://127.0.0.1:9/token";
    s.provider.userinfo_endpoint = "http://127.0.0.1:9/userinfo";
    s.provider.imap_host = "127.0.0.1";
    s.provider.imap_port = 9;
    s.provider.connect_timeout = std::chrono::seconds(2);
    s.provider.redirect_timeout = std::chrono::seconds(1);
    return s;
}

TEST(Boot, AppearanceComesFromThePreferences) {
    struct Row {
        std::string file;
        ui::theme::ThemeChoice theme;
        ui::theme::TransparencyChoice level;
        float opacity;
    };
    // The first row shows that case does not matter in a level's name. In the third the unknown
    // theme falls back to the default, while the valid level in the same file still counts: 0.6,
    // not 0.88. The empty file gives both defaults.
    const std::vector<Row> rows = {
        {"transparency = \"Low\"\n", ui::theme::ThemeChoice::CatppuccinMacchiato, ui::theme::TransparencyChoice::Low,
         0.88f},
        {"transparency = \"none\"\ntheme = \"nord\"\n", ui::theme::ThemeChoice::Nord,
         ui::theme::TransparencyChoice::None, 1.0f},
        {"theme = \"no-such-theme\"\ntransparency = \"high\"\n", ui::theme::ThemeChoice::CatppuccinMacchiato,
         ui::theme::TransparencyChoice::High, 0.6f},
        {"", ui::theme::ThemeChoice::CatppuccinMacchiato, ui::theme::TransparencyChoice::Low, 0.88f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        Home home(std::nullopt);
        home.preferences(r.file);
        auto [a, task] = app::App::boot(offline_settings());
        EXPECT_EQ(a.theme_choice, r.theme);
        EXPECT_EQ(a.transparency, r.level);
        // BG_OPACITY is global and keeps its value between boots. The first row leaves 0.88 and
        // the second expects 1.0, so a boot that did not set it would fail there.
        EXPECT_FLOAT_EQ(ui::theme::BG_OPACITY.load(), r.opacity);
    }
}

TEST(Boot, WhereTransparencyCannotBeSeenTheWindowIsDrawnOpaque) {
    struct Row {
        bool shows;
        float opacity;       // at start-up, with "high" stored
        float after_choice;  // after Medium is chosen from the menu
    };
    for (const Row r : {Row{true, 0.6f, 0.75f}, Row{false, 1.0f, 1.0f}}) {
        SCOPED_TRACE(r.shows);
        Home home(std::nullopt);
        home.preferences("transparency = \"high\"\n");
        auto settings = offline_settings();
        settings.shows_transparency = r.shows;
        auto [a, task] = app::App::boot(settings);
        // The window itself is see-through only where that can be seen.
        bool opened = false;
        // The actions are inspected, not run: the window request is an entry in the task's list.
        // The opened flag catches a list without such an entry, for which the loop would check
        // nothing.
        for (const auto& action : task.actions())
            if (action.kind == kit::detail::Action::Kind::OpenWindow) {
                opened = true;
                EXPECT_EQ(action.settings.transparent, r.shows);
            }
        EXPECT_TRUE(opened);
        // The choice itself is kept, for a run that can show it.
        EXPECT_EQ(a.transparency, ui::theme::TransparencyChoice::High);
        EXPECT_FLOAT_EQ(ui::theme::BG_OPACITY.load(), r.opacity);
        (void)a.update(app::message::MenuItem{"transparency.medium"});
        // Choice and opacity part ways where transparency does not show: Medium is the choice in
        // both rows, yet the opacity becomes 0.75 in the first and stays 1.0 in the second.
        EXPECT_EQ(a.transparency, ui::theme::TransparencyChoice::Medium);
        EXPECT_FLOAT_EQ(ui::theme::BG_OPACITY.load(), r.after_choice);
    }
}

TEST(Boot, WithoutAClientTheSampleMailboxIsSeededAndListed) {
    Home home(std::nullopt);
    auto [a, task] = app::App::boot(offline_settings());
    EXPECT_EQ(a.status, "Inbox");
    EXPECT_TRUE(a.mail_providers.empty());
    EXPECT_TRUE(a.main_window.has_value());
    // The palette starts with the whole catalogue, so this is the same 37 that the palette tests
    // expect of catalog(); a new command changes both.
    EXPECT_EQ(a.palette_matches.size(), 37u);
    EXPECT_EQ(a.current_label, core::types::LabelId("INBOX"));
    EXPECT_EQ(a.calendar_date, date::year_month_day(date::year(2027), date::month(1), date::day(15)));

    auto msgs = app_test::run(std::move(task));
    EXPECT_TRUE(app_test::only<Authenticated>(msgs).empty());
    EXPECT_TRUE(app_test::only<AccountAdded>(msgs).empty());
    auto threads = app_test::only<app::message::ThreadsLoaded>(msgs);
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_TRUE(threads[0].result);
    EXPECT_FALSE(threads[0].result->empty());
    for (const auto& t : *threads[0].result) EXPECT_EQ(t.account_id, core::types::AccountId("sample"));
    auto labels = app_test::only<app::message::LabelsLoaded>(msgs);
    ASSERT_EQ(labels.size(), 1u);
    ASSERT_TRUE(labels[0].result);
    bool outbox = false;
    for (const auto& l : *labels[0].result) outbox |= l.id == core::types::LabelId("OUTBOX");
    EXPECT_TRUE(outbox);
}

TEST(Boot, TheSampleLabelsAreListedWhicheverFirstTaskRunsFirst) {
    // One task at a time, last first: the labels are listed before the threads task ran.
    Home home(std::nullopt);
    auto [a, task] = app::App::boot(offline_settings());
    std::vector<app::Message> msgs;
    auto& actions = task.actions();
    // Each action is copied into a task of its own and run to its end before the next starts, so
    // whichever comes first has to find or make the sample data by itself.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        for (auto& m : app_test::run(app::Task(*it))) msgs.push_back(std::move(m));
    auto labels = app_test::only<app::message::LabelsLoaded>(msgs);
    ASSERT_EQ(labels.size(), 1u);
    ASSERT_TRUE(labels[0].result);
    std::set<std::string> ids;
    for (const auto& l : *labels[0].result) ids.insert(l.id.value);
    EXPECT_TRUE(ids.contains("INBOX"));
    EXPECT_TRUE(ids.contains("OUTBOX"));
    auto threads = app_test::only<app::message::ThreadsLoaded>(msgs);
    ASSERT_EQ(threads.size(), 1u);
    ASSERT_TRUE(threads[0].result);
    // A second seeding under new ids would raise the count above 11.
    EXPECT_EQ(threads[0].result->size(), 11u);  // seeded once
}

TEST(Boot, StoredAccountsWithAClientAuthenticateEachAndTheFirstIsActive) {
    Home home(std::string("client-id"));
    {
        // The inner scope closes this store before boot opens the same file. "b" is written before
        // "a", so the active account expected below cannot come from the order of insertion.
        auto cfg = core::config::AppConfig::load().value();
        auto s = store::Store::open(cfg.db_path).value();
        for (const char* e : {"b@example.org", "a@example.org"})
            platform::runtime::block_on(s.upsert_account({core::types::AccountId(e), e, e})).value();
    }
    auto [a, task] = app::App::boot(offline_settings());
    EXPECT_EQ(a.status, "Connecting…");
    ASSERT_EQ(a.accounts.size(), 2u);
    EXPECT_EQ(a.active_account, core::types::AccountId("a@example.org"));
    EXPECT_EQ(a.mail_providers.size(), 2u);
    EXPECT_EQ(a.calendar_providers.size(), 2u);
    auto msgs = app_test::run(std::move(task));
    EXPECT_EQ(app_test::only<Authenticated>(msgs).size(), 2u);
    EXPECT_TRUE(app_test::only<AccountAdded>(msgs).empty());
    // With a client nothing is seeded.
    auto threads = app_test::only<app::message::ThreadsLoaded>(msgs);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_TRUE(threads[0].result && threads[0].result->empty());
}

TEST(Boot, ALegacyTokenFileRestoresTheAccountOnce) {
    Home home(std::string("client-id"));
    provider::gmail::auth::Tokens tokens{"access", std::string("refresh"), 1'900'000'000};
    ASSERT_TRUE(provider::gmail::auth::store_tokens("primary-imap", tokens, offline_settings().provider));
    auto [a, task] = app::App::boot(offline_settings());
    EXPECT_EQ(a.status, "Restoring your account…");
    // The restore counts as the first connection attempt. The AccountAdded message below carries
    // the same number, which ties the answer to its attempt.
    EXPECT_EQ(a.connect_generation, 1u);
    EXPECT_NE(a.connecting, nullptr);
    auto msgs = app_test::run(std::move(task));
    auto added = app_test::only<AccountAdded>(msgs);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].generation, 1u);
    EXPECT_TRUE(app_test::only<Authenticated>(msgs).empty());
}

TEST(Boot, NoAccountAndNoTokenFileAsksToAddOne) {
    Home home(std::string("client-id"));
    auto [a, task] = app::App::boot(offline_settings());
    EXPECT_EQ(a.status, platform::names::local("No account connected — press ⌘K → Add account"));
    EXPECT_EQ(a.connecting, nullptr);
}

TEST(Boot, ADueReminderWakesAndGoesBackToTheServerOnlyWithAClient) {
    using core::types::AccountId;
    using core::types::ThreadId;
    using platform::runtime::block_on;
    const AccountId account("a@example.org");
    for (const bool client : {true, false}) {
        SCOPED_TRACE(client ? "with a client" : "without a client");
        Home home(client ? std::optional<std::string>("client-id") : std::nullopt);
        const auto db_path = core::config::AppConfig::load().value().db_path;
        {
            auto s = store::Store::open(db_path).value();
            block_on(s.upsert_account({account, account.str(), account.str()})).value();
            core::types::Thread t;
            t.account_id = account;
            t.id = ThreadId("t1");
            block_on(s.upsert_threads(account, {t})).value();
            // Hidden until 1'799'999'940, one minute before the boot clock, so the snooze is
            // already due when boot looks.
            block_on(
                s.hide_thread(account, t.id, core::types::HideKind::Snoozed, 1'800'000'000 - 60, false, 1'799'000'000))
                .value();
        }
        auto [a, task] = app::App::boot(offline_settings());
        auto woken = app_test::only<app::message::SnoozesProcessed>(app_test::run(std::move(task)));
        ASSERT_EQ(woken.size(), 1u);
        ASSERT_TRUE(woken[0].result);
        EXPECT_EQ(*woken[0].result, std::vector<ThreadId>{ThreadId("t1")});
        // Opening the file again reads what the boot task wrote. With a client the outbox holds
        // one entry, the change still to be sent to the server; without one the thread wakes in
        // the store alone and the outbox stays empty.
        auto s = store::Store::open(db_path).value();
        EXPECT_EQ(block_on(s.count_outbox()).value(), client ? 1 : 0);
    }
}

TEST(Boot, ALongInboxShowsItsFirstPageAndThenTheWholeList) {
    using core::types::AccountId;
    Home home(std::nullopt);
    const std::size_t total = app::lists::kFirstPage + 50;
    {
        auto s = store::Store::open(core::config::AppConfig::load().value().db_path).value();
        std::vector<core::types::Thread> threads;
        for (std::size_t i = 0; i < total; ++i) {
            core::types::Thread t;
            // A boot without a client lists the account named "sample". These rows also keep the
            // sample threads from being added: the final count is total, not total + 11.
            t.account_id = AccountId("sample");
            t.id = core::types::ThreadId(fmt::format("t{}", i));
            // Dates rise by one second with i, so the last thread made is the newest and must lead
            // the list.
            t.last_message_date = 1'700'000'000 + static_cast<std::int64_t>(i);
            t.label_ids = {core::types::LabelId("INBOX")};
            threads.push_back(std::move(t));
        }
        platform::runtime::block_on(s.upsert_threads(AccountId("sample"), std::move(threads))).value();
    }
    auto [a, task] = app::App::boot(offline_settings());
    auto first = app_test::only<app::message::ThreadsLoaded>(app_test::run(std::move(task)));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].result);
    ASSERT_EQ(first[0].result->size(), app::lists::kFirstPage);
    EXPECT_EQ(first[0].result->front().id, core::types::ThreadId(fmt::format("t{}", total - 1)));  // newest first
    const std::string before = a.status;
    // The first page makes update return a further task, which loads the full list. The answer to
    // that one makes it return none, which ends the loading.
    auto rest = a.update(first[0]);
    EXPECT_EQ(a.threads.size(), app::lists::kFirstPage);
    EXPECT_EQ(a.status, before);  // no count until the whole list is in

    auto whole = app_test::only<app::message::ThreadsLoaded>(app_test::run(std::move(rest)));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(a.update(whole[0]).is_none());
    EXPECT_EQ(a.threads.size(), total);
    EXPECT_EQ(a.status, fmt::format("Inbox · {}", total));
}

TEST(Boot, ADatabaseThatCannotBeOpenedStillOpensTheWindowAndSaysSo) {
    Home home(std::nullopt);
    auto cfg = core::config::AppConfig::load().value();
    // A file where the data directory should be.
    fs::create_directories(cfg.data_dir.parent_path());
    // Needs the parent directory made above. The file then keeps a directory of the same name from
    // being created, so opening the database fails.
    std::ofstream(cfg.data_dir) << "not a directory";
    auto [a, task] = app::App::boot(offline_settings());
    EXPECT_TRUE(a.main_window.has_value());
    EXPECT_NE(a.status.find("Couldn't open the database"), std::string::npos) << a.status;
    auto msgs = app_test::run(std::move(task));
    auto threads = app_test::only<app::message::ThreadsLoaded>(msgs);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_TRUE(threads[0].result);  // the in-memory store answers
}

}  // namespace
