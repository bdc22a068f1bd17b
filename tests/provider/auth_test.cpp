/*
 * Tests Google sign-in from the token files on disk up to the mail provider that uses them. A fake
 * identity server and a fake browser stand in for the network side, a temporary directory holds
 * the token files, and a fixed or movable clock decides what has expired. The first tests take
 * storage, the browser login, the redirect listener and refreshing one at a time. The later ones
 * run the provider on top, where memory, file and server have to agree. The last test records the
 * log during logins and refreshes and searches it for secrets.
 */
#include "provider/gmail/auth.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "platform/runtime.h"
#include "provider/gmail/provider.h"
#include "provider/support/identity_fake.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using provider::gmail::GmailProvider;
using namespace provider::gmail::auth;
using platform::runtime::block_on;
using test_support::FakeBrowser;
using test_support::IdentityFake;
using test_support::TempDir;

// Expiry times are written relative to this moment, so no result depends on the real time of day.
constexpr std::int64_t kNow = 1'700'000'000;

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    {
        // The inner block closes the stream, so the text is flushed before the mode changes and
        // before anyone reads the file.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Set explicitly because the mode of a newly created file depends on the umask.
    fs::permissions(p, mode);
}

unsigned file_mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

std::vector<std::string> dir_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make whole-list
    // comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own directory and identity server. The helpers read idp when they are
// called, so a test changes the server's fields first and then asks for settings or a flow.
class AuthTest : public ::testing::Test {
protected:
    // Returns a fresh copy each time; a test can replace the opener, clock or endpoints without
    // touching another copy.
    provider::Settings settings() const {
        auto s = idp.settings(dir.path());
        s.clock = [] { return kNow; };
        return s;
    }
    OAuthFlow flow(provider::Settings s) const { return OAuthFlow{idp.client_id, idp.client_secret, std::move(s)}; }
    // The provider takes its client id and secret from the configuration, while flow() passes the
    // same two directly.
    core::config::AppConfig config() const {
        core::config::AppConfig c;
        c.google_client_id = idp.client_id;
        c.google_client_secret = idp.client_secret;
        return c;
    }

    TempDir dir;
    IdentityFake idp;
};

// ---------------------------------------------------------------- token files

TEST_F(AuthTest, TokenFileHasExactBytesAndOwnerOnlyMode) {
    auto s = settings();
    // The quote and the newline in the access token must be escaped in JSON, while the slash in
    // the refresh token stays as it is.
    ASSERT_TRUE(store_tokens("a@example.com", Tokens{"acc\"1\n", std::string("ref/1"), 1700003600}, s));
    auto path = dir.path() / "a@example.com.tokens.json";
    EXPECT_EQ(
        read_file(path),
        "{\n  \"access_token\": \"acc\\\"1\\n\",\n  \"refresh_token\": \"ref/1\",\n  \"expires_at\": 1700003600\n}");
    EXPECT_EQ(file_mode(path), 0600u);

    // An absent refresh token is written as null and not left out.
    ASSERT_TRUE(store_tokens("b", Tokens{"x", std::nullopt, 5}, s));
    EXPECT_EQ(read_file(dir.path() / "b.tokens.json"),
              "{\n  \"access_token\": \"x\",\n  \"refresh_token\": null,\n  \"expires_at\": 5\n}");
}

TEST_F(AuthTest, RewriteNarrowsAWiderFileAndLeavesNoTemporaryFile) {
    auto path = dir.path() / "a.tokens.json";
    // Starts from 0644 to show that an overwrite does not keep the wider mode of the file it
    // replaces.
    write_file(path, "old",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(file_mode(path), 0644u);
    ASSERT_TRUE(store_tokens("a", Tokens{"new", std::nullopt, 1}, settings()));
    EXPECT_EQ(file_mode(path), 0600u);
    // Comparing the whole listing also catches a helper file left beside the target.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"a.tokens.json"});
    auto loaded = load_tokens("a", settings());
    // The outer check is for a failed read, the inner one for a file that was not there.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->access_token, "new");
}

TEST_F(AuthTest, TokenFileReadsLenientlyAndFailsOnBrokenFiles) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::optional<std::string> refresh;
        std::string error_part;  // for failures
    };
    // Order and unknown members do not matter and a missing or null refresh token is fine, but the
    // access token and the expiry are required. A repeated member is an error; neither value is
    // picked.
    const Case cases[] = {
        {"other order", R"({"expires_at": 9, "refresh_token": "r", "access_token": "a"})", true, "r", ""},
        {"extra members", R"({"access_token": "a", "scope": "x", "expires_at": 9, "id_token": {}})", true, std::nullopt,
         ""},
        {"null refresh", R"({"access_token": "a", "refresh_token": null, "expires_at": 9})", true, std::nullopt, ""},
        {"no expiry", R"({"access_token": "a", "refresh_token": "r"})", false, std::nullopt,
         "missing field `expires_at`"},
        {"no access token", R"({"refresh_token": "r", "expires_at": 9})", false, std::nullopt,
         "missing field `access_token`"},
        {"repeated member", R"({"access_token": "a", "access_token": "b", "expires_at": 9})", false, std::nullopt,
         "duplicate field `access_token`"},
        {"not json", "garbage", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path() / "h.tokens.json", c.text);
        auto r = load_tokens("h", settings());
        if (c.ok) {
            ASSERT_TRUE(r);
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->access_token, "a");
            EXPECT_EQ((*r)->refresh_token, c.refresh);
            EXPECT_EQ((*r)->expires_at, 9);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
            // rfind with position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(r.error().message().rfind("token deserialize: ", 0), 0u) << r.error().message();
            EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
        }
    }
}

