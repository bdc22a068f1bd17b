#pragma once
// Mail in the store: thread lists, one thread with its messages, labels, the writes a
// sync brings, local label changes, the sync cursor, and threads whose bodies are still
// to be fetched. The full-text rows of messages_fts follow the message rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"
#include "store/label_outcome.h"
#include "store/row_json.h"

namespace store::messages {

using core::Result;
using core::types::AccountId;
using core::types::Label;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;

// The columns every thread read selects, in thread_from_row's order.
inline constexpr std::string_view kThreadCols =
    "account_id, id, subject, snippet, participants_json, message_count, last_message_date, unread, starred, "
    "label_ids_json";

// Inbox threads of account ?1 with at least one message that has neither body.
inline constexpr std::string_view kNeedsBodiesWhere =
    "t.account_id = ?1 AND EXISTS (SELECT 1 FROM thread_labels tl WHERE tl.account_id = t.account_id AND "
    "tl.thread_id = t.id AND tl.label_id = 'INBOX') AND EXISTS (SELECT 1 FROM messages m WHERE m.account_id = "
    "t.account_id AND m.thread_id = t.id AND m.body_text IS NULL AND m.body_html IS NULL)";

// What an upsert keeps of a message already stored when the new copy has no bodies.
struct CachedContent {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<core::types::Attachment> attachments;
};

// Newest first, messages left empty. No account: every account; no label: every label;
// no limit: every thread.
Result<std::vector<Thread>> list_threads(db::Connection& conn, const std::optional<AccountId>& account,
                                         const std::optional<LabelId>& label,
                                         std::optional<std::size_t> limit = std::nullopt);
// The thread with its messages in date order, or nothing when it is not stored.
Result<std::optional<Thread>> get_thread(db::Connection& conn, const AccountId& account, const ThreadId& thread);
// A thread's key: its account and its id.
using ThreadKey = std::pair<AccountId, ThreadId>;
// The stored threads among `keys`, in the order of `keys`, at most `limit` of them, each
// as get_thread gives it; read with a few statements for all of them, not one per thread.
Result<std::vector<Thread>> get_threads(db::Connection& conn, const std::vector<ThreadKey>& keys, std::size_t limit);
// Without an account, one label per id over all accounts.
Result<std::vector<Label>> list_labels(db::Connection& conn, const std::optional<AccountId>& account);
// Writes each label; labels not in the list stay.
Result<void> upsert_labels(db::Connection& conn, const AccountId& account, const std::vector<Label>& labels);
// Replaces each thread with its label, message and full-text rows, in one transaction.
// Stored bodies (and attachments) survive a message that comes without them.
Result<void> upsert_threads(db::Connection& conn, const AccountId& account, const std::vector<Thread>& threads);
// Removes the threads with their messages, labels, full-text rows and thread state.
Result<void> delete_threads(db::Connection& conn, const AccountId& account, const std::vector<ThreadId>& ids);
// Removes `remove`, then appends the missing entries of `add`, on the thread and each
// of its messages; unread and starred follow "UNREAD" and "STARRED". With `only`, just
// those messages change, and the thread keeps a label while any message has it. `did`
// receives what the change altered. A thread that is not stored is no error.
Result<void> modify_labels(db::Connection& conn, const AccountId& account, const ThreadId& thread,
                           const std::vector<LabelId>& add, const std::vector<LabelId>& remove,
                           const std::vector<core::types::MessageId>& only = {}, LabelOutcome* did = nullptr);
// The server has exactly `inbox` in its inbox: every other stored thread of the account
// loses INBOX, on the thread and its messages; yields those threads.
Result<std::vector<ThreadId>> keep_inbox_to(db::Connection& conn, const AccountId& account,
                                            const std::vector<ThreadId>& inbox);
Result<std::optional<std::string>> get_sync_cursor(db::Connection& conn, const AccountId& account);
Result<void> set_sync_cursor(db::Connection& conn, const AccountId& account, std::string_view cursor);
// Negative limit: no limit.
Result<std::vector<ThreadId>> inbox_threads_needing_bodies(db::Connection& conn, const AccountId& account,
                                                           std::int64_t limit);
Result<std::int64_t> count_inbox_threads_needing_bodies(db::Connection& conn, const AccountId& account);
// Threads of every account.
Result<std::int64_t> thread_count(db::Connection& conn);
// Whether any account has a thread: one step into the table, whatever its size.
Result<bool> has_threads(db::Connection& conn);

// Deletes every row of the sample mailbox (account "sample"); defined with the sample
// mailbox in sample.cpp.
Result<void> clear_sample(db::Connection& conn);

// One row of a kThreadCols select; the JSON columns are read leniently.
Result<Thread> thread_from_row(const db::Statement& row);

}  // namespace store::messages
