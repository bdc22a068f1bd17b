/*
 * Opens, migrates, pools and reads a SQLite-backed store over real files in temporary directories
 * and over in-memory databases, checking both the outcome and what is left on disk or in memory. A
 * typical test puts a file into a chosen state through a plain connection, closes it, opens the
 * store over the file and then looks at the result through a leased or plain connection. Leases
 * and stores sit in inner blocks so that connections are given back or closed before the next step
 * needs the file or the pool. Some tests change or read state of the whole process (time zone,
 * working directory, memory mappings), so the tests must not run side by side in one process.
 */
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "platform/memory.h"
#include "store/messages.h"
#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
using core::AppError;
using store::Store;
using store::db::Connection;
using store::db::PoolSettings;
namespace fs = std::filesystem;

// The tables of the current schema. Tests compare the whole set for equality, so a migration that
// adds or drops a table has to change this list too; a leftover table fails as surely as a missing
// one.
const std::set<std::string> kTables = {
    "accounts",   "labels",          "threads",          "messages",           "thread_labels", "messages_fts",
    "sync_state", "outbox",          "attachment_cache", "blocked_senders",    "todos",         "thread_state",
    "calendars",  "calendar_events", "calendar_invites", "calendar_sync_state"};
// The indexes of the current schema, compared as a whole set with what named_indexes returns, so
// each name here has to start with idx_.
const std::set<std::string> kIndexes = {
    "idx_threads_acct_date",        "idx_messages_acct_thread", "idx_messages_acct_thread_date",
    "idx_thread_labels_acct_label", "idx_outbox_due",           "idx_attachment_lru",
    "idx_todos_done_due",           "idx_thread_state_due",     "idx_calendar_events_window"};

// Lists the objects of one sqlite_master type, "table" or "index". In LIKE an underscore stands
// for exactly one character, so 'messages_fts_%' needs at least one character more than
// messages_fts has: messages_fts_config is filtered out while the virtual table itself stays in
// the result.
std::set<std::string> names_of(Connection& c, const std::string& type) {
    // FTS5 keeps its index in shadow tables named after the virtual table.
    auto st = c.prepare(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' AND name NOT "
        "LIKE 'messages_fts_%'");
    // These are EXPECT checks because the ASSERT macros return without a value and can't be used
    // in a function that returns one. The same holds for the other helpers here that return a
    // result.
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->bind_text(1, type).has_value());
    std::set<std::string> out;
    while (*st->step()) out.insert(*st->text(0));
    return out;
}

// Only the indexes we declared (not the automatic ones of primary keys).
std::set<std::string> named_indexes(Connection& c) {
    std::set<std::string> out;
    // Calling rfind with position 0 tests for a prefix: it can match only at the start of the
    // name, so an index with idx_ further in is not taken.
    for (auto& n : names_of(c, "index"))
        if (n.rfind("idx_", 0) == 0) out.insert(n);
    return out;
}

// Keeps only the permission bits: a regular file of mode 0100600 gives 0600. If stat fails, the
// zeroed struct gives 0, which equals none of the modes the tests expect.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Reads the file byte for byte, so two calls can show that nothing in it changed. A file that
// can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A database at `version`, built from the migrations themselves.
void make_database_at(const fs::path& path, std::int64_t version) {
    auto c = connect(path);
    // Entry i leads from version i to i + 1, so version 7 runs entries 0 to 6. The trace prints i
    // + 1, the number of the step that failed.
    for (std::int64_t i = 0; i < version; ++i) ASSERT_TRUE(c->exec(store::db::kMigrations[i]).has_value()) << i + 1;
    // Running the statements directly doesn't record the version, so it is stamped here. Without
    // it the next open would take the file for a new one and run the first steps again over
    // existing tables.
    ASSERT_TRUE(c->exec("PRAGMA user_version = " + std::to_string(version)).has_value());
}

// An open that can't get a connection reports it once the checkout timeout has run out, as the
// "timed out waiting for connection" messages below show. Tests that expect such a failure shorten
// the wait to 300 ms.
PoolSettings quick() {
    PoolSettings s;
    s.checkout_timeout = std::chrono::milliseconds(300);
    return s;
}

TEST(StoreOpen, CreatesDirectoryAndCurrentSchemaOwnerOnly) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "missing" / "deeper" / "ternik.db";
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    {
        auto c = s->pool()->get();
        ASSERT_TRUE(c.has_value());
        // The number of the newest schema version. A new migration changes it here, in the other
        // version checks below, and in the test that refuses a newer file.
        EXPECT_EQ(*store::db::user_version(**c), 14);
        EXPECT_EQ(names_of(**c, "table"), kTables);
        EXPECT_EQ(named_indexes(**c), kIndexes);
        // A write makes sure there is a write-ahead log with its shared-memory file, whose modes
        // are looked at next.
        ASSERT_TRUE((*c)->exec("INSERT INTO accounts VALUES ('a', 'a@x', 'A')").has_value());
    }
    // The store has to be still open at this point: SQLite removes the -wal and -shm files when
    // the last connection to a database closes cleanly.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(mode_of(path.string() + suffix), 0600u);
    }
    ASSERT_TRUE(s->attachments_dir().has_value());
    EXPECT_EQ(*s->attachments_dir(), path.parent_path() / "attachments");
    EXPECT_EQ(mode_of(*s->attachments_dir()), 0700u);
    // The directories made on the way are nobody else's to list either.
    EXPECT_EQ(mode_of(dir.path() / "missing"), 0700u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

TEST(StoreOpen, ReopeningTheCurrentVersionKeepsEveryRow) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    {
        auto s = Store::open(path);
        ASSERT_TRUE(s.has_value());
        // The lease is declared after the store, so it is destroyed first and its connection is
        // back in the pool before the store closes at the end of the block.
        auto c = s->pool()->get();
        ASSERT_TRUE((*c)->exec("INSERT INTO outbox (account_id, kind, payload_json, created_at) VALUES ('a', "
                               "'send', '{}', 1); INSERT INTO sync_state VALUES ('a', '1:2')")
                        .has_value());
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value());
    auto c = s->pool()->get();
    EXPECT_EQ(query_int(**c, "SELECT COUNT(*) FROM outbox"), 1);
    EXPECT_EQ(query_text(**c, "SELECT last_history_id FROM sync_state"), "1:2");
}

