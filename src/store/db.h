#pragma once
// The SQLite layer of the store: a connection with its prepared-statement cache, a
// statement with typed binds and column reads, a transaction, the set-up every new
// connection runs, and the schema migrations.
//
// Every failure is an AppError::Database carrying the library's text. A connection is
// used by one thread at a time (the pool hands it out exclusively), so nothing here
// locks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store::db {

using core::AppError;
using core::Result;

class Pool;
class Connection;

struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const;
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A prepared statement. Binds are 1-based, column reads 0-based. A statement taken
// from a connection's cache goes back there (reset, bindings cleared) when destroyed;
// it must not outlive its connection.
class Statement {
public:
    Statement() = default;
    Statement(StmtPtr stmt, Connection* conn, std::string cache_key);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    Result<void> bind_text(int idx, std::string_view value);
    Result<void> bind_int(int idx, std::int64_t value);
    Result<void> bind_bool(int idx, bool value) { return bind_int(idx, value ? 1 : 0); }
    Result<void> bind_null(int idx);
    Result<void> bind_opt_text(int idx, const std::optional<std::string>& value);
    Result<void> bind_opt_int(int idx, const std::optional<std::int64_t>& value);

    // Steps once: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Result<void> run();
    // Steps to the end, calling `on_row(*this)` (which returns Result<void>) at each
    // row; the first failure, of a step or of `on_row`, ends the walk and is returned.
    template <class F>
    Result<void> for_each_row(F&& on_row) {
        for (;;) {
            CORE_TRY(more, step());
            if (!more) return {};
            CORE_TRY_VOID(on_row(*this));
        }
    }
    // Steps once for the one row a statement always answers (a COUNT, a PRAGMA) and reads
    // its first column as an integer; no row at all is an error "{what} returned no row".
    Result<std::int64_t> single_int64(std::string_view what);
    // Rewinds for another run with the same or new bindings.
    void reset();

    // Strict reads: the column must hold the type asked for ("optional" also takes NULL).
    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> opt_text(int col) const;
    Result<std::int64_t> int64(int col) const;
    Result<std::optional<std::int64_t>> opt_int64(int col) const;
    // An integer column, true when not zero.
    Result<bool> boolean(int col) const;
    // The column's text when it holds text, else nothing; for lenient readers. The view
    // lives until the next step or reset.
    std::optional<std::string_view> text_view(int col) const;
    bool is_null(int col) const;

    sqlite3_stmt* handle() const { return stmt_.get(); }

private:
    void release();
    AppError error() const;
    AppError type_error(int col, int actual) const;

    StmtPtr stmt_;
    Connection* conn_ = nullptr;  // set for statements that return to the cache
    std::string cache_key_;
};

// One open SQLite connection and its statement cache.
class Connection {
public:
    // sqlite3_open_v2 with `flags`; the name may be a URI when flags allow it.
    static Result<std::unique_ptr<Connection>> open(const std::string& name, int flags);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a batch of statements.
    Result<void> exec(std::string_view sql);
    // A fresh statement, finalised when dropped.
    Result<Statement> prepare(std::string_view sql);
    // A statement from this connection's cache (prepared on first use).
    Result<Statement> cached(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    // Rows the last INSERT, UPDATE or DELETE of this connection changed.
    std::int64_t changes() const;
    // Rows every INSERT, UPDATE and DELETE of this connection changed since it opened.
    std::int64_t total_changes() const;
    // Whether no transaction is open.
    bool autocommit() const;
    // The connection's last error as AppError::Database.
    AppError error() const;

    sqlite3* handle() const { return db_; }

private:
    friend class Statement;
    explicit Connection(sqlite3* db) : db_(db) {}
    void give_back(std::string key, StmtPtr stmt);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, StmtPtr> cache_;
};

// A transaction on one connection; rolled back when dropped without commit(). Begun
// while another transaction is open it becomes a savepoint inside it, so the module
// functions can be composed inside each other's transactions.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };

