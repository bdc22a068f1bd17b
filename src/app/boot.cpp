// Start-up: configuration, preferences, the store, the accounts and their providers,
// the initial state, the main window and the first batch of loads.

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>

#include "app/icon.h"
#include "app/keys.h"
#include "app/lists.h"
#include "app/outbox.h"
#include "core/calendar.h"
#include "core/log.h"
#include "platform/opener.h"
#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"
#include "provider/gmail/provider.h"

namespace app {

namespace m = message;
using core::Result;

std::int64_t Settings::now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t Settings::now_ms() const {
    if (clock) return clock() * 1000;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Settings::open_file(const std::string& path) const {
    if (file_opener) return file_opener(path);
    return platform::opener::open(path);
}

namespace boot_steps {

kit::window::Settings main_window_settings() {
    kit::window::Settings s;
    s.size = {1200, 800};
    s.min_size = kit::Size{800, 600};
    s.transparent = true;
    s.icon = icon_png();
    return s;
}

// Each task awaits one store or provider call and wraps its result unchanged.
asio::awaitable<Result<std::vector<core::types::Thread>>> first_threads(store::Store store, bool seed) {
    if (seed) (void)co_await store.seed_sample_if_empty();
    co_return co_await store.list_threads(std::nullopt, LabelId("INBOX"), lists::FIRST_PAGE);
}

// Seeds too when the threads task does: whichever runs first seeds, so the labels of
// the sample mailbox are never listed before they exist.
asio::awaitable<Result<std::vector<core::types::Label>>> first_labels(store::Store store,
                                                                      std::vector<AccountId> accounts, bool seed) {
    if (seed) (void)co_await store.seed_sample_if_empty();
    for (auto& id : accounts) {
        std::vector<core::types::Label> outbox{outbox_label()};
        (void)co_await store.upsert_labels(id, std::move(outbox));
    }
    co_return co_await store.list_labels(std::nullopt);
}

asio::awaitable<Result<std::vector<ThreadId>>> wake_snoozes(store::Store store, std::int64_t now, bool enqueue) {
    co_return co_await store.wake_due_snoozes(enqueue, now);
}

asio::awaitable<Result<std::vector<std::string>>> blocked(store::Store store) {
    co_return co_await store.list_blocked();
}

asio::awaitable<Result<std::vector<core::types::Todo>>> todos(store::Store store) {
    co_return co_await store.list_todos(std::nullopt);
}

asio::awaitable<Result<core::types::Account>> authenticate(std::shared_ptr<provider::MailProvider> p) {
    co_return co_await p->authenticate();
}

}  // namespace boot_steps

std::pair<App, Task> App::boot() { return boot(Settings{}); }

std::pair<App, Task> App::boot(Settings settings) {
    auto log = core::log::get("app");

    // 1. Configuration: defaults on any error, silently.
    auto loaded = core::config::AppConfig::load();
    core::config::AppConfig config = loaded ? *loaded : core::config::AppConfig::default_config();
    const bool oauth = !config.google_client_id.empty();

    // 2. Preferences.
    const auto theme = ui::theme::theme_from_key(core::config::load_theme_key().value_or(""));
    const auto level = ui::theme::transparency_from_key(core::config::load_transparency_key().value_or(""));

    // 3. The store; an in-memory one when the file cannot be opened. That run keeps
    // nothing, so it says so rather than losing queued changes in silence.
    std::optional<std::string> store_problem;
    auto opened = store::Store::open(config.db_path);
    if (!opened) {
        store_problem = opened.error().display();
        log->warn("could not open the database {}: {}; using a temporary in-memory store", config.db_path.string(),
                  *store_problem);
        opened = store::Store::open_in_memory();
        if (!opened) {
            fmt::print(stderr, "failed to open in-memory store: {}\n", opened.error().display());
            std::abort();
        }
    }
    App app(std::move(*opened));
    app.settings = std::move(settings);
    app.config = config;
    app.oauth_configured = oauth;
    app.theme_choice = theme;
    app.transparency = level;
    app.shows_transparency = app.settings.shows_transparency.value_or(kit::window::shows_transparency());
    if (!app.shows_transparency && level != ui::theme::TransparencyChoice::None)
        log->info("no compositing manager: the window is drawn without transparency");
    ui::theme::BG_OPACITY = ui::theme::opacity(app.drawn_transparency());

    // 4. Accounts.
    auto accounts = app.store.accounts_blocking();
    if (accounts) app.accounts = std::move(*accounts);

    // 5. Providers, only with an OAuth client.
    if (oauth) {
        for (const auto& a : app.accounts) {
            app.mail_providers[a.id] =
                std::make_shared<provider::gmail::GmailProvider>(config, a.id.str(), app.settings.provider);
            app.calendar_providers[a.id] = std::make_shared<provider::calendar::google::GoogleCalendarProvider>(
                config, a.id.str(), a.id.str(), app.settings.calendar_provider());
        }
    }

    // 6. The rest of the state.
    if (!app.accounts.empty()) app.active_account = app.accounts.front().id;
    app.calendar_date = app.today();
    app.status = oauth ? "Connecting…" : "Inbox";

    // 7. The main window.
    auto [window, open_task] = kit::window::open<Message>(boot_steps::main_window_settings());
    app.main_window = window;

    // 8. The first batch.
    std::vector<Task> batch;
    batch.push_back(std::move(open_task));
    const Tag first_list = app.list_loads.next();
    batch.push_back(Task::perform(boot_steps::first_threads(app.store, !oauth), [first_list](auto r) {
        return Message(m::ThreadsLoaded{std::move(r), first_list, true});
    }));
    std::vector<AccountId> label_accounts;
    if (oauth)
        for (const auto& a : app.accounts) label_accounts.push_back(a.id);
    else
        label_accounts.emplace_back("sample");
    batch.push_back(Task::perform(boot_steps::first_labels(app.store, std::move(label_accounts), !oauth),
                                  [](auto r) { return Message(m::LabelsLoaded{std::move(r)}); }));
    batch.push_back(
        Task::perform(boot_steps::blocked(app.store), [](auto r) { return Message(m::BlockedLoaded{std::move(r)}); }));
    batch.push_back(
        Task::perform(boot_steps::todos(app.store), [](auto r) { return Message(m::TodosLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(lists::thread_states(app.store),
                                  [](auto r) { return Message(m::ThreadStatesLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(boot_steps::wake_snoozes(app.store, app.now(), oauth),
                                  [](auto r) { return Message(m::SnoozesProcessed{std::move(r)}); }));
    batch.push_back(app.reload_calendars());
    batch.push_back(app.reload_calendar_events());
    for (const auto& a : app.accounts) {
        auto it = app.mail_providers.find(a.id);
        if (it == app.mail_providers.end()) continue;
        batch.push_back(Task::perform(boot_steps::authenticate(it->second),
                                      [](auto r) { return Message(m::Authenticated{std::move(r)}); }));
    }

    // 9. With no account, a token file under the legacy handle restores the account.
    if (app.accounts.empty() && oauth) {
        auto tokens = provider::gmail::auth::load_tokens("primary-imap", app.settings.provider);
        if (tokens && tokens->has_value()) {
            auto p = std::make_shared<provider::gmail::GmailProvider>(config, std::string("primary-imap"),
                                                                      app.settings.provider);
            app.connecting = p;
            app.connect_generation = 1;
            app.status = "Restoring your account…";
            batch.push_back(Task::perform(boot_steps::authenticate(p), [](auto r) {
                return Message(m::AccountAdded{1, std::move(r)});
            }));
        } else {
            app.status = fmt::format("No account connected — press {} → Add account",
                                     keys::keys_of(command::Action::OpenPalette));
        }
    }

    if (store_problem)
        app.status = fmt::format("Couldn't open the database ({}); nothing is saved this session", *store_problem);
    return {std::move(app), Task::batch(std::move(batch))};
}

std::string App::title(kit::WindowId window) const {
    return settings_window && *settings_window == window ? "Ternik — Settings" : "Ternik";
}

kit::Theme App::theme(kit::WindowId) const { return kit::Theme(theme_choice); }

kit::Appearance App::style(const kit::Theme& theme) const { return {kit::Color{0, 0, 0, 0}, theme.palette().text}; }

date::year_month_day App::today() const {
    const date::sys_seconds t{std::chrono::seconds(now())};
    if (const auto* tz = settings.local_tz()) return date::year_month_day{date::floor<date::days>(tz->to_local(t))};
    return date::year_month_day{date::floor<date::days>(t)};
}

}  // namespace app
