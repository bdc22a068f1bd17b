#pragma once
// A small pool of SQLite connections: at most `max_size` open at once, a checkout
// that waits up to `checkout_timeout` for a free one, a health check before each
// checkout, and a reaper thread that closes connections idle or old for too long.
// Every new connection is made by the pool's opener (which opens and configures it).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error/error.h"
#include "store/db.h"

namespace store::db {

struct PoolSettings {
    std::size_t max_size = 10;
    std::chrono::milliseconds checkout_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds reap_interval{30'000};

    static PoolSettings file() { return {}; }
    static PoolSettings memory() {
        PoolSettings s;
        s.max_size = 1;
        return s;
    }
};

class Pool {
    struct Entry {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point last_used;
        // Used since tidy_idle last ran on it.
        bool used = true;
    };

public:
    using Opener = std::function<Result<std::unique_ptr<Connection>>()>;

    // A checked-out connection; goes back to the pool when dropped.
    class Lease {
    public:
        Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), entry_(std::move(o.entry_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& operator*() const { return *entry_.conn; }
        Connection* operator->() const { return entry_.conn.get(); }

    private:
        friend class Pool;
        Lease(Pool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
        Pool* pool_;
        Entry entry_;
    };

    // Builds the pool and opens its first connection, waiting up to the checkout
    // time-out for it.
    static Result<std::shared_ptr<Pool>> build(Opener opener, PoolSettings settings);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Waits up to the checkout time-out; the error is "timed out waiting for
    // connection", with ": " and the last connection error when there was one.
    Result<Lease> get();

    // Runs `tidy(conn)` on each idle connection used since it was last tidied, one at a
    // time, each taken out of the pool meanwhile: a checkout in the meantime gets
    // another. A connection checked out now is tidied the next time.
    void tidy_idle(const std::function<void(Connection&)>& tidy);

    const PoolSettings& settings() const { return settings_; }
    // Connections open now (idle and checked out).
    std::size_t size() const;
    std::size_t idle() const;

private:
    Pool(Opener opener, PoolSettings settings);
    void put_back(Entry entry);
    void reap_loop();
    bool expired(const Entry& e, std::chrono::steady_clock::time_point now) const;

    Opener opener_;
    PoolSettings settings_;

    mutable std::mutex mu_;
    std::condition_variable available_;
    std::vector<Entry> idle_;
    std::size_t open_ = 0;  // idle plus checked out plus being opened
    std::string last_error_;
    bool stopping_ = false;
    std::condition_variable stop_cv_;
    std::thread reaper_;
};

}  // namespace store::db
