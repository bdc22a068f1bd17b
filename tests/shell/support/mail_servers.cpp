/*
 * Boots the real program against loopback servers and drives it through its window. program() lays
 * out the home, token file and account row on disk, then wraps the program's update so that each
 * message leaves the state's address and its own name in the fixture. start() runs the result and
 * waits until the first sync has settled. From then on the key helpers send input and wait() turns
 * the event loop until a condition on the recorded state holds. The state pointer is null until
 * update first runs, so the helpers that read it belong after start().
 */
#include "shell/support/mail_servers.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/run.h"
#include "core/config.h"
#include "platform/runtime.h"
#include "provider/gmail/auth.h"
#include "store/store.h"
#include "kit/testing.h"
#include "kit/host.h"
#include "ui/support/qt_env.h"

namespace shell_test {

namespace {

using platform::runtime::block_on;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

OwnHome::OwnHome(const std::filesystem::path& home) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
}

OwnHome::~OwnHome() { ::setenv("HOME", old_.c_str(), 1); }

// The members are built before this body runs, in the order the class declares them, so HOME
// already points into the temporary directory and the servers exist.
LiveMail::LiveMail(test_support::smtp::Server::Options smtp_options) : smtp(std::move(smtp_options)) {
    idp.email = kEmail;
    // The identity service accepts the same token that program() later writes to the token file.
    idp.add_access_token(box->token);
    calendar.serve_empty_primary(kEmail);
}

// state_ and seen_ are declared after application_, so without the explicit reset they would end
// before it, while the update wrapper can still write to them.
LiveMail::~LiveMail() {
    // The program goes first: its tasks still talk to the servers.
    application_.reset();
    ::unsetenv("GOOGLE_CLIENT_ID");
}

kit::Program<app::App, app::Message> LiveMail::program() {
    auto bundle = dir.path() / "ca.pem";
    // The bundle joins the CA of each mail server, as the settings take a single file. The
    // temporary stream closes at the end of the statement, so the file is complete before anything
    // reads it.
    std::ofstream(bundle, std::ios::binary) << read_file(imap_test::TestPki::get().ca_file)
                                            << read_file(smtp.ca_file());

    app::Settings settings;
    settings.provider = idp.settings(dir.path() / "tokens");
    // Only the host and port are taken from the IMAP server's settings; the rest stays as the
    // identity service gave it.
    const auto loopback = imap.settings();
    settings.provider.imap_host = loopback.imap_host;
    settings.provider.imap_port = loopback.imap_port;
    settings.provider.smtp_host = "127.0.0.1";
    settings.provider.smtp_port = smtp.port();
    settings.provider.calendar_base = calendar.base();
    settings.provider.ca_file = bundle.string();
    // A stalled server is given up on quickly.
    settings.provider.connect_timeout = std::chrono::seconds(2);
    settings.provider.command_timeout = std::chrono::seconds(2);
    // The lambda holds its own share of the clock, so advance() is seen by the running program and
    // the clock lives as long as the lambda does.
    settings.clock = [clock = clock_] { return clock->load(); };
    settings.file_opener = [](const std::string&) { return std::string("no opener in this test"); };

    // What an earlier run left: the signed-in account in the store file, its tokens.
    provider::gmail::auth::Tokens tokens;
    tokens.access_token = box->token;
    // Ten years of 365 days, 315,360,000 s, keep the token from expiring in a test.
    tokens.expires_at = settings.provider.now() + 10 * 365 * 24 * 3600;
    EXPECT_TRUE(provider::gmail::auth::store_tokens(kEmail, tokens, settings.provider));
    auto config = core::config::AppConfig::load();
    EXPECT_TRUE(config.has_value());
    if (config) {
        std::filesystem::create_directories(config->db_path.parent_path());
        auto db = store::Store::open(config->db_path);
        // The streamed text is evaluated only when the check fails, so error() isn't called on a
        // store that opened.
        EXPECT_TRUE(db.has_value()) << db.error().display();
        core::types::Account account{core::types::AccountId(kEmail), kEmail, "Me"};
        if (db) EXPECT_TRUE(block_on(db->upsert_account(account)).has_value());
    }
    ::setenv("GOOGLE_CLIENT_ID", idp.client_id.c_str(), 1);

    auto program = app::program(settings);
    // The original update is copied out first; a wrapper that called program.update would call
    // itself.
    auto update = program.update;
    // What the wrapper needs from the fixture: the address of state_, so that it can set it, and a
    // share of the list of names.
    struct Seen {
        app::App** state;
        std::shared_ptr<std::vector<std::string>> names;
    };
    Seen seen{&state_, seen_};
    // The name is taken before the message is moved into the real update, which may leave it
    // empty.
    program.update = [update, seen](app::App& state, app::Message m) {
        *seen.state = &state;
        seen.names->emplace_back(app::message::name(m));
        return update(state, std::move(m));
    };
    return program;
}

void LiveMail::start() {
    auto booted = program();
    // program() reports its problems with EXPECT, which doesn't stop the test, so they are caught
    // here before anything boots.
    ASSERT_FALSE(::testing::Test::HasFailure());
    application_ = kit::make_application(std::move(booted));
    application_->start();
    ASSERT_EQ(application_->windows().size(), 1u);
    // state_ is tested first because it is null until a message arrives. The list must not be
    // empty, so the mailbox needs a thread to show before start() is called.
    ASSERT_TRUE(wait([&] { return state_ && received("Synced") >= 1 && !state_->threads.empty(); }, 10000))
        << (state_ ? state_->status : std::string("no message yet"));
    ASSERT_EQ(state_->accounts.size(), 1u);
    ASSERT_EQ(state_->mail_providers.size(), 1u);
    // The sign-in's drain and the prefetchers after the sync have ended.
    ASSERT_TRUE(wait([&] {
        return !state_->runs.draining() && !state_->prefetching && !state_->prefetching_attachments &&
               !state_->runs.any_syncing();
    }));
}

// Moves only downwards, so the thread must be at the selection or below it. From selection 0, a
// thread at index 2 takes two presses of j. For a thread further up, the selection stops changing
// at the end of the list and the wait fails.
void LiveMail::open(const char* thread, std::size_t messages) {
    app::App& a = *state_;
    const core::types::ThreadId id(thread);
    const auto listed = [&] {
        return std::any_of(a.threads.begin(), a.threads.end(), [&](const core::types::Thread& t) { return t.id == id; });
    };
    ASSERT_TRUE(listed()) << thread;
    while (a.threads.at(a.selection).id != id) {
        // Waiting for each move keeps a second j from being sent on the strength of an old
        // selection, which would overshoot the thread.
        const auto before = a.selection;
        key('j');
        ASSERT_TRUE(wait([&] { return a.selection != before; }));
    }
    enter();
    ASSERT_TRUE(wait([&] {
        return a.view_kind == app::ViewKind::Reader && a.reader_thread && a.reader_thread->id == id &&
               a.reader_thread->messages.size() == messages;
    }));
}

QWidget* LiveMail::window() const { return application_->host().window(application_->windows().at(0)); }

// Qt's letter codes run on from Key_A, and a digit's code is its ASCII value, so a digit passes
// through unchanged. With Ctrl a letter's text is its control character: 'r' gives Key_A + 17 and
// the character 18.
void LiveMail::key(char c, Qt::KeyboardModifiers mods) {
    int code = 0;
    QString text;
    if (c >= 'a' && c <= 'z') {
        code = Qt::Key_A + (c - 'a');
        text = (mods & Qt::ControlModifier) ? QString(QChar(c - 'a' + 1)) : QString(QChar(c));
    } else {
        code = c;
        text = QString(QChar(c));
    }
    kit_test::key(window(), code, mods, text);
}

void LiveMail::enter(Qt::KeyboardModifiers mods) { kit_test::key(window(), Qt::Key_Return, mods, "\r"); }

void LiveMail::escape() { kit_test::key(window(), Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b))); }

