// A writer killed at random moments loses nothing it reported as committed, and leaves
// a database that passes the integrity check.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "store/messages.h"
#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
namespace fs = std::filesystem;

const AccountId kAcct("a@example.com");

// One committed operation as the child reports it: kind and number.
struct Report {
    char kind;  // 'E' enqueue (number: row id), 'U' upsert, 'M' label change (number: thread)
    std::int64_t n;
};

// The child: writes in a loop on its own connection (no threads), reporting each
// operation after its commit. Never returns.
[[noreturn]] void writer(const fs::path& path, int fd, std::int64_t base) {
    auto conn = store::db::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
    if (!conn || !store::db::configure(**conn)) _exit(2);
    auto& c = **conn;
    for (std::int64_t i = base;; ++i) {
        Report rep{};
        std::string id = "t" + std::to_string(i);
        switch (i % 3) {
            case 0: {
                auto r = store::outbox::enqueue(
                    c, kAcct, store::outbox::ModifyLabels{ThreadId(id), label_ids({"STARRED"}), {}}, i);
                if (!r) _exit(3);
                rep = {'E', *r};
                break;
            }
            case 1: {
                std::string body(2000 + (i % 7) * 300, static_cast<char>('a' + i % 26));
                if (!store::messages::upsert_threads(c, kAcct, {thread(id, {message("m" + id, id, i, body)})}))
                    _exit(4);
                rep = {'U', i};
                break;
            }
            default: {
                // Labels the thread upserted one step before.
                std::string prev = "t" + std::to_string(i - 1);
                if (!store::messages::modify_labels(c, kAcct, ThreadId(prev), label_ids({"Done"}), {})) _exit(5);
                rep = {'M', i - 1};
            }
        }
        if (write(fd, &rep, sizeof rep) != static_cast<ssize_t>(sizeof rep)) _exit(6);
    }
}

TEST(CrashSafety, KilledWritersLoseNothingTheyReportedCommitted) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    {
        auto s = store::Store::open(path);
        ASSERT_TRUE(s.has_value()) << s.error().display();
    }  // no connection of ours is open while the children write

    std::mt19937 rng(12345);
    std::vector<Report> committed;
    constexpr int kills = 30;
    for (int round = 0; round < kills; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Each child starts a fresh range, aligned so that a label change follows an upsert.
        std::int64_t base = static_cast<std::int64_t>(round) * 3'000'000;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer(path, fds[1], base);
        }
        close(fds[1]);
        // The first commit is awaited, so every child writes before it is killed.
        Report rep;
        ASSERT_EQ(read(fds[0], &rep, sizeof rep), static_cast<ssize_t>(sizeof rep));
        committed.push_back(rep);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exited early with " << WEXITSTATUS(status);
        while (read(fds[0], &rep, sizeof rep) == static_cast<ssize_t>(sizeof rep)) committed.push_back(rep);
        close(fds[0]);
    }
    ASSERT_GE(committed.size(), static_cast<std::size_t>(kills));

    auto conn = connect(path);
    EXPECT_EQ(query_text(*conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query_text(*conn, "PRAGMA main.integrity_check"), "ok");
    ASSERT_TRUE(conn->exec("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')").has_value());
    for (const auto& rep : committed) {
        SCOPED_TRACE(testing::Message() << rep.kind << rep.n);
        switch (rep.kind) {
            case 'E':
                EXPECT_EQ(query_int(*conn, "SELECT COUNT(*) FROM outbox WHERE id = " + std::to_string(rep.n)), 1);
                break;
            case 'U': {
                auto t = store::messages::get_thread(*conn, kAcct, ThreadId("t" + std::to_string(rep.n)));
                ASSERT_TRUE(t.has_value() && t->has_value());
                ASSERT_EQ((*t)->messages.size(), 1u);
                EXPECT_TRUE((*t)->messages[0].body_text.has_value());
                break;
            }
            default: {
                auto t = store::messages::get_thread(*conn, kAcct, ThreadId("t" + std::to_string(rep.n)));
                ASSERT_TRUE(t.has_value() && t->has_value());
                EXPECT_EQ(names((*t)->label_ids), (std::vector<std::string>{"INBOX", "Done"}));
            }
        }
    }
    // And the store opens over what the crashes left.
    conn.reset();
    auto s = store::Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    auto found = run(s->search("Subject", std::nullopt));
    ASSERT_TRUE(found.has_value()) << found.error().display();
}

}  // namespace
