#include "store/db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>

#include "core/log.h"
#include "store/pool.h"

namespace store::db {

namespace {

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

void StmtFinalizer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

// ---------------------------------------------------------------- Statement

Statement::Statement(StmtPtr stmt, Connection* conn, std::string cache_key)
    : stmt_(std::move(stmt)), conn_(conn), cache_key_(std::move(cache_key)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        stmt_ = std::move(o.stmt_);
        conn_ = std::exchange(o.conn_, nullptr);
        cache_key_ = std::move(o.cache_key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (stmt_ && conn_) {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
        conn_->give_back(std::move(cache_key_), std::move(stmt_));
    }
    stmt_.reset();
}

AppError Statement::error() const { return AppError::database(sqlite3_errmsg(sqlite3_db_handle(stmt_.get()))); }

AppError Statement::type_error(int col, int actual) const {
    const char* name = sqlite3_column_name(stmt_.get(), col);
    return AppError::database(
        fmt::format("Invalid column type {} at index: {}, name: {}", type_name(actual), col, name ? name : ""));
}

Result<void> Statement::bind_text(int idx, std::string_view value) {
    // A null pointer would bind NULL; an empty text stays an empty text.
    const char* data = value.data() ? value.data() : "";
    if (sqlite3_bind_text64(stmt_.get(), idx, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return error();
    return {};
}

Result<void> Statement::bind_int(int idx, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_.get(), idx, value) != SQLITE_OK) return error();
    return {};
}

Result<void> Statement::bind_null(int idx) {
    if (sqlite3_bind_null(stmt_.get(), idx) != SQLITE_OK) return error();
    return {};
}

Result<void> Statement::bind_opt_text(int idx, const std::optional<std::string>& value) {
    return value ? bind_text(idx, *value) : bind_null(idx);
}

Result<void> Statement::bind_opt_int(int idx, const std::optional<std::int64_t>& value) {
    return value ? bind_int(idx, *value) : bind_null(idx);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    AppError e = error();
    sqlite3_reset(stmt_.get());
    return e;
}

Result<void> Statement::run() {
    return for_each_row([](const Statement&) -> Result<void> { return {}; });
}

Result<std::int64_t> Statement::single_int64(std::string_view what) {
    CORE_TRY(row, step());
    if (!row) return AppError::database(fmt::format("{} returned no row", what));
    return int64(0);
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

Result<std::string> Statement::text(int col) const {
    int type = sqlite3_column_type(stmt_.get(), col);
    if (type != SQLITE_TEXT) return type_error(col, type);
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
    if (is_null(col)) return std::optional<std::string>{};
    CORE_TRY(s, text(col));
    return std::optional<std::string>(std::move(s));
}

Result<std::int64_t> Statement::int64(int col) const {
    int type = sqlite3_column_type(stmt_.get(), col);
    if (type != SQLITE_INTEGER) return type_error(col, type);
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::optional<std::int64_t>{};
    CORE_TRY(v, int64(col));
    return std::optional<std::int64_t>(v);
}

Result<bool> Statement::boolean(int col) const {
    CORE_TRY(v, int64(col));
    return v != 0;
}

std::optional<std::string_view> Statement::text_view(int col) const {
    if (sqlite3_column_type(stmt_.get(), col) != SQLITE_TEXT) return std::nullopt;
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }

// ---------------------------------------------------------------- Connection

Result<std::unique_ptr<Connection>> Connection::open(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return AppError::database(std::move(msg));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    cache_.clear();  // statements first, then the connection
    sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        return AppError::database(std::move(msg));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return error();
    }
    if (!s) return AppError::database("empty statement");
    return Statement(StmtPtr(s), nullptr, {});
}

Result<Statement> Connection::cached(std::string_view sql) {
    std::string key(sql);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        // Taken out while in use, so a statement nested inside its own loop gets a fresh one.
        StmtPtr s = std::move(it->second);
        cache_.erase(it);
        return Statement(std::move(s), this, std::move(key));
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(s);
        return error();
    }
    if (!s) return AppError::database("empty statement");
    return Statement(StmtPtr(s), this, std::move(key));
}

void Connection::give_back(std::string key, StmtPtr stmt) {
    // A second copy of one text (used nested) is simply finalised.
    cache_.try_emplace(std::move(key), std::move(stmt));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

AppError Connection::error() const { return AppError::database(sqlite3_errmsg(db_)); }

// ---------------------------------------------------------------- Transaction

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
    if (!conn.autocommit()) {
        static std::atomic<std::uint64_t> counter{0};
        std::string name = fmt::format("sp_{}", counter.fetch_add(1));
        CORE_TRY_VOID(conn.exec(fmt::format("SAVEPOINT {}", name)));
        return Transaction(&conn, std::move(name));
    }
    CORE_TRY_VOID(conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(&conn, {});
}

Transaction::Transaction(Transaction&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), savepoint_(std::move(o.savepoint_)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
    if (!conn_) return AppError::database("transaction already finished");
    auto r = conn_->exec(savepoint_.empty() ? std::string("COMMIT") : fmt::format("RELEASE {}", savepoint_));
    if (!r) {
        rollback();
        return r;
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (!conn_) return;
    Connection* c = std::exchange(conn_, nullptr);
    if (savepoint_.empty()) {
        if (!c->autocommit()) (void)c->exec("ROLLBACK");  // a failing rollback is ignored
    } else {
        (void)c->exec(fmt::format("ROLLBACK TO {0}; RELEASE {0}", savepoint_));
    }
}

// ---------------------------------------------------------------- set-up and migrations

Result<void> configure(Connection& conn) {
    if (sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs) != SQLITE_OK) return conn.error();
    {
        // An in-memory database answers with its own journal mode; that is accepted.
        CORE_TRY(mode, conn.prepare("PRAGMA journal_mode = WAL"));
        CORE_TRY_VOID(mode.run());
    }
    CORE_TRY_VOID(conn.exec("PRAGMA synchronous = NORMAL"));
    CORE_TRY_VOID(conn.exec("PRAGMA foreign_keys = ON"));
    CORE_TRY_VOID(conn.exec("PRAGMA temp_store = MEMORY"));
    // Reads through a memory map of the file: a thread list or a search visits pages all
    // over a large mailbox, and a read() per page cache miss costs more than the rest.
    // The map is bounded: every mapped page a long sync touches stays resident in the
    // process, so a map of the whole file grows with the mailbox.
    CORE_TRY_VOID(conn.exec(fmt::format("PRAGMA mmap_size = {}", kMmapBytes)));
    // A page cache of up to 32 MiB: a large sync rewrites the same inner b-tree pages and
    // full-text segments over and over, and pages past the map are read into it.
    CORE_TRY_VOID(conn.exec(fmt::format("PRAGMA cache_size = -{}", kCacheKib)));
    // Deleted rows are overwritten with zeros where that costs no extra write: inside
    // the pages a change writes anyway, not in pages that go back to the free list.
    // The library here is built to zero them everywhere, which a long sync's
    // full-text merges pay for in pages written.
    CORE_TRY_VOID(conn.exec("PRAGMA secure_delete = FAST"));
    // The write-ahead log shrinks back to this size after a checkpoint.
    CORE_TRY_VOID(conn.exec("PRAGMA journal_size_limit = 67108864"));
    return {};
}

Result<void> release_read_memory(Connection& conn) {
    sqlite3_db_release_memory(conn.handle());
    // A smaller bound unmaps the file at once; the old bound maps it again when the next
    // read wants it, with no page resident yet.
    CORE_TRY_VOID(conn.exec("PRAGMA mmap_size = 0"));
    CORE_TRY_VOID(conn.exec(fmt::format("PRAGMA mmap_size = {}", kMmapBytes)));
    return conn.exec(fmt::format("PRAGMA cache_size = -{}", kCacheKib));
}

Result<std::int64_t> user_version(Connection& conn) {
    CORE_TRY(st, conn.prepare("PRAGMA user_version"));
    return st.single_int64("PRAGMA user_version");
}

Result<void> migrate(Connection& conn) {
    // Another process may be migrating the same file: every step takes the write lock
    // first and reads the version under it, so a step already applied is never run again
    // and the version never goes back. A file already current needs no lock at all.
    CORE_TRY(current, user_version(conn));
    if (current == kSchemaVersion) return {};
    while (true) {
        bool done = false;
        std::int64_t step = 0;
        auto r = in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
            CORE_TRY(version, user_version(c));
            if (version > kSchemaVersion)
                return AppError::database(
                    fmt::format("db user_version {} is newer than supported {}", version, kSchemaVersion));
            if (version == kSchemaVersion) {
                done = true;
                return {};
            }
            step = version + 1;
            CORE_TRY_VOID(c.exec(kMigrations[static_cast<std::size_t>(step - 1)]));
            return c.exec(fmt::format("PRAGMA user_version = {}", step));
        });
        if (!r) {
            if (step > 0) core::log::get("store::db")->warn("migration {} failed: {}", step, r.error().message());
            return r;
        }
        if (done) return {};
    }
}

Result<void> tune_full_text(Connection& conn) {
    for (const auto& [key, value] : kFtsSettings) {
        CORE_TRY(st, conn.prepare("SELECT v FROM messages_fts_config WHERE k = ?1"));
        CORE_TRY_VOID(st.bind_text(1, key));
        CORE_TRY(row, st.step());
        if (row) {
            auto stored = st.int64(0);
            if (stored && *stored == value) continue;
        }
        st.reset();
        CORE_TRY_VOID(in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
            CORE_TRY(set, c.prepare("INSERT INTO messages_fts (messages_fts, rank) VALUES (?1, ?2)"));
            CORE_TRY_VOID(set.bind_text(1, key));
            CORE_TRY_VOID(set.bind_int(2, value));
            return set.run();
        }));
    }
    return {};
}

Result<void> bootstrap(Pool& pool) {
    CORE_TRY(conn, pool.get());
    CORE_TRY_VOID(migrate(*conn));
    CORE_TRY_VOID(tune_full_text(*conn));
    return {};
}

}  // namespace store::db
