#pragma once
// A loopback HTTP/1.1 server for provider tests: it records every request (method,
// path, the decoded query in order, headers, body) and answers from a handler. It runs
// on its own thread and stops when destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace test_support {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=1&b=x+y%21" with the form rules (percent escapes, "+" as a blank).
Pairs decode_form(std::string_view text);
// The last value of `name`, if any.
std::optional<std::string> find_pair(const Pairs& pairs, std::string_view name);

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and raw query
    std::string path;
    Pairs query;                                 // decoded, in order
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string header(const std::string& lower_name) const;
    std::optional<std::string> param(std::string_view name) const { return find_pair(query, name); }
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool stall = false;  // never answer; the connection stays open until the server stops
    Pairs headers{};     // sent as they are, after Content-Type
};

class HttpFake {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    explicit HttpFake(Handler handler);
    // Serves HTTPS with this certificate and key (PEM files).
    HttpFake(Handler handler, const std::string& cert_file, const std::string& key_file);
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}{path}" ("https" when serving TLS)
    std::string url(std::string_view path = "") const;
    std::vector<RecordedRequest> requests() const;
    void set_handler(Handler handler);

    struct Impl;

private:
    HttpFake(Handler handler, std::unique_ptr<boost::asio::ssl::context> tls);
    std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
