/*
 * Runs one HTTP request on a libcurl easy handle and hands back status and body, with helpers that
 * build query strings, name statuses and parse JSON. A request enters through the coroutine, which
 * moves it to a blocking worker; there the query is joined to the URL, the options are set and the
 * body is collected under a size cap. Transfers share connections, DNS results and TLS sessions
 * through one state object, which must outlive each of them. An HTTP error status is still a
 * successful result; only failures of setup, transfer or size become errors.
 */
#include "provider/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <mutex>

#include "core/text.h"
#include "platform/runtime.h"
#include "provider/curl.h"

namespace provider::http {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

using curl::Easy;
using curl::Slist;

// The body as libcurl hands it over, after content decoding, so a small compressed
// answer can't grow past the cap either.
struct BodySink {
    // Borrowed: the string has to stay alive until the transfer ends.
    std::string* body;
    std::size_t cap;
    bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * n;
    // Compares with the room left, and the min keeps the subtraction from wrapping. With cap 10
    // and 7 bytes held, the room is 3: a chunk of 3 is kept, one of 4 is refused whole.
    if (bytes > sink->cap - std::min(sink->cap, sink->body->size())) {
        sink->over = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body->append(data, bytes);
    return bytes;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // A plain char may be negative, which would make the shift below index outside the table.
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Gives no leading "?". Spaces become %20, not "+", and a pair with an empty value keeps its "=":
// {a: "x y", b: ""} gives "a=x%20y&b=".
std::string encode_query(const Query& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) out += '&';
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

std::string with_query(std::string url, const Query& query) {
    if (query.empty()) return url;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encode_query(query);
    return url;
}

// 404 gives "404 Not Found"; a code Beast doesn't know, such as 299, gives "299 <unknown status
// code>".
std::string status_text(int status) {
    namespace bh = boost::beast::http;
    auto reason = bh::obsolete_reason(bh::int_to_status(static_cast<unsigned>(status)));
    if (bh::int_to_status(static_cast<unsigned>(status)) == bh::status::unknown) reason = "<unknown status code>";
    return fmt::format("{:03} {}", status, std::string_view(reason.data(), reason.size()));
}

std::string lossy_utf8(std::string_view s) { return core::text::valid_utf8(s); }

// The library's exceptions stop here, so callers see malformed JSON as an ordinary error result.
Result<nlohmann::json> parse_json(std::string_view body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return core::AppError::parse(fmt::format("error decoding response body: {}", e.what()));
    }
}

// The connection cache shared by all transfers of one client, with the locks libcurl
// asks for when several threads use it.
struct Client::State {
    std::string ca_file;
    long connect_timeout_ms = 0;
    long timeout_ms = 0;
    std::size_t max_body = 0;
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by libcurl's own enum value.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit State(const Settings& s)
        : ca_file(s.ca_file),
          connect_timeout_ms(static_cast<long>(std::chrono::milliseconds(s.connect_timeout).count())),
          timeout_ms(static_cast<long>(std::chrono::milliseconds(s.command_timeout).count())),
          max_body(s.http_max_body) {
        curl::global_init();
        share = curl_share_init();
        // Without a share handle requests still work; they just reuse nothing from each other.
        if (share) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
            // libcurl keeps this address for the lock callbacks, so the object can't be copied.
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    ~State() {
        // Runs before the members are destroyed, so the mutexes still exist if libcurl locks
        // during cleanup.
        if (share) curl_share_cleanup(share);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The access mode is ignored: shared access locks exclusively too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<State*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

Client::Client(const Settings& settings) : state_(std::make_shared<State>(settings)) {}

Result<Response> Client::perform(const Request& request) const {
    Easy easy(curl_easy_init());
    if (!easy) return core::AppError::network("could not create an HTTP handle");
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string url = with_query(request.url, request.query);
    Response response;

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which are unsuitable in a process with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);  // would print the Authorization header
    // A redirect comes back to the caller as its 3xx status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // A timeout of zero or less leaves libcurl's default in place.
    if (state_->connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, state_->connect_timeout_ms);
    if (state_->timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, state_->timeout_ms);
    if (!state_->ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, state_->ca_file.c_str());
    if (state_->share) curl_easy_setopt(c, CURLOPT_SHARE, state_->share);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    BodySink sink{&response.body, state_->max_body};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        // Changes only the method word; a body set below still travels the way a POST body does.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets the body contain NUL bytes. libcurl doesn't copy the data, so the
        // request must outlive the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // Without a declared empty body, libcurl would try to read the POST data from its read
        // callback.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }

    Slist headers;
    auto add_header = [&](const std::string& h) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    // A header name with no value removes that header, so larger uploads don't wait for "100
    // Continue".
    bool headers_ok = add_header("Expect:");
    for (const auto& h : request.headers) headers_ok = headers_ok && add_header(h);
    if (!request.bearer.empty()) headers_ok = headers_ok && add_header("Authorization: Bearer " + request.bearer);
    if (!headers_ok) return core::AppError::network("could not build the request headers");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(c);
    // Checked before the result code, since a refused chunk would otherwise show up as a plain
    // write error.
    if (sink.over) {
        return core::AppError::network(fmt::format("error reading response for url ({}): body larger than {} bytes",
                                                   request.url, state_->max_body));
    }
    if (rc != CURLE_OK) {
        // The buffer holds the more specific message when libcurl filled it in.
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return core::AppError::network(fmt::format("error sending request for url ({}): {}", request.url, text));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

asio::awaitable<Result<Response>> Client::send(Request request) const {
    // Named, not a temporary inside co_await (cmake/Compiler.cmake).
    auto job = [client = *this, request = std::move(request)]() { return client.perform(request); };
    co_return co_await platform::runtime::spawn_blocking(std::move(job));
}

}  // namespace provider::http