    static Result<Transaction> begin(Connection& conn, Mode mode);
    Transaction(Transaction&& o) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    Transaction(Connection* conn, std::string savepoint) : conn_(conn), savepoint_(std::move(savepoint)) {}
    void rollback();

    Connection* conn_ = nullptr;  // null once finished
    std::string savepoint_;       // empty for a top-level transaction
};

// Runs `body(conn)` (returning Result<T>) inside a transaction: committed when the
// body succeeds, rolled back when it fails.
template <class F>
auto in_transaction(Connection& conn, Transaction::Mode mode, F&& body) -> decltype(body(conn)) {
    CORE_TRY(tx, Transaction::begin(conn, mode));
    auto r = body(conn);
    if (!r) return r;
    CORE_TRY_VOID(tx.commit());
    return r;
}

// Set-up of every new connection: busy time-out 5000 ms, WAL journal, synchronous
// NORMAL, foreign keys on, temporary tables in memory, reads through a memory map of
// at most 256 MiB, a page cache of at most 32 MiB, deleted content zeroed only in
// pages written anyway, a log that shrinks back to 64 MiB.
Result<void> configure(Connection& conn);

// How long a connection waits for another's lock (another program's, most often)
// before its statement fails as busy.
inline constexpr int kBusyTimeoutMs = 5000;
// The bounds configure sets: of the memory map, and of the page cache (in KiB).
inline constexpr std::int64_t kMmapBytes = std::int64_t{256} << 20;
inline constexpr std::int64_t kCacheKib = 32768;

inline constexpr std::int64_t kSchemaVersion = 14;
// Migration N is element N - 1; the schema version after migration N is N.
extern const std::array<const char*, kSchemaVersion> kMigrations;

// Brings the database to kSchemaVersion, one committed transaction per step.
Result<void> bootstrap(Pool& pool);
// The same on one connection.
Result<void> migrate(Connection& conn);

// The full-text index gathers the terms of the rows written in a transaction in memory
// and writes them out as one new segment at commit, or sooner once they take this
// many bytes. A segment is merged with others again and again as the index grows, so
// a write of many messages that leaves one segment instead of dozens saves most of
// that work; the bound keeps what a long write holds in memory flat. The index's
// own default is 1 MiB, a few dozen messages.
inline constexpr std::int64_t kFtsPendingBytes = std::int64_t{16} << 20;
// Segments of one size are merged once this many of them have gathered (the index's
// default is 4). Each merge rewrites every term of its segments, so fewer, wider
// merges rewrite a term fewer times as the index grows, at the cost of a few more
// segments for a search to look into.
inline constexpr std::int64_t kFtsMergeWidth = 16;
// The full-text table's own settings, kept in the file (not a change of the schema or
// of any row).
inline constexpr std::array<std::pair<const char*, std::int64_t>, 2> kFtsSettings = {{
    {"hashsize", kFtsPendingBytes},
    {"automerge", kFtsMergeWidth},
}};
// Writes each of kFtsSettings whose stored value differs.
Result<void> tune_full_text(Connection& conn);

// Hands back the connection's cached pages and its map's resident pages, and sets
// configure's cache bound again.
Result<void> release_read_memory(Connection& conn);

// Runs `read(conn)` (returning Result<T>) with a page cache of at most `cache_kib`, and
// then hands back what the read left in the connection: its cached pages and the
// resident pages of its file map (dropped, and mapped again by the next read). The
// connection leaves with configure's bounds. For a read that visits much of the file
// once and keeps its result for long: its values are allocated between the cache's
// pages, so a large cache would leave holes behind that no allocator can give back.
template <class F>
auto lean_read(Connection& conn, std::int64_t cache_kib, F&& read) -> decltype(read(conn)) {
    CORE_TRY_VOID(conn.exec("PRAGMA cache_size = -" + std::to_string(cache_kib)));
    auto r = read(conn);
    auto released = release_read_memory(conn);
    if (!r) return r;
    if (!released) return released.error();
    return r;
}

// PRAGMA user_version.
Result<std::int64_t> user_version(Connection& conn);

}  // namespace store::db
