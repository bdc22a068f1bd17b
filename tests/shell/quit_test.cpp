// Quit with work still on its way: the program, run as a user runs it (kit::run with its
// store file under its home), is asked to quit with the platform's key while one of its
// tasks holds a store write open on a gate, or right as a message is submitted. The
// process ends in a child process of the test, once the writes already asked for have
// committed or given up; the file it leaves is checked here, and so is how long the
// quit took.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/run.h"
#include "core/config.h"
#include "kit/testing.h"
#include "shell/support/mail_servers.h"
#include "store/db.h"
#include "store/kept_form.h"
#include "store/messages.h"
#include "store/store.h"
#include "support/mail_builders.h"
#include "support/temp_dir.h"
#include "ui/support/qt_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::types::AccountId;
using core::types::Thread;
using core::types::ThreadId;

// The child finds the home the parent checks afterwards here.
constexpr const char* kHomeVariable = "TERNIK_QUIT_TEST_HOME";
constexpr const char* kAccount = "me@example.com";
constexpr int kHeldThreads = 40;
// The longest Quit waits for a write: the store's busy time-out and a second.
constexpr auto kQuitBound = 6s;

// The child notes when it pressed the Quit key; the steady clock is the machine's, the
// same in both processes.
void note_quit_pressed(const fs::path& home) {
    std::ofstream(home / "quit-pressed") << std::chrono::steady_clock::now().time_since_epoch().count();
}

// From the Quit key in the child until now, when the child has ended.
std::chrono::milliseconds since_quit_pressed(const fs::path& home) {
    std::ifstream in(home / "quit-pressed");
    std::chrono::steady_clock::rep ticks = 0;
    in >> ticks;
    EXPECT_TRUE(in) << "the child never pressed the Quit key";
    const std::chrono::steady_clock::time_point pressed{std::chrono::steady_clock::duration(ticks)};
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
}

// The main window, found as the platform lists it.
QWidget* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Ternik") return w;
    return nullptr;
}

void press_quit(QWidget* w) { kit_test::key(w, Qt::Key_Q, Qt::ControlModifier, QString(QChar(0x11))); }

Thread stored_thread(const std::string& id, std::size_t body_bytes) {
    auto m = test_support::message(id + "m", id, 1'700'000'000, {"INBOX"});
    m.subject = "Thread " + id;
    m.body_text = std::string(body_bytes, 'x');
    auto t = test_support::thread(kAccount, id, {m}, {"INBOX"});
    t.subject = m.subject;
    return t;
}

// One thread written and committed; then, in a write of its own (in the account's
// order, as the program's writes go), many more written (more than the connection's
// page cache holds, so their pages go to the write-ahead log before any commit) and
// held there on `gate`.
boost::asio::awaitable<core::Result<void>> write_then_hold(store::Store store, std::shared_ptr<std::atomic<bool>> held,
                                                          std::shared_future<void> gate) {
    const AccountId account(kAccount);
    // Named, not temporaries inside co_await (cmake/Compiler.cmake).
    std::vector<Thread> kept{stored_thread("kept", 100)};
    CORE_CO_TRY_VOID(co_await store.upsert_threads(account, std::move(kept)));
    auto hold = [held, gate, account](store::db::Connection& c) -> core::Result<void> {
        CORE_TRY_VOID(c.exec("PRAGMA cache_size = 8"));
        return store::db::in_transaction(c, store::db::Transaction::Mode::Immediate,
                                         [&](store::db::Connection& tx) -> core::Result<void> {
                                             std::vector<Thread> threads;
                                             for (int i = 0; i < kHeldThreads; ++i)
                                                 threads.push_back(stored_thread("held" + std::to_string(i), 20000));
                                             CORE_TRY_VOID(store::messages::upsert_threads(tx, account, threads));
                                             held->store(true);
                                             gate.wait();
                                             return {};
                                         });
    };
    co_return co_await store.write(account, std::move(hold));
}

// In the child: the program under `home`, quit with Ctrl+Q once the held write is under
// way; the gate opens `gate_opens` after that, or never. Returns only if the quit left
// the process running.
void quit_while_a_write_is_held(const fs::path& home, std::optional<std::chrono::milliseconds> gate_opens) {
    std::error_code ec;
    fs::remove_all(test_support::test_home(), ec);  // the child's own, never cleaned up otherwise
    setenv("HOME", home.c_str(), 1);
    app::set_up_process();

    auto held = std::make_shared<std::atomic<bool>>(false);
    auto opener = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = opener->get_future().share();
    app::Settings settings;
    settings.clock = [] { return std::int64_t{1'800'000'000}; };
    auto program = app::program(settings);
    auto started = std::make_shared<bool>(false);
    program.update = [update = program.update, held, gate, started](app::App& a, app::Message m) {
        app::Task task = update(a, std::move(m));
        if (*started || a.threads.empty()) return task;
        *started = true;
        std::vector<app::Task> tasks;
        tasks.push_back(std::move(task));
        tasks.push_back(app::Task::perform(write_then_hold(a.store, held, gate),
                                           [](core::Result<void>) { return app::Message(app::message::Noop{}); }));
        return app::Task::batch(std::move(tasks));
    };

    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!held->load()) return;
        QWidget* w = main_window();
        if (!w) return;
        poll.stop();
        if (gate_opens)
            std::thread([opener, after = *gate_opens] {
                std::this_thread::sleep_for(after);
                opener->set_value();
            }).detach();
        note_quit_pressed(home);
        press_quit(w);
    });
    poll.start();
    (void)kit::run(std::move(program));
}

