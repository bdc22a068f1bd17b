#pragma once
// The outbox as the application sees it: the local OUTBOX label, the placeholder of a
// queued message, queuing a send, the drain pass and the direct send.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/state.h"

namespace app {

using MailProviders = std::map<AccountId, std::shared_ptr<provider::MailProvider>>;

// "OUTBOX", shown as "Outbox": where queued messages wait as placeholder threads.
core::types::Label outbox_label();

// What the drain remembers from pass to pass: rows whose message went out but whose
// deletion failed. They are never sent again in this run; the next pass deletes them.
struct DrainMemory {
    std::mutex mutex;
    std::set<std::int64_t> sent;
};

struct DrainResult {
    std::uint64_t remaining = 0;
    std::uint64_t processed = 0;
    bool online = true;
    std::vector<std::string> refused;  // the error of each message refused for good
    std::vector<message::OutboxSent> sent;  // each message that went out
};

// At most this many due rows a pass.
inline constexpr std::int64_t DRAIN_BATCH = 50;

// One pass over the due rows, first in first out per account: a row waiting for its
// retry holds back the later rows of its account, and a network or authorisation
// failure stops only that account's rows for the pass. `now` is UTC seconds.
asio::awaitable<DrainResult> drain_outbox(store::Store store, MailProviders providers,
                                          std::shared_ptr<DrainMemory> memory, std::int64_t now);

// Stores the placeholder thread (under the OUTBOX label) and queues the send, in one
// transaction. `actioned`: the thread the message answers, kept with the row.
asio::awaitable<core::Result<void>> queue_send(store::Store store, AccountId account, core::types::Thread placeholder,
                                               core::draft::Draft draft,
                                               std::optional<std::pair<AccountId, ThreadId>> actioned,
                                               std::int64_t now);

// The snippet a placeholder shows once the server refused its message for good.
std::string refused_snippet(const core::error::AppError& error);

}  // namespace app
