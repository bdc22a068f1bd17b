// Placeholders for the mail operations that are not built yet, so the library links.
// Each goes away when its real definition lands.

#include "provider/gmail/provider.h"

namespace provider::gmail {

asio::awaitable<Result<void>> GmailProvider::send_message(Draft) { co_return core::AppError::other("not implemented"); }

}  // namespace provider::gmail
