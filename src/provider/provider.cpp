#include "provider/provider.h"

namespace provider {

asio::awaitable<Result<std::vector<Result<core::types::Thread>>>> MailProvider::get_threads(
    std::vector<core::types::ThreadId> thread_ids) {
    std::vector<Result<core::types::Thread>> out;
    out.reserve(thread_ids.size());
    for (auto& id : thread_ids) {
        core::types::ThreadId one = id;
        auto t = co_await get_thread(std::move(one));
        if (!t && core::error::is_offline(t.error())) co_return t.error();
        out.push_back(std::move(t));
    }
    co_return out;
}

}  // namespace provider