// The full-text table keeps its term buffer size and merge width in its own settings
// rows: a file that holds other values (written before, or by hand) gets ours back on
// open, and a file that holds ours opens without the write lock, while another
// connection is writing.
TEST(StoreOpen, TheFullTextSettingsAreRestoredOnOpenAndACurrentFileNeedsNoWriteLock) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    // FTS5 keeps its options as k and v rows in the shadow table messages_fts_config. Reading that
    // table shows what the file holds, not what a connection was told.
    auto setting = [](const char* key) { return fmt::format("SELECT v FROM messages_fts_config WHERE k = '{}'", key); };
    {
        auto s = Store::open(path);
        ASSERT_TRUE(s.has_value()) << s.error().display();
        auto c = s->pool()->get();
        // Each setting is first checked on the fresh file and then overwritten with 2. FTS5 takes
        // an option as an insert into the column named after the table, with the value in rank,
        // and stores it in the file, so the next open finds a foreign value there.
        for (const auto& [key, value] : store::db::kFtsSettings) {
            EXPECT_EQ(query_int(**c, setting(key)), value) << key;
            ASSERT_TRUE((*c)->exec(fmt::format("INSERT INTO messages_fts (messages_fts, rank) VALUES ('{}', 2)", key))
                            .has_value());
        }
    }
    {
        auto s = Store::open(path);
        ASSERT_TRUE(s.has_value()) << s.error().display();
        auto c = s->pool()->get();
        for (const auto& [key, value] : store::db::kFtsSettings) EXPECT_EQ(query_int(**c, setting(key)), value) << key;
    }
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT after the open.
    // An open that tried to write anything would have to wait for this lock and could not succeed,
    // while readers in write-ahead mode are not held up by it.
    auto writer = connect(path);
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").has_value());
    auto s = Store::open(path);
    EXPECT_TRUE(s.has_value()) << s.error().display();
    EXPECT_TRUE(writer->exec("COMMIT").has_value());
}

TEST(StoreOpen, RefusesANewerDatabaseAndLeavesItUntouched) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    {
        // The file is made without the store's configure step, so it starts in SQLite's default
        // rollback-journal mode. A -wal file or a changed header byte afterwards would show that
        // the open had altered the file before it looked at the version. Version 15 is just one
        // above the supported 14, the closest case that must be refused.
        auto c = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(
            (*c)->exec("CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 15").has_value());
    }
    std::string before = read_file(path);
    auto s = Store::open(path, quick());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(s.error().message(), "db user_version 15 is newer than supported 14");
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

