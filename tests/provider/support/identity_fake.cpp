/*
 * Plays both outside parties of an OAuth 2.0 authorization code flow with PKCE. The browser half
 * takes the authorization URL, gets a code straight from grant_code() and sends it to the redirect
 * address in the way its mode asks. The provider half then exchanges that code at the token route,
 * checking it against the challenge and redirect URI stored with it, and accepts the resulting
 * access token at the userinfo route. Requests are handled on the HTTP server's thread while tests
 * call in from theirs, so the codes, tokens and collected secrets are kept under a mutex.
 */
#include "provider/support/identity_fake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

namespace test_support {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string b64url(const unsigned char* data, std::size_t n) {
    // Room for whole groups of four: 32 bytes need 4 * ((32 + 2) / 3) = 44 characters, of which 43
    // remain once the padding is dropped. EVP_EncodeBlock also writes a NUL, which lands on the
    // string's own terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// The S256 transformation of PKCE, to be compared with the challenge from the authorization URL.
// The result is always 43 characters long.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return b64url(digest, sizeof digest);
}

// Returns an empty string for input that OpenSSL rejects.
std::string b64decode(const std::string& in) {
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as decoded bytes, so it has to be taken off: "YWI=" reports
    // 3, and one "=" leaves the 2 bytes "ab".
    std::size_t pad = 0;
    for (auto it = in.rbegin(); it != in.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

FakeReply oauth_error(int status, const std::string& error, const std::string& description) {
    return {status, nlohmann::json{{"error", error}, {"error_description", description}}.dump()};
}

}  // namespace

// The path is matched without its query, and a known path with the wrong method also gets the 404.
IdentityFake::IdentityFake()
    : server_([this](const RecordedRequest& r) -> FakeReply {
          if (r.path == "/token" && r.method == "POST") return on_token(r);
          if (r.path == "/v1/userinfo" && r.method == "GET") return on_userinfo(r);
          return {404, "{}"};
      }) {}

// The authorization endpoint has no route behind it; FakeBrowser only parses that URL and never
// fetches it. The opener set here opens nothing and returns a message, so a test that needs the
// redirect has to put FakeBrowser::opener() in its place.
provider::Settings IdentityFake::settings(const std::filesystem::path& token_dir) const {
    provider::Settings s;
    s.authorization_endpoint = server_.url("/o/oauth2/v2/auth");
    s.token_endpoint = server_.url("/token");
    s.userinfo_endpoint = server_.url("/v1/userinfo");
    s.mail_scope = "https://mail.test/";
    s.calendar_scope = "https://api.test/auth/calendar.events";
    s.token_dir = token_dir;
    s.opener = [](const std::string&) { return std::string("no browser in this test"); };
    s.redirect_timeout = std::chrono::seconds(10);
    s.connect_timeout = std::chrono::seconds(5);
    s.command_timeout = std::chrono::seconds(10);
    return s;
}

std::string IdentityFake::grant_code(const std::string& challenge, const std::string& redirect_uri) {
    std::lock_guard lock(mutex_);
    // The slash and plus show whether a client escapes the code: sent raw in a form, "code-1/x+y"
    // would be decoded as "code-1/x y" and not be found. The counter is shared with the tokens, so
    // a first flow can give code-1, refresh-2 and access-3.
    std::string code = "code-" + std::to_string(++counter_) + "/x+y";
    codes_[code] = Grant{challenge, redirect_uri};
    secrets_.push_back(code);
    return code;
}

std::string IdentityFake::add_refresh_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    refresh_tokens_.insert(token);
    secrets_.push_back(token);
    return token;
}

void IdentityFake::add_access_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    access_tokens_.insert(token);
    secrets_.push_back(token);
}

std::vector<std::string> IdentityFake::secrets() const {
    std::lock_guard lock(mutex_);
    auto out = secrets_;
    if (client_secret) out.push_back(*client_secret);
    return out;
}

// Takes no lock itself: the caller must hold mutex_, as on_token() does.
std::string IdentityFake::issue_access() {
    std::string token = "ya29.access-" + std::to_string(++counter_);
    access_tokens_.insert(token);
    secrets_.push_back(token);
    return token;
}

