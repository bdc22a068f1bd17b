/*
 * Applies label changes to stored threads along with their queued rows for the server, undoes
 * them, and writes server copies beneath changes those copies may lack. The work runs as jobs
 * passed to `write`; those that change labels use one transaction, so labels and queued rows
 * commit or roll back together. A change keeps its outcome under an UndoKey, which an undo looks
 * up and forgets once it succeeds. Take `confirmed_mark` before reading from the server and pass
 * it to `write_server_copies`, which then replays what was confirmed in between.
 */
#include "store/changes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "store/messages.h"
#include "store/outbox.h"
#include "store/store.h"

namespace store {

using namespace core::types;

namespace changes {

namespace {

// Enough for every confirmation a server read in progress can have missed.
constexpr std::size_t kConfirmedKept = 1024;

}  // namespace

// Label changes the server confirmed lately, numbered in the order confirmed, so a
// server copy read before a confirmation can have that change put back on top. The
// store's copies share one log; its lock is taken only here, never across a write.
class ConfirmedLog {
public:
    std::uint64_t last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

    // Numbers start at 1 and run across all accounts, so a mark of 0 precedes every entry. Past
    // kConfirmedKept the oldest entries go, whichever account they belong to.
    void note(std::int64_t row, const AccountId& account, outbox::ModifyLabels change) {
        std::lock_guard lock(mutex_);
        entries_.push_back(Confirmed{++last_, row, account, std::move(change)});
        while (entries_.size() > kConfirmedKept) entries_.pop_front();
    }

    // The account's changes confirmed after `mark`, in their order.
    std::vector<outbox::ModifyLabels> since(const AccountId& account, std::uint64_t mark) const {
        std::lock_guard lock(mutex_);
        std::vector<outbox::ModifyLabels> out;
        for (const auto& e : entries_)
            if (e.number > mark && e.account == account) out.push_back(e.change);
        return out;
    }

private:
    struct Confirmed {
        std::uint64_t number = 0;
        std::int64_t row = 0;
        AccountId account;
        outbox::ModifyLabels change;
    };
    mutable std::mutex mutex_;
    std::uint64_t last_ = 0;
    std::deque<Confirmed> entries_;
};

std::shared_ptr<ConfirmedLog> new_confirmed_log() { return std::make_shared<ConfirmedLog>(); }

}  // namespace changes

namespace {

// Takes back what a label change did: each message it altered gets its own labels back,
// and with `enqueue` the server is told the same, message by message.
Result<void> undo_labels(db::Connection& c, const AccountId& account, const ThreadId& thread, const LabelOutcome& did,
                         bool enqueue, std::int64_t now) {
    return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> Result<void> {
        // Changes the stored labels, then queues the same add, remove and message lists. Both run
        // in the surrounding transaction, so a failure of either takes back both.
        auto put_back = [&](const std::vector<LabelId>& add, const std::vector<LabelId>& remove,
                            const std::vector<MessageId>& only) -> Result<void> {
            CORE_TRY_VOID(messages::modify_labels(conn, account, thread, add, remove, only));
            if (enqueue)
                CORE_TRY_VOID(outbox::enqueue(conn, account, outbox::ModifyLabels{thread, add, remove, only}, now));
            return {};
        };
        // With no per-message records the thread is undone as a whole, by swapping what was added
        // and removed. If both lists are empty too, nothing is written or queued.
        if (did.messages.empty()) {
            if (did.thread_added.empty() && did.thread_removed.empty()) return {};
            return put_back(did.thread_removed, did.thread_added, {});
        }
        // Messages the change altered alike go back together, in one row for the server.
        struct Group {
            std::vector<LabelId> add, remove;
            std::vector<MessageId> messages;
        };
        // Say a change added A to m1, m2 and m3 and also removed B from m2. The groups are then
        // "remove A" for m1 and m3, and "add B, remove A" for m2: two queued rows instead of
        // three. Lists compare in order, so the same labels ordered differently form a separate
        // group with the same effect.
        std::vector<Group> groups;
        for (const auto& m : did.messages) {
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const Group& g) { return g.add == m.removed && g.remove == m.added; });
            if (it == groups.end()) {
                groups.push_back(Group{m.removed, m.added, {m.message}});
            } else {
                it->messages.push_back(m.message);
            }
        }
        for (const auto& g : groups) CORE_TRY_VOID(put_back(g.add, g.remove, g.messages));
        return {};
    });
}

}  // namespace

// Handed out ahead of the write, so the caller can name the change in an undo before its outcome
// exists.
UndoKey Store::undo_key() const { return inner_->undoable->next(); }

asio::awaitable<Result<LabelOutcome>> Store::apply_label_change(AccountId account, ThreadId thread,
                                                                std::vector<LabelId> add, std::vector<LabelId> remove,
                                                                bool enqueue, std::int64_t now, UndoKey keep_as) const {
    return write(account, [account, thread = std::move(thread), add = std::move(add), remove = std::move(remove),
                           enqueue, now, keep_as, undoable = inner_->undoable](db::Connection& c) {
        LabelOutcome did;
        auto done = db::in_transaction(
            c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> Result<LabelOutcome> {
                CORE_TRY_VOID(messages::modify_labels(conn, account, thread, add, remove, {}, &did));
                if (enqueue)
                    CORE_TRY_VOID(outbox::enqueue(conn, account, outbox::ModifyLabels{thread, add, remove}, now));
                return std::move(did);
            });
        // Kept only after the transaction succeeded: a failed change leaves nothing under the key,
        // and an undo by that key then has nothing to do.
        if (done) undoable->keep(keep_as, *done);
        return done;
    });
}

