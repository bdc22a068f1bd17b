#include "app/sync.h"

#include <fmt/format.h>

#include "app/outbox.h"
#include "core/log.h"

namespace app {

namespace {

std::string debug_cursor(const std::optional<std::string>& c) {
    return c ? fmt::format("Some(\"{}\")", *c) : std::string("None");
}

}  // namespace

asio::awaitable<core::Result<void>> run_provider_sync(store::Store store,
                                                      std::shared_ptr<provider::MailProvider> provider,
                                                      AccountId account, std::function<std::int64_t()> clock) {
    auto log = core::log::get("app::sync");
    auto cursor = co_await store.get_sync_cursor(account);
    if (!cursor) co_return cursor.error();
    log->info("sync: start (cursor={})", debug_cursor(*cursor));

    const std::uint64_t mark = store.confirmed_mark();
    auto result = co_await provider->sync(*cursor);
    if (!result) co_return result.error();
    log->info("sync: fetched {} threads, {} removed, new cursor={}", result->threads.size(), result->removed.size(),
              debug_cursor(result->cursor));

    // The user's changes the server copy may predate go back on top before anything
    // below reads the labels (the blocklist sweep, waking hidden threads). A pass that
    // read the whole inbox also takes out of the stored inbox what the server no longer
    // has there: a mailbox rebuilt on the server, or a thread archived elsewhere while
    // this program was not running, is otherwise never corrected.
    auto written =
        co_await store.write_server_copies(account, std::move(result->threads), mark, std::move(result->inbox));
    if (!written) co_return written.error();
    if (!result->removed.empty()) {
        auto deleted = co_await store.delete_threads(account, std::move(result->removed));
        if (!deleted) co_return deleted.error();
    }
    const std::int64_t now = clock();
    if (auto swept = co_await store.archive_blocked_senders(account, true, now); !swept)
        log->warn("post-sync blocklist sweep failed: {}", swept.error().display());
    if (result->cursor) {
        auto saved = co_await store.set_sync_cursor(account, *result->cursor);
        if (!saved) co_return saved.error();
    }
    auto woken = co_await store.clear_woken();
    if (!woken)
        log->warn("clear_woken_states failed: {}", woken.error().display());
    else if (!woken->empty())
        log->info("sync: {} hidden thread(s) woken by new mail", woken->size());
    co_return core::Result<void>();
}

asio::awaitable<core::Result<void>> first_sync(store::Store store, std::shared_ptr<provider::MailProvider> provider,
                                               AccountId account, std::optional<core::types::Account> added,
                                               std::function<std::int64_t()> clock) {
    if (added) (void)co_await store.upsert_account(*added);
    if (auto cleared = co_await store.clear_sample(); !cleared)
        core::log::get("app::sync")->warn("first sync: the sample mailbox stays: {}", cleared.error().display());
    auto labels = co_await provider->list_labels();
    if (labels) {
        (void)co_await store.upsert_labels(account, std::move(*labels));
        std::vector<core::types::Label> outbox{outbox_label()};
        (void)co_await store.upsert_labels(account, std::move(outbox));
    }
    co_return co_await run_provider_sync(std::move(store), std::move(provider), std::move(account), std::move(clock));
}

}  // namespace app
