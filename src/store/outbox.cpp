/*
 * Keeps label changes and outgoing messages as JSON rows in a queue until they have been carried
 * out. A row is written by enqueue, read back when due, and reserved with claim; then it is
 * deleted, or record_failure gives it a later time. A send also has a placeholder thread among the
 * stored messages, so queueing, finishing, cancelling and restoring a send change queue and
 * threads in one transaction. Rows that cannot be decoded stay in the table, parked at a time that
 * does not come. The Store methods at the end run these functions as awaitables on the store's
 * connections.
 */
#include "store/outbox.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <span>

#include "core/json.h"
#include "core/log.h"
#include "store/messages.h"
#include "store/store.h"

namespace store::outbox {

using core::AppError;
using core::types::LabelId;
using core::types::ThreadId;

namespace {

// Made on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
const auto& log() {
    static auto logger = core::log::get("store::outbox");
    return logger;
}

// Writes just the array value, for example ["INBOX","UNREAD"]; inside an object the caller must
// have written the key first.
void write_labels(core::json::Writer& w, const std::vector<LabelId>& labels) {
    w.array(labels, [](core::json::Writer& w, const LabelId& l) { w.string(l.str()); });
}

// The index passed to the callback is the position in `fields`, and in a record written as an
// array it is the position of the value as well. New fields therefore go at the end, and the
// numbers tested below must follow the table.
Result<void> decode_fields(const core::json::Value& v, ModifyLabels& out) {
    static constexpr core::json::Field fields[] = {
        {"thread_id"}, {"add"}, {"remove"}, {"message_ids", core::json::Optional}};
    // A record written as an array before the message list existed has three values.
    const std::span<const core::json::Field> declared =
        v.is_array() && v.size() == 3 ? std::span<const core::json::Field>(fields, 3) : fields;
    // Stays unset when the record has no message list; out.message_ids is then left empty, which
    // modify_labels takes as the whole thread.
    std::optional<std::vector<core::types::MessageId>> messages;
    CORE_TRY_VOID(core::json::read_record(v, "ModifyLabels", declared,
                                          [&](std::size_t i, const core::json::Value& f) -> Result<void> {
                                              if (i == 0) return core::json::decode(f, out.thread_id.value);
                                              if (i == 3) return core::json::decode(f, messages);
                                              // Here i is 1 or 2, as 0 and 3 have returned above.
                                              return core::json::decode(f, i == 1 ? out.add : out.remove);
                                          }));
    if (messages) out.message_ids = std::move(*messages);
    return {};
}

// The counterpart of the Send branch in to_json. The draft has its own decoder; the other fields
// are plain strings, and the last two stay unset when the record lacks them.
Result<void> decode_fields(const core::json::Value& v, Send& out) {
    static constexpr core::json::Field fields[] = {
        {"draft"},
        {"local_thread_id"},
        {"actioned_thread_id", core::json::Optional},
        {"actioned_account_id", core::json::Optional},
    };
    // A record written as an array before the optional field existed has two values.
    const std::span<const core::json::Field> declared =
        v.is_array() && v.size() == 2 ? std::span<const core::json::Field>(fields, 2) : fields;
    return core::json::read_record(v, "Send", declared, [&](std::size_t i, const core::json::Value& f) -> Result<void> {
        if (i == 0) return core::draft::decode(f, out.draft);
        if (i == 1) return core::json::decode(f, out.local_thread_id);
        if (i == 2) return core::json::decode(f, out.actioned_thread_id);
        return core::json::decode(f, out.actioned_account_id);
    });
}

// Seconds since 1970 far enough out that a set-aside row is never due again.
constexpr std::int64_t kSetAsideUntil = std::numeric_limits<std::int64_t>::max();

// Parks a row without deleting it, so the payload and the reason remain to be looked at. The same
// instant serves as the mark of a parked row: count leaves such rows out, and list_due_in_order
// does not let them hold up later ones.
Result<void> set_aside(db::Connection& conn, std::int64_t id, std::string_view why) {
    CORE_TRY(st, conn.cached("UPDATE outbox SET next_attempt_at = ?2, last_error = ?3 WHERE id = ?1"));
    CORE_TRY_VOID(st.bind_int(1, id));
    CORE_TRY_VOID(st.bind_int(2, kSetAsideUntil));
    CORE_TRY_VOID(st.bind_text(3, why));
    return st.run();
}

}  // namespace

// Doubles with the failures so far and stops at 300: 0 attempts give 2, 1 gives 4, 7 give 256, and
// 8 would give 512 and so give 300.
std::int64_t retry_delay(std::int64_t attempts) {
    // Bounds the exponent on both sides before the shift. From 11 attempts on it is fixed at 12,
    // well past the cap, so a large count cannot shift beyond 64 bits; a negative count is treated
    // like 0.
    std::int64_t exponent = attempts >= 11 ? 12 : std::max<std::int64_t>(attempts + 1, 1);
    return std::min<std::int64_t>(std::int64_t{1} << exponent, 300);
}

// Wraps the fields in an object whose one key names the kind, as in {"ModifyLabels":{...}}. Rows
// outlive the running program, so the keys must stay what op_from_json and the decode_fields
// functions read, or changes already queued become undecodable.
std::string to_json(const OutboxOp& op) {
    core::json::Writer w;
    w.begin_object();
    if (const auto* m = std::get_if<ModifyLabels>(&op)) {
        w.key("ModifyLabels").begin_object();
        w.key("thread_id").string(m->thread_id.str());
        w.key("add");
        write_labels(w, m->add);
        w.key("remove");
        write_labels(w, m->remove);
        // Left out for a whole thread: such a row reads the same as one written before.
        if (!m->message_ids.empty()) {
            w.key("message_ids");
            w.array(m->message_ids,
                    [](core::json::Writer& w, const core::types::MessageId& id) { w.string(id.str()); });
        }
        w.end_object();
    } else {
        // std::get throws if the value holds something else, so a further kind of operation needs
        // its own branch before this one.
        const auto& s = std::get<Send>(op);
        w.key("Send").begin_object();
        // The draft is JSON text already; string() would quote it a second time.
        w.key("draft").raw(core::draft::to_json(s.draft));
        w.key("local_thread_id").string(s.local_thread_id);
        // Left out when absent: such a row reads the same as one written before the field.
        if (s.actioned_thread_id) w.key("actioned_thread_id").string(*s.actioned_thread_id);
        if (s.actioned_account_id) w.key("actioned_account_id").string(*s.actioned_account_id);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

// tagged.index is the position in `variants`, so the order of the names and the branches below
// belong together. Bad JSON or a record that does not fit comes back as an error, and each caller
// decides what becomes of the row.
Result<OutboxOp> op_from_json(std::string_view text) {
    static constexpr std::string_view variants[] = {"ModifyLabels", "Send"};
    CORE_TRY(v, core::json::parse(text));
    CORE_TRY(tagged, core::json::read_tagged(v, "OutboxOp", variants));
    if (tagged.index == 0) {
        ModifyLabels m;
        CORE_TRY_VOID(decode_fields(*tagged.value, m));
        return OutboxOp(std::move(m));
    }
    Send s;
    CORE_TRY_VOID(decode_fields(*tagged.value, s));
    return OutboxOp(std::move(s));
}

// Writes a row that is due at once, with no attempts behind it. The kind column repeats what the
// payload says, so that find_send and pending_modify_labels can select rows without decoding the
// rest. It opens no transaction of its own, which lets queue_send and restore_send make it part of
// theirs.
Result<std::int64_t> enqueue(db::Connection& conn, const AccountId& account, const OutboxOp& op, std::int64_t now) {
    std::string payload = to_json(op);
    const auto* m = std::get_if<ModifyLabels>(&op);
    CORE_TRY(st, conn.cached("INSERT INTO outbox (account_id, kind, thread_id, payload_json, created_at, attempts, "
                             "next_attempt_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)"));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    CORE_TRY_VOID(st.bind_text(2, m ? "modify_labels" : "send"));
    // A send leaves thread_id NULL; its placeholder is named inside the payload, as
    // local_thread_id.
    if (m)
        CORE_TRY_VOID(st.bind_text(3, m->thread_id.str()));
    else
        CORE_TRY_VOID(st.bind_null(3));
    CORE_TRY_VOID(st.bind_text(4, payload));
    CORE_TRY_VOID(st.bind_int(5, now));
    CORE_TRY_VOID(st.run());
    // Belongs to the last insert on this connection, so it must be read before another one runs.
    return conn.last_insert_rowid();
}

namespace {

// Reads the due rows a statement selects (?1 now, ?2 the limit, and ?3 the set-aside
// instant where the statement asks for it), setting aside the undecodable ones.
Result<std::vector<OutboxEntry>> read_due(db::Connection& conn, const char* sql, std::int64_t now, std::int64_t limit,
                                          bool binds_set_aside) {
    struct Row {
        std::int64_t id;
        std::string account;
        std::string payload;
        std::int64_t attempts;
    };
    // The rows are copied out and the statement ends with its block before decoding starts.
    // set_aside updates the table being read, and SQLite leaves it open whether a running SELECT
    // then sees the changed rows.
    std::vector<Row> rows;
    {
        CORE_TRY(st, conn.cached(sql));
        CORE_TRY_VOID(st.bind_int(1, now));
        CORE_TRY_VOID(st.bind_int(2, limit));
        // SQLite refuses to bind a parameter the statement does not have, and list_due has no ?3.
        if (binds_set_aside) CORE_TRY_VOID(st.bind_int(3, kSetAsideUntil));
        CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(id, row.int64(0));
            CORE_TRY(account, row.text(1));
            CORE_TRY(payload, row.text(2));
            CORE_TRY(attempts, row.int64(3));
            rows.push_back(Row{id, std::move(account), std::move(payload), attempts});
            return {};
        }));
    }
    std::vector<OutboxEntry> out;
    for (auto& r : rows) {
        // A row that fails here has already used up a place in the limit, so the result can be
        // shorter than the limit, or empty, while more rows are due.
        auto op = op_from_json(r.payload);
        if (op) {
            out.push_back(OutboxEntry{r.id, AccountId(std::move(r.account)), std::move(*op), r.attempts});
            continue;
        }
        log()->warn("skipping undecodable outbox row {}: {}", r.id, op.error().message());
        // Set aside, so it neither comes back every pass nor fills the drain's limit. If
        // that write fails the row is tried again next pass; the good rows still go out.
        auto aside = set_aside(conn, r.id, fmt::format("undecodable payload: {}", op.error().message()));
        if (!aside) log()->warn("could not set aside outbox row {}: {}", r.id, aside.error().message());
    }
    return out;
}

}  // namespace

