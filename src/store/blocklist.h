#pragma once
// Blocked senders: one list of addresses shared by all accounts. Blocking archives the
// account's inbox threads that hold mail from the address; every sync archives again
// what new inbox mail from blocked addresses it brought.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::blocklist {

using core::Result;
using core::types::AccountId;
using core::types::ThreadId;

// The LIKE pattern that finds `email` as the sender address inside a message's from_json:
// %"email":"<address>"% with "%", "_" and "\" escaped by a backslash, so only the exact
// address matches (ASCII letters without regard to case) and a display name holding
// quote-looking text can't. The query also compares the decoded sender address itself.
std::string sender_pattern(std::string_view email);

// Archives the account's inbox threads with a message from `email`; returns them.
Result<std::vector<ThreadId>> archive_from(db::Connection& conn, const AccountId& account, std::string_view email,
                                           bool enqueue, std::int64_t now);
// Puts the address on the list (keeping an earlier block's time), then archive_from.
Result<std::vector<ThreadId>> block_and_archive(db::Connection& conn, const AccountId& account, std::string_view email,
                                                bool enqueue, std::int64_t now);
// archive_from for every blocked address; returns the number of threads archived.
Result<std::uint64_t> archive_all_blocked(db::Connection& conn, const AccountId& account, bool enqueue,
                                          std::int64_t now);
// Newest block first, ties by address.
Result<std::vector<std::string>> list(db::Connection& conn);
// Removes the address exactly as given; returns the list that remains.
Result<std::vector<std::string>> unblock(db::Connection& conn, std::string_view email);

}  // namespace store::blocklist
