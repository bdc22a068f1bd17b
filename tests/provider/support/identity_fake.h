#pragma once
// A loopback identity service for provider tests: the token endpoint ("/token", with
// the authorization-code and refresh-token grants, PKCE S256 and both client
// authentication forms) and the user-info endpoint ("/v1/userinfo"); and a fake
// browser, a Settings::opener that reads the authorization URL and calls the redirect.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "provider/settings.h"
#include "provider/support/http_fake.h"

namespace test_support {

class IdentityFake {
public:
    IdentityFake();

    // Provider settings pointing at this service, with token files in `token_dir`.
    provider::Settings settings(const std::filesystem::path& token_dir) const;

    // What the service expects and answers; change before the request.
    std::string client_id = "test-client";
    std::optional<std::string> client_secret;  // set: HTTP Basic expected
    std::string email = "user@example.com";
    bool issue_refresh_token = true;
    std::optional<int> expires_in = 3599;
    bool refuse_grants = false;  // answer every token request with invalid_grant

    // The authorization step of the service (the fake browser calls it): records the
    // PKCE challenge and the redirect URI and returns a one-time code.
    std::string grant_code(const std::string& challenge, const std::string& redirect_uri);
    // A refresh token the service will accept.
    std::string add_refresh_token(const std::string& token);
    // An access token the user-info endpoint will accept.
    void add_access_token(const std::string& token);

    int token_requests() const { return token_requests_; }
    int userinfo_requests() const { return userinfo_requests_; }
    // Every secret the service handed out or was given (for log checks).
    std::vector<std::string> secrets() const;

    HttpFake& server() { return server_; }

private:
    FakeReply on_token(const RecordedRequest& r);
    FakeReply on_userinfo(const RecordedRequest& r);
    std::string issue_access();

    mutable std::mutex mutex_;
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
    };
    std::map<std::string, Grant> codes_;
    std::set<std::string> refresh_tokens_;
    std::set<std::string> access_tokens_;
    std::vector<std::string> secrets_;
    int counter_ = 0;
    std::atomic<int> token_requests_{0};
    std::atomic<int> userinfo_requests_{0};
    HttpFake server_;
};

// The browser. Depending on `mode` it completes the login, tampers with it, or never
// calls back. It runs on its own thread, as a real browser would.
class FakeBrowser {
public:
    enum class Mode {
        Complete,      // the good code and state
        WrongState,    // the good code, another state
        Deny,          // error=access_denied
        CodeAndError,  // a code and an error
        NoCode,        // only the state
        NoState,       // only the code
        Nothing,       // never calls back
        IdleFirst,     // opens an idle connection first, then completes on a second one
        OtherPath,     // completes on the path "/callback/x" instead of "/"
    };

    FakeBrowser(IdentityFake& idp, Mode mode) : idp_(idp), mode_(mode) {}
    ~FakeBrowser();

    // For Settings::opener.
    std::function<std::string(const std::string&)> opener();

    std::string opened_url() const;
    // The raw HTTP answer the listener gave the redirect request (waits for the
    // browser to finish).
    std::string redirect_answer();

private:
    void run(std::string url);

    IdentityFake& idp_;
    Mode mode_;
    mutable std::mutex mutex_;
    std::string opened_;
    std::string answer_;
    std::thread thread_;
};

// Sends `request` (raw bytes) to 127.0.0.1:port and returns everything the server
// answered before closing.
std::string raw_http_exchange(std::uint16_t port, const std::string& request);

}  // namespace test_support