// Looks at the time alone: a row waiting for its retry does not hold back later rows of its
// account, and a claimed row is listed like the others. The caller learns from claim whether it
// may go ahead.
Result<std::vector<OutboxEntry>> list_due(db::Connection& conn, std::int64_t now, std::int64_t limit) {
    return read_due(conn,
                    "SELECT id, account_id, payload_json, attempts FROM outbox WHERE next_attempt_at <= ?1 "
                    "ORDER BY id ASC LIMIT ?2",
                    now, limit, false);
}

// Like list_due, but a row waits while an earlier one of its account is waiting for a retry, so
// changes are not carried out of order. At now = 100, if row 5 is next due at 160, row 6 of the
// same account is withheld until then, while other accounts go on. If row 5 is set aside instead,
// row 6 is listed.
Result<std::vector<OutboxEntry>> list_due_in_order(db::Connection& conn, std::int64_t now, std::int64_t limit) {
    return read_due(conn,
                    "SELECT o.id, o.account_id, o.payload_json, o.attempts FROM outbox o "
                    "WHERE o.next_attempt_at <= ?1 AND NOT EXISTS (SELECT 1 FROM outbox w "
                    "WHERE w.account_id = o.account_id AND w.id < o.id AND w.next_attempt_at > ?1 "
                    "AND w.next_attempt_at < ?3) ORDER BY o.id ASC LIMIT ?2",
                    now, limit, true);
}

