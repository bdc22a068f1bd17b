#pragma once
// Sending one draft through the mail service's submission server: the message text,
// the envelope and the transfer (STARTTLS required, XOAUTH2 only, a new connection
// for every message).

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "provider/provider.h"
#include "provider/settings.h"

namespace provider::gmail::smtp {

namespace asio = boost::asio;
using core::Result;

// One recipient text as typed ("Name <a@b>" or "a@b") to the bare address the
// envelope carries. Fails with Provider "invalid email address: {}" (the input as
// given) when no address fit for the envelope can be taken from it.
Result<std::string> parse_address(std::string_view text);

struct Envelope {
    std::string from;
    std::vector<std::string> to;  // to, then cc, in draft order; duplicates stay
};

// The sender from `email`, the recipients from every text of the draft's to and cc
// that parses; the others are left out. Fails when `email` does not parse, or with
// Provider "message has no valid recipients" when no recipient is left.
Result<Envelope> make_envelope(std::string_view email, const Draft& draft);

// The message as it goes out after DATA: the header block, an empty line and the
// body, every line ended by CR LF. Header values never carry CR, LF or NUL, and text
// outside ASCII is written as RFC 2047 encoded words; a body that is not 7-bit data
// goes out quoted-printable. From carries `display_name` before the address when
// there is one. A reply names its parent in In-Reply-To and its thread's ids in
// References, folded between ids.
std::string message_text(std::string_view email, const Draft& draft, std::string_view display_name = {});

// Sends `draft` from the account `email`, authenticated with `access_token`, through
// the submission server of `settings`, from `display_name` when there is one. The
// transfer runs on the blocking pool; it ends once the server has taken the message,
// and then `accepted` (when given) is awaited before the session is closed: its QUIT,
// and the wait for its answer, go to the blocking pool after that.
asio::awaitable<Result<void>> send(std::string email, std::string access_token, Draft draft, Settings settings,
                                   std::string display_name = {},
                                   std::function<asio::awaitable<void>()> accepted = {});

}  // namespace provider::gmail::smtp
