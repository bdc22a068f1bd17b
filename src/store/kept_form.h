#pragma once
// The compose form being written, kept on this machine only: written again at each
// change, so that a message being written outlives a Quit or the program's end, and
// read once at the next start to open the form again. The store keeps it as the text
// the application core makes of it and never sends it anywhere.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "error/error.h"

namespace store {
class Store;
}

namespace store::kept_form {

using core::Result;

// The form kept, on the calling thread (at start-up), or none.
Result<std::optional<std::string>> read_blocking(const Store& store);
// Keeps `form`, or forgets the one kept (none). The writes commit in the order of
// these calls, whatever order their awaitables run in; each is counted as work on its
// way from the call, so a Quit right after a keystroke keeps it.
boost::asio::awaitable<Result<void>> keep(const Store& store, std::optional<std::string> form);

}  // namespace store::kept_form