asio::awaitable<Result<void>> Store::undo_label_change(AccountId account, ThreadId thread, LabelOutcome did,
                                                       bool enqueue, std::int64_t now) const {
    return write(account, [account, thread = std::move(thread), did = std::move(did), enqueue, now](db::Connection& c) {
        return undo_labels(c, account, thread, did, enqueue, now);
    });
}

// The key is resolved inside the write, not at the call, so an outcome kept while this undo was
// waiting is still found. A key with no outcome, such as one already undone, succeeds without
// changing anything.
asio::awaitable<Result<void>> Store::undo_label_change(AccountId account, ThreadId thread, UndoKey change,
                                                       bool enqueue, std::int64_t now) const {
    return write(account, [account, thread = std::move(thread), change, enqueue, now,
                           undoable = inner_->undoable](db::Connection& c) -> Result<void> {
        const auto did = undoable->find<LabelOutcome>(change);
        if (!did) return {};
        auto done = undo_labels(c, account, thread, *did, enqueue, now);
        // A failed undo keeps the outcome, so the same key can be tried again.
        if (done) undoable->forget(change);
        return done;
    });
}

// A read sent through `write`, so it takes its turn among the account's writes instead of running
// beside them.
asio::awaitable<Result<std::optional<Thread>>> Store::thread_after_writes(AccountId account, ThreadId thread) const {
    return write(account, [account, thread = std::move(thread)](db::Connection& c) {
        return messages::get_thread(c, account, thread);
    });
}

// Adds INBOX to each thread the block archived, in one transaction: if the third of five fails,
// the first two are rolled back and the key stays usable.
asio::awaitable<Result<void>> Store::return_to_inbox(AccountId account, UndoKey block, bool enqueue,
                                                     std::int64_t now) const {
    return write(
        account, [account, block, enqueue, now, undoable = inner_->undoable](db::Connection& c) -> Result<void> {
            const auto did = undoable->find<BlockOutcome>(block);
            if (!did) return {};
            auto done =
                db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> Result<void> {
                    const std::vector<LabelId> inbox{LabelId("INBOX")};
                    for (const auto& id : did->archived) {
                        CORE_TRY_VOID(messages::modify_labels(conn, account, id, inbox, {}));
                        if (enqueue)
                            CORE_TRY_VOID(outbox::enqueue(conn, account, outbox::ModifyLabels{id, inbox, {}}, now));
                    }
                    return {};
                });
            if (done) undoable->forget(block);
            return done;
        });
}

std::uint64_t Store::confirmed_mark() const { return inner_->confirmed->last(); }

// The order of steps matters: server copies may carry labels from before recent changes, so
// confirmed changes go on top of them, and those still queued go last. With mark 7 and changes 7
// and 8 in the log, only 8 is replayed, as 7 was confirmed before the mark was taken.
asio::awaitable<Result<void>> Store::write_server_copies(AccountId account, std::vector<Thread> threads,
                                                         std::uint64_t mark,
                                                         std::optional<std::vector<ThreadId>> inbox) const {
    return write(account, [account, threads = std::move(threads), mark, inbox = std::move(inbox),
                           log = inner_->confirmed](db::Connection& c) {
        return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> Result<void> {
            CORE_TRY_VOID(messages::upsert_threads(conn, account, threads));
            std::vector<ThreadId> left;
            if (inbox) {
                CORE_TRY(gone, messages::keep_inbox_to(conn, account, *inbox));
                left = std::move(gone);
            }
            // Read inside the transaction: a change confirmed after this point still has its
            // queued row, because removing that takes a write of its own, and `reapply_pending`
            // covers it.
            for (const auto& change : log->since(account, mark)) {
                // Only threads this write stored or took out of the inbox can have lost a
                // confirmed change; the others still hold it in their stored labels.
                const bool touched = std::any_of(threads.begin(), threads.end(),
                                                 [&](const Thread& t) { return t.id == change.thread_id; }) ||
                                     std::find(left.begin(), left.end(), change.thread_id) != left.end();
                if (touched)
                    CORE_TRY_VOID(messages::modify_labels(conn, account, change.thread_id, change.add, change.remove,
                                                          change.message_ids));
            }
            return outbox::reapply_pending(conn);
        });
    });
}

// The change is logged at the call, before the removal of its queued row is handed to `write`. In
// the reverse order, server copies written between the two steps would find the change in neither
// place and drop it from the store. While both hold it, it is merely applied twice.
asio::awaitable<Result<void>> Store::finish_label_change(std::int64_t row, AccountId account,
                                                         outbox::ModifyLabels change) const {
    inner_->confirmed->note(row, account, std::move(change));
    return write(account, [row](db::Connection& c) { return outbox::remove(c, row); });
}

}  // namespace store