// Having no file is a normal state: loading succeeds with no value, and deleting succeeds with
// nothing to delete.
TEST_F(AuthTest, MissingTokenFileIsNoneAndDeletingItSucceeds) {
    auto r = load_tokens("nobody", settings());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(delete_tokens("nobody", settings()));
}

TEST_F(AuthTest, DefaultTokenDirectoryIsThePlatformDataDirectory) {
    // Without settings the path falls under the home directory's data folder. Asking for the path
    // also creates that folder, as the checks below show.
    auto path = token_file("x@example.com");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, test_support::test_home() / ".local/share/ternik/x@example.com.tokens.json");
    EXPECT_TRUE(fs::is_directory(path->parent_path()));
    EXPECT_EQ(file_mode(path->parent_path()), 0700u);
    // One an earlier version left open to others is narrowed.
    fs::permissions(path->parent_path(), fs::perms(0755));
    // Called again for its side effect: it brings the existing directory from 0755 back to 0700.
    ASSERT_TRUE(token_file("x@example.com"));
    EXPECT_EQ(file_mode(path->parent_path()), 0700u);
}

TEST_F(AuthTest, ATokenDirectoryThatIsMissingIsMadeOwnerOnly) {
    auto s = settings();
    // Two levels are missing, and both must come out as 0700, not just the innermost one.
    s.token_dir = dir.path() / "tokens" / "deep";
    ASSERT_TRUE(store_tokens("a", Tokens{"x", std::nullopt, 1}, s));
    EXPECT_EQ(file_mode(dir.path() / "tokens"), 0700u);
    EXPECT_EQ(file_mode(dir.path() / "tokens" / "deep"), 0700u);
}

TEST_F(AuthTest, ATokenFileThatIsASymbolicLinkIsRefused) {
    const auto target = dir.path() / "elsewhere.json";
    // The link's target holds well-formed, unexpired tokens, so a refusal can only come from the
    // link itself.
    const std::string planted = tokens_to_file_text(Tokens{"planted", std::nullopt, kNow + 3600});
    write_file(target, planted);
    fs::create_symlink(target, dir.path() / "a.tokens.json");
    // A directory under a token file's name covers the other kind of entry that is no regular
    // file.
    fs::create_directory(dir.path() / "b.tokens.json");

    auto loaded = load_tokens("a", settings());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find("symbolic link"), std::string::npos) << loaded.error().message();
    // Storing must fail as well, neither writing through the link nor replacing it; the target's
    // bytes and the link are checked below.
    auto stored = store_tokens("a", Tokens{"new", std::nullopt, 1}, settings());
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().message().find("symbolic link"), std::string::npos) << stored.error().message();
    EXPECT_FALSE(store_refreshed_tokens("a", Tokens{"new", std::nullopt, 1}, settings()));
    EXPECT_EQ(read_file(target), planted);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a.tokens.json"));

    auto not_a_file = load_tokens("b", settings());
    ASSERT_FALSE(not_a_file);
    EXPECT_NE(not_a_file.error().message().find("not a regular file"), std::string::npos);
}

TEST_F(AuthTest, RefreshedTokensAreNotWrittenOnceTheFileIsGone) {
    // Stands for a refresh that finishes after the account signed out. Writing its tokens would
    // bring the deleted file back, so the call fails.
    auto r = store_refreshed_tokens("gone", Tokens{"fresh", std::string("1//r"), kNow + 3600}, settings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
    EXPECT_FALSE(fs::exists(dir.path() / "gone.tokens.json"));

    ASSERT_TRUE(store_tokens("here", Tokens{"old", std::string("1//r"), 1}, settings()));
    // The same call succeeds while the file exists, so its presence is what decides.
    ASSERT_TRUE(store_refreshed_tokens("here", Tokens{"fresh", std::string("1//r"), kNow + 3600}, settings()));
    auto loaded = load_tokens("here", settings());
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->access_token, "fresh");
}

