/*
 * Supplies the fallback bodies for provider calls that a concrete provider may leave as they are,
 * each built from that provider's own overrides of the basic calls.
 */
#include "provider/provider.h"

namespace provider {

asio::awaitable<Result<std::vector<Result<core::types::Thread>>>> MailProvider::get_threads(
    std::vector<core::types::ThreadId> thread_ids) {
    std::vector<Result<core::types::Thread>> out;
    out.reserve(thread_ids.size());
    for (auto& id : thread_ids) {
        core::types::ThreadId one = id;
        auto t = co_await get_thread(std::move(one));
        // An error that isn't offline stays in its slot, so out[i] still answers thread_ids[i].
        if (!t && core::error::is_offline(t.error())) co_return t.error();
        out.push_back(std::move(t));
    }
    co_return out;
}

asio::awaitable<Result<void>> MailProvider::modify_message_labels(core::types::ThreadId thread_id,
                                                                  std::vector<core::types::MessageId>,
                                                                  std::vector<core::types::LabelId> add,
                                                                  std::vector<core::types::LabelId> remove) {
    co_return co_await modify_labels(std::move(thread_id), std::move(add), std::move(remove));
}

// An empty `accepted` is skipped, and a failed send never awaits it.
asio::awaitable<Result<void>> MailProvider::send_recorded(Draft draft, Accepted accepted) {
    Result<void> sent = co_await send_message(std::move(draft));
    if (sent && accepted) co_await accepted();
    co_return sent;
}

}  // namespace provider