TEST(StoreOpen, FromVersionSevenWipesMailAndKeepsAccountsSendersAndTodos) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    make_database_at(path, 7);
    {
        // One row goes into each table whose fate is checked below, in the shape of version 7,
        // where threads, messages and labels have no account column yet. With a table left empty
        // here, the later count of 0 would prove nothing.
        auto c = connect(path);
        ASSERT_TRUE(c->exec(R"sql(
            INSERT INTO accounts VALUES ('a@x', 'a@x', 'Ann');
            INSERT INTO blocked_senders VALUES ('spam@x', 5);
            INSERT INTO todos (id, title) VALUES ('todo:1', 'Pay');
            INSERT INTO threads (id, subject) VALUES ('t1', 'Hello');
            INSERT INTO messages (id, thread_id) VALUES ('m1', 't1');
            INSERT INTO thread_labels VALUES ('t1', 'INBOX');
            INSERT INTO labels VALUES ('INBOX', 'Inbox', 'System');
            INSERT INTO messages_fts (message_id, thread_id, subject) VALUES ('m1', 't1', 'Hello');
            INSERT INTO thread_state VALUES ('t1', 'dismissed', NULL, 1);
            INSERT INTO attachment_cache (message_id, attachment_id, rel_path) VALUES ('m1', '2', 'x');
            INSERT INTO outbox (account_id, kind, payload_json, created_at) VALUES ('a@x', 'send', '{}', 1);
            INSERT INTO sync_state VALUES ('a@x', '1:2');
        )sql")
                        .has_value());
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    auto c = s->pool()->get();
    EXPECT_EQ(*store::db::user_version(**c), 14);
    EXPECT_EQ(names_of(**c, "table"), kTables);
    EXPECT_EQ(named_indexes(**c), kIndexes);
    for (const char* table : {"threads", "messages", "thread_labels", "labels", "messages_fts", "thread_state",
                              "attachment_cache", "outbox", "sync_state"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(query_int(**c, std::string("SELECT COUNT(*) FROM ") + table), 0);
    }
    for (const char* table : {"threads", "messages", "thread_labels", "labels", "thread_state", "attachment_cache"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(query_int(**c, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table +
                                     "') WHERE name = 'account_id'"),
                  1);
    }
    EXPECT_EQ(query_text(**c, "SELECT display_name FROM accounts WHERE id = 'a@x'"), "Ann");
    EXPECT_EQ(query_int(**c, "SELECT created_at FROM blocked_senders WHERE email = 'spam@x'"), 5);
    EXPECT_EQ(query_text(**c, "SELECT '[' || account_id || ']' FROM todos WHERE id = 'todo:1'"), "[]");
}

TEST(StoreOpen, FromThirteenStoredMessagesReadWithoutReferences) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    make_database_at(path, 13);
    {
        auto c = connect(path);
        // The insert names just a few columns, so the rest take the defaults of version 13, as in
        // a row stored before references were kept.
        ASSERT_TRUE(c->exec(R"sql(
            INSERT INTO threads (account_id, id, subject) VALUES ('a@x', 't1', 'Hello');
            INSERT INTO messages (account_id, id, thread_id, subject, rfc822_message_id)
                VALUES ('a@x', 'm1', 't1', 'Hello', '<m1@x>');
        )sql")
                        .has_value());
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    // Reads through the store rather than with SQL, because the point is how the row mapping
    // treats an old row: the lists must come back empty instead of failing the whole read.
    auto t = run(s->get_thread(AccountId("a@x"), ThreadId("t1")));
    ASSERT_TRUE(t.has_value()) << t.error().display();
    ASSERT_TRUE(t->has_value());
    ASSERT_EQ((*t)->messages.size(), 1u);
    EXPECT_EQ((*t)->messages[0].rfc822_message_id, "<m1@x>");
    EXPECT_TRUE((*t)->messages[0].references.empty());
    EXPECT_TRUE((*t)->messages[0].in_reply_to.empty());
}

TEST(StoreOpen, AFailedStepKeepsThePreviousVersionAndTheNextOpenResumes) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    make_database_at(path, 9);
    {
        // Step 10 drops attachment_cache as a table; a view of that name makes it fail.
        auto c = connect(path);
        // SQLite refuses DROP TABLE on a view, even with IF EXISTS, so the step fails at that
        // statement after others of the same step have already run.
        ASSERT_TRUE(c->exec("DROP TABLE attachment_cache; CREATE VIEW attachment_cache AS SELECT 1").has_value());
    }
    auto failed = Store::open(path, quick());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    {
        auto c = connect(path);
        // Both parts must agree after the failure: the version is still 9 and the schema is still
        // the one of version 9. A version that moved on without its schema, or the other way
        // round, would make the next open start from the wrong step.
        EXPECT_EQ(*store::db::user_version(*c), 9);
        // The step's earlier statements were rolled back with it.
        EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'messages_fts'"), 1);
        EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM pragma_table_info('threads') WHERE name = 'account_id'"), 0);
        // Removes the obstacle but doesn't bring the table back, so the resumed step also has to
        // cope with attachment_cache being absent. The comparison with kTables at the end shows
        // that it was created again.
        ASSERT_TRUE(c->exec("DROP VIEW attachment_cache").has_value());
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    auto c = s->pool()->get();
    EXPECT_EQ(*store::db::user_version(**c), 14);
    EXPECT_EQ(names_of(**c, "table"), kTables);
}

// Sets the time zone of the process for its own lifetime and puts the former one back, so a test
// that ends early doesn't pass its zone on. The environment is shared by all threads, so a guard
// has to be made before any thread starts that works out local time, and has to outlive the
// migration under test. Each change is followed by tzset, because the C library may otherwise go
// on using the zone it had read before.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        // The text is copied because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, in which case the destructor removes the variable again. A
    // TZ set to an empty string is a different state and is restored as such.
    std::optional<std::string> old_;
};

TEST(StoreOpen, StepTwelveMovesAllDayEventsToMidnightUtcOfTheirLocalDate) {
    ZoneGuard zone("Etc/GMT-2");  // two hours ahead of UTC
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    make_database_at(path, 11);
    {
        // 23:00 UTC on 10 March 2024 is 01:00 on 11 March locally.
        auto c = connect(path);
        // Both rows carry the same times and differ in the all_day flag, so the timed one shows
        // that the step leaves other events alone. Each time is stored twice, in a column and
        // inside the JSON text, and the two must stay equal.
        ASSERT_TRUE(c->exec(R"sql(
            INSERT INTO calendar_events (account_id, calendar_id, id, start_ts, end_ts, all_day, data) VALUES
              ('a', 'c', 'allday', 1710111600, 1710198000, 1,
               '{"id":"allday","start":{"ts":1710111600,"all_day":true},"end":{"ts":1710198000,"all_day":true}}'),
              ('a', 'c', 'timed', 1710111600, 1710198000, 0,
               '{"id":"timed","start":{"ts":1710111600,"all_day":false},"end":{"ts":1710198000,"all_day":false}}');
        )sql")
                        .has_value());
    }
    auto s = Store::open(path);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    auto c = s->pool()->get();
    // For the all-day event the local date is 11 March, whose midnight in UTC is 1710115200, so
    // 1710111600 moves forward by 3600. The end, 1710198000, moves by the same amount to
    // 1710201600 and the event keeps its length of one day. The timed event keeps 1710111600 in
    // both places.
    struct Case {
        const char* sql;
        std::int64_t expected;
    } cases[] = {
        {"SELECT start_ts FROM calendar_events WHERE id = 'allday'", 1710115200},
        {"SELECT end_ts FROM calendar_events WHERE id = 'allday'", 1710201600},
        {"SELECT json_extract(data, '$.start.ts') FROM calendar_events WHERE id = 'allday'", 1710115200},
        {"SELECT json_extract(data, '$.end.ts') FROM calendar_events WHERE id = 'allday'", 1710201600},
        {"SELECT start_ts FROM calendar_events WHERE id = 'timed'", 1710111600},
        {"SELECT json_extract(data, '$.start.ts') FROM calendar_events WHERE id = 'timed'", 1710111600},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(query_int(**c, k.sql), k.expected);
    }
}

// Two connections to one file migrate it at once, as two processes starting together
// would: the second starts while the first holds the write lock, waits on it, and goes
// on only once the first has brought the file to the current version.
class BusyGate {
public:
    // SQLite calls this on the second connection's thread when that connection finds the file
    // locked. It reports the wait, sleeps until the gate opens and returns 1, which tells SQLite
    // to try the lock again; 0 would make the statement fail as busy. Once the gate is open, later
    // calls return 1 without sleeping.
    static int on_busy(void* self, int) {
        auto* g = static_cast<BusyGate*>(self);
        std::unique_lock lock(g->m_);
        g->blocked_ = true;
        g->cv_.notify_all();
        // Waiting releases the mutex, so wait_blocked and open can take it while this thread
        // sleeps. The predicate also covers a gate that was opened before the wait began.
        g->cv_.wait(lock, [g] { return g->open_; });
        return 1;
    }
    // Returns false if no lock wait was seen within 20 seconds, so a migration that never blocks
    // becomes a failed check instead of a hang. A wait that began before this call counts too,
    // since the flag stays set.
    bool wait_blocked() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return blocked_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Both flags are guarded by m_ and go from false to true just once, so a gate serves for a
    // single meeting of the two connections.
    bool blocked_ = false;
    bool open_ = false;
};

// Returns the result of the connection that had to wait. All checks on the way are non-fatal:
// leaving early would destroy a thread that hasn't been joined, which ends the whole program.
core::Result<void> migrate_side_by_side(const fs::path& path) {
    auto first = connect(path);
    auto second = connect(path);
    BusyGate gate;
    // A connection has one busy handler, so this replaces any timeout set on it earlier. It is
    // installed before the thread starts, and the gate outlives its use because the thread is
    // joined before this function returns.
    sqlite3_busy_handler(second->handle(), &BusyGate::on_busy, &gate);
    // The lock is taken before the second thread starts, so it is certain which of the two
    // connections has to wait.
    EXPECT_TRUE(first->exec("BEGIN IMMEDIATE").has_value());
    core::Result<void> lagging;
    // The thread writes the result through a reference, so lagging may be read only after the
    // join.
    std::thread other([&] { lagging = store::db::migrate(*second); });
    bool blocked = gate.wait_blocked();
    EXPECT_TRUE(blocked) << "the second migration never waited for the lock";
    // The first connection already has a transaction open here, so migrate has to work inside one.
    // The second connection sees none of its changes before the COMMIT.
    auto r = store::db::migrate(*first);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(first->exec("COMMIT").has_value());
    // The gate opens after the COMMIT, so the lock is free when the second connection tries again.
    // It opens even when no wait was seen; otherwise a handler called late would sleep forever and
    // the join with it.
    gate.open();
    other.join();
    return lagging;
}

TEST(StoreOpen, TwoConnectionsMigratingANewFileAtOnceBothSucceed) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    auto r = migrate_side_by_side(path);
    // Success of the waiting connection means that it acted on the version as it stood after the
    // lock was freed. With the version from before the wait it would run the first steps over
    // tables that exist by then.
    EXPECT_TRUE(r.has_value()) << r.error().display();
    auto c = connect(path);
    EXPECT_EQ(*store::db::user_version(*c), 14);
    EXPECT_EQ(names_of(*c, "table"), kTables);
}

