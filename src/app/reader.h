#pragma once
// Opening a thread, the body and attachment prefetchers and opening an attachment: the
// task bodies, which run off the main thread and end in one message each.

#include <map>
#include <memory>
#include <optional>

#include "app/state.h"

namespace app {

// The whole thread from the provider, marked read, written to the store; then the
// stored thread. Yields ThreadBodiesLoaded.
asio::awaitable<core::Result<std::optional<core::types::Thread>>> fetch_thread_bodies(
    std::shared_ptr<provider::MailProvider> provider, store::Store store, AccountId account, ThreadId thread);

// One pass of the body prefetcher: for each account, up to `limit` inbox threads that
// lack bodies are asked for together, and those that came are written (queued changes
// re-applied on top). Stops at the first offline error. Yields BodiesPrefetched.
inline constexpr std::int64_t kBodyPrefetchLimit = 6;
struct PrefetchCounts {
    std::uint64_t fetched = 0;
    std::uint64_t left = 0;
    bool online = true;
};
asio::awaitable<PrefetchCounts> prefetch_bodies(store::Store store, MailProviders providers, std::int64_t limit);

// One pass of the attachment prefetcher: up to `limit` uncached inbox attachments per
// account go into the cache. Yields AttachmentsPrefetched.
inline constexpr std::size_t kAttachmentPrefetchLimit = 3;
struct AttachmentCounts {
    std::uint64_t cached = 0;
    bool more = false;
    bool online = true;
};
asio::awaitable<AttachmentCounts> prefetch_attachments(store::Store store, MailProviders providers,
                                                       std::size_t limit, std::int64_t now);

// Opens a cached attachment (fetching it first when it is not cached) with the
// desktop's default application. Yields AttachmentOpened.
asio::awaitable<core::Result<void>> open_attachment(store::Store store,
                                                    std::shared_ptr<provider::MailProvider> provider,
                                                    AccountId account, MessageId message,
                                                    core::types::Attachment attachment, Settings settings);

}  // namespace app