TEST_F(AuthTest, HandlesThatAreNoPlainFileNameAreRefused) {
    // A handle becomes part of a file name, so separators, leading dots and an embedded NUL are
    // refused. The length 3 is needed for the last one; without it the string would end at "a".
    const std::string bad[] = {"", ".hidden", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)};
    for (const auto& h : bad) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(token_file(h, settings()));
        EXPECT_FALSE(store_tokens(h, Tokens{"a", std::nullopt, 1}, settings()));
        EXPECT_FALSE(load_tokens(h, settings()));
        EXPECT_FALSE(delete_tokens(h, settings()));
    }
    // No refused call may have created anything on the way to its error.
    EXPECT_TRUE(dir_entries(dir.path()).empty());
    EXPECT_TRUE(token_file("primary-imap", settings()));
}

// ---------------------------------------------------------------- interactive login

TEST_F(AuthTest, AuthorizationUrlCarriesPkceStateScopesAndConsent) {
    FakeBrowser browser(idp, FakeBrowser::Mode::Complete);
    auto s = settings();
    s.opener = browser.opener();
    auto tokens = block_on(flow(s).authorize());
    ASSERT_TRUE(tokens) << tokens.error().display();

    std::string url = browser.opened_url();
    ASSERT_EQ(url.rfind(idp.server().url("/o/oauth2/v2/auth?"), 0), 0u) << url;
    auto params = test_support::decode_form(url.substr(url.find('?') + 1));
    auto p = [&](const char* k) { return test_support::find_pair(params, k).value_or("<none>"); };
    EXPECT_EQ(p("response_type"), "code");
    EXPECT_EQ(p("client_id"), "test-client");
    EXPECT_EQ(p("code_challenge_method"), "S256");
    // An S256 challenge is a 32-byte hash in unpadded base64url: 256 bits at 6 bits a character
    // make 43 characters.
    EXPECT_EQ(p("code_challenge").size(), 43u);
    EXPECT_GE(p("state").size(), 16u);
    // Only the start is compared because the port differs from one login to the next.
    EXPECT_EQ(p("redirect_uri").rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(p("scope"), "https://mail.test/ openid email https://api.test/auth/calendar.events");
    // Offline access is what asks Google for a refresh token, and the consent prompt has it issued
    // again to an account that agreed earlier.
    EXPECT_EQ(p("access_type"), "offline");
    EXPECT_EQ(p("prompt"), "select_account consent");
    // Strict encoding: blanks and slashes never travel raw.
    EXPECT_EQ(url.find(' '), std::string::npos);
    // A blank must travel as %20 and not as a plus sign.
    EXPECT_NE(url.find("scope=https%3A%2F%2Fmail.test%2F%20openid"), std::string::npos);

    EXPECT_EQ(tokens->refresh_token.value_or("").rfind("1//refresh-", 0), 0u);
    // The expiry is the clock's time plus the lifetime in the answer: 1700000000 + 3599 =
    // 1700003599.
    EXPECT_EQ(tokens->expires_at, kNow + 3599);

    // The verifier was checked against the challenge by the token endpoint; two logins
    // never share a state or a verifier.
    FakeBrowser second(idp, FakeBrowser::Mode::Complete);
    s.opener = second.opener();
    ASSERT_TRUE(block_on(flow(s).authorize()));
    auto params2 = test_support::decode_form(second.opened_url().substr(second.opened_url().find('?') + 1));
    EXPECT_NE(test_support::find_pair(params2, "state"), test_support::find_pair(params, "state"));
    EXPECT_NE(test_support::find_pair(params2, "code_challenge"), test_support::find_pair(params, "code_challenge"));
}

TEST_F(AuthTest, RedirectOutcomes) {
    struct Case {
        FakeBrowser::Mode mode;
        const char* error;  // nullptr: success
    };
    // An idle connection or a request for another path before the redirect does not end the login.
    // When a redirect carries both a code and an error, the error wins.
    const Case cases[] = {
        {FakeBrowser::Mode::Complete, nullptr},
        {FakeBrowser::Mode::IdleFirst, nullptr},
        {FakeBrowser::Mode::OtherPath, nullptr},
        {FakeBrowser::Mode::WrongState, "OAuth CSRF state mismatch"},
        {FakeBrowser::Mode::Deny, "OAuth denied: access_denied"},
        {FakeBrowser::Mode::CodeAndError, "OAuth denied: interaction_required"},
        {FakeBrowser::Mode::NoCode, "no authorization code in redirect"},
        {FakeBrowser::Mode::NoState, "no state in redirect"},
    };
    for (const auto& c : cases) {
        // The enum has no printable form, so its number identifies the failing case.
        SCOPED_TRACE(static_cast<int>(c.mode));
        FakeBrowser browser(idp, c.mode);
        auto s = settings();
        s.opener = browser.opener();
        auto r = block_on(flow(s).authorize());
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
            EXPECT_EQ(r.error().message(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_FALSE(r->access_token.empty());
        }
        // Every redirect, whatever it carried, gets the completion page.
        std::string answer = browser.redirect_answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos);
        // Skips the 4 characters of the blank line that ends the headers, leaving just the body.
        std::string page = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_EQ(page,
                  "<html><body style=\"font-family:sans-serif;padding:3rem\"><h2>Login complete.</h2>"
                  "<p>You can close this tab and return to Ternik.</p></body></html>");
        EXPECT_EQ(page.size(), 145u);
    }
}

TEST_F(AuthTest, NobodyCompletingTheLoginTimesOut) {
    FakeBrowser browser(idp, FakeBrowser::Mode::Nothing);
    auto s = settings();
    s.opener = browser.opener();
    // Shortened so the test ends quickly; the 5 second limit below leaves room for a slow machine.
    s.redirect_timeout = std::chrono::seconds(1);
    auto start = std::chrono::steady_clock::now();
    auto r = block_on(flow(s).authorize());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "timed out waiting for OAuth redirect");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(AuthTest, ListenerIgnoresGarbageConnectionsAndAnswersTheRealRequest) {
    auto listener = RedirectListener::bind();
    ASSERT_TRUE(listener);
    // Read now because the listener is moved into recv_redirect below.
    std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);
    // The requests need a thread of their own, since recv_redirect holds this one until a redirect
    // arrives or time runs out.
    std::thread client([port] {
        test_support::raw_http_exchange(port, "\x16\x03\x01 not http at all\r\n\r\n");
        // Neither the POST method nor the path /x keeps this from being accepted: it carries a
        // code and a state.
        test_support::raw_http_exchange(port,
                                        "POST /x?code=a%2Bb+c&state=s1&code=last HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Length: 0\r\n\r\n");
    });
    auto r = recv_redirect(std::move(*listener), std::chrono::seconds(5));
    // Joined before any ASSERT, because a failed one returns from the test and destroying a
    // joinable thread ends the process.
    client.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->first, "last");  // a repeated key: the last value wins
    EXPECT_EQ(r->second, "s1");
}

