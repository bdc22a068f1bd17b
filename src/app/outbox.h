#pragma once
// The outbox as the application sees it: the local OUTBOX label, the placeholder of a
// queued message, queuing a send, the drain pass and the direct send.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/state.h"

namespace app {

// "OUTBOX", shown as "Outbox": where queued messages wait as placeholder threads.
core::types::Label outbox_label();

struct DrainResult {
    std::uint64_t remaining = 0;
    std::uint64_t processed = 0;
    bool online = true;
    std::vector<std::string> refused;       // the error of each message refused for good
    std::vector<message::OutboxSent> sent;  // each message that went out
    AccountId account;                      // whose lane ran
    std::set<std::int64_t> owed;            // rows sent whose removal is still owed
};

// At most this many due rows a pass.
inline constexpr std::int64_t kDrainBatch = 50;
// How long a row being performed stays claimed by this program: longer than the
// slowest send the mail provider waits for, so a live claim never runs out.
inline constexpr std::int64_t kDrainClaimSeconds = 960;

// One pass over the due rows of `account` (its lane), first in first out: a row
// waiting for its retry, or claimed by another program on the store, holds back the
// account's later rows, and a network or authorisation failure stops them for the
// pass. `owed`: rows sent earlier whose removal failed; they are never sent again.
// With `sweep`, the rows of accounts without a provider in `providers` go first,
// without a call. `clock` gives UTC seconds now; each row's claim and retry run from
// the moment the pass reaches that row.
asio::awaitable<DrainResult> drain_outbox(store::Store store, AccountId account, MailProviders providers,
                                          std::set<std::int64_t> owed, bool sweep,
                                          std::function<std::int64_t()> clock);

// Stores the placeholder thread (under the OUTBOX label) and queues the send, in one
// transaction. `actioned`: the thread the message answers, kept with the row.
asio::awaitable<core::Result<void>> queue_send(store::Store store, AccountId account, core::types::Thread placeholder,
                                               core::draft::Draft draft,
                                               std::optional<std::pair<AccountId, ThreadId>> actioned,
                                               std::int64_t now);

// The snippet a placeholder shows once the server refused its message for good.
std::string refused_snippet(const core::error::AppError& error);

}  // namespace app