// Reads the due rows of all accounts and filters afterwards, so that the limit counts this
// account's rows; given to the query, it could be used up by the others. Undecodable rows of other
// accounts are set aside on the way. A negative limit turns into a huge unsigned number and cuts
// nothing.
Result<std::vector<OutboxEntry>> list_due_of(db::Connection& conn, const AccountId& account, std::int64_t now,
                                             std::int64_t limit) {
    CORE_TRY(due, list_due_in_order(conn, now, std::numeric_limits<std::int64_t>::max()));
    std::erase_if(due, [&](const OutboxEntry& e) { return e.account_id != account; });
    if (due.size() > static_cast<std::size_t>(limit)) due.resize(static_cast<std::size_t>(limit));
    return due;
}

// Test and change are one UPDATE, so of two programs trying at once one gets the row. It is free
// when unclaimed, when the claimant holds it already (which extends the claim), or when the claim
// has run out: with claimed_until at 160, another program fails at 159 and succeeds at 160.
Result<bool> claim(db::Connection& conn, std::int64_t id, std::string_view claimant, std::int64_t now,
                   std::int64_t until) {
    CORE_TRY(st, conn.cached("UPDATE outbox SET claimed_by = ?2, claimed_until = ?4 WHERE id = ?1 AND "
                             "(claimed_by IS NULL OR claimed_by = ?2 OR claimed_until <= ?3)"));
    CORE_TRY_VOID(st.bind_int(1, id));
    CORE_TRY_VOID(st.bind_text(2, claimant));
    CORE_TRY_VOID(st.bind_int(3, now));
    CORE_TRY_VOID(st.bind_int(4, until));
    CORE_TRY_VOID(st.run());
    // False means that somebody else holds the row or that it no longer exists. SQLite counts
    // matched rows even if their values stay the same, so repeating a claim with the same end
    // still yields true.
    return conn.changes() == 1;
}