// Checks run in a fixed order: content type, client authentication, the refuse_grants switch, then
// the grant itself. The first failure decides the error. The request counter goes up before all of
// them, so refused requests count as well.
FakeReply IdentityFake::on_token(const RecordedRequest& r) {
    ++token_requests_;
    std::lock_guard lock(mutex_);
    // An exact comparison: a content type with a charset parameter is refused too.
    if (r.header("content-type") != "application/x-www-form-urlencoded") {
        return oauth_error(400, "invalid_request", "form body expected");
    }
    Pairs form = decode_form(r.body);
    // Client authentication: Basic with both parts form-encoded, or the id in the body.
    std::string auth = r.header("authorization");
    if (client_secret) {
        if (auth.rfind("Basic ", 0) != 0) return oauth_error(401, "invalid_client", "basic auth expected");
        // Rewrites "id:secret" as "u=id&p=secret" so that decode_form() undoes the encoding of
        // both parts: "app:a%2Bb" becomes u = "app" and p = "a+b". Without a colon there is no p
        // at all, and the comparison below fails.
        Pairs creds = decode_form("u=" + [&] {
            std::string plain = b64decode(auth.substr(6));
            auto colon = plain.find(':');
            if (colon == std::string::npos) return std::string();
            return plain.substr(0, colon) + "&p=" + plain.substr(colon + 1);
        }());
        if (find_pair(creds, "u") != client_id || find_pair(creds, "p") != *client_secret) {
            return oauth_error(401, "invalid_client", "bad client credentials");
        }
        if (find_pair(form, "client_secret")) return oauth_error(400, "invalid_request", "secret in body");
    } else {
        // Without a configured secret the client is public: it must name itself in the body and
        // send no Authorization header.
        if (!auth.empty()) return oauth_error(401, "invalid_client", "unexpected authorization header");
        if (find_pair(form, "client_id") != client_id) return oauth_error(401, "invalid_client", "bad client id");
    }
    // Comes after client authentication, so wrong credentials are still reported as invalid_client
    // while grants are refused.
    if (refuse_grants) return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");

    // When the field is missing, the empty optional matches neither grant and falls through to
    // unsupported_grant_type.
    auto grant_type = find_pair(form, "grant_type");
    nlohmann::json answer;
    if (grant_type == "authorization_code") {
        auto code = find_pair(form, "code");
        auto it = code ? codes_.find(*code) : codes_.end();
        if (it == codes_.end()) return oauth_error(400, "invalid_grant", "unknown code");
        auto verifier = find_pair(form, "code_verifier");
        // PKCE allows verifiers of 43 to 128 characters. A failure here or at the redirect check
        // leaves the code in place, so a corrected request can still use it.
        if (!verifier || verifier->size() < 43 || verifier->size() > 128 || s256(*verifier) != it->second.challenge) {
            return oauth_error(400, "invalid_grant", "code verifier does not match");
        }
        if (find_pair(form, "redirect_uri") != it->second.redirect_uri) {
            return oauth_error(400, "invalid_grant", "redirect_uri mismatch");
        }
        secrets_.push_back(*verifier);
        // A code works once: a second exchange finds nothing and gets invalid_grant.
        codes_.erase(it);
        if (issue_refresh_token) {
            std::string rt = "1//refresh-" + std::to_string(++counter_);
            refresh_tokens_.insert(rt);
            secrets_.push_back(rt);
            answer["refresh_token"] = rt;
        }
    } else if (grant_type == "refresh_token") {
        auto rt = find_pair(form, "refresh_token");
        if (!rt || !refresh_tokens_.count(*rt)) return oauth_error(400, "invalid_grant", "unknown refresh token");
        // A refresh hands out an additional token and leaves the one just used valid. With the
        // switch off, the answer has no refresh_token and the client has to keep its old one.
        if (issue_refresh_token) {
            std::string next = "1//refresh-" + std::to_string(++counter_);
            refresh_tokens_.insert(next);
            secrets_.push_back(next);
            answer["refresh_token"] = next;
        }
    } else {
        return oauth_error(400, "unsupported_grant_type", "grant type");
    }
    answer["access_token"] = issue_access();
    answer["token_type"] = "Bearer";
    // When unset, the field is left out of the answer altogether, not sent as null.
    if (expires_in) answer["expires_in"] = *expires_in;
    return {200, answer.dump()};
}

