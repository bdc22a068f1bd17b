#pragma once
// The connection frame every IMAP operation of an account runs in: lock the slot
// (connecting when it is empty), run the operation on the session, and empty the slot
// when the operation failed with Network or Auth, so the next one connects afresh.

#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstdlib>

#include "error/error.h"
#include "provider/gmail/imap.h"
#include "provider/gmail/provider.h"

namespace provider::gmail {

// True for the error kinds after which a connection is not reused.
inline bool drops_connection(const core::AppError& e) { return core::error::is_offline(e); }

// `op` takes the session and returns asio::awaitable<Result<T>>.
template <class T, class Op>
asio::awaitable<core::Result<T>> with_connection(GmailProvider& provider, Op op) {
    CORE_CO_TRY(guard, co_await provider.imap_conn());
    if (!provider.imap) {
        // imap_conn connects an empty slot or fails, so a held lock means a session.
        std::fputs("with_connection: the slot is empty after imap_conn succeeded\n", stderr);
        std::abort();
    }
    core::Result<T> result = co_await op(*provider.imap);
    if ((!result && drops_connection(result.error())) || (provider.imap && provider.imap->broken()))
        provider.imap.reset();
    guard.unlock();
    co_return result;
}

}  // namespace provider::gmail