// The placeholder's id must equal send.local_thread_id, or cancel_send will not find the row;
// nothing here checks it. The label is written before the transaction, so its failure cannot undo
// the send.
Result<void> queue_send(db::Connection& conn, const AccountId& account, const core::types::Thread& placeholder,
                        const Send& send, std::int64_t now) {
    const core::types::Label outbox{LabelId("OUTBOX"), "Outbox", core::types::LabelKind::System};
    // Without the label the message still goes out; only the sidebar lacks its entry.
    if (auto labelled = messages::upsert_labels(conn, account, {outbox}); !labelled)
        log()->warn("could not store the OUTBOX label: {}", labelled.error().message());
    // Thread and row appear together. Apart, a stop in between could leave a message on display
    // that is not queued. Immediate takes the write lock at the start, before the first statement.
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(messages::upsert_threads(c, account, {placeholder}));
        CORE_TRY(row, enqueue(c, account, send, now));
        (void)row;
        return {};
    });
}

// A row left behind would be sent again, and a placeholder left behind would go on showing a
// message as waiting, so both go in one transaction.
Result<void> finish_sent(db::Connection& conn, std::int64_t id, const AccountId& account, const ThreadId& placeholder) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(remove(c, id));
        return messages::delete_threads(c, account, {placeholder});
    });
}

// Ends a send that will not be tried again. The placeholder stays, with its labels as they were,
// and `snippet` replaces the preview text of the thread and its messages.
Result<void> finish_refused(db::Connection& conn, std::int64_t id, const AccountId& account,
                            const ThreadId& placeholder, std::string_view snippet) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(remove(c, id));
        // The row was gone already, for instance because cancel_send took it, so the thread is
        // left as it now is. changes() speaks of the latest statement, so nothing may run between
        // remove and this test.
        if (c.changes() == 0) return {};
        CORE_TRY(thread, messages::get_thread(c, account, placeholder));
        if (!thread) return {};
        thread->snippet = std::string(snippet);
        for (auto& msg : thread->messages) msg.snippet = std::string(snippet);
        // upsert_threads replaces the whole thread, which is why it was read in full first and not
        // built from the snippet alone.
        return messages::upsert_threads(c, account, {*thread});
    });
}

