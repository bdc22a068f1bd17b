#pragma once
// Copies the write-ahead log back into the database file on a thread of its own.
//
// SQLite's own automatic checkpoint runs inside the commit that crosses its threshold,
// on the writer's thread: the writer then copies the whole log into the file and waits
// for two syncs to reach the disk before its next write. During a long sync that is
// much of the writer's time. Here every connection of a file store reports the log's
// size after each commit, and once it passes kWalCheckpointBytes a background
// connection copies it (a passive checkpoint, which never blocks readers or the
// writer). The log starts again from its beginning at the first write after a
// checkpoint that caught up with it.
//
// Should the background copy fall behind, or be gone (the store closing while work is
// still running), a commit that leaves the log past kWalLimitBytes checkpoints on the
// writer's thread as before, so the log stays bounded either way.

#include <cstdint>
#include <memory>

#include "error/error.h"
#include "store/db.h"

namespace store::db {

inline constexpr std::int64_t kWalCheckpointBytes = std::int64_t{32} << 20;
inline constexpr std::int64_t kWalLimitBytes = std::int64_t{256} << 20;

// The state shared by the connections' commit hooks and the background thread.
struct WalWatch;

class Checkpointer {
public:
    // A watch for the connections of one database file; hand it to watch_wal on each.
    static std::shared_ptr<WalWatch> make_watch(std::int64_t threshold_bytes = kWalCheckpointBytes,
                                                std::int64_t limit_bytes = kWalLimitBytes);
    // Reports the log's size to `watch` after every commit on `conn`. It replaces
    // SQLite's automatic checkpoint on that connection.
    static void watch_wal(Connection& conn, const std::shared_ptr<WalWatch>& watch);

    // Starts the background thread on its own connection.
    static Result<std::unique_ptr<Checkpointer>> start(std::shared_ptr<WalWatch> watch,
                                                       std::unique_ptr<Connection> conn);
    // Stops the thread (a checkpoint under way finishes first). Commits afterwards
    // checkpoint on their own thread once the log passes the threshold.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Checkpoints completed by the thread, for tests.
    std::uint64_t completed() const;

private:
    struct Thread;
    explicit Checkpointer(std::unique_ptr<Thread> t);
    std::unique_ptr<Thread> thread_;
};

}  // namespace store::db