TEST(StoreOpen, TwoConnectionsMigratingFromElevenMoveAllDayEventsOnce) {
    // A zone west of UTC makes a second run visible. The first run turns 1773118800 into
    // 1773100800, midnight UTC of 10 March, which is still the evening of 9 March in New York.
    // Running the step again would therefore give 1773014400, one day too early. In a zone two
    // hours ahead of UTC a repeat would change nothing and go unnoticed.
    ZoneGuard zone("America/New_York");
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    make_database_at(path, 11);
    {
        // Local midnight of 10 March 2026 in New York is 05:00 UTC.
        auto c = connect(path);
        ASSERT_TRUE(c->exec(R"sql(
            INSERT INTO calendar_events (account_id, calendar_id, id, start_ts, end_ts, all_day, data) VALUES
              ('a', 'c', 'allday', 1773118800, 1773205200, 1,
               '{"id":"allday","start":{"ts":1773118800,"all_day":true},"end":{"ts":1773205200,"all_day":true}}');
        )sql")
                        .has_value());
    }
    auto r = migrate_side_by_side(path);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    auto c = connect(path);
    EXPECT_EQ(*store::db::user_version(*c), 14);
    EXPECT_EQ(query_int(*c, "SELECT start_ts FROM calendar_events"), 1773100800);  // 2026-03-10 00:00 UTC
    // The end, 1773205200, moves back by the same 18000 seconds as the start, and the copy inside
    // the JSON text has to follow.
    EXPECT_EQ(query_int(*c, "SELECT json_extract(data, '$.end.ts') FROM calendar_events"), 1773187200);
}