void LiveMail::type(const QString& text) { kit_test::type(window(), text); }

bool LiveMail::wait(const std::function<bool()>& done, int ms) { return kit_test::pump_until(done, ms); }

std::size_t LiveMail::received(std::string_view name) const {
    return static_cast<std::size_t>(std::count(seen_->begin(), seen_->end(), name));
}

// The counts are cumulative, so they are read before the key goes out. If "Synced" stood at 1, the
// wait needs 2, and the earlier sync can't satisfy it.
void LiveMail::sync_now() {
    const auto drained = received("OutboxDrained");
    const auto synced = received("Synced");
    const auto listed = received("SyncFinished");
    key('r', Qt::ControlModifier);
    // Until the list read after the pass is in as well: a key pressed before it lands
    // would race with it.
    ASSERT_TRUE(wait([&] {
        return received("OutboxDrained") > drained && received("Synced") > synced &&
               received("SyncFinished") > listed && !state_->runs.draining() && !state_->runs.any_syncing() &&
               !state_->prefetching;
    }));
}

std::vector<store::outbox::OutboxEntry> LiveMail::outbox() {
    // A moment of about 4.6e18 s makes rows count as due that are still waiting for their time.
    auto rows = block_on(state_->store.list_due_outbox(std::numeric_limits<std::int64_t>::max() / 2, 100));
    EXPECT_TRUE(rows.has_value());
    // A failed read has already failed the test; the empty list lets the caller carry on without
    // touching an error.
    return rows ? *rows : std::vector<store::outbox::OutboxEntry>{};
}

// Reads the store, not the program's state, so a test can compare what was written with what is
// listed. Without a label the query gets none.
std::vector<core::types::Thread> LiveMail::stored(const std::optional<std::string>& label) {
    std::optional<core::types::LabelId> l;
    if (label) l = core::types::LabelId(*label);
    auto threads = block_on(state_->store.list_threads(core::types::AccountId(kEmail), l));
    EXPECT_TRUE(threads.has_value());
    return threads ? *threads : std::vector<core::types::Thread>{};
}

// rfind from position 0 can match only at the very start, so "UID" picks "UID FETCH 1" but not
// "NOOP UID". An empty prefix returns every line.
std::vector<std::string> LiveMail::imap_commands(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& c : imap.commands())
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

std::vector<std::string> LiveMail::shown_texts() {
    // Gives pending updates 50 ms to reach the window before it is described.
    kit_test::pump_for(50);
    std::vector<std::string> out;
    for (const auto& node : kit::testing::describe(*application_, application_->windows().at(0)))
        if (!node.text.empty()) out.push_back(node.text);
    return out;
}

}  // namespace shell_test
