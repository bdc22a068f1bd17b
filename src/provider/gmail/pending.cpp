// Placeholders for the mail operations that are not built yet, so the library links.
// Each goes away when its real definition lands.

#include "provider/gmail/provider.h"

namespace provider::gmail {

asio::awaitable<Result<std::vector<core::types::Label>>> GmailProvider::list_labels() {
    co_return core::AppError::other("not implemented");
}

asio::awaitable<Result<std::vector<core::types::Thread>>> GmailProvider::list_threads(
    std::optional<core::types::LabelId>, std::size_t) {
    co_return core::AppError::other("not implemented");
}

asio::awaitable<Result<core::types::Thread>> GmailProvider::get_thread(core::types::ThreadId) {
    co_return core::AppError::other("not implemented");
}

asio::awaitable<Result<std::string>> GmailProvider::get_attachment(core::types::MessageId, std::string) {
    co_return core::AppError::other("not implemented");
}

asio::awaitable<Result<void>> GmailProvider::modify_labels(core::types::ThreadId, std::vector<core::types::LabelId>,
                                                           std::vector<core::types::LabelId>) {
    co_return core::AppError::other("not implemented");
}

asio::awaitable<Result<MailSyncResult>> GmailProvider::sync(std::optional<std::string>) {
    co_return core::AppError::other("not implemented");
}

}  // namespace provider::gmail