fs::path find_store(const fs::path& home) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == "ternik.db") return it->path();
    return {};
}

// The child's home under the parent's, for one run: the parent makes it, the child (which
// runs the test from the top again, in a process of its own) finds it.
class ChildHome {
public:
    ChildHome() {
        if (!std::getenv(kHomeVariable)) {
            made_.emplace();
            setenv(kHomeVariable, made_->path().c_str(), 1);
        }
        path_ = std::getenv(kHomeVariable);
    }
    ~ChildHome() {
        if (made_) unsetenv(kHomeVariable);
    }
    const fs::path& path() const { return path_; }
    // This process runs the test, not its child.
    bool parent() const { return made_.has_value(); }

private:
    std::optional<test_support::TempDir> made_;
    fs::path path_;
};

struct HeldQuit {
    std::chrono::milliseconds took{0};
    std::optional<store::Store> store;  // the file the child left, opened again
};

// Quits the program in a child while a write is held; the file it leaves is whole.
HeldQuit quit_with_a_held_write(const ChildHome& home, std::optional<std::chrono::milliseconds> gate_opens) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeldQuit out;
    EXPECT_EXIT(quit_while_a_write_is_held(home.path(), gate_opens), ::testing::ExitedWithCode(0), "");
    out.took = since_quit_pressed(home.path());

    const fs::path file = find_store(home.path());
    EXPECT_FALSE(file.empty()) << "no store file under " << home.path();
    if (file.empty()) return out;
    auto store = store::Store::open(file);
    EXPECT_TRUE(store.has_value()) << store.error().display();
    if (!store) return out;
    auto lease = store->pool()->get();
    EXPECT_TRUE(lease.has_value()) << lease.error().display();
    if (lease) {
        auto check = (*lease)->prepare("PRAGMA integrity_check");
        EXPECT_TRUE(check.has_value()) << check.error().display();
        auto row = check->step();
        EXPECT_TRUE(row.has_value() && *row);
        auto verdict = check->text(0);
        EXPECT_TRUE(verdict.has_value());
        if (verdict) EXPECT_EQ(*verdict, "ok");
    }
    out.store = std::move(*store);
    return out;
}