TEST(StoreOpen, ABareFileNamePutsAttachmentsInTheWorkingDirectory) {
    test_support::TempDir dir;
    fs::path old = fs::current_path();
    // A bare file name has an empty parent path, so the database and the attachments directory are
    // resolved against the working directory. The old directory is restored right after the open
    // and before the first fatal check, so a failure can't leave the process elsewhere. From then
    // on the files are looked up under dir.
    fs::current_path(dir.path());
    auto s = Store::open("ternik.db");
    fs::current_path(old);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    ASSERT_TRUE(s->attachments_dir().has_value());
    EXPECT_EQ(*s->attachments_dir(), fs::path("attachments"));
    EXPECT_EQ(mode_of(dir.path() / "attachments"), 0700u);
    EXPECT_TRUE(fs::exists(dir.path() / "ternik.db"));
}

TEST(StoreOpen, BadFilesGiveErrorsNotCrashes) {
    test_support::TempDir dir;
    fs::path garbage = dir.path() / "garbage.db";
    // The content is long enough to be read as pages but has no SQLite header, so the file fails
    // when it is first read, not because it is short.
    std::ofstream(garbage) << std::string(8192, 'x');
    auto s = Store::open(garbage, quick());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(s.error().message(), "timed out waiting for connection: file is not a database");

    // A real database cut short in the middle of its pages.
    fs::path cut = dir.path() / "cut.db";
    {
        auto full = Store::open(cut);
        ASSERT_TRUE(full.has_value());
        std::vector<Thread> threads;
        for (int i = 0; i < 50; ++i) {
            std::string id = "t" + std::to_string(i);
            // Bodies of 3000 characters in 50 threads spread the data over many pages, so that
            // cutting the file in half is bound to lose some of them.
            threads.push_back(thread(id, {message("m" + std::to_string(i), id, i, std::string(3000, 'a' + i % 26))}));
        }
        ASSERT_TRUE(run(full->upsert_threads(AccountId("a@example.com"), threads)).has_value());
        auto c = full->pool()->get();
        // Moves everything from the write-ahead log into the main file and empties the log. With
        // pages still in the log, the cut would miss them, and the next open could even restore
        // them from there. The block then ends so that no connection is open while the file is
        // resized.
        ASSERT_TRUE((*c)->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    }
    fs::resize_file(cut, fs::file_size(cut) / 2);
    auto t = Store::open(cut, quick());
    // Either outcome is accepted, because it depends on which pages the cut took: the open may
    // fail, or it may succeed and the read fail. What counts is that the damage comes back as a
    // Database error.
    if (t) {
        // The schema pages may survive the cut; reading the lost pages must then fail cleanly.
        auto listed = run(t->list_threads(std::nullopt, std::nullopt));
        EXPECT_FALSE(listed.has_value());
        if (!listed) {
            EXPECT_EQ(listed.error().kind(), AppError::Kind::Database);
        }
    } else {
        EXPECT_EQ(t.error().kind(), AppError::Kind::Database);
    }

    // The parent "directory" is a file.
    auto u = Store::open(garbage / "ternik.db", quick());
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().kind(), AppError::Kind::Io);
}

TEST(StoreOpen, AReadOnlyDirectoryGivesADatabaseError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    test_support::TempDir dir;
    fs::path ro = dir.path() / "ro";
    fs::create_directory(ro);
    ::chmod(ro.c_str(), 0500);
    // Mode 0500 lets the directory be entered and listed, but no file can be created in it. The
    // mode is put back right after the open, before the fatal checks, so a failure doesn't leave
    // the directory read-only.
    auto s = Store::open(ro / "ternik.db", quick());
    ::chmod(ro.c_str(), 0700);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), AppError::Kind::Database);
    // Just the start of the message is compared; the rest is the cause reported for the last
    // attempt and is printed if the check fails.
    EXPECT_EQ(s.error().message().rfind("timed out waiting for connection: ", 0), 0u) << s.error().message();
}

