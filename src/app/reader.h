#pragma once
// Opening a thread, the body and attachment prefetchers and opening an attachment: the
// task bodies, which run off the main thread and end in one message each.

#include <map>
#include <memory>
#include <optional>

#include "app/state.h"

namespace app {

using MailProviders = std::map<AccountId, std::shared_ptr<provider::MailProvider>>;

// The whole thread from the provider, marked read, written to the store; then the
// stored thread. Yields ThreadBodiesLoaded.
asio::awaitable<core::Result<std::optional<core::types::Thread>>> fetch_thread_bodies(
    std::shared_ptr<provider::MailProvider> provider, store::Store store, AccountId account, ThreadId thread);

// Opens a cached attachment (fetching it first when it is not cached) with the
// desktop's default application. Yields AttachmentOpened.
asio::awaitable<core::Result<void>> open_attachment(store::Store store,
                                                    std::shared_ptr<provider::MailProvider> provider,
                                                    AccountId account, MessageId message,
                                                    core::types::Attachment attachment, Settings settings);

}  // namespace app