// How many of the held write's threads `store` holds, and whether the one committed
// before it is there.
std::pair<bool, int> held_threads(const store::Store& store) {
    const AccountId account(kAccount);
    auto run = [](auto a) { return platform::runtime::block_on(std::move(a)); };
    auto kept = run(store.get_thread(account, ThreadId("kept")));
    EXPECT_TRUE(kept.has_value());
    int held = 0;
    for (int i = 0; i < kHeldThreads; ++i) {
        auto t = run(store.get_thread(account, ThreadId("held" + std::to_string(i))));
        EXPECT_TRUE(t.has_value());
        if (t && t->has_value()) ++held;
    }
    return {kept && kept->has_value(), held};
}

// The gate opens a second after the Quit key: the process waits for the write, which
// commits whole, and ends then.
TEST(Quit, LetsAHeldStoreWriteCommitBeforeTheProcessEnds) {
    ChildHome home;
    auto quit = quit_with_a_held_write(home, 1000ms);
    ASSERT_TRUE(quit.store);
    EXPECT_EQ(held_threads(*quit.store), std::make_pair(true, kHeldThreads)) << "the held write committed";
    EXPECT_GE(quit.took, 900ms);
    EXPECT_LT(quit.took, kQuitBound);
}

// The gate never opens: the process ends anyway, once the wait is over, and the write
// cut short leaves nothing in the file.
TEST(Quit, EndsTheProcessWhileATaskHoldsAStoreWriteAndLeavesTheFileWhole) {
    ChildHome home;
    auto quit = quit_with_a_held_write(home, std::nullopt);
    ASSERT_TRUE(quit.store);
    EXPECT_EQ(held_threads(*quit.store), std::make_pair(true, 0)) << "the committed write stays, the held one goes";
    EXPECT_LT(quit.took, kQuitBound + 1s);
}

// In the child: the program under `home` on its sample mailbox (`fresh`: the child's own
// test home, never cleaned up otherwise, removed first), with `step` called every 5 ms
// once the main window shows rows, until it stops the poll. Returns when the program
// ends without ending the process.
void run_child(const fs::path& home, bool fresh, const std::function<void(app::App&, QWidget*, QTimer&)>& step) {
    std::error_code ec;
    if (fresh) fs::remove_all(test_support::test_home(), ec);
    setenv("HOME", home.c_str(), 1);
    app::set_up_process();
    app::Settings settings;
    settings.clock = [] { return std::int64_t{1'800'000'000}; };
    auto program = app::program(settings);
    auto state = std::make_shared<app::App*>(nullptr);
    program.update = [update = program.update, state](app::App& a, app::Message m) {
        *state = &a;
        return update(a, std::move(m));
    };
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        app::App* a = *state;
        QWidget* w = main_window();
        if (!a || !w || a->threads.empty()) return;
        step(*a, w, poll);
    });
    poll.start();
    (void)kit::run(std::move(program));
}

// In the child: the program under `home` on its sample mailbox. Once another program
// holds the store's write lock (the parent notes "locked"), the selected thread is
// archived, the archive undone and the program quit, in one turn of the event loop:
// nothing of the archive's write has run then.
void archive_undo_quit(const fs::path& home) {
    bool ready = false;
    run_child(home, true, [&](app::App& a, QWidget* w, QTimer& poll) {
        if (!ready) {
            ready = true;
            std::ofstream(home / "ready") << a.threads[a.selection].id.value;
            return;
        }
        if (!fs::exists(home / "locked")) return;
        poll.stop();
        kit_test::key(w, Qt::Key_E, Qt::NoModifier, "e");
        kit_test::key(w, Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1a)));
        std::ofstream(home / "status") << a.status;
        note_quit_pressed(home);
        press_quit(w);
    });
}

// In the parent: once the child is ready, holds the store's write lock for `held`, as
// another program on the same file would, and then lets it go.
void hold_the_write_lock(const fs::path& home, std::chrono::milliseconds held) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(home / "ready") && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    auto other = store::Store::open(find_store(home));
    ASSERT_TRUE(other.has_value()) << other.error().display();
    auto lease = other->pool()->get();
    ASSERT_TRUE(lease.has_value()) << lease.error().display();
    ASSERT_TRUE((*lease)->exec("BEGIN IMMEDIATE").has_value());
    std::ofstream(home / "locked") << "";
    std::this_thread::sleep_for(held);
    ASSERT_TRUE((*lease)->exec("COMMIT").has_value());
}

