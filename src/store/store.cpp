#include "store/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/log.h"
#include "platform/dirs.h"
#include "store/attachments.h"
#include "store/checkpoint.h"
#include "store/rank.h"

namespace store {

namespace fs = std::filesystem;
using core::types::Account;

namespace {

constexpr int kFileFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

db::Pool::Opener opener_for(std::string name, std::shared_ptr<db::WalWatch> watch) {
    return [name = std::move(name), watch = std::move(watch)]() -> Result<std::unique_ptr<db::Connection>> {
        CORE_TRY(conn, db::Connection::open(name, kFileFlags));
        CORE_TRY_VOID(db::configure(*conn));
        CORE_TRY_VOID(rank::add_to(*conn));
        db::Checkpointer::watch_wal(*conn, watch);
        return conn;
    };
}

// Creates the database file owner-only before SQLite first opens it; SQLite gives its
// -wal and -shm files the database file's mode, so all three are 0600 from the start.
void create_owner_only(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Refuses a database written by a newer version before any connection is configured:
// switching the journal mode would already change the file.
Result<void> refuse_newer(const fs::path& path) {
    if (::access(path.c_str(), F_OK) != 0) return {};
    auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return {};  // the pool reports what is wrong with the file
    auto version = db::user_version(**conn);
    if (version && *version > db::kSchemaVersion)
        return AppError::database(
            fmt::format("db user_version {} is newer than supported {}", *version, db::kSchemaVersion));
    return {};
}

// Once the program is idle, each connection used since hands back its cached pages and
// its map's resident pages: over a while of use the small reads and writes of a
// person's keys leave most of a large mailbox's pages cached and mapped, and the next
// key finds what it needs through the map again at once.
platform::memory::Release hand_back_when_idle(const std::shared_ptr<db::Pool>& pool) {
    return platform::memory::on_idle([weak = std::weak_ptr<db::Pool>(pool)] {
        if (auto p = weak.lock()) p->tidy_idle([](db::Connection& c) { (void)db::release_read_memory(c); });
    });
}

}  // namespace

void detail::given_up(const AppError& error) {
    core::log::get("store")->warn("a write was given up as the program ended: {}", error.display());
}

std::uint64_t Store::data_version() const {
    detail::Versions& v = *inner_->versions;
    std::lock_guard lk(v.mu);
    const std::uint64_t writes = v.writes.load();
    if (!v.watch) return writes;
    // The file's version as this connection sees it moves on with every commit of any
    // other connection; when it cannot be read the store counts as changed.
    std::optional<std::int64_t> file;
    if (auto st = v.watch->cached("PRAGMA data_version")) {
        if (auto row = st->step(); row && *row)
            if (auto value = st->int64(0)) file = *value;
        st->reset();
    }
    if (!file) return v.writes.fetch_add(1) + 1;
    return writes + (static_cast<std::uint64_t>(*file) << 32);
}

Result<Store> Store::open(const fs::path& path, db::PoolSettings settings) {
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        if (auto ec = platform::dirs::create_private_dir(parent))
            return AppError::io(fmt::format("{}: {}", parent.string(), ec.message()));
    }
    CORE_TRY_VOID(refuse_newer(path));
    create_owner_only(path);

    auto watch = db::Checkpointer::make_watch();
    auto opener = opener_for(path.string(), watch);
    CORE_TRY(pool, db::Pool::build(opener, settings));
    CORE_TRY_VOID(db::bootstrap(*pool));
    CORE_TRY(checkpoint_conn, opener());
    CORE_TRY(checkpointer, db::Checkpointer::start(watch, std::move(checkpoint_conn)));

    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path p = path.string() + suffix;
        if (::access(p.c_str(), F_OK) == 0) (void)::chmod(p.c_str(), 0600);
    }

    auto inner = std::make_shared<Inner>();
    inner->pool = std::move(pool);
    inner->checkpointer = std::move(checkpointer);
    inner->hand_back = hand_back_when_idle(inner->pool);
    // Without it data_version sees only this store's own writes.
    if (auto watch_conn = db::Connection::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI |
                                                                  SQLITE_OPEN_NOMUTEX))
        inner->versions->watch = std::move(*watch_conn);
    // Only the root (or an empty path) has no parent; a bare file name's parent is the
    // working directory.
    if (!path.empty() && path != path.root_path()) {
        fs::path dir = parent / "attachments";
        (void)::mkdir(dir.c_str(), 0700);
        (void)::chmod(dir.c_str(), 0700);
        // A cache that can't be swept still works; what is left over waits for the next open.
        if (auto conn = inner->pool->get()) {
            auto swept = attachments::sweep(**conn, dir);
            if (!swept) core::log::get("store")->warn("attachment cache sweep failed: {}", swept.error().message());
        }
        inner->attachments_dir = std::move(dir);
    }
    return Store(std::move(inner));
}

Result<Store> Store::open_in_memory(db::PoolSettings settings) {
    static std::atomic<std::uint64_t> counter{0};
    // memdb databases whose name starts with "/" are shared by the connections of this
    // process that name them, and live while one of them is open.
    std::string name = fmt::format("file:/ternik-mem-{}-{}-{}?vfs=memdb", ::getpid(), counter.fetch_add(1),
                                   std::chrono::steady_clock::now().time_since_epoch().count());
    // The keeper stays outside the pool, so the database outlives recycled connections.
    CORE_TRY(keeper, db::Connection::open(name, kFileFlags));
    std::shared_ptr<db::Connection> keep(std::move(keeper));
    auto opener = [name, keep]() -> Result<std::unique_ptr<db::Connection>> {
        CORE_TRY(conn, db::Connection::open(name, kFileFlags));
        CORE_TRY_VOID(db::configure(*conn));
        CORE_TRY_VOID(rank::add_to(*conn));
        return conn;
    };
    CORE_TRY(pool, db::Pool::build(std::move(opener), settings));
    CORE_TRY_VOID(db::bootstrap(*pool));
    auto inner = std::make_shared<Inner>();
    inner->pool = std::move(pool);
    return Store(std::move(inner));
}

Result<std::vector<Account>> Store::accounts_blocking() const {
    CORE_TRY(conn, inner_->pool->get());
    CORE_TRY(st, conn->cached("SELECT id, email, display_name FROM accounts ORDER BY email ASC"));
    std::vector<Account> out;
    CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(id, row.text(0));
        CORE_TRY(email, row.text(1));
        CORE_TRY(name, row.text(2));
        out.push_back(Account{core::types::AccountId(std::move(id)), std::move(email), std::move(name)});
        return {};
    }));
    return out;
}

}  // namespace store
