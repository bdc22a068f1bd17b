#pragma once
// The handle of the local store. A Store is a cheap copy of one shared pointer; copies
// share the pool, and the database closes when the last copy goes away.
//
// Opening and the account list read at start-up are synchronous. Every other operation
// returns an awaitable that runs its body on the runtime's blocking pool with one
// pooled connection (with_conn). Methods take their arguments by value, so the caller
// may drop its own values at once; the awaitable holds what it needs, the handle
// included.
//
// Order: every write of an account goes through `write(account, op)`, which takes the
// account's next turn when it is called, not when it is awaited (see lanes.h). The
// writes of one account therefore commit in the order the caller made the calls (the
// application core makes them on its main thread, in the order the user acted), and
// a read through `write` sees every write called before it. Accounts never wait for
// each other. Writes of no account (the blocked list, the sample, to-dos, calendars)
// go through `unordered_write` and are not ordered.
//
// Every write, ordered or not, is counted as work on its way (platform/outstanding.h)
// from that same call until its transaction has ended, so that ending the process lets
// it commit first; a write held up by another program's lock gives up after
// db::kBusyTimeoutMs, the wait the program sets for that end. Reads (`with_conn`) are
// not counted.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "core/types.h"
#include "error/error.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "platform/outstanding.h"
#include "store/changes.h"
#include "store/db.h"
#include "store/label_outcome.h"
#include "store/lanes.h"
#include "store/outbox.h"
#include "store/pool.h"
#include "store/thread_state.h"
#include "store/undoable.h"

namespace store::db {
class Checkpointer;
}

namespace store {

namespace asio = boost::asio;
using core::AppError;
using core::Result;

namespace detail {
// A write that failed while the process ends: nobody is left to see its result.
void given_up(const AppError& error);

// What Store::data_version counts: the writes through this store that changed rows,
// and for a file store a connection of its own that only asks the file's version.
struct Versions {
    std::atomic<std::uint64_t> writes{0};
    std::mutex mu;
    std::unique_ptr<db::Connection> watch;  // guarded by mu
};
}  // namespace detail

struct Inner {
    // `attachments` beside the database file; absent for the in-memory store.
    std::optional<std::filesystem::path> attachments_dir;
    std::shared_ptr<db::Pool> pool;
    // The file store's background checkpoint; it stops before the pool goes.
    std::shared_ptr<db::Checkpointer> checkpointer;
    // Whose claim on an outbox row this store's drain holds.
    std::string claimant = outbox::new_claimant();
    // Each account's write order.
    std::shared_ptr<detail::Lanes> lanes = std::make_shared<detail::Lanes>();
    // Label changes the server confirmed lately, for server copies read before them
    // (changes.cpp).
    std::shared_ptr<changes::ConfirmedLog> confirmed = changes::new_confirmed_log();
    // The number of the search as typed asked for last; those asked before it give way.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_search = std::make_shared<std::atomic<std::uint64_t>>(0);
    // What the latest undoable changes did, for their undo (undoable.h).
    std::shared_ptr<detail::Undoable> undoable = std::make_shared<detail::Undoable>();
    std::shared_ptr<detail::Versions> versions = std::make_shared<detail::Versions>();
    // Last: unregistered before the pool goes.
    platform::memory::Release hand_back;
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
    // not check out a second connection (the in-memory pool has only one). For reads:
    // ending the process does not wait for it.
    template <class F>
    auto with_conn(F op) const -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        return run_blocking(inner_->pool, std::move(op));
    }