TEST_F(AuthTest, ListenerAnswersOtherPathsWithNotFoundAndWaitsForTheRedirect) {
    auto listener = RedirectListener::bind();
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->port();
    std::string favicon;
    std::thread client([port, &favicon] {
        // This request has no query and gets a 404, after which the listener must go on waiting
        // for the second one.
        favicon = test_support::raw_http_exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
        test_support::raw_http_exchange(port, "GET /?code=c1&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    auto r = recv_redirect(std::move(*listener), std::chrono::seconds(5));
    client.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->first, "c1");
    EXPECT_EQ(r->second, "s1");
    // The client thread wrote this string, so it is read only after the join.
    EXPECT_EQ(favicon.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << favicon;
}

TEST_F(AuthTest, ClientAuthenticationFormsAndTokenAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        bool refresh;
        std::optional<int> lifetime;
    };
    // A client without a secret sends its id in the body; one with a secret uses basic
    // authentication. There a colon separates id and secret, so the colon, slash, plus, blank and
    // accented letter in this secret need encoding.
    const Case cases[] = {
        {"id in body, full answer", std::nullopt, true, 1200},
        {"basic auth with special characters", std::string("s3c:r/t+ é"), true, 1200},
        {"no refresh token, no lifetime", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before settings() and flow() are called, since both read these values from idp.
        idp.client_secret = c.secret;
        idp.issue_refresh_token = c.refresh;
        idp.expires_in = c.lifetime;
        FakeBrowser browser(idp, FakeBrowser::Mode::Complete);
        auto s = settings();
        s.opener = browser.opener();
        auto r = block_on(flow(s).authorize());
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->refresh_token.has_value(), c.refresh);
        // When the answer gives no lifetime, one hour is assumed: kNow + 3600.
        EXPECT_EQ(r->expires_at, kNow + c.lifetime.value_or(3600));
    }
}

TEST_F(AuthTest, LoginFailuresBeforeAndAfterTheBrowser) {
    auto s = settings();
    // A non-empty text from the opener means failure, and it is carried into the login's error
    // message.
    s.opener = [](const std::string&) { return std::string("no display"); };
    auto r = block_on(flow(s).authorize());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not open browser: no display");

    OAuthFlow no_id{"", std::nullopt, settings()};
    r = block_on(no_id.authorize());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no Google OAuth client id configured");

    // The browser part still completes here; the refusal comes when the code is exchanged for
    // tokens.
    idp.refuse_grants = true;
    FakeBrowser browser(idp, FakeBrowser::Mode::Complete);
    s.opener = browser.opener();
    r = block_on(flow(s).authorize());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
    EXPECT_EQ(r.error().message().rfind("token exchange failed: ", 0), 0u);
    EXPECT_NE(r.error().message().find("invalid_grant"), std::string::npos);

    auto bad_endpoint = settings();
    // An endpoint that cannot be parsed is reported when the client is built, before a request is
    // made.
    bad_endpoint.token_endpoint = "not a url";
    auto client = flow(bad_endpoint).oauth_client("http://127.0.0.1:1");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), core::AppError::Kind::Auth);
}