TEST(StoreInMemory, TwoStoresAreIndependentAndDataOutlivesRecycledConnections) {
    // The short idle time and reap interval make the pool close its unused connection within
    // moments, while b keeps the default settings.
    PoolSettings fast = PoolSettings::memory();
    fast.idle_timeout = std::chrono::milliseconds(30);
    fast.reap_interval = std::chrono::milliseconds(10);
    auto a = Store::open_in_memory(fast);
    auto b = Store::open_in_memory();
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_FALSE(a->attachments_dir().has_value());
    {
        // The lease has to end with this block: a connection that is checked out isn't idle and
        // would keep the pool from reaching size 0.
        auto c = a->pool()->get();
        ASSERT_TRUE((*c)->exec("INSERT INTO accounts VALUES ('a', 'a@x', 'A')").has_value());
    }
    // Polls with a limit of 5 seconds instead of sleeping for a fixed time, so a slow machine
    // doesn't fail the test and a quick one doesn't wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (a->pool()->size() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(a->pool()->size(), 0u);  // the idle connection was closed
    // SQLite drops an in-memory database when its last connection closes. The row is still there
    // although the pool was empty, so something besides the pooled connections has to keep the
    // database alive for as long as the store exists.
    auto accounts = a->accounts_blocking();
    ASSERT_TRUE(accounts.has_value());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].email, "a@x");
    EXPECT_TRUE(b->accounts_blocking()->empty());
}

TEST(StorePool, AnEleventhCheckoutWaitsAndTimesOut) {
    test_support::TempDir dir;
    auto s = Store::open(dir.path() / "ternik.db", quick());
    ASSERT_TRUE(s.has_value());
    // Ten leases use up the default pool, so the next operation finds no free connection and none
    // may be opened for it.
    std::vector<store::db::Pool::Lease> held;
    for (int i = 0; i < 10; ++i) {
        auto l = s->pool()->get();
        ASSERT_TRUE(l.has_value()) << i;
        held.push_back(std::move(*l));
    }
    auto start = std::chrono::steady_clock::now();
    auto r = run(s->count_outbox());
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(r.error().message().rfind("timed out waiting for connection", 0), 0u) << r.error().message();
    // The limit is 300 ms; the check asks for 250 so that small timer differences don't fail it,
    // while an error returned at once still does.
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    // A connection given back serves the waiting operation.
    std::thread giver([&] {
        // The connection comes back after 50 ms, well within the 300 ms that the waiting call
        // allows. Dropping the lease is what returns it. The main thread doesn't touch held again
        // until it has joined this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.pop_back();
    });
    auto ok = run(s->count_outbox());
    giver.join();
    ASSERT_TRUE(ok.has_value()) << ok.error().display();
    EXPECT_EQ(*ok, 0);
}

TEST(StoreWithConn, AThrowingOperationIsReportedAndItsConnectionReturns) {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    // The return type is spelled out because the body only throws and the compiler could not
    // deduce a result type from it. The transaction begun inside is left open on purpose: the
    // store has to catch the exception, turn it into an error and clean up the connection before
    // lending it again.
    auto r = run(s->with_conn([](Connection& c) -> core::Result<int> {
        (void)c.exec("BEGIN IMMEDIATE");
        throw std::runtime_error("boom");
    }));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(r.error().message(), "store worker panicked: boom");
    // The one connection came back without the transaction it left open.
    auto n = run(s->count_outbox());
    ASSERT_TRUE(n.has_value()) << n.error().display();
    auto c = s->pool()->get();
    // Autocommit is on only outside a transaction, so this shows that the one left open by the
    // throwing call has ended.
    EXPECT_TRUE((*c)->autocommit());
}

TEST(Transaction, NestedTransactionsBecomeSavepoints) {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    auto c = s->pool()->get();
    using store::db::Transaction;
    auto outer = Transaction::begin(**c, Transaction::Mode::Immediate);
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE((*c)->exec("INSERT INTO accounts VALUES ('kept', 'k', 'K')").has_value());
    {
        // SQLite refuses a BEGIN inside a transaction, so the inner one has to be a savepoint,
        // even though it asks for Immediate. It ends without a commit, which undoes just the
        // 'dropped' row; the outer transaction stays usable and still commits 'kept'.
        auto inner = Transaction::begin(**c, Transaction::Mode::Immediate);
        ASSERT_TRUE(inner.has_value());
        ASSERT_TRUE((*c)->exec("INSERT INTO accounts VALUES ('dropped', 'd', 'D')").has_value());
    }  // rolled back alone
    ASSERT_TRUE(outer->commit().has_value());
    EXPECT_EQ(query_int(**c, "SELECT COUNT(*) FROM accounts"), 1);
    EXPECT_EQ(query_text(**c, "SELECT id FROM accounts"), "kept");
}

TEST(StatementRows, EachRowInOrderUntilTheFirstFailure) {
    auto c = connect(":memory:");
    using store::db::Statement;
    // The third row fails in the engine itself (abs of the smallest integer overflows).
    const char* sql =
        "SELECT v, CASE WHEN v = ?1 THEN abs(-9223372036854775808) ELSE 'row' END FROM "
        "(SELECT column1 AS v FROM (VALUES (1), (2), (3), (4)))";
    // failing_row is bound to ?1 and picks the row at which the engine fails; 0 matches none of
    // the values 1 to 4. strict_text_from is the first value at which the callback itself fails; 9
    // lies beyond the last row, so it never does.
    struct Case {
        const char* name;
        std::int64_t failing_row;  // 0: none
        std::int64_t strict_text_from;
        std::vector<std::int64_t> seen;
        bool ok;
    };
    // In the second case rows 1 and 2 are delivered before the step to row 3 fails. In the third,
    // row 1 passes and row 2 fails in the callback, so rows 3 and 4 are not visited although the
    // engine could deliver them.
    const std::vector<Case> cases = {
        {"every row", 0, 9, {1, 2, 3, 4}, true},
        {"a step fails", 3, 9, {1, 2}, false},
        {"the callback fails", 0, 2, {1}, false},
    };
    for (const auto& k : cases) {
        auto st = c->prepare(sql);
        ASSERT_TRUE(st.has_value());
        ASSERT_TRUE(st->bind_int(1, k.failing_row).has_value());
        std::vector<std::int64_t> seen;
        auto r = st->for_each_row([&](const Statement& row) -> core::Result<void> {
            CORE_TRY(v, row.int64(0));
            // A strict read of the text column as an integer fails.
            if (v >= k.strict_text_from) CORE_TRY_VOID(row.int64(1));
            // Recorded after the strict read, so a row whose callback failed doesn't appear in the
            // list.
            seen.push_back(v);
            return {};
        });
        EXPECT_EQ(r.has_value(), k.ok) << k.name;
        if (!r) {
            EXPECT_EQ(r.error().kind(), AppError::Kind::Database) << k.name;
        }
        EXPECT_EQ(seen, k.seen) << k.name;
    }
}

