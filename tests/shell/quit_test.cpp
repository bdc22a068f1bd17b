// Quit with work still running: the program, run as a user runs it (kit::run with its
// store file under its home), is asked to quit with the platform's key while one of
// its tasks holds a store transaction open on a gate that never opens. The process
// ends anyway, in a child process of the test; the file it leaves is checked here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "kit/testing.h"
#include "store/db.h"
#include "store/messages.h"
#include "store/store.h"
#include "support/mail_builders.h"
#include "support/temp_dir.h"
#include "ui/support/qt_env.h"

namespace {

namespace fs = std::filesystem;
using core::types::AccountId;
using core::types::Thread;
using core::types::ThreadId;

// The child finds the home the parent checks afterwards here.
constexpr const char* kHomeVariable = "TERNIK_QUIT_TEST_HOME";
constexpr const char* kAccount = "me@example.com";
constexpr int kHeldThreads = 40;

Thread stored_thread(const std::string& id, std::size_t body_bytes) {
    auto m = test_support::message(id + "m", id, 1'700'000'000, {"INBOX"});
    m.subject = "Thread " + id;
    m.body_text = std::string(body_bytes, 'x');
    auto t = test_support::thread(kAccount, id, {m}, {"INBOX"});
    t.subject = m.subject;
    return t;
}

// One thread written and committed; then, in a transaction of its own, many more
// written (more than the connection's page cache holds, so their pages go to the
// write-ahead log before any commit) and held there on `gate`.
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
    co_return co_await store.with_conn(std::move(hold));
}

// In the child: the program under `home`, quit with Ctrl+Q once the held write is under
// way. Returns only if the quit left the process running.
void quit_while_a_write_is_held(const fs::path& home) {
    std::error_code ec;
    fs::remove_all(test_support::test_home(), ec);  // the child's own, never cleaned up otherwise
    setenv("HOME", home.c_str(), 1);

    auto held = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> never;
    std::shared_future<void> gate = never.get_future().share();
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
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Ternik") {
                poll.stop();
                kit_test::key(w, Qt::Key_Q, Qt::ControlModifier, QString(QChar(0x11)));
                return;
            }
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

TEST(Quit, EndsTheProcessWhileATaskHoldsAStoreWriteAndLeavesTheFileWhole) {
    // The child runs this test from the top again, in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<test_support::TempDir> made;
    if (!std::getenv(kHomeVariable)) {
        made.emplace();
        setenv(kHomeVariable, made->path().c_str(), 1);
    }
    const fs::path home = std::getenv(kHomeVariable);
    EXPECT_EXIT(quit_while_a_write_is_held(home), ::testing::ExitedWithCode(0), "");
    unsetenv(kHomeVariable);

    const fs::path file = find_store(home);
    ASSERT_FALSE(file.empty()) << "no store file under " << home;
    auto store = store::Store::open(file);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    {
        auto lease = store->pool()->get();
        ASSERT_TRUE(lease.has_value()) << lease.error().display();
        auto check = (*lease)->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.has_value()) << check.error().display();
        auto row = check->step();
        ASSERT_TRUE(row.has_value() && *row);
        auto verdict = check->text(0);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(*verdict, "ok");
    }
    const AccountId account(kAccount);
    auto run = [](auto a) { return platform::runtime::block_on(std::move(a)); };
    auto kept = run(store->get_thread(account, ThreadId("kept")));
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->has_value()) << "the committed write stays";
    for (int i = 0; i < kHeldThreads; ++i) {
        auto half = run(store->get_thread(account, ThreadId("held" + std::to_string(i))));
        ASSERT_TRUE(half.has_value());
        EXPECT_FALSE(half->has_value()) << "the transaction cut short left held" << i;
    }
}

}  // namespace