// What the window showed before the Quit key is what the file holds at the next start:
// the archive and its undo both waited for the lock, the undo behind the archive.
TEST(Quit, KeepsAnUndoMadeWhileItsChangeWaitsForAnotherProgramsLock) {
    ChildHome home;
    std::thread holder;
    if (home.parent()) holder = std::thread([&] { hold_the_write_lock(home.path(), 1000ms); });
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(archive_undo_quit(home.path()), ::testing::ExitedWithCode(0), "");
    if (holder.joinable()) holder.join();
    const auto took = since_quit_pressed(home.path());
    EXPECT_GE(took, 700ms) << "the writes waited for the lock";
    EXPECT_LT(took, kQuitBound);
    std::string status;
    std::getline(std::ifstream(home.path() / "status"), status);
    EXPECT_EQ(status, "Undid: Archived");

    std::string archived;
    std::getline(std::ifstream(home.path() / "ready"), archived);
    ASSERT_FALSE(archived.empty());
    auto file = store::Store::open(find_store(home.path()));
    ASSERT_TRUE(file.has_value()) << file.error().display();
    auto inbox = platform::runtime::block_on(file->list_threads(std::nullopt, core::types::LabelId("INBOX")));
    ASSERT_TRUE(inbox.has_value());
    EXPECT_TRUE(std::any_of(inbox->begin(), inbox->end(), [&](const Thread& t) { return t.id.value == archived; }))
        << archived << " is back in the inbox";
}

// In the child: the program under `home` on its sample mailbox. A message is written
// in the form, and the program ends: by the Quit key in the same turn of the event
// loop as the last key typed, or (`kill`) killed once what was typed is in the store.
void write_then_end(const fs::path& home, bool kill) {
    int step = 0;
    run_child(home, true, [&](app::App& child, QWidget* w, QTimer& poll) {
        app::App* a = &child;
        if (step == 0) {
            kit_test::key(w, Qt::Key_C, Qt::NoModifier, "c");
            step = 1;
        } else if (step == 1 && a->view_kind == app::ViewKind::Compose) {
            kit_test::type(w, "ann@example.com, bo");
            kit_test::key(w, Qt::Key_Tab);
            kit_test::key(w, Qt::Key_Tab);
            kit_test::type(w, "Half a note");
            kit_test::key(w, Qt::Key_Tab);
            kit_test::type(w, "Dear Ann");
            kit_test::key(w, Qt::Key_Return, Qt::NoModifier, "\r");
            kit_test::type(w, "not done yet");
            if (!kill) {
                poll.stop();
                press_quit(w);
                return;
            }
            step = 2;
        } else if (step == 2) {
            auto kept = store::kept_form::read_blocking(a->store);
            if (!kept || !*kept || (*kept)->find("not done yet") == std::string::npos) return;
            poll.stop();
            ::kill(::getpid(), SIGKILL);
        }
    });
}