TEST(StatementRows, SingleIntegerOfTheOneRowOrAnError) {
    auto c = connect(":memory:");
    // When there are several rows the first one counts and the others are ignored, so 7 and 8 give
    // 7. No row, a value of another type and a failure while stepping are errors, not zeros.
    struct Case {
        const char* sql;
        std::optional<std::int64_t> value;
        const char* error;  // part of the message when there is no value
    } cases[] = {
        {"SELECT COUNT(*) FROM (VALUES (1), (2))", 2, ""},
        {"SELECT 7 UNION ALL SELECT 8", 7, ""},
        {"SELECT 1 WHERE 0", std::nullopt, "answer returned no row"},
        {"SELECT 'seven'", std::nullopt, "Invalid column type Text"},
        {"SELECT abs(-9223372036854775808)", std::nullopt, "integer overflow"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        auto st = c->prepare(k.sql);
        ASSERT_TRUE(st.has_value()) << st.error().display();
        // The name passed in appears in the message for a missing row, which lets a caller see
        // which query came back empty.
        auto got = st->single_int64("answer");
        if (k.value) {
            ASSERT_TRUE(got.has_value()) << got.error().display();
            EXPECT_EQ(*got, *k.value);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().kind(), AppError::Kind::Database);
            EXPECT_NE(got.error().message().find(k.error), std::string::npos) << got.error().message();
        }
    }
}

TEST(StoreAccounts, ListedByEmailAddress) {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    {
        auto c = s->pool()->get();
        // The rows are inserted against the expected order, so a listing in insertion order would
        // fail.
        ASSERT_TRUE((*c)->exec("INSERT INTO accounts VALUES ('z', 'zed@x', 'Zed'), ('b', 'bea@x', 'Bea')").has_value());
    }
    auto accounts = s->accounts_blocking();
    ASSERT_TRUE(accounts.has_value());
    ASSERT_EQ(accounts->size(), 2u);
    EXPECT_EQ((*accounts)[0].id.str(), "b");
    EXPECT_EQ((*accounts)[0].display_name, "Bea");
    EXPECT_EQ((*accounts)[1].email, "zed@x");
}

}  // namespace

namespace {

// Resident KiB of this process's mappings of `path`, from smaps.
long mapped_kib(const fs::path& path) {
    // The file consists of blocks: a first line with the address range and path, then "Key: value"
    // lines. In a first line the colon of the device number comes after the first space; in a line
    // such as "Rss:  12 kB" the colon comes before it. One file can have several mappings, so
    // their Rss values are added up.
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    long kib = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (inside) kib += std::stol(line.substr(4));
        } else if (line.find(':') > line.find(' ')) {  // a mapping's first line, not a "Key: value" one
            // Compares the end of the line with the path, so the -shm file, whose name is longer,
            // isn't counted. The length check comes first because the subtraction would wrap
            // around for a shorter line.
            inside = line.size() >= path.string().size() &&
                     line.compare(line.size() - path.string().size(), path.string().size(), path.string()) == 0;
        }
    }
    return kib;
}