namespace {

// Must be the id queue_send stores its label under; cancel_send also uses it to recognise a
// message still in the outbox.
const LabelId kOutboxLabel("OUTBOX");
const LabelId kTrashLabel("TRASH");

// The account's queued send whose placeholder is `placeholder`: its row id and payload.
Result<std::optional<std::pair<std::int64_t, Send>>> find_send(db::Connection& conn, const AccountId& account,
                                                               const ThreadId& placeholder) {
    // A send's row has no thread_id, so the placeholder has to be looked for inside the payloads
    // of the account's sends.
    CORE_TRY(st, conn.cached("SELECT id, payload_json FROM outbox WHERE account_id = ?1 AND kind = 'send' "
                             "ORDER BY id ASC"));
    CORE_TRY_VOID(st.bind_text(1, account.str()));
    std::optional<std::pair<std::int64_t, Send>> found;
    CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
        // Keeps the match with the lowest id; the remaining rows are passed over without being
        // decoded.
        if (found) return {};
        CORE_TRY(id, row.int64(0));
        CORE_TRY(payload, row.text(1));
        auto op = op_from_json(payload);
        // An undecodable row is the drain's to set aside; it is no send of this placeholder.
        if (!op) return {};
        auto* send = std::get_if<Send>(&*op);
        if (send && send->local_thread_id == placeholder.str()) found.emplace(id, std::move(*send));
        return {};
    }));
    return found;
}

}  // namespace

// Moves the placeholder to the trash and takes its send off the queue. The result has three forms:
// nothing when there was nothing to cancel, a Trashed with the send when it was still queued, and
// a Trashed without one when it had been refused. restore_send relies on that difference.
Result<std::optional<Trashed>> cancel_send(db::Connection& conn, const AccountId& account,
                                           const ThreadId& placeholder) {
    return db::in_transaction(
        conn, db::Transaction::Mode::Immediate, [&](db::Connection& c) -> Result<std::optional<Trashed>> {
            CORE_TRY(found, find_send(c, account, placeholder));
            Trashed trashed;
            if (found) {
                CORE_TRY_VOID(remove(c, found->first));
                trashed.send = std::move(found->second);
            } else {
                // No row: refused for good, or sent and gone with its placeholder.
                CORE_TRY(thread, messages::get_thread(c, account, placeholder));
                // A refused placeholder still has the OUTBOX label. One that was cancelled before
                // has lost it, so a second cancel ends here and changes nothing.
                if (!thread || std::find(thread->label_ids.begin(), thread->label_ids.end(), kOutboxLabel) ==
                                   thread->label_ids.end())
                    return std::optional<Trashed>();
            }
            CORE_TRY_VOID(messages::modify_labels(c, account, placeholder, {kTrashLabel}, {kOutboxLabel}));
            return std::optional<Trashed>(std::move(trashed));
        });
}

// Undoes cancel_send: the labels are swapped back and the send is queued again. It gets a new row,
// so it goes to the end of the queue with its attempts back at 0.
Result<void> restore_send(db::Connection& conn, const AccountId& account, const ThreadId& placeholder,
                          const Trashed& trashed, std::int64_t now) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(messages::modify_labels(c, account, placeholder, {kOutboxLabel}, {kTrashLabel}));
        // The message had been refused before it was cancelled, so it returns to the outbox
        // without being queued.
        if (!trashed.send) return {};
        CORE_TRY(row, enqueue(c, account, *trashed.send, now));
        (void)row;
        return {};
    });
}

// A name for claim, in the form pid-counter-random, such as 4711-0-9f3a. The counter tells apart
// names made in one process, and the random part covers a process id that the system has used
// before.
std::string new_claimant() {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device rd;
    // The first random value is widened to 64 bits before the shift; in 32 bits, shifting by 32
    // would be undefined.
    return fmt::format("{}-{}-{:x}", ::getpid(), counter.fetch_add(1), (std::uint64_t{rd()} << 32) | rd());
}

// Includes rows waiting for a retry, as they still have to go out, but not those set aside.
Result<std::int64_t> count(db::Connection& conn) {
    CORE_TRY(st, conn.prepare("SELECT COUNT(*) FROM outbox WHERE next_attempt_at < ?1"));
    CORE_TRY_VOID(st.bind_int(1, kSetAsideUntil));
    return st.single_int64("COUNT");
}

