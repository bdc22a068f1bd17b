// Opening a thread, the reader's per-thread state, the body and attachment
// prefetchers, and opening an attachment from the cache.

#include "app/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/triage.h"
#include "core/log.h"

namespace app {

namespace m = message;

namespace {

const auto& log() {
    static auto logger = core::log::get("app::reader");
    return logger;
}

// A message the server holds without any text part (an attachment alone, say) gets an
// empty plain body: the copy is complete, and the prefetcher must not fetch it again at
// every pass.
void settle_missing_bodies(core::types::Thread& thread) {
    for (auto& msg : thread.messages)
        if (!msg.body_text && !msg.body_html) msg.body_text = std::string();
}

// Writes threads fetched from the server, read after `mark` was taken; the store puts
// the user's changes the copy may predate back on top.
asio::awaitable<core::Result<void>> write_server_copies(store::Store& store, AccountId account,
                                                        std::vector<core::types::Thread> threads, std::uint64_t mark) {
    for (auto& t : threads) settle_missing_bodies(t);
    co_return co_await store.write_server_copies(std::move(account), std::move(threads), mark);
}

}  // namespace

Task App::open_thread(const ThreadId& thread_id) {
    reader_state_id.reset();
    const Tag load = reader_loads.next();
    AccountId account;
    bool was_unread = false;
    // Mostly the selected row: the list is searched only when it is another.
    const auto is_it = [&](const auto& t) { return t.id == thread_id; };
    auto it = selection < threads.size() && is_it(threads[selection])
                  ? threads.begin() + static_cast<std::ptrdiff_t>(selection)
                  : std::find_if(threads.begin(), threads.end(), is_it);
    Tag write;
    if (it != threads.end()) {
        const auto i = static_cast<std::size_t>(it - threads.begin());
        was_unread = it->unread;
        account = it->account_id;
        Effect read = flag_change(*it, Flag::Unread, false);
        reader_thread = read.row;
        if (was_unread) {
            // A failed write takes it back.
            write = mail_changes.write(UndoEntry{
                .description = "Read state", .effect = read, .index = i, .blocked_email = std::nullopt});
            change_in_place(i, std::move(read), write);
        } else {
            threads.refresh(i, std::move(read.row));  // no message of it shows unread either
        }
    }
    view_kind = ViewKind::Reader;
    base_view_kind = ViewKind::Reader;

    // The mark-read is asked for first, so the load reads the thread after it (and after
    // the account's other changes): the reader never shows the copy from before them.
    Task mark_read = Task::none();
    if (was_unread) mark_read = mutation_task(*this, account, thread_id, {}, {LabelId("UNREAD")}, write);
    std::vector<Task> tasks;
    tasks.push_back(Task::perform(store.thread_after_writes(account, thread_id),
                                  [load](auto r) { return Message(m::ThreadOpened{std::move(r), load}); }));
    tasks.push_back(std::move(mark_read));
    return Task::batch(std::move(tasks));
}

void App::sync_reader_state() {
    if (!reader_thread || reader_thread->messages.empty()) return;
    if (reader_state_id && *reader_state_id == reader_thread->id) return;
    reader_state_id = reader_thread->id;
    expanded.clear();
    quoted_shown.clear();
    expanded.insert(reader_thread->messages.back().id);
}

Task App::maybe_prefetch() {
    if (prefetching || mail_providers.empty()) return Task::none();
    prefetching = true;
    return Task::perform(prefetch_bodies(store, mail_providers, kBodyPrefetchLimit),
                         [ran = provider_sign_ins()](PrefetchCounts c) {
                             return Message(m::BodiesPrefetched{c.fetched, c.left, c.online, ran});
                         });
}

Task App::maybe_prefetch_attachments() {
    if (prefetching_attachments || mail_providers.empty()) return Task::none();
    prefetching_attachments = true;
    return Task::perform(prefetch_attachments(store, mail_providers, kAttachmentPrefetchLimit, now()),
                         [ran = provider_sign_ins()](AttachmentCounts c) {
                             return Message(m::AttachmentsPrefetched{c.cached, c.more, c.online, ran});
                         });
}

asio::awaitable<core::Result<std::optional<core::types::Thread>>> fetch_thread_bodies(
    std::shared_ptr<provider::MailProvider> provider, store::Store store, AccountId account, ThreadId thread) {
    const std::uint64_t mark = store.confirmed_mark();
    auto fetched = co_await provider->get_thread(thread);
    if (!fetched) co_return fetched.error();
    core::types::Thread full = std::move(*fetched);
    mark_thread_read(full);
    std::vector<core::types::Thread> one;
    one.push_back(std::move(full));
    auto written = co_await write_server_copies(store, account, std::move(one), mark);
    if (!written) co_return written.error();
    co_return co_await store.get_thread(std::move(account), std::move(thread));
}

namespace {

// Whole threads of `ids`, asked for together: the provider fetches a batch in a few
// commands. A batch the server refuses as a whole is asked for again in halves, down
// to the one thread it refuses, which alone is skipped; a thread's own failure skips
// that thread. An offline error ends the fetch (online = false), keeping what came
// before it.
asio::awaitable<void> fetch_bodies(provider::MailProvider& provider, std::vector<ThreadId> ids,
                                   std::vector<core::types::Thread>& kept, bool& online) {
    if (ids.empty() || !online) co_return;
    auto got = co_await provider.get_threads(ids);
    if (!got) {
        if (core::error::is_offline(got.error())) {
            online = false;
        } else if (ids.size() == 1) {
            log()->warn("prefetch of thread {} failed: {}", ids[0].str(), got.error().display());
        } else {
            const auto half = ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / 2);
            co_await fetch_bodies(provider, std::vector<ThreadId>(ids.begin(), half), kept, online);
            co_await fetch_bodies(provider, std::vector<ThreadId>(half, ids.end()), kept, online);
        }
        co_return;
    }
    for (std::size_t i = 0; i < got->size() && i < ids.size(); ++i) {
        auto& t = (*got)[i];
        if (t) {
            kept.push_back(std::move(*t));
        } else if (core::error::is_offline(t.error())) {
            online = false;
            co_return;
        } else {
            log()->warn("prefetch of thread {} failed: {}", ids[i].str(), t.error().display());
        }
    }
}

}  // namespace