// In the child: the program started again under `home`; what its compose form shows
// once the window is up goes to the file "form" there, and the program quits.
void note_form_at_start(const fs::path& home) {
    run_child(home, false, [&](app::App& child, QWidget* w, QTimer& poll) {
        app::App* a = &child;
        poll.stop();
        std::ofstream(home / "form") << (a->view_kind == app::ViewKind::Compose ? "open" : "closed") << "\n"
                                     << a->compose.to << "\n"
                                     << a->compose.subject << "\n"
                                     << a->compose_body.text();
        press_quit(w);
    });
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the form shows at the start after one that ended with a message half written.
constexpr const char* kHalfWritten = "open\nann@example.com, bo\nHalf a note\nDear Ann\nnot done yet";

TEST(Quit, AMessageBeingWrittenAtTheQuitKeyOpensAgainAtTheNextStartAsItWas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildHome home;
    EXPECT_EXIT(write_then_end(home.path(), false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(note_form_at_start(home.path()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_all(home.path() / "form"), kHalfWritten);
}

TEST(Quit, AMessageBeingWrittenWhenTheProgramIsKilledOpensAgainAtTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildHome home;
    EXPECT_EXIT(write_then_end(home.path(), true), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EXIT(note_form_at_start(home.path()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_all(home.path() / "form"), kHalfWritten);
}

// The first steps of a child's drive: once its first sync is in (`synced`) and nothing
// runs, `c` opens the form (step 1), and a message to ann@example.com is written in it
// (step 2). Whether it acted on this turn.
bool write_message(int& step, const app::App& a, QWidget* w, bool synced, const char* subject, const char* body) {
    if (step == 0 && synced && !a.threads.empty() && !a.runs.draining() && !a.runs.any_syncing()) {
        kit_test::key(w, Qt::Key_C, Qt::NoModifier, "c");
        step = 1;
        return true;
    }
    if (step == 1 && a.view_kind == app::ViewKind::Compose) {
        kit_test::type(w, "ann@example.com");
        kit_test::key(w, Qt::Key_Tab);
        kit_test::key(w, Qt::Key_Tab);
        kit_test::type(w, subject);
        kit_test::key(w, Qt::Key_Tab);
        kit_test::type(w, body);
        step = 2;
        return true;
    }
    return false;
}

// Signed in to the loopback services: the message written in the form is submitted and
// the Quit key pressed right after it, in the same turn of the event loop, before any
// task of the submit has run.
struct QuitMail : shell_test::LiveMail {
    // In the child: the program under `home`, driven by keys once its first sync is in.
    void submit_then_quit(const fs::path& home) {
        ::setenv("HOME", home.c_str(), 1);
        app::set_up_process();
        auto booted = program();
        if (HasFailure()) std::_Exit(2);
        int step = 0;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            app::App* a = state();
            QWidget* w = main_window();
            if (!a || !w) return;
            if (write_message(step, *a, w, received("Synced") >= 1, "Quit note", "Sent at quit")) return;
            if (step == 2 && a->compose.to == "ann@example.com" && a->compose.subject == "Quit note" &&
                a->compose_body.text() == "Sent at quit") {
                poll.stop();
                note_quit_pressed(home);
                kit_test::key(w, Qt::Key_Return, Qt::ControlModifier);
                press_quit(w);
            }
        });
        poll.start();
        (void)kit::run(std::move(booted));
    }
};

TEST_F(QuitMail, AMessageSubmittedInTheTurnOfTheQuitKeyIsQueuedAndSentOnceAtTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    box->add(imap_test::make_message(1, 10, "Lunch", "Ann <ann@example.com>", {"\\Inbox"}));
    // The child writes under this test's home, which the next start here reads.
    constexpr const char* kMailHome = "TERNIK_QUIT_TEST_MAIL_HOME";
    const bool parent = !std::getenv(kMailHome);
    if (parent) setenv(kMailHome, std::getenv("HOME"), 1);
    const fs::path home = std::getenv(kMailHome);
    EXPECT_EXIT(submit_then_quit(home), ::testing::ExitedWithCode(0), "");
    if (parent) unsetenv(kMailHome);
    EXPECT_LT(since_quit_pressed(home), kQuitBound);

    // What the next start finds: the message queued, its placeholder under Outbox.
    auto config = core::config::AppConfig::load();
    ASSERT_TRUE(config.has_value());
    {
        auto file = store::Store::open(config->db_path);
        ASSERT_TRUE(file.has_value()) << file.error().display();
        auto rows = platform::runtime::block_on(file->list_due_outbox(std::int64_t{1} << 40, 10));
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->size(), 1u);
        const auto* send = std::get_if<store::outbox::Send>(&(*rows)[0].op);
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->draft.subject, "Quit note");
        auto outbox = platform::runtime::block_on(
            file->list_threads(AccountId(shell_test::kEmail), core::types::LabelId("OUTBOX")));
        ASSERT_TRUE(outbox.has_value());
        ASSERT_EQ(outbox->size(), 1u);
        EXPECT_EQ((*outbox)[0].id.value, send->local_thread_id);
        EXPECT_EQ((*outbox)[0].subject, "Quit note");
    }

    // The next start's drain sends it, once.
    start();
    ASSERT_TRUE(wait([&] { return smtp.messages().size() == 1 && outbox().empty() && !app().runs.draining(); }));
    EXPECT_EQ(smtp.messages()[0].rcpt_to, std::vector<std::string>{"ann@example.com"});
    EXPECT_NE(smtp.messages()[0].data.find("Subject: Quit note"), std::string::npos);
    EXPECT_TRUE(stored("OUTBOX").empty());
    sync_now();
    EXPECT_EQ(smtp.messages().size(), 1u);
}

// The server takes a second to answer the message's DATA. Each message it keeps is noted
// in the file "accepted" of the home the process runs under: the child's servers end
// with it.
struct QuitWhileSending : shell_test::LiveMail {
    QuitWhileSending() : LiveMail(options()) {}

    static test_support::smtp::Server::Options options() {
        test_support::smtp::Server::Options o{shell_test::kEmail, "ya29.token"};
        o.accept_after = std::chrono::milliseconds(1000);
        o.on_accepted = [](const test_support::smtp::Server::Message& m) {
            const auto at = m.data.find("Subject: ");
            std::ofstream(fs::path(std::getenv("HOME")) / "accepted", std::ios::app)
                << m.data.substr(at + 9, m.data.find("\r\n", at) - at - 9) << "\n";
        };
        return o;
    }

    // In the child: the program under `home` sends a message written in the form; the
    // Quit key goes once the server has read the message's DATA.
    void quit_during_data(const fs::path& home) {
        ::setenv("HOME", home.c_str(), 1);
        app::set_up_process();
        auto booted = program();
        if (HasFailure()) std::_Exit(2);
        int step = 0;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            app::App* a = state();
            QWidget* w = main_window();
            if (!a || !w) return;
            if (write_message(step, *a, w, received("Synced") >= 1, "Slow note", "Sent while quitting")) return;
            if (step == 2 && a->compose_body.text() == "Sent while quitting") {
                kit_test::key(w, Qt::Key_Return, Qt::ControlModifier);
                step = 3;
            } else if (step == 3) {
                const auto lines = smtp.commands();
                if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l == "DATA"; }))
                    return;
                poll.stop();
                note_quit_pressed(home);
                press_quit(w);
            }
        });
        poll.start();
        (void)kit::run(std::move(booted));
    }

    std::vector<std::string> accepted(const fs::path& home) {
        std::vector<std::string> out;
        std::ifstream in(home / "accepted");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(QuitWhileSending, TheMessageOnTheWireIsLetFinishAndRecordedAndTheNextStartSendsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    box->add(imap_test::make_message(1, 10, "Lunch", "Ann <ann@example.com>", {"\\Inbox"}));
    constexpr const char* kMailHome = "TERNIK_QUIT_TEST_MAIL_HOME";
    const bool parent = !std::getenv(kMailHome);
    if (parent) setenv(kMailHome, std::getenv("HOME"), 1);
    const fs::path home = std::getenv(kMailHome);
    EXPECT_EXIT(quit_during_data(home), ::testing::ExitedWithCode(0), "");
    if (parent) unsetenv(kMailHome);
    // The server's second, and the little the send's record takes after it.
    const auto took = since_quit_pressed(home);
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, kQuitBound);
    EXPECT_EQ(accepted(home), std::vector<std::string>{"Slow note"});

    // Recorded as sent: the next start has nothing to send.
    start();
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(stored("OUTBOX").empty());
    sync_now();
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_EQ(accepted(home), std::vector<std::string>{"Slow note"});
}

}  // namespace