// Takes the queued label changes whether due or not, oldest first, so that a later change comes
// after the one it builds on. Rows that do not decode are left out silently; setting them aside is
// left to read_due.
Result<std::vector<std::pair<AccountId, OutboxOp>>> pending_modify_labels(db::Connection& conn) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        CORE_TRY(st, conn.cached(
                         "SELECT account_id, payload_json FROM outbox WHERE kind = 'modify_labels' ORDER BY id ASC"));
        CORE_TRY_VOID(st.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(account, row.text(0));
            CORE_TRY(payload, row.text(1));
            rows.emplace_back(std::move(account), std::move(payload));
            return {};
        }));
    }
    std::vector<std::pair<AccountId, OutboxOp>> out;
    for (auto& [account, payload] : rows) {
        auto op = op_from_json(payload);
        if (op) out.emplace_back(AccountId(std::move(account)), std::move(*op));
    }
    return out;
}

// An id that is not there is no error; a caller that needs to know asks changes() right
// afterwards, as finish_refused does.
Result<void> remove(db::Connection& conn, std::int64_t id) {
    CORE_TRY(st, conn.cached("DELETE FROM outbox WHERE id = ?1"));
    CORE_TRY_VOID(st.bind_int(1, id));
    return st.run();
}

// Counts the attempt, moves the row to the time the caller chose, and gives up the claim, so that
// another program may take the row once it is due without waiting for the claim to run out.
Result<void> record_failure(db::Connection& conn, std::int64_t id, std::int64_t next_attempt_at,
                            std::string_view last_error) {
    CORE_TRY(st,
             conn.cached(
                 "UPDATE outbox SET attempts = attempts + 1, next_attempt_at = ?2, last_error = ?3, claimed_by = NULL, "
                 "claimed_until = 0 WHERE id = ?1"));
    CORE_TRY_VOID(st.bind_int(1, id));
    CORE_TRY_VOID(st.bind_int(2, next_attempt_at));
    CORE_TRY_VOID(st.bind_text(3, last_error));
    return st.run();
}

// Puts the queued label changes back on top of the labels now stored. Order decides the result: if
// row 3 adds a label and row 4 removes it, the thread ends without it. Running it again gives the
// same labels. There is no transaction around the loop here, so an error ends it with the earlier
// changes already made.
Result<void> reapply_pending(db::Connection& conn) {
    CORE_TRY(pending, pending_modify_labels(conn));
    for (const auto& [account, op] : pending) {
        const auto* m = std::get_if<ModifyLabels>(&op);
        // Rows are chosen by their kind column but decoded by their payload, and m would be null
        // if the two disagreed.
        if (!m) continue;
        CORE_TRY_VOID(messages::modify_labels(conn, account, m->thread_id, m->add, m->remove, m->message_ids));
    }
    return {};
}

}  // namespace store::outbox

