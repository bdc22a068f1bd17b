#include "provider/gmail/imap_slot.h"

namespace provider::gmail {

asio::awaitable<Result<platform::runtime::AsyncMutex::Guard>> GmailProvider::imap_conn() {
    // Tokens come first, so a refresh never happens while the connection is held.
    CORE_CO_TRY(creds, co_await credentials());
    auto guard = co_await imap_mutex.lock();
    if (imap) co_return std::move(guard);
    auto conn = co_await imap::ImapConn::connect(settings(), creds.first, creds.second);
    if (!conn) co_return conn.error();  // the guard goes, the slot stays empty
    imap = std::move(*conn);
    co_return std::move(guard);
}

}  // namespace provider::gmail
