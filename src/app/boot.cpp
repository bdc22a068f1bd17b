// Start-up: configuration, preferences, the store, the accounts and their providers,
// the initial state, the main window and the first batch of loads.

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>

#include "app/icon.h"
#include "app/kept_form.h"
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

// See-through only where the platform shows what lies behind it; an opaque window
// looks the same there and can move the pixels it has when a list scrolls.
kit::window::Settings main_window_settings(bool shows_transparency) {
    kit::window::Settings s;
    s.size = {1200, 800};
    s.min_size = kit::Size{800, 600};
    s.transparent = shows_transparency;
    s.icon = icon_png();
    return s;
}

// Each task awaits one store or provider call and wraps its result unchanged.
asio::awaitable<Result<std::vector<core::types::Thread>>> first_threads(store::Store store, bool seed) {
    if (seed) (void)co_await store.seed_sample_if_empty();
    co_return co_await store.list_threads(std::nullopt, LabelId("INBOX"), lists::kFirstPage);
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

namespace boot_steps {

// What start-up reads before the store opens: the configuration (defaults on any
// error, silently) and the appearance preferences.
struct Preferences {
    core::config::AppConfig config;
    ui::theme::ThemeChoice theme;
    ui::theme::TransparencyChoice transparency;
};

Preferences load_preferences() {
    auto loaded = core::config::AppConfig::load();
    Preferences p{loaded ? *loaded : core::config::AppConfig::default_config(), {}, {}};
    p.theme = ui::theme::theme_from_key(core::config::load_theme_key().value_or(""));
    p.transparency = ui::theme::transparency_from_key(core::config::load_transparency_key().value_or(""));
    return p;
}

// The store; an in-memory one when the file cannot be opened. That run keeps nothing,
// so `problem` gets what went wrong, for the status line to say so rather than losing
// queued changes in silence.
store::Store open_store(const core::config::AppConfig& config, std::optional<std::string>& problem) {
    auto opened = store::Store::open(config.db_path);
    if (!opened) {
        problem = opened.error().display();
        core::log::get("app")->warn("could not open the database {}: {}; using a temporary in-memory store",
                                    config.db_path.string(), *problem);
        opened = store::Store::open_in_memory();
        if (!opened) {
            fmt::print(stderr, "failed to open in-memory store: {}\n", opened.error().display());
            std::abort();
        }
    }
    return std::move(*opened);
}

void apply_preferences(App& app, Settings settings, const Preferences& prefs) {
    app.settings = std::move(settings);
    app.config = prefs.config;
    app.oauth_configured = !prefs.config.google_client_id.empty();
    app.theme_choice = prefs.theme;
    app.transparency = prefs.transparency;
    app.shows_transparency = app.settings.shows_transparency.value_or(kit::window::shows_transparency());
    if (!app.shows_transparency && prefs.transparency != ui::theme::TransparencyChoice::None)
        core::log::get("app")->info("no compositing manager: the window is drawn without transparency");
    ui::theme::BG_OPACITY = ui::theme::opacity(app.drawn_transparency());
}

// The stored accounts, and their providers when there is an OAuth client.
void load_accounts(App& app) {
    auto accounts = app.store.accounts_blocking();
    if (accounts) app.accounts = std::move(*accounts);
    if (!app.oauth_configured) return;
    for (const auto& a : app.accounts) {
        app.mail_providers[a.id] =
            std::make_shared<provider::gmail::GmailProvider>(app.config, a.id.str(), app.settings.provider);
        app.calendar_providers[a.id] = std::make_shared<provider::calendar::google::GoogleCalendarProvider>(
            app.config, a.id.str(), a.id.str(), app.settings.calendar_provider());
        // Stored signed in: its run begins now.
        app.runs.signed_in(a.id);
    }
}

// The list, labels, blocked senders, to-dos, hidden threads, due reminders and calendar.
void first_loads(App& app, std::vector<Task>& batch) {
    const bool oauth = app.oauth_configured;
    const Tag first_list = app.next_list_read();
    batch.push_back(Task::perform(first_threads(app.store, !oauth), [first_list](auto r) {
        return Message(m::ThreadsLoaded{std::move(r), first_list, true});
    }));
    std::vector<AccountId> label_accounts;
    if (oauth)
        for (const auto& a : app.accounts) label_accounts.push_back(a.id);
    else
        label_accounts.emplace_back("sample");
    batch.push_back(Task::perform(first_labels(app.store, std::move(label_accounts), !oauth),
                                  [](auto r) { return Message(m::LabelsLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(blocked(app.store), [](auto r) { return Message(m::BlockedLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(todos(app.store), [](auto r) { return Message(m::TodosLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(lists::thread_states(app.store),
                                  [](auto r) { return Message(m::ThreadStatesLoaded{std::move(r)}); }));
    batch.push_back(Task::perform(wake_snoozes(app.store, app.now(), oauth),
                                  [](auto r) { return Message(m::SnoozesProcessed{std::move(r)}); }));
    batch.push_back(app.reload_calendars());
    batch.push_back(app.reload_calendar_events());
}

// Every account with a provider signs in again.
void authenticate_accounts(const App& app, std::vector<Task>& batch) {
    for (const auto& a : app.accounts) {
        auto it = app.mail_providers.find(a.id);
        if (it == app.mail_providers.end()) continue;
        batch.push_back(Task::perform(authenticate(it->second),
                                      [](auto r) { return Message(m::Authenticated{std::move(r)}); }));
    }
}

// With no account, a token file under the legacy handle restores the account.
void restore_legacy_account(App& app, std::vector<Task>& batch) {
    if (!app.accounts.empty() || !app.oauth_configured) return;
    auto tokens = provider::gmail::auth::load_tokens("primary-imap", app.settings.provider);
    if (tokens && tokens->has_value()) {
        auto p = std::make_shared<provider::gmail::GmailProvider>(app.config, std::string("primary-imap"),
                                                                  app.settings.provider);
        app.connecting = p;
        app.connect_generation = 1;
        app.status = "Restoring your account…";
        batch.push_back(
            Task::perform(authenticate(p), [](auto r) { return Message(m::AccountAdded{1, std::move(r)}); }));
    } else {
        app.status =
            fmt::format("No account connected — press {} → Add account", keys::keys_of(command::Action::OpenPalette));
    }
}

}  // namespace boot_steps

std::pair<App, Task> App::boot(Settings settings) {
    using namespace boot_steps;
    const Preferences prefs = load_preferences();
    std::optional<std::string> store_problem;
    App app(open_store(prefs.config, store_problem));
    apply_preferences(app, std::move(settings), prefs);
    load_accounts(app);

    if (!app.accounts.empty()) app.active_account = app.accounts.front().id;
    app.calendar_date = app.today();
    app.status = app.oauth_configured ? "Connecting…" : "Inbox";

    auto [window, open_task] = kit::window::open<Message>(main_window_settings(app.shows_transparency));
    app.main_window = window;
    std::vector<Task> batch;
    // The store's reads first: they run on the pool while the window is made.
    first_loads(app, batch);
    batch.push_back(std::move(open_task));
    restore_kept_form(app, batch);
    authenticate_accounts(app, batch);
    restore_legacy_account(app, batch);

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
