/*
 * Lends out connections and takes them back as leases are dropped. A checkout tries idle
 * connections first, then opens one if there is room, then waits; dropping the lease runs
 * put_back, which wakes a waiter. mu_ guards idle_, open_, last_error_ and stopping_, and is
 * released while a connection is opened, checked, tidied or closed. A connection taken out of
 * idle_ for a checkout or a tidy still counts in open_, so the cap holds meanwhile. Leases keep a
 * plain pointer to the pool, so they must be gone before it is destroyed.
 */
#include "store/pool.h"

#include <algorithm>

namespace store::db {

using Clock = std::chrono::steady_clock;

Pool::Pool(Opener opener, PoolSettings settings) : opener_(std::move(opener)), settings_(settings) {}

Result<std::shared_ptr<Pool>> Pool::build(Opener opener, PoolSettings settings) {
    std::shared_ptr<Pool> pool(new Pool(std::move(opener), settings));
    { CORE_TRY(first, pool->get()); }
    // Started only after the first open succeeds, so a failed build has no thread to join. The
    // thread gets a raw pointer because a shared one would keep the pool alive and its destructor
    // from running.
    pool->reaper_ = std::thread([p = pool.get()] { p->reap_loop(); });
    return pool;
}

Pool::~Pool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Joined before idle_ is cleared without the lock, since the reaper edits idle_ too.
    if (reaper_.joinable()) reaper_.join();
    idle_.clear();
}

bool Pool::expired(const Entry& e, Clock::time_point now) const {
    return now - e.last_used >= settings_.idle_timeout || now - e.created >= settings_.max_lifetime;
}

Result<Pool::Lease> Pool::get() {
    const auto deadline = Clock::now() + settings_.checkout_timeout;
    auto backoff = std::chrono::milliseconds(10);
    std::unique_lock lk(mu_);
    while (true) {
        while (!idle_.empty()) {
            Entry e = std::move(idle_.back());
            idle_.pop_back();
            auto now = Clock::now();
            bool usable = !expired(e, now);
            if (usable) {
                lk.unlock();
                {
                    // The health check: a trivial statement on the connection.
                    auto st = e.conn->cached("SELECT 1");
                    usable = st && st->step().has_value();
                }
                if (usable) return Lease(this, std::move(e));
                e.conn.reset();
                lk.lock();
            } else {
                lk.unlock();
                e.conn.reset();  // closed outside the lock
                lk.lock();
            }
            // Reached only when the connection had expired or failed its check: its slot is free
            // again.
            --open_;
        }
        if (open_ < settings_.max_size) {
            // Takes the slot before unlocking; otherwise two checkouts could both see the last
            // free one and exceed max_size.
            ++open_;
            lk.unlock();
            auto conn = opener_();
            if (conn) {
                auto now = Clock::now();
                {
                    std::lock_guard g(mu_);
                    last_error_.clear();
                }
                return Lease(this, Entry{std::move(*conn), now, now});
            }
            lk.lock();
            --open_;
            last_error_ = conn.error().message();
            available_.notify_one();
            // Retry the open after a short pause, until the deadline.
            auto now = Clock::now();
            // Tested after the attempt, so even a zero time-out tries one open when there is room.
            // Pauses run 10, 20, 40 ... 640, then 1000 ms, cut off at the deadline.
            if (now >= deadline) break;
            available_.wait_until(lk, std::min(deadline, now + backoff));
            backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
            continue;
        }
        // Timing out is not enough to give up: if a connection or a slot has turned up by then,
        // the loop goes round again to take it.
        if (available_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() &&
            open_ >= settings_.max_size)
            break;
    }
    std::string msg = "timed out waiting for connection";
    if (!last_error_.empty()) msg += ": " + last_error_;
    return AppError::database(std::move(msg));
}

void Pool::put_back(Entry entry) {
    // A transaction left open by a failed operation must not leak into the next one.
    if (!entry.conn->autocommit()) (void)entry.conn->exec("ROLLBACK");
    auto now = Clock::now();
    entry.last_used = now;
    entry.used = true;
    std::unique_lock lk(mu_);
    if (now - entry.created >= settings_.max_lifetime) {
        --open_;
        lk.unlock();
        entry.conn.reset();
    } else {
        idle_.push_back(std::move(entry));
        lk.unlock();
    }
    available_.notify_one();
}

Pool::Lease::~Lease() {
    if (pool_) pool_->put_back(std::move(entry_));
}

void Pool::tidy_idle(const std::function<void(Connection&)>& tidy) {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        auto it = std::find_if(idle_.begin(), idle_.end(), [](const Entry& e) { return e.used; });
        if (it == idle_.end()) return;
        Entry e = std::move(*it);
        idle_.erase(it);
        lk.unlock();
        tidy(*e.conn);
        e.used = false;
        lk.lock();
        // Last in line for a checkout (which takes the most recently used): it has
        // nothing cached any more.
        idle_.insert(idle_.begin(), std::move(e));
        available_.notify_one();
    }
}

void Pool::reap_loop() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        // stopping_ is set under mu_, so the stop signal cannot slip in between the test and the
        // wait.
        stop_cv_.wait_for(lk, settings_.reap_interval, [this] { return stopping_; });
        if (stopping_) break;
        auto now = Clock::now();
        std::vector<Entry> gone;
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(*it, now)) {
                gone.push_back(std::move(*it));
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
        if (!gone.empty()) {
            lk.unlock();
            gone.clear();
            available_.notify_all();
            lk.lock();
        }
    }
}

std::size_t Pool::size() const {
    std::lock_guard lk(mu_);
    return open_;
}

std::size_t Pool::idle() const {
    std::lock_guard lk(mu_);
    return idle_.size();
}

}  // namespace store::db
