#pragma once
// One mail sync pass: the account's changes since its stored cursor into the store,
// then the local decisions the server does not know yet put back on top. `clock`
// gives UTC seconds.

#include <memory>
#include <optional>

#include "app/state.h"

namespace app {

asio::awaitable<core::Result<void>> run_provider_sync(store::Store store,
                                                      std::shared_ptr<provider::MailProvider> provider,
                                                      AccountId account, std::function<std::int64_t()> clock);

// The first pass of a newly connected account: (the account row when it was just
// added,) the sample mailbox cleared, the account's labels stored, then the pass.
asio::awaitable<core::Result<void>> first_sync(store::Store store, std::shared_ptr<provider::MailProvider> provider,
                                               AccountId account, std::optional<core::types::Account> added,
                                               std::function<std::int64_t()> clock);

}  // namespace app
