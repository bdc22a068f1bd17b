#pragma once
// The outbox: a persistent first-in, first-out queue of remote operations with retry
// bookkeeping (attempts, next attempt, last error) and the back-off between attempts.
// The drain that performs the rows lives in the application core.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/draft.h"
#include "core/types.h"
#include "error/error.h"
#include "store/db.h"

namespace store::outbox {

using core::Result;
using core::types::AccountId;

// Change the labels of one thread of the account on the server: of every message of
// it, or, when `message_ids` lists some, of those messages only (an undo puts each
// message back as it was).
struct ModifyLabels {
    core::types::ThreadId thread_id;
    std::vector<core::types::LabelId> add;
    std::vector<core::types::LabelId> remove;
    std::vector<core::types::MessageId> message_ids = {};
    bool operator==(const ModifyLabels&) const = default;
};

// Send one message; `local_thread_id` is the placeholder thread ("outbox:{ms}") that
// shows it under "OUTBOX" until it is sent. `actioned_thread_id`: the thread a reply or
// forward answers, marked actioned once the message has gone out, and the account that
// thread belongs to (absent: the row's). Both are absent in rows queued without one and
// in rows written before they existed.
struct Send {
    core::draft::Draft draft;
    std::string local_thread_id;
    std::optional<std::string> actioned_thread_id;
    std::optional<std::string> actioned_account_id;
    bool operator==(const Send&) const = default;
};

using OutboxOp = std::variant<ModifyLabels, Send>;

// One due row as the drain receives it.
struct OutboxEntry {
    std::int64_t id = 0;
    AccountId account_id;
    OutboxOp op;
    std::int64_t attempts = 0;
    bool operator==(const OutboxEntry&) const = default;
};

// Seconds from a failure to the next attempt of a row that had failed `attempts`
// times before: 2, 4, 8 ... 256, then 300 from the ninth failure on.
std::int64_t retry_delay(std::int64_t attempts);

// The payload_json envelope: {"ModifyLabels":{...}} or {"Send":{...}}, compact.
std::string to_json(const OutboxOp& op);
Result<OutboxOp> op_from_json(std::string_view text);

// Queues `op`, due at once; returns the new row's id. No transaction of its own, so it
// can run inside the caller's.
Result<std::int64_t> enqueue(db::Connection& conn, const AccountId& account, const OutboxOp& op, std::int64_t now);
// Due rows (next_attempt_at <= now), oldest first, at most `limit` read. A row whose
// payload cannot be decoded is logged once and set aside: its next attempt moves to
// the far future and last_error says why, so it never blocks the queue.
Result<std::vector<OutboxEntry>> list_due(db::Connection& conn, std::int64_t now, std::int64_t limit);
// The same, leaving out every row that has an older row of its account still waiting
// for its retry time (set-aside rows apart): an account's rows go out in the order queued.
Result<std::vector<OutboxEntry>> list_due_in_order(db::Connection& conn, std::int64_t now, std::int64_t limit);
// The rows still waiting to go out; rows set aside as undecodable don't count.
Result<std::int64_t> count(db::Connection& conn);
// Queued label changes, oldest first; undecodable payloads are skipped.
Result<std::vector<std::pair<AccountId, OutboxOp>>> pending_modify_labels(db::Connection& conn);
Result<void> remove(db::Connection& conn, std::int64_t id);
Result<void> record_failure(db::Connection& conn, std::int64_t id, std::int64_t next_attempt_at,
                            std::string_view last_error);
// Stores `placeholder` (under the OUTBOX label) and queues `send`, in one transaction.
Result<void> queue_send(db::Connection& conn, const AccountId& account, const core::types::Thread& placeholder,
                        const Send& send, std::int64_t now);
// The due rows of one account, in the order of list_due_in_order.
Result<std::vector<OutboxEntry>> list_due_of(db::Connection& conn, const AccountId& account, std::int64_t now,
                                             std::int64_t limit);
// Claims row `id` for `claimant` until `until` (UTC seconds). False when the row is gone
// or another claimant holds it past `now`: two programs on one store never perform the
// same row, and the claim of one that was killed runs out.
Result<bool> claim(db::Connection& conn, std::int64_t id, std::string_view claimant, std::int64_t now,
                   std::int64_t until);
// A sent message: its row and its placeholder go in one transaction.
Result<void> finish_sent(db::Connection& conn, std::int64_t id, const AccountId& account,
                         const core::types::ThreadId& placeholder);
// A message refused for good: its row goes and its placeholder stays, saying why in
// `snippet`. Nothing is written when the row is already gone (its account was removed).
Result<void> finish_refused(db::Connection& conn, std::int64_t id, const AccountId& account,
                            const core::types::ThreadId& placeholder, std::string_view snippet);
// What trashing a message of the Outbox took out of it: its queued send, or none for a
// message refused for good, which has no row left and whose placeholder only moved.
struct Trashed {
    std::optional<Send> send;
    bool operator==(const Trashed&) const = default;
};
// The user trashed a message of the Outbox: its row (when it is still queued) leaves the
// outbox and its placeholder moves from OUTBOX to TRASH, in one transaction, so the
// drain never sends it. None when the placeholder is no longer under OUTBOX (the
// message went out already), and then nothing is written.
Result<std::optional<Trashed>> cancel_send(db::Connection& conn, const AccountId& account,
                                           const core::types::ThreadId& placeholder);
// Takes back cancel_send: the placeholder goes from TRASH back to OUTBOX and the send,
// when it had one, is queued again, due at once, in one transaction.
Result<void> restore_send(db::Connection& conn, const AccountId& account, const core::types::ThreadId& placeholder,
                          const Trashed& trashed, std::int64_t now);
// A fresh claimant name, different for every store opened.
std::string new_claimant();

// Applies every queued label change again to the local rows, in queue order; stops at
// the first failure (earlier changes stay applied).
Result<void> reapply_pending(db::Connection& conn);

}  // namespace store::outbox