    // The same in the account's write order: the turn is taken by this call.
    template <class F>
    auto write(const core::types::AccountId& account, F op) const
        -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        platform::outstanding::Work pending;
        detail::Turn turn = inner_->lanes->take(account.str());
        return run_in_turn(std::move(pending), std::move(turn), inner_->pool, counted(std::move(op)));
    }

    // A write of no account, in no order; counted like the others.
    template <class F>
    auto unordered_write(F op) const -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        return run_in_turn(platform::outstanding::Work(), detail::Turn(), inner_->pool, counted(std::move(op)));
    }

    // A number that moves on whenever a change of the stored data commits, made by this
    // store's writes or by any other connection to the file (another program's too):
    // what a read holds that began after it took some value is all the store holds for
    // as long as it keeps that value. Quick, on the calling thread.
    std::uint64_t data_version() const;

    // Mail changes, each in the account's write order. A change given a key (`keep_as`)
    // keeps what it did under it, and its undo, asked for with that key whenever the
    // person undoes, takes back exactly that once the change has run, or nothing when
    // the change failed (undoable.h).
    UndoKey undo_key() const;
    // The label change on the stored thread and, with `enqueue`, its row for the server,
    // in one transaction; yields what it altered, message by message.
    asio::awaitable<Result<LabelOutcome>> apply_label_change(core::types::AccountId account,
                                                             core::types::ThreadId thread,
                                                             std::vector<core::types::LabelId> add,
                                                             std::vector<core::types::LabelId> remove, bool enqueue,
                                                             std::int64_t now, UndoKey keep_as = {}) const;
    // Takes back what a label change did (`did`): each message it altered gets its own
    // labels back, and with `enqueue` the server is told the same, message by message.
    asio::awaitable<Result<void>> undo_label_change(core::types::AccountId account, core::types::ThreadId thread,
                                                    LabelOutcome did, bool enqueue, std::int64_t now) const;
    // The same for the change kept under `change`.
    asio::awaitable<Result<void>> undo_label_change(core::types::AccountId account, core::types::ThreadId thread,
                                                    UndoKey change, bool enqueue, std::int64_t now) const;
    // The stored thread once the account's earlier writes have committed.
    asio::awaitable<Result<std::optional<core::types::Thread>>> thread_after_writes(core::types::AccountId account,
                                                                                    core::types::ThreadId thread) const;
    // The address joins the blocked list and the account's inbox mail from it is
    // archived (queued for the server with `enqueue`), in one transaction.
    asio::awaitable<Result<BlockOutcome>> block_and_archive(core::types::AccountId account, std::string email,
                                                            bool enqueue, std::int64_t now,
                                                            UndoKey keep_as = {}) const;
    // The undo of the block of `email` kept under `block`, in two writes asked for in
    // this order: the address leaves the list only when the block added it (yields the
    // list as stored); then every thread the block archived goes back to the inbox, each
    // with its queued change, in one transaction.
    asio::awaitable<Result<std::vector<std::string>>> unblock_after(core::types::AccountId account, std::string email,
                                                                    UndoKey block) const;
    asio::awaitable<Result<void>> return_to_inbox(core::types::AccountId account, UndoKey block, bool enqueue,
                                                  std::int64_t now) const;

    // Server copies. A copy read from the server can be older than the user's changes:
    // take `confirmed_mark()` before reading the server, and write what was read with
    // `write_server_copies`, which puts back on top, in their order, every label change
    // still queued and every one the server confirmed after the mark. The sync pass,
    // the reader and the body prefetcher all write server copies this way.
    std::uint64_t confirmed_mark() const;
    // With `inbox` (every thread the server has in its inbox), the account's stored
    // threads outside it lose INBOX first, unless a change still queued or confirmed
    // after the mark puts it back.
    asio::awaitable<Result<void>> write_server_copies(
        core::types::AccountId account, std::vector<core::types::Thread> threads, std::uint64_t mark,
        std::optional<std::vector<core::types::ThreadId>> inbox = std::nullopt) const;
    // The server confirmed the queued label change of outbox row `row`: it is noted for
    // server copies read before now, and the row leaves the outbox.
    asio::awaitable<Result<void>> finish_label_change(std::int64_t row, core::types::AccountId account,
                                                      outbox::ModifyLabels change) const;

    // Threads, messages and labels.
    // Newest first; `limit` reads only that many (the first page of a long list).
    asio::awaitable<Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::AccountId> account, std::optional<core::types::LabelId> label,
        std::optional<std::size_t> limit = std::nullopt) const;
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

    // Full-text search (search.h).
    asio::awaitable<Result<std::vector<core::types::Thread>>> search(
        std::string query, std::optional<core::types::AccountId> account) const;
    // The same for a query as it is typed, of which only the one asked for last is
    // wanted: one asked before it, still waiting for a connection or running, ends early
    // with search::superseded() instead of its threads.
    asio::awaitable<Result<std::vector<core::types::Thread>>> search_as_typed(
        std::string query, std::optional<core::types::AccountId> account) const;
    // Ends the searches as typed asked for so far in the same way: nobody waits for them.
    void drop_typed_searches() const;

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
    // A message to send: its placeholder thread under the OUTBOX label and its row.
    asio::awaitable<Result<void>> queue_send(core::types::AccountId account, core::types::Thread placeholder,
                                             outbox::Send send, std::int64_t now) const;
    asio::awaitable<Result<std::vector<outbox::OutboxEntry>>> list_due_outbox_of(core::types::AccountId account,
                                                                                 std::int64_t now,
                                                                                 std::int64_t limit) const;
    // Claims the row for this store's drain until `until`; false: leave it alone.
    asio::awaitable<Result<bool>> claim_outbox(std::int64_t id, std::int64_t now, std::int64_t until) const;
    asio::awaitable<Result<void>> finish_sent(std::int64_t id, core::types::AccountId account,
                                              core::types::ThreadId placeholder) const;
    asio::awaitable<Result<void>> finish_refused(std::int64_t id, core::types::AccountId account,
                                                 core::types::ThreadId placeholder, std::string snippet) const;
    // A message of the Outbox trashed, and that trash undone (outbox::cancel_send,
    // restore_send; the trash kept under `keep_as`, its undo given that key).
    asio::awaitable<Result<std::optional<outbox::Trashed>>> cancel_send(core::types::AccountId account,
                                                                        core::types::ThreadId placeholder,
                                                                        UndoKey keep_as = {}) const;
    asio::awaitable<Result<void>> restore_send(core::types::AccountId account, core::types::ThreadId placeholder,
                                               UndoKey cancel, std::int64_t now) const;

    // Thread states, blocked senders, attachments, calendars, to-dos, accounts, sample
    asio::awaitable<Result<void>> hide_thread(core::types::AccountId account, core::types::ThreadId thread,
                                              core::types::HideKind kind, std::optional<std::int64_t> snooze_until,
                                              bool enqueue, std::int64_t now) const;
    asio::awaitable<Result<void>> unhide_thread(core::types::AccountId account, core::types::ThreadId thread,
                                                bool enqueue, std::int64_t now) const;
    asio::awaitable<Result<std::vector<thread_state::Entry>>> load_thread_states() const;
    asio::awaitable<Result<std::vector<core::types::ThreadId>>> wake_due_snoozes(bool enqueue, std::int64_t now) const;
    asio::awaitable<Result<std::vector<core::types::ThreadId>>> clear_woken() const;

    asio::awaitable<Result<std::vector<core::types::ThreadId>>> block_sender(core::types::AccountId account,
                                                                             std::string email, bool enqueue,
                                                                             std::int64_t now) const;
    asio::awaitable<Result<std::vector<std::string>>> unblock_sender(std::string email) const;
    asio::awaitable<Result<std::vector<std::string>>> list_blocked() const;
    asio::awaitable<Result<std::uint64_t>> archive_blocked_senders(core::types::AccountId account, bool enqueue,
                                                                   std::int64_t now) const;

    asio::awaitable<Result<std::optional<std::filesystem::path>>> attachment_path(core::types::AccountId account,
                                                                                  core::types::MessageId message,
                                                                                  std::string attachment_id,
                                                                                  std::int64_t now) const;
    asio::awaitable<Result<void>> cache_attachment(core::types::AccountId account, core::types::MessageId message,
                                                   core::types::Attachment attachment, std::string bytes,
                                                   std::int64_t now) const;
    asio::awaitable<Result<std::vector<std::pair<core::types::MessageId, core::types::Attachment>>>>
    attachments_to_cache(core::types::AccountId account, std::size_t limit) const;
    asio::awaitable<Result<bool>> has_uncached_attachments(core::types::AccountId account) const;

    asio::awaitable<Result<std::vector<core::calendar::Calendar>>> list_calendars(
        std::optional<core::types::AccountId> account) const;
    asio::awaitable<Result<void>> upsert_calendars(core::types::AccountId account,
                                                   std::vector<core::calendar::Calendar> calendars) const;
    asio::awaitable<Result<void>> set_calendar_selected(core::types::AccountId account, std::string calendar_id,
                                                        bool selected) const;
    asio::awaitable<Result<std::optional<std::string>>> calendar_sync_token(core::types::AccountId account,
                                                                            std::string calendar_id) const;
    asio::awaitable<Result<void>> set_calendar_sync_token(core::types::AccountId account, std::string calendar_id,
                                                          std::optional<std::string> token) const;
    asio::awaitable<Result<std::vector<core::calendar::CalEvent>>> list_events_between(
        std::optional<core::types::AccountId> account, std::int64_t from, std::int64_t to) const;
    asio::awaitable<Result<void>> upsert_events(core::types::AccountId account,
                                                std::vector<core::calendar::CalEvent> events) const;
    asio::awaitable<Result<void>> delete_events(core::types::AccountId account, std::string calendar_id,
                                                std::vector<std::string> event_ids) const;
    asio::awaitable<Result<void>> upsert_invite(core::types::AccountId account, core::types::MessageId message,
                                                core::calendar::CalendarInvite invite) const;
    asio::awaitable<Result<std::vector<std::pair<std::string, core::calendar::CalendarInvite>>>> get_invites(
        core::types::AccountId account, std::vector<core::types::MessageId> messages) const;

    asio::awaitable<Result<std::vector<core::types::Todo>>> list_todos(
        std::optional<core::types::AccountId> account) const;
    // `account` is an account id, or "" for a to-do of no account.
    asio::awaitable<Result<void>> upsert_todo(std::string account, core::types::Todo todo) const;
    asio::awaitable<Result<void>> set_todo_done(std::string id, bool done, std::int64_t now) const;
    asio::awaitable<Result<void>> delete_todo(std::string id) const;

    asio::awaitable<Result<void>> upsert_account(core::types::Account account) const;
    // Also removes the account's cached attachment files.
    asio::awaitable<Result<void>> remove_account(core::types::AccountId account) const;

    // Writes the sample mailbox when the store holds no thread at all.
    asio::awaitable<Result<void>> seed_sample_if_empty() const;
    asio::awaitable<Result<void>> clear_sample() const;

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
        // Named, not a temporary inside co_await (cmake/Compiler.cmake).
        co_return co_await platform::runtime::spawn_blocking(std::move(body));
    }

    // `op`, counting in data_version when it changed rows.
    template <class F>
    auto counted(F op) const {
        return [op = std::move(op), versions = inner_->versions](db::Connection& c) mutable {
            const std::int64_t before = c.total_changes();
            auto r = op(c);
            if (c.total_changes() != before) versions->writes.fetch_add(1);
            return r;
        };
    }

    // `pending` and `turn` were taken by the call that asked for the write: `pending`
    // ends once the write has ended, `turn` with this frame, and both when the write is
    // dropped before it ran.
    template <class F>
    static auto run_in_turn(platform::outstanding::Work pending, detail::Turn turn, std::shared_ptr<db::Pool> pool,
                            F op) -> asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
        co_await turn.wait();
        auto done = run_blocking(std::move(pool), std::move(op));
        auto result = co_await std::move(done);
        if (!result && platform::outstanding::ending()) detail::given_up(result.error());
        pending.done();
        co_return std::move(result);
    }

    std::shared_ptr<Inner> inner_;
};

}  // namespace store
