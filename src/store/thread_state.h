#pragma once
// Why a thread is hidden from the inbox (snoozed until a time, actioned, dismissed),
// and the label changes that hide it, bring it back and wake it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::thread_state {

using core::Result;
using core::types::AccountId;
using core::types::HideKind;
using core::types::ThreadId;
using core::types::ThreadState;

using Entry = std::tuple<AccountId, ThreadId, ThreadState>;

// "snoozed", "actioned", "dismissed".
std::string_view kind_text(HideKind kind);
std::optional<HideKind> kind_from_text(std::string_view text);

// Records (or replaces) the thread's state.
Result<void> set(db::Connection& conn, const AccountId& account, const ThreadId& thread, HideKind kind,
                 std::optional<std::int64_t> snooze_until, std::int64_t hidden_at);
// Drops the thread's state, if any.
Result<void> remove(db::Connection& conn, const AccountId& account, const ThreadId& thread);
// Every state whose kind is one of the three; rows of any other kind are left out.
Result<std::vector<Entry>> list_all(db::Connection& conn);

// Removes "INBOX" (queued too when `enqueue`), then records the state.
Result<void> hide(db::Connection& conn, const AccountId& account, const ThreadId& thread, HideKind kind,
                  std::optional<std::int64_t> snooze_until, bool enqueue, std::int64_t now);
// Adds "INBOX" back (queued too when `enqueue`), then drops the state.
Result<void> unhide(db::Connection& conn, const AccountId& account, const ThreadId& thread, bool enqueue,
                    std::int64_t now);
// Snoozes due at `now` come back with "INBOX" and "UNREAD"; returns their threads.
Result<std::vector<ThreadId>> wake_due(db::Connection& conn, bool enqueue, std::int64_t now);
// Drops the state of every hidden thread that carries "INBOX" again; returns them.
Result<std::vector<ThreadId>> clear_woken(db::Connection& conn);

}  // namespace store::thread_state