// ---------------------------------------------------------------- refresh

TEST_F(AuthTest, RefreshKeepsTheOldRefreshTokenWhenNoneIsReturned) {
    idp.add_refresh_token("1//old");
    idp.issue_refresh_token = false;
    // With no lifetime in the answer the expiry falls back to one hour, as it does after a login.
    idp.expires_in.reset();
    auto r = block_on(flow(settings()).refresh("1//old"));
    ASSERT_TRUE(r) << r.error().display();
    // The caller's token is carried over into the result; dropping it would leave nothing to
    // refresh with next time.
    EXPECT_EQ(r->refresh_token, "1//old");
    EXPECT_EQ(r->expires_at, kNow + 3600);

    // When the server does return a new refresh token, it replaces the old one.
    idp.issue_refresh_token = true;
    r = block_on(flow(settings()).refresh("1//old"));
    ASSERT_TRUE(r);
    EXPECT_NE(r->refresh_token, "1//old");

    auto refused = block_on(flow(settings()).refresh("1//unknown"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::AppError::Kind::Auth);
    EXPECT_EQ(refused.error().message().rfind("token refresh failed: ", 0), 0u);
}

// The step the mail and calendar providers share: what is on file wins while it is valid,
// a refresh uses the file's refresh token before the caller's, and only a file still
// there gets the refreshed tokens.
TEST_F(AuthTest, RefreshThroughTheFilePrefersWhatIsOnFile) {
    // One row gives the state before the call, in file and held, and what must follow: the error
    // or tokens, the requests made, the refresh token sent and whether the file changed.
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the token file's text; none: no file
        std::optional<std::string> held;  // the caller's refresh token
        std::string error;                // "" when tokens come back
        int requests;                     // to the token endpoint
        std::optional<std::string> used;  // the refresh token that went out
        bool written;                     // the refreshed tokens are on file afterwards
    };
    auto text = [](Tokens t) { return tokens_to_file_text(t); };
    // In "expired on file" the expiry equals the clock, so one request goes out with the file's
    // 1//f, not the held 1//h, and the file is rewritten. In "no file" the held token is used and
    // tokens come back, but no file is created. An unreadable file counts as having no tokens, yet
    // it exists, so it is overwritten.
    const Case cases[] = {
        {"valid on file", text({"on-file", std::string("1//f"), kNow + 3600}), std::string("1//h"), "", 0, {}, false},
        {"expired on file", text({"old", std::string("1//f"), kNow}), std::string("1//h"), "", 1, "1//f", true},
        {"on file without refresh", text({"old", std::nullopt, kNow}), std::string("1//h"), "", 1, "1//h", true},
        {"unreadable file", std::string("{ not json"), std::string("1//h"), "", 1, "1//h", true},
        {"no file", std::nullopt, std::string("1//h"), "", 1, "1//h", false},
        {"no file, nothing held", std::nullopt, std::nullopt, "no stored tokens for a@example.com", 0, {}, false},
        {"nothing to refresh with",
         text({"old", std::nullopt, kNow}),
         std::nullopt,
         "no refresh token; re-authentication required",
         0,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "a@example.com.tokens.json";
        // Removes what the previous case left, so that a case without a file starts without one.
        fs::remove(file);
        if (c.file) write_file(file, *c.file);
        // The server knows both tokens, so choosing the wrong one would still succeed; only the
        // check on used reveals it.
        idp.add_refresh_token("1//f");
        idp.add_refresh_token("1//h");
        // With no new refresh token in the answer, the result carries the one that was sent, which
        // tells the test which was used.
        idp.issue_refresh_token = false;
        // The server's counter runs on across the cases, so each case compares the difference.
        const int before = idp.token_requests();
        auto r = block_on(valid_tokens_through_file(flow(settings()), "a@example.com", c.held));
        EXPECT_EQ(idp.token_requests() - before, c.requests);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().display();
        if (c.requests == 0) {
            EXPECT_EQ(r->access_token, "on-file");
        }
        if (c.used) {
            EXPECT_EQ(r->refresh_token, c.used);
        }
        auto stored = load_tokens("a@example.com", settings());
        if (c.written) {
            ASSERT_TRUE(stored && *stored);
            // The file must hold the very token the caller received, not just some refreshed one.
            EXPECT_EQ((*stored)->access_token, r->access_token);
        } else if (!c.file) {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

// ---------------------------------------------------------------- the mail provider's tokens

class ProviderAuthTest : public AuthTest {
protected:
    std::shared_ptr<GmailProvider> make(std::optional<std::string> handle, provider::Settings s) {
        return std::make_shared<GmailProvider>(config(), std::move(handle), std::move(s));
    }
    // Settings on a clock the test moves, with a token file good for an hour.
    provider::Settings held_for_an_hour() {
        auto s = settings();
        // Reads the member at each call, so changing now later also affects providers already
        // built. It is atomic because coroutines may read it on another thread.
        s.clock = [this] { return now.load(); };
        idp.add_refresh_token("1//r");
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns settings.
        EXPECT_TRUE(store_tokens("a@example.com", Tokens{"first", std::string("1//r"), kNow + 3600}, s));
        return s;
    }
    std::atomic<std::int64_t> now{kNow};
};

TEST_F(ProviderAuthTest, EnsureTokenRefreshesWithinTheSixtySecondMargin) {
    struct Case {
        std::int64_t expires_at;
        bool refreshed;
    };
    // The boundary lies at 60 seconds inclusive: a token with 60 seconds left is refreshed, one
    // with 61 is kept.
    const Case cases[] = {{kNow + 59, true}, {kNow + 60, true}, {kNow + 61, false}, {kNow + 3600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_at - kNow);
        idp.add_refresh_token("1//r");
        idp.issue_refresh_token = false;
        ASSERT_TRUE(store_tokens("a@example.com", Tokens{"stored", std::string("1//r"), c.expires_at}, settings()));
        // A new provider for each case keeps tokens held in memory by an earlier one out of the
        // result.
        auto p = make("a@example.com", settings());
        int before = idp.token_requests();
        ASSERT_TRUE(block_on(p->ensure_token()));
        EXPECT_EQ(idp.token_requests() - before, c.refreshed ? 1 : 0);
        auto loaded = load_tokens("a@example.com", settings());
        ASSERT_TRUE(loaded && *loaded);
        // Both sides are booleans: the stored token must be unchanged exactly when no refresh was
        // due.
        EXPECT_EQ((*loaded)->access_token == "stored", !c.refreshed);
        EXPECT_EQ((*loaded)->refresh_token, "1//r");
    }
}

TEST_F(ProviderAuthTest, EnsureTokenWithoutRefreshTokenAsksForReauthentication) {
    ASSERT_TRUE(store_tokens("a@example.com", Tokens{"old", std::nullopt, kNow}, settings()));
    auto p = make("a@example.com", settings());
    auto r = block_on(p->ensure_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no refresh token; re-authentication required");

    core::config::AppConfig no_id;
    // The file still has an expired token without a refresh token, yet the missing client
    // credentials are what gets reported.
    GmailProvider q(no_id, std::string("a@example.com"), settings());
    r = block_on(q.ensure_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no Google OAuth credentials configured");
}

TEST_F(ProviderAuthTest, ConcurrentCallersShareOneRefresh) {
    idp.add_refresh_token("1//r");
    // An expiry of 0 makes a refresh due for every caller.
    ASSERT_TRUE(store_tokens("a@example.com", Tokens{"", std::string("1//r"), 0}, settings()));
    auto p = make("a@example.com", settings());
    std::vector<std::future<core::Result<void>>> calls;
    // All six calls start before any result is awaited, so they can meet inside ensure_token.
    for (int i = 0; i < 6; ++i) {
        calls.push_back(
            boost::asio::co_spawn(platform::runtime::get().executor(), p->ensure_token(), boost::asio::use_future));
    }
    for (auto& f : calls) EXPECT_TRUE(f.get());
    // One request means that the callers who waited took the tokens the first one fetched and did
    // not refresh again.
    EXPECT_EQ(idp.token_requests(), 1);
}

TEST_F(ProviderAuthTest, EnsureTokenTakesWhatTheCalendarWroteMeanwhile) {
    auto s = held_for_an_hour();
    auto p = make("a@example.com", s);
    ASSERT_TRUE(block_on(p->ensure_token()));  // holds "first" now

    // An hour on, the calendar provider has refreshed through the file already.
    now = kNow + 3600;
    ASSERT_TRUE(store_tokens("a@example.com", Tokens{"from-calendar", std::string("1//r"), kNow + 7200}, s));
    ASSERT_TRUE(block_on(p->ensure_token()));
    // No request shows that the provider looked at the file before refreshing, although it held a
    // refresh token of its own.
    EXPECT_EQ(idp.token_requests(), 0);
    auto loaded = load_tokens("a@example.com", s);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->access_token, "from-calendar");
}

TEST_F(ProviderAuthTest, ARefreshAfterSigningOutLeavesTheTokenFileDeleted) {
    auto s = held_for_an_hour();
    auto p = make("a@example.com", s);
    ASSERT_TRUE(block_on(p->ensure_token()));

    ASSERT_TRUE(delete_tokens("a@example.com", s));
    // The provider still holds 1//r in memory, so it has what it needs to refresh even though the
    // file is gone.
    now = kNow + 3600;
    (void)block_on(p->ensure_token());
    // Whether the call succeeds is left open; what matters is that it does not bring the file
    // back.
    EXPECT_FALSE(fs::exists(dir.path() / "a@example.com.tokens.json"));
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

TEST_F(ProviderAuthTest, CredentialsNeedAnAuthenticatedAccount) {
    idp.add_access_token("valid");
    ASSERT_TRUE(store_tokens("a@example.com", Tokens{"valid", std::string("1//r"), kNow + 3600}, settings()));
    auto p = make("a@example.com", settings());
    // The token is valid both on file and at the server, but authenticate() has not run, so
    // credentials are refused.
    auto c = block_on(p->credentials());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "not authenticated");
}

TEST_F(ProviderAuthTest, AuthenticatingTheLegacyHandleRenamesItsTokenFile) {
    idp.add_access_token("legacy-access");
    // The file starts under a handle that is not an address. The address becomes known only when
    // the server is asked during authentication.
    ASSERT_TRUE(store_tokens("primary-imap", Tokens{"legacy-access", std::string("1//r"), kNow + 3600}, settings()));
    auto p = make("primary-imap", settings());
    auto account = block_on(p->authenticate());
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_EQ(account->id.str(), "user@example.com");
    EXPECT_EQ(account->email, "user@example.com");
    EXPECT_EQ(account->display_name, "user@example.com");
    EXPECT_EQ(p->handle(), "user@example.com");
    // The full listing shows a move and not a copy: nothing is left under the old handle.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"user@example.com.tokens.json"});
    EXPECT_EQ(idp.token_requests(), 0);  // the stored token was still good

    auto creds = block_on(p->credentials());
    ASSERT_TRUE(creds) << creds.error().display();
    EXPECT_EQ(creds->first, "user@example.com");
    EXPECT_EQ(creds->second, "legacy-access");
}

TEST_F(ProviderAuthTest, AuthenticatingUnderTheAccountsOwnHandleRewritesThatFileOnly) {
    idp.add_refresh_token("1//r");
    // The expiry of 0 forces a refresh, so the file is rewritten under the name it already has.
    ASSERT_TRUE(store_tokens("user@example.com", Tokens{"", std::string("1//r"), 0}, settings()));
    ASSERT_TRUE(store_tokens("other@example.com", Tokens{"x", std::nullopt, 1}, settings()));
    auto p = make("user@example.com", settings());
    // The in-memory copy is empty with no refresh token: the file is read, then refreshed.
    auto account = block_on(p->authenticate());
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_EQ(idp.token_requests(), 1);
    // The parentheses keep the comma inside the braces from being read as a separator of macro
    // arguments.
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{"other@example.com.tokens.json", "user@example.com.tokens.json"}));
    auto stored = load_tokens("user@example.com", settings());
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE((*stored)->access_token, "");
}

TEST_F(ProviderAuthTest, AddingAnAccountGoesThroughTheBrowser) {
    FakeBrowser browser(idp, FakeBrowser::Mode::IdleFirst);
    auto s = settings();
    s.opener = browser.opener();
    // Without a handle there is no token file to start from, so authenticating has to open the
    // browser.
    auto p = make(std::nullopt, s);
    auto account = block_on(p->authenticate());
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_FALSE(browser.opened_url().empty());
    EXPECT_EQ(p->handle(), "user@example.com");
    EXPECT_TRUE(fs::exists(dir.path() / "user@example.com.tokens.json"));
}

TEST_F(ProviderAuthTest, FailedAuthenticationChangesNothing) {
    // A stored token the user-info endpoint refuses.
    ASSERT_TRUE(store_tokens("primary-imap", Tokens{"revoked", std::nullopt, kNow + 3600}, settings()));
    // Kept to compare byte for byte later, since a rewrite could leave the same file name with
    // other content.
    std::string before = read_file(dir.path() / "primary-imap.tokens.json");
    auto p = make("primary-imap", settings());
    auto r = block_on(p->authenticate());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
    EXPECT_EQ(r.error().message().rfind("userinfo 401 Unauthorized: ", 0), 0u) << r.error().message();
    // The handle must not change on failure, or the provider would look for a file that does not
    // exist.
    EXPECT_EQ(p->handle(), "primary-imap");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"primary-imap.tokens.json"});
    EXPECT_EQ(read_file(dir.path() / "primary-imap.tokens.json"), before);
    EXPECT_EQ(block_on(p->credentials()).error().message(), "not authenticated");
}

TEST_F(ProviderAuthTest, UserInfoAnswersWithoutAnAddressOrJson) {
    struct Case {
        test_support::FakeReply reply;
        core::AppError::Kind kind;
        std::string message;
    };
    // An array is valid JSON without an address and so an Auth error, while text that is not JSON
    // is a Parse error. The byte 0xFF is not valid UTF-8, so the message shows the replacement
    // character U+FFFD, encoded as EF BF BD.
    const Case cases[] = {
        {{200, R"({"sub":"1"})"}, core::AppError::Kind::Auth, "userinfo response had no email"},
        {{200, R"(["user@example.com"])"}, core::AppError::Kind::Auth, "userinfo response had no email"},
        {{200, "not json"}, core::AppError::Kind::Parse, ""},
        {{503, "down\xff"}, core::AppError::Kind::Auth, "userinfo 503 Service Unavailable: down\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        test_support::HttpFake server([&](const test_support::RecordedRequest&) { return c.reply; });
        auto s = settings();
        s.userinfo_endpoint = server.url("/v1/userinfo");
        auto r = block_on(fetch_user_email("tok", s));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        // For the Parse case only the kind is checked, not the wording.
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message(), c.message);
        }
        // at(0) throws if no request arrived, so a call that never reached the server fails here.
        EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok");
    }
    auto s = settings();
    // Port 1 is expected to refuse the connection. A failure to get any answer is a Network error,
    // unlike the 503 above, which is Auth.
    s.userinfo_endpoint = "http://127.0.0.1:1/v1/userinfo";
    auto r = block_on(fetch_user_email("tok", s));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Network);
}