asio::awaitable<PrefetchCounts> prefetch_bodies(store::Store store, MailProviders providers, std::int64_t limit) {
    PrefetchCounts out;
    for (const auto& [account, provider] : providers) {
        auto ids = co_await store.threads_needing_bodies(account, limit);
        if (!ids || ids->empty()) continue;
        const std::uint64_t mark = store.confirmed_mark();
        std::vector<core::types::Thread> kept;
        co_await fetch_bodies(*provider, std::move(*ids), kept, out.online);
        out.fetched += kept.size();
        if (!kept.empty()) (void)co_await write_server_copies(store, account, std::move(kept), mark);
        auto left = co_await store.count_threads_needing_bodies(account);
        if (left && *left > 0) out.left += static_cast<std::uint64_t>(*left);
        if (!out.online) break;
    }
    if (out.fetched > 0) log()->info("prefetch: cached {} thread(s), {} remaining", out.fetched, out.left);
    co_return out;
}

asio::awaitable<AttachmentCounts> prefetch_attachments(store::Store store, MailProviders providers, std::size_t limit,
                                                       std::int64_t now) {
    AttachmentCounts out;
    for (const auto& [account, provider] : providers) {
        auto pairs = co_await store.attachments_to_cache(account, limit);
        if (pairs) {
            for (auto& [message, attachment] : *pairs) {
                auto bytes = co_await provider->get_attachment(message, attachment.id);
                if (bytes) {
                    auto cached = co_await store.cache_attachment(account, message, attachment, std::move(*bytes), now);
                    if (cached)
                        ++out.cached;
                    else
                        log()->warn("caching attachment failed: {}", cached.error().display());
                } else if (core::error::is_offline(bytes.error())) {
                    log()->warn("attachment fetch stopped (offline): {}", bytes.error().display());
                    out.online = false;
                    break;
                } else {
                    log()->warn("prefetch of attachment {} failed: {}", attachment.id, bytes.error().display());
                }
            }
        }
        if (!out.online) break;
        auto more = co_await store.has_uncached_attachments(account);
        if (more && *more) out.more = true;
    }
    if (out.cached > 0) log()->info("prefetch: cached {} attachment(s)", out.cached);
    co_return out;
}

asio::awaitable<core::Result<void>> open_attachment(store::Store store,
                                                    std::shared_ptr<provider::MailProvider> provider, AccountId account,
                                                    MessageId message, core::types::Attachment attachment,
                                                    Settings settings) {
    const std::int64_t now = settings.now();
    auto path = co_await store.attachment_path(account, message, attachment.id, now);
    if (!path) co_return path.error();
    if (!*path) {
        if (!provider) co_return core::AppError::provider("attachment not cached (offline)");
        auto bytes = co_await provider->get_attachment(message, attachment.id);
        if (!bytes) co_return bytes.error();
        auto cached = co_await store.cache_attachment(account, message, attachment, std::move(*bytes), now);
        if (!cached) co_return cached.error();
        path = co_await store.attachment_path(account, message, attachment.id, now);
        if (!path) co_return path.error();
        if (!*path) co_return core::AppError::io("attachment vanished after caching");
    }
    // The path is the cache's own (its name made from the ids, never the sender's file
    // name), and the opener gets it as one argument, never through a shell.
    const std::string failure = settings.open_file((**path).string());
    if (!failure.empty()) co_return core::AppError::io(failure);
    co_return core::Result<void>();
}

}  // namespace app
