/*
 * Moves checkpoint work off the committing thread. Each watched connection runs `on_commit` after
 * a commit; from the threshold on, it sets `due` in the shared WalWatch and wakes the background
 * loop, which copies the log through its own connection. With no loop running, or from the limit
 * on, the committing thread copies it instead. `mu` guards `due` and `running`, while the page
 * counts are atomics the hook reads without locking.
 */
#include "store/checkpoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace store::db {

struct WalWatch {
    std::int64_t threshold_bytes = kWalCheckpointBytes;
    std::int64_t limit_bytes = kWalLimitBytes;
    // In pages of the database, set by the first connection that is watched.
    std::atomic<int> threshold_pages{0};
    std::atomic<int> limit_pages{0};

    std::mutex mu;
    std::condition_variable cv;
    bool due = false;
    // Whether the background thread takes the checkpoints.
    bool running = false;

    // False tells the hook that no thread will take the checkpoint, so it has to do so itself.
    // Several pokes before the thread wakes merge into one pass.
    bool poke() {
        {
            std::lock_guard lk(mu);
            if (!running) return false;
            due = true;
        }
        cv.notify_one();
        return true;
    }
};

namespace {

// With 4096-byte pages, the default 32 MiB gives 8192 pages and 256 MiB gives 65536. The result is
// at least 1, because a threshold of 0 pages means "not set yet".
int pages_of(std::int64_t bytes, int page_size) {
    return static_cast<int>(std::max<std::int64_t>(1, bytes / std::max(page_size, 512)));
}

int on_commit(void* ctx, sqlite3* db, const char* schema, int pages) {
    auto* watch = static_cast<WalWatch*>(ctx);
    if (pages < watch->threshold_pages.load(std::memory_order_relaxed)) return SQLITE_OK;
    if (pages < watch->limit_pages.load(std::memory_order_relaxed) && watch->poke()) return SQLITE_OK;
    // As SQLite's own automatic checkpoint does; a busy one is left for a later commit.
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // The checkpoint's result is dropped because SQLite would report a hook's error through the
    // statement that committed, although the commit itself stands.
    return SQLITE_OK;
}

}  // namespace

struct Checkpointer::Thread {
    std::shared_ptr<WalWatch> watch;
    std::unique_ptr<Connection> conn;
    std::atomic<std::uint64_t> completed{0};
    std::thread thread;

    void loop() {
        std::unique_lock lk(watch->mu);
        while (true) {
            watch->cv.wait(lk, [&] { return watch->due || !watch->running; });
            if (!watch->running) break;
            // Cleared before the copy, which runs unlocked: a commit meanwhile can set it again,
            // and the next wait then returns at once for another pass.
            watch->due = false;
            lk.unlock();
            int rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (rc == SQLITE_OK)
                completed.fetch_add(1);
            else if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                core::log::get("store::db")->warn("checkpoint failed: {}", sqlite3_errmsg(conn->handle()));
            lk.lock();
        }
    }
};

std::shared_ptr<WalWatch> Checkpointer::make_watch(std::int64_t threshold_bytes, std::int64_t limit_bytes) {
    auto watch = std::make_shared<WalWatch>();
    watch->threshold_bytes = threshold_bytes;
    watch->limit_bytes = limit_bytes;
    return watch;
}

void Checkpointer::watch_wal(Connection& conn, const std::shared_ptr<WalWatch>& watch) {
    if (watch->threshold_pages.load() == 0) {
        int page_size = 4096;
        if (auto st = conn.prepare("PRAGMA page_size")) {
            auto row = st->step();
            auto value = st->int64(0);
            if (row && *row && value) page_size = static_cast<int>(*value);
        }
        // The limit goes first, since a nonzero threshold is what marks both as set.
        watch->limit_pages = pages_of(watch->limit_bytes, page_size);
        watch->threshold_pages = pages_of(watch->threshold_bytes, page_size);
    }
    // The watch outlives the connection: the pool's opener holds it.
    sqlite3_wal_hook(conn.handle(), on_commit, watch.get());
}

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(std::shared_ptr<WalWatch> watch,
                                                         std::unique_ptr<Connection> conn) {
    auto t = std::make_unique<Thread>();
    t->watch = std::move(watch);
    t->conn = std::move(conn);
    {
        std::lock_guard lk(t->watch->mu);
        // Set before the thread exists: a poke in between leaves `due` true, and the loop's first
        // wait sees it.
        t->watch->running = true;
    }
    // The raw pointer stays valid when `t` is moved, since the Thread object stays where it is;
    // the destructor joins before freeing it.
    t->thread = std::thread([p = t.get()] { p->loop(); });
    return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(t)));
}

Checkpointer::Checkpointer(std::unique_ptr<Thread> t) : thread_(std::move(t)) {}

Checkpointer::~Checkpointer() {
    {
        // Under the lock, so the change cannot slip between the loop's check of `running` and its
        // sleep, which would miss the wake-up and hang the join.
        std::lock_guard lk(thread_->watch->mu);
        thread_->watch->running = false;
    }
    thread_->watch->cv.notify_all();
    if (thread_->thread.joinable()) thread_->thread.join();
}

std::uint64_t Checkpointer::completed() const { return thread_->completed.load(); }

}  // namespace store::db