// ---------------------------------------------------------------- secrets stay out of the log

TEST_F(ProviderAuthTest, NoSecretReachesTheLog) {
    std::ostringstream captured;
    // Refers to the local stream above, so the sink must be removed before that stream goes out of
    // scope.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    core::log::sinks()->add_sink(sink);
    auto old_level = spdlog::get_level();
    // At trace level even the most detailed messages are recorded and searched.
    spdlog::set_level(spdlog::level::trace);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::trace); });

    idp.client_secret = "very-secret-client";
    FakeBrowser browser(idp, FakeBrowser::Mode::Complete);
    auto s = settings();
    s.opener = browser.opener();
    auto p = make(std::nullopt, s);
    ASSERT_TRUE(block_on(p->authenticate()));
    // A refresh by the calendar's token step and one by the mail provider.
    auto stored = load_tokens("user@example.com", s);
    ASSERT_TRUE(stored && *stored);
    // An empty access token with expiry 0 and the working refresh token forces the next step to
    // refresh.
    ASSERT_TRUE(store_tokens("user@example.com", Tokens{"", (*stored)->refresh_token, 0}, s));
    EXPECT_TRUE(block_on(valid_access_token(flow(s), "user@example.com")));
    // Loaded again because the refresh may have replaced the refresh token on file.
    stored = load_tokens("user@example.com", s);
    ASSERT_TRUE(stored && *stored);
    ASSERT_TRUE(store_tokens("user@example.com", Tokens{"", (*stored)->refresh_token, 0}, s));
    auto q = make("user@example.com", s);
    EXPECT_TRUE(block_on(q->ensure_token()));
    // A refused refresh is included so that messages written on the failure path are searched as
    // well.
    EXPECT_FALSE(block_on(flow(s).refresh("1//not-known")));

    core::log::sinks()->remove_sink(sink);
    spdlog::set_level(old_level);
    std::string log = captured.str();
    // Proves that the capture worked; with an empty log the search for secrets below would pass
    // without showing anything.
    EXPECT_NE(log.find("OAuth: authorize at"), std::string::npos);
    // Goes through the values the fake server lists as secret and looks for each one verbatim.
    for (const auto& secret : idp.secrets()) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

}  // namespace