FakeReply IdentityFake::on_userinfo(const RecordedRequest& r) {
    ++userinfo_requests_;
    std::lock_guard lock(mutex_);
    std::string auth = r.header("authorization");
    // The token is cut out only once the 7-character prefix has matched. Being in the set is the
    // whole test; the announced expires_in plays no part.
    if (auth.rfind("Bearer ", 0) != 0 || !access_tokens_.count(auth.substr(7))) {
        return {401, R"({"error":"invalid_token"})"};
    }
    return {200, nlohmann::json{{"sub", "1234"}, {"email", email}, {"email_verified", true}}.dump()};
}

// ---------------------------------------------------------------- browser

FakeBrowser::~FakeBrowser() {
    // Destroying a joinable std::thread would end the program, and run() still uses this object.
    if (thread_.joinable()) thread_.join();
}

// The returned function captures this, so the browser must outlive it. It returns at once and
// leaves the redirect to a thread, so the caller can go on to wait for that request. Starting a
// second thread while the first is still joinable would end the program; redirect_answer() joins
// it in between.
std::function<std::string(const std::string&)> FakeBrowser::opener() {
    return [this](const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            opened_ = url;
        }
        if (mode_ != Mode::Nothing) thread_ = std::thread([this, url] { run(url); });
        return std::string();
    };
}

std::string FakeBrowser::opened_url() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::string FakeBrowser::redirect_answer() {
    // Joined before locking, because run() takes the same mutex to store the answer and would
    // otherwise deadlock with this call.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return answer_;
}

// Reads until the peer closes or the connection fails, so the request should ask for "Connection:
// close". A failed connect gives an empty string.
std::string raw_http_exchange(std::uint16_t port, const std::string& request) {
    asio::io_context ctx;
    tcp::socket socket(ctx);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return {};
    asio::write(socket, asio::buffer(request), ec);
    std::string out;
    char buf[1024];
    for (;;) {
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        // Appended before the error check; on an error n is 0 and nothing is added.
        out.append(buf, n);
        if (ec) break;
    }
    return out;
}

void FakeBrowser::run(std::string url) {
    auto q = url.find('?');
    Pairs params = decode_form(q == std::string::npos ? std::string_view() : std::string_view(url).substr(q + 1));
    std::string redirect = find_pair(params, "redirect_uri").value_or("");
    std::string state = find_pair(params, "state").value_or("");
    std::string challenge = find_pair(params, "code_challenge").value_or("");
    // A code is granted in every mode that gets here, even those that do not send it.
    std::string code = idp_.grant_code(challenge, redirect);
    auto colon = redirect.rfind(':');
    // The redirect URI must name its port. std::stoi stops at the first character that is not a
    // digit, so ":5000/cb" gives 5000.
    auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(colon + 1)));

    // Escapes everything outside the unreserved characters: "code-1/x+y" becomes "code-1%2Fx%2By".
    // The four bytes of b hold "%", two digits and the NUL.
    auto enc = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                out += b;
            }
        }
        return out;
    };
    std::string path = "/";
    std::string query;
    switch (mode_) {
        case Mode::Complete:
        case Mode::IdleFirst:
            query = "state=" + enc(state) + "&code=" + enc(code) + "&scope=email+openid";
            break;
        case Mode::OtherPath:
            path = "/callback/x";
            query = "code=" + enc(code) + "&state=" + enc(state);
            break;
        case Mode::WrongState:
            // The added letter makes the state differ from the one in the URL, while the code
            // itself stays valid.
            query = "code=" + enc(code) + "&state=" + enc(state + "x");
            break;
        case Mode::Deny:
            query = "error=access_denied&state=" + enc(state);
            break;
        case Mode::CodeAndError:
            query = "code=" + enc(code) + "&error=interaction_required&state=" + enc(state);
            break;
        case Mode::NoCode:
            query = "state=" + enc(state);
            break;
        case Mode::NoState:
            query = "code=" + enc(code);
            break;
        case Mode::Nothing:
            return;
    }

    asio::io_context ctx;
    tcp::socket idle(ctx);
    // Opens a connection that sends nothing and stays open until this function returns, so the
    // listener has to answer the real request while a silent one is pending. The pause gives it
    // time to accept the silent one first.
    if (mode_ == Mode::IdleFirst) {
        boost::system::error_code ec;
        idle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string request = "GET " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n";
    std::string answer = raw_http_exchange(port, request);
    // Locked only to store the result, so opened_url() does not block during the exchange.
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

}  // namespace test_support
