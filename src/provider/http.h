#pragma once
// A small HTTP client over libcurl for the providers' REST and OAuth requests: method,
// URL with strictly percent-encoded query pairs, headers, body and bearer token; the
// trust anchors and time-outs come from the provider settings. Transfers block, so
// `send` runs them on the runtime's blocking pool.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "provider/settings.h"

namespace provider::http {

namespace asio = boost::asio;
using core::Result;

using Query = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte except the RFC 3986 unreserved characters (letters,
// digits, "-", ".", "_", "~"), with upper-case hex digits.
std::string percent_encode(std::string_view text);
// "a=1&b=2" with names and values percent-encoded as above (also used as a form body).
std::string encode_query(const Query& query);
// `url` with the pairs appended after "?" (or "&" when it already has a query).
std::string with_query(std::string url, const Query& query);

// "410 Gone": the code and its standard reason phrase.
std::string status_text(int status);
// The bytes as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes a response body as JSON; a failure is AppError::Parse with the reader's text.
Result<nlohmann::json> parse_json(std::string_view body);

struct Request {
    std::string method = "GET";  // GET, POST, PATCH or DELETE
    std::string url;
    Query query;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
    std::string bearer;  // sent as "Authorization: Bearer ..." when not empty
};

struct Response {
    int status = 0;
    std::string body;

    bool success() const { return status >= 200 && status < 300; }
};

// Shares one connection cache among all its requests, so connections to a host are
// reused. Safe to use from several threads at once.
class Client {
public:
    explicit Client(const Settings& settings = {});

    // Blocking. A transfer failure is AppError::Network with libcurl's error text.
    Result<Response> perform(const Request& request) const;
    // The same on the blocking pool.
    asio::awaitable<Result<Response>> send(Request request) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace provider::http
