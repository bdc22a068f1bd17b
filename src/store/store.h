#pragma once
// The handle of the local store. A Store is a cheap copy of one shared pointer; copies
// share the pool, and the database closes when the last copy goes away.
//
// Opening and the account list read at start-up are synchronous. Every other operation
// returns an awaitable that runs its body on the runtime's blocking pool with one
// pooled connection (with_conn). Methods take their arguments by value, so the caller
// may drop its own values at once; the awaitable holds what it needs, the handle
// included.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "platform/runtime.h"
#include "store/db.h"
#include "store/outbox.h"
#include "store/pool.h"

namespace store {

namespace asio = boost::asio;
using core::AppError;
using core::Result;

struct Inner {
    // `attachments` beside the database file; absent for the in-memory store.
    std::optional<std::filesystem::path> attachments_dir;
    std::shared_ptr<db::Pool> pool;
};

class Store {
public:
    // The file store at `path` (its directory is created when missing).
    static Result<Store> open(const std::filesystem::path& path, db::PoolSettings settings = db::PoolSettings::file());
    // A fresh private in-memory database, shared by the store's connections.
    static Result<Store> open_in_memory(db::PoolSettings settings = db::PoolSettings::memory());

    // Accounts ordered by e-mail address, on the calling thread.
    Result<std::vector<core::types::Account>> accounts_blocking() const;

    const std::optional<std::filesystem::path>& attachments_dir() const { return inner_->attachments_dir; }
    const std::shared_ptr<db::Pool>& pool() const { return inner_->pool; }

    // Runs `op(db::Connection&)`, which returns Result<T>, on the blocking pool with one
    // pooled connection; the connection goes back to the pool on success and failure.
    // A checkout failure is a Database error; an operation that throws gives Other
    // "store worker panicked: {}". Captures of `op` must be owned values, and `op` must
    // not check out a second connection (the in-memory pool has only one).
    template <class F>
    auto with_conn(F op) const -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        return run_blocking(inner_->pool, std::move(op));
    }

    // Threads, messages and labels.
    asio::awaitable<Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::AccountId> account, std::optional<core::types::LabelId> label) const;
    asio::awaitable<Result<std::optional<core::types::Thread>>> get_thread(core::types::AccountId account,
                                                                           core::types::ThreadId thread) const;
    asio::awaitable<Result<std::vector<core::types::Label>>> list_labels(
        std::optional<core::types::AccountId> account) const;
    asio::awaitable<Result<void>> upsert_labels(core::types::AccountId account,
                                                std::vector<core::types::Label> labels) const;
    asio::awaitable<Result<void>> upsert_threads(core::types::AccountId account,
                                                 std::vector<core::types::Thread> threads) const;
    asio::awaitable<Result<void>> delete_threads(core::types::AccountId account,
                                                 std::vector<core::types::ThreadId> ids) const;
    asio::awaitable<Result<void>> modify_labels_local(core::types::AccountId account, core::types::ThreadId thread,
                                                      std::vector<core::types::LabelId> add,
                                                      std::vector<core::types::LabelId> remove) const;
    asio::awaitable<Result<std::optional<std::string>>> get_sync_cursor(core::types::AccountId account) const;
    asio::awaitable<Result<void>> set_sync_cursor(core::types::AccountId account, std::string cursor) const;
    asio::awaitable<Result<std::vector<core::types::ThreadId>>> threads_needing_bodies(core::types::AccountId account,
                                                                                       std::int64_t limit) const;
    asio::awaitable<Result<std::int64_t>> count_threads_needing_bodies(core::types::AccountId account) const;

    // Full-text search.
    asio::awaitable<Result<std::vector<core::types::Thread>>> search(
        std::string query, std::optional<core::types::AccountId> account) const;

    // Outbox.
    asio::awaitable<Result<std::int64_t>> enqueue_outbox(core::types::AccountId account, outbox::OutboxOp op,
                                                         std::int64_t now) const;
    asio::awaitable<Result<std::vector<outbox::OutboxEntry>>> list_due_outbox(std::int64_t now,
                                                                              std::int64_t limit) const;
    asio::awaitable<Result<std::int64_t>> count_outbox() const;
    asio::awaitable<Result<void>> delete_outbox(std::int64_t id) const;
    asio::awaitable<Result<void>> record_outbox_failure(std::int64_t id, std::int64_t next_attempt_at,
                                                        std::string last_error) const;
    asio::awaitable<Result<void>> reapply_pending_outbox() const;

    // Thread states, blocked senders, attachments, calendars, to-dos, accounts, sample

private:
    explicit Store(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    template <class F>
    static auto run_blocking(std::shared_ptr<db::Pool> pool, F op)
        -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        using R = std::invoke_result_t<F&, db::Connection&>;
        auto body = [pool = std::move(pool), op = std::move(op)]() mutable -> R {
            auto lease = pool->get();
            if (!lease) return lease.error();
            return op(**lease);
        };
        // Named, not a temporary: g++ 12 destroys a prvalue argument of a coroutine twice.
        co_return co_await platform::runtime::spawn_blocking(std::move(body));
    }

    std::shared_ptr<Inner> inner_;
};

}  // namespace store