// A store of one connection (the one looked at after each call) holding 2,000 threads
// of a@example.com, written into the file, where reads go through the map.
std::optional<Store> store_of_2000_threads(const fs::path& path) {
    PoolSettings one;
    // With a single connection, the one inspected later is certain to be the one that did the
    // work. It also means that no lease may be held while a store operation runs, since the
    // operation would wait for it until the timeout.
    one.max_size = 1;
    auto s = Store::open(path, one);
    EXPECT_TRUE(s.has_value()) << s.error().display();
    if (!s) return std::nullopt;
    std::vector<Thread> threads;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = fmt::format("t{}", i);
        // Bodies of 2000 bytes make about 4 MB of text, far above the 256 KiB limits the tests
        // compare with. The increasing time gives each thread a different date.
        threads.push_back(thread(id, {message(id + "-m", id, 1'700'000'000 + i, std::string(2000, 'x'))}));
    }
    EXPECT_TRUE(run(s->upsert_threads(AccountId("a@example.com"), std::move(threads))).has_value());
    auto c = s->pool()->get();
    // The memory map covers the main database file, not the write-ahead log. Pages still in the
    // log would be read without the map, and the mapped size would say nothing.
    EXPECT_TRUE(c.has_value() && (*c)->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    return std::move(*s);
}

// That store in a file of its own, and the bytes of pages its one connection holds in
// its cache.
struct MappedStore {
    // Members are built in this order and destroyed in reverse: the path needs the directory, the
    // store needs the path, and the store closes its files before the directory is removed.
    test_support::TempDir dir;
    fs::path path = dir.path() / "ternik.db";
    std::optional<Store> s = store_of_2000_threads(path);

    // Takes the pool's single connection for the length of the call, so it must not be called
    // while a lease is held. The figure covers the heap memory of the page cache; pages read
    // through the map are measured by mapped_kib instead.
    int cache_used() const {
        auto c = s->pool()->get();
        int used = 0, high = 0;
        sqlite3_db_status((*c)->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
        return used;
    }
};

}  // namespace

TEST(StoreListThreads, LeavesItsConnectionWithNothingCachedOrMappedAndItsUsualBounds) {
    MappedStore m;
    ASSERT_TRUE(m.s);
    auto& s = m.s;
    const fs::path& path = m.path;
    auto cache_used = [&] { return m.cache_used(); };

    // The same read through a plain connection keeps the pages it visited.
    auto plain = run(
        s->with_conn([](Connection& c) { return store::messages::list_threads(c, std::nullopt, LabelId("INBOX")); }));
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(plain->size(), 2000u);
    // This control shows that the query does leave pages behind when nothing hands them back.
    // Without it the zero below could simply mean that the map was never used.
    ASSERT_GT(mapped_kib(path), 256) << "the plain read went through the map";

    auto listed = run(s->list_threads(std::nullopt, LabelId("INBOX")));
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    // The store's own call runs on the same connection and must give the same rows; only what it
    // leaves in memory differs.
    EXPECT_EQ(*listed, *plain);
    EXPECT_EQ(mapped_kib(path), 0);
    // The limit is above zero because a connection may keep a little cache even after its pages
    // are released.
    EXPECT_LT(cache_used(), 256 * 1024);
    // The lease is taken after the last call of cache_used, which needs the same single
    // connection.
    auto c = s->pool()->get();
    ASSERT_TRUE(c.has_value());
    // A negative cache_size is a limit in KiB. Handing pages back must not leave the cache or the
    // map with a lowered limit, or every later read on this connection would be slower.
    EXPECT_EQ(query_int(**c, "PRAGMA cache_size"), -store::db::kCacheKib);
    EXPECT_EQ(query_int(**c, "PRAGMA mmap_size"), store::db::kMmapBytes);
}

namespace {

// Waits for everything posted to `pool` so far.
void drain(boost::asio::thread_pool& pool) {
    std::promise<void> done;
    boost::asio::post(pool, [&] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace

TEST(StoreIdleHandBack, AKeysChangeKeepsThePagesItVisitedUntilTheProgramIsIdle) {
    MappedStore m;
    ASSERT_TRUE(m.s);
    auto& s = m.s;
    const fs::path& path = m.path;
    const AccountId account("a@example.com");
    auto cache_used = [&] { return m.cache_used(); };
    // What a while of keys leaves: many pages visited through the map.
    ASSERT_TRUE(run(s->with_conn([](Connection& c) {
                    return store::messages::list_threads(c, std::nullopt, LabelId("INBOX"));
                })).has_value());

    // A star, an archive, its undo and an open, as keys make them: none hands the pages back.
    auto starred = run(s->apply_label_change(account, ThreadId("t5"), {LabelId("STARRED")}, {}, false, 1));
    ASSERT_TRUE(starred.has_value()) << starred.error().display();
    auto archived = run(s->apply_label_change(account, ThreadId("t6"), {}, {LabelId("INBOX")}, false, 2));
    ASSERT_TRUE(archived.has_value()) << archived.error().display();
    // The undo is given what the archive returned, so it reverses what that call really changed.
    ASSERT_TRUE(run(s->undo_label_change(account, ThreadId("t6"), *archived, false, 3)).has_value());
    ASSERT_TRUE(run(s->get_thread(account, ThreadId("t7"))).has_value());
    EXPECT_GT(mapped_kib(path), 256);
    EXPECT_GT(cache_used(), 256 * 1024);

    // Once the program is idle they go back, off the thread that noticed.
    std::chrono::steady_clock::time_point now{};
    // The clock is a variable moved by hand, so the test needs no sleeping. The clock variable and
    // the pool are declared before idle because idle uses both and must be destroyed first.
    boost::asio::thread_pool background(1);
    platform::memory::IdleHandBack idle(
        std::chrono::seconds(1), [&] { return now; }, background.get_executor());
    // Moves the clock by exactly the idle limit, the smallest step that has to count as idle.
    now += std::chrono::seconds(1);
    idle.poll();
    // poll leaves the work to the background thread, so the sizes can be measured only after that
    // thread has finished. The store was not passed to idle, so its connection has to be reached
    // without any wiring here.
    drain(background);
    EXPECT_EQ(mapped_kib(path), 0);
    EXPECT_LT(cache_used(), 256 * 1024);
    auto c = s->pool()->get();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(query_int(**c, "PRAGMA cache_size"), -store::db::kCacheKib);
    EXPECT_EQ(query_int(**c, "PRAGMA mmap_size"), store::db::kMmapBytes);
}
