#include "app/not_built.h"
#include "app/reader.h"

namespace app {

Task App::open_thread(const ThreadId&) { return not_built("open_thread"); }
void App::sync_reader_state() {}
Task App::maybe_prefetch() { return not_built("maybe_prefetch"); }
Task App::maybe_prefetch_attachments() { return not_built("maybe_prefetch_attachments"); }

asio::awaitable<core::Result<std::optional<core::types::Thread>>> fetch_thread_bodies(
    std::shared_ptr<provider::MailProvider>, store::Store, AccountId, ThreadId) {
    co_return core::AppError::other("not built yet");
}

asio::awaitable<core::Result<void>> open_attachment(store::Store, std::shared_ptr<provider::MailProvider>, AccountId,
                                                    MessageId, core::types::Attachment, Settings) {
    co_return core::AppError::other("not built yet");
}

}  // namespace app
