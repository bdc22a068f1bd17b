#pragma once
// Connected accounts: storing one after it was authorised, and removing one with the
// local data kept for it.

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::accounts {

using core::Result;
using core::types::Account;
using core::types::AccountId;

Result<void> upsert(db::Connection& conn, const Account& account);
// In one transaction: the account's rows of every mail, label, thread-state, cache,
// outbox, sync-cursor and to-do table, then the account itself. Calendars, events,
// invitations and blocked senders stay.
Result<void> remove(db::Connection& conn, const AccountId& account);

}  // namespace store::accounts