namespace store {

// The arguments are taken by value and moved into the lambda, which then owns them for as long as
// the write waits to run.
asio::awaitable<Result<std::int64_t>> Store::enqueue_outbox(core::types::AccountId account, outbox::OutboxOp op,
                                                            std::int64_t now) const {
    return unordered_write([account = std::move(account), op = std::move(op), now](db::Connection& c) {
        return outbox::enqueue(c, account, op, now);
    });
}

// Can write as well as read, since undecodable rows are set aside on the same connection; if that
// fails, the good rows are still returned.
asio::awaitable<Result<std::vector<outbox::OutboxEntry>>> Store::list_due_outbox(std::int64_t now,
                                                                                 std::int64_t limit) const {
    return with_conn([now, limit](db::Connection& c) { return outbox::list_due(c, now, limit); });
}

asio::awaitable<Result<std::int64_t>> Store::count_outbox() const {
    return with_conn([](db::Connection& c) { return outbox::count(c); });
}

asio::awaitable<Result<void>> Store::delete_outbox(std::int64_t id) const {
    return unordered_write([id](db::Connection& c) { return outbox::remove(c, id); });
}

asio::awaitable<Result<void>> Store::record_outbox_failure(std::int64_t id, std::int64_t next_attempt_at,
                                                           std::string last_error) const {
    return unordered_write([id, next_attempt_at, last_error = std::move(last_error)](db::Connection& c) {
        return outbox::record_failure(c, id, next_attempt_at, last_error);
    });
}

asio::awaitable<Result<void>> Store::queue_send(core::types::AccountId account, core::types::Thread placeholder,
                                                outbox::Send send, std::int64_t now) const {
    // Copied before the move in the next statement. Arguments of one call are evaluated in no
    // fixed order, so passing `account` itself could hand over an emptied id.
    const core::types::AccountId key = account;
    return write(key, [account = std::move(account), placeholder = std::move(placeholder), send = std::move(send),
                       now](db::Connection& c) { return outbox::queue_send(c, account, placeholder, send, now); });
}

asio::awaitable<Result<std::vector<outbox::OutboxEntry>>> Store::list_due_outbox_of(core::types::AccountId account,
                                                                                    std::int64_t now,
                                                                                    std::int64_t limit) const {
    return with_conn([account = std::move(account), now, limit](db::Connection& c) {
        return outbox::list_due_of(c, account, now, limit);
    });
}

// Claims under the store's one name, so that a repeated call from this store extends its claim
// instead of being refused.
asio::awaitable<Result<bool>> Store::claim_outbox(std::int64_t id, std::int64_t now, std::int64_t until) const {
    return unordered_write([id, now, until, claimant = inner_->claimant](db::Connection& c) {
        return outbox::claim(c, id, claimant, now, until);
    });
}

asio::awaitable<Result<void>> Store::finish_sent(std::int64_t id, core::types::AccountId account,
                                                 core::types::ThreadId placeholder) const {
    const core::types::AccountId key = account;
    return write(key, [id, account = std::move(account), placeholder = std::move(placeholder)](db::Connection& c) {
        return outbox::finish_sent(c, id, account, placeholder);
    });
}

asio::awaitable<Result<void>> Store::finish_refused(std::int64_t id, core::types::AccountId account,
                                                    core::types::ThreadId placeholder, std::string snippet) const {
    const core::types::AccountId key = account;
    return write(key, [id, account = std::move(account), placeholder = std::move(placeholder),
                       snippet = std::move(snippet)](db::Connection& c) {
        return outbox::finish_refused(c, id, account, placeholder, snippet);
    });
}

asio::awaitable<Result<std::optional<outbox::Trashed>>> Store::cancel_send(core::types::AccountId account,
                                                                           core::types::ThreadId placeholder,
                                                                           UndoKey keep_as) const {
    const core::types::AccountId key = account;
    return write(key, [account = std::move(account), placeholder = std::move(placeholder), keep_as,
                       undoable = inner_->undoable](db::Connection& c) {
        // The record is kept only after the cancel has succeeded and found something; a failed or
        // empty one leaves nothing under `keep_as` to undo.
        auto done = outbox::cancel_send(c, account, placeholder);
        if (done && *done) undoable->keep(keep_as, **done);
        return done;
    });
}

asio::awaitable<Result<void>> Store::restore_send(core::types::AccountId account, core::types::ThreadId placeholder,
                                                  UndoKey cancel, std::int64_t now) const {
    const core::types::AccountId key = account;
    return write(key, [account = std::move(account), placeholder = std::move(placeholder), cancel, now,
                       undoable = inner_->undoable](db::Connection& c) -> Result<void> {
        const auto trashed = undoable->find<outbox::Trashed>(cancel);
        // Nothing is kept under this key, because the cancel found nothing or was already undone,
        // so there is nothing to restore and that counts as success.
        if (!trashed) return {};
        auto done = outbox::restore_send(c, account, placeholder, *trashed, now);
        // Forgotten only once the restore has succeeded; after a failure the record is still there
        // for another try.
        if (done) undoable->forget(cancel);
        return done;
    });
}

// Covers the changes of all accounts in one write, so there is no single account to pass as a key.
asio::awaitable<Result<void>> Store::reapply_pending_outbox() const {
    return unordered_write([](db::Connection& c) { return outbox::reapply_pending(c); });
}

}  // namespace store
