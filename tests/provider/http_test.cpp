/*
 * Exercises the HTTP client against local fake servers, over TLS and in plain. The tests cover
 * which certificates it accepts, how it puts a request on the wire, how it limits the size of an
 * answer, and its two text helpers. Each test sets up its own server, performs requests with a
 * Client, and then looks at both the result and what the server recorded. A refused connection or
 * an oversized body is a Network error, while an HTTP status such as 404 is an ordinary result.
 */
#include "provider/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/runtime.h"
#include "provider/support/http_fake.h"
#include "provider/support/test_ca.h"
#include "support/temp_dir.h"

namespace {

using core::AppError;
using provider::http::Client;
using provider::http::Request;
using test_support::FakeReply;
using test_support::HttpFake;
using test_support::RecordedRequest;

FakeReply ok(const RecordedRequest&) { return {200, R"({"ok":true})"}; }

Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

TEST(HttpClient, TrustsOnlyTheConfiguredAnchorsAndChecksTheServerName) {
    test_support::TempDir dir;
    test_support::TestCa ca(dir.path(), "Trusted CA");
    test_support::TestCa stranger(dir.path(), "Stranger CA");
    // The foreign certificate has the same names as the good one and differs in its signer, while
    // wrong_name has the right signer and differs in its names. Each refusal therefore has a
    // single cause.
    auto good = ca.issue("good", {"localhost"}, {"127.0.0.1"});
    auto wrong_name = ca.issue("elsewhere", {"elsewhere.test"}, {});
    auto foreign = stranger.issue("foreign", {"localhost"}, {"127.0.0.1"});

    // An empty ca_file stands for the system's own trust store.
    struct Case {
        const char* name;
        test_support::ServerCert cert;
        std::string ca_file;
        bool ok;
    };
    const Case cases[] = {
        {"signed by the configured CA", good, ca.ca_file().string(), true},
        {"signed by another CA", foreign, ca.ca_file().string(), false},
        {"system store does not know the test CA", good, "", false},
        {"certificate for another name", wrong_name, ca.ca_file().string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFake server(ok, c.cert.cert_file.string(), c.cert.key_file.string());
        provider::Settings s;
        s.ca_file = c.ca_file;
        s.command_timeout = std::chrono::seconds(10);
        auto r = Client(s).perform(get(server.url("/x")));
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->body, R"({"ok":true})");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
            // The client gives up during the handshake, so no part of the request, which could
            // hold a bearer token, reaches the server.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST(HttpClient, SendsMethodQueryHeadersBodyAndBearer) {
    // Echoes the body and answers 201 only to PATCH, so the reply itself shows that method and
    // body arrived.
    HttpFake server([](const RecordedRequest& r) { return FakeReply{r.method == "PATCH" ? 201 : 404, r.body}; });
    Request req;
    req.method = "PATCH";
    req.url = server.url("/a/b?fixed=1");
    // The URL already has a query, so these are joined to it with "&". The repeated name keeps
    // both values in order. The space becomes %20, "+" becomes %2B, "/" becomes %2F, and "é"
    // becomes its two UTF-8 bytes, %C3%A9.
    req.query = {{"q", "a b+c/é"}, {"q", "2"}};
    req.headers = {"Content-Type: application/json"};
    req.body = R"({"x":1})";
    req.bearer = "tok";
    auto r = platform::runtime::block_on(Client().send(req));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"x":1})");
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.target, "/a/b?fixed=1&q=a%20b%2Bc%2F%C3%A9&q=2");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("content-type"), "application/json");

    // The same request goes out again without a body, this time through the blocking perform().
    // The 404 still counts as success, so callers have to check the status themselves.
    req.method = "DELETE";
    req.body.reset();
    r = Client().perform(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(server.requests().at(1).method, "DELETE");
}

// `text` as a gzip stream.
std::string gzip(const std::string& text) {
    z_stream z{};
    // In zlib, 15 is the largest window and adding 16 asks for a gzip header and trailer in place
    // of the zlib ones.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Room for the worst case, so that the single deflate call below can finish the stream. The
    // string is cut to the real length afterwards.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(HttpClient, AnswerBodiesAreCappedAfterDecoding) {
    // 64 * 1024 is 65536, the number expected in the error message below.
    constexpr std::size_t kCap = 64 * 1024;
    const std::string fits(kCap, 'a');
    const std::string bomb(16 * kCap, '0');  // a few hundred bytes on the wire
    struct Case {
        const char* name;
        std::string body;
        bool gzipped;
        bool ok;
    };
    // The cap is inclusive: 65536 bytes pass and 65537 fail. The last body decodes to sixteen
    // times the cap.
    const Case cases[] = {
        {"plain body at the cap", fits, false, true},
        {"plain body past the cap", fits + "b", false, false},
        {"compressed body that fits when decoded", fits, true, true},
        {"compressed body that inflates past the cap", bomb, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = c.gzipped ? gzip(c.body) : c.body;
        if (c.gzipped) {
            // Makes sure the compressed form is below the cap, so a refusal can only come from
            // counting the decoded bytes.
            ASSERT_LT(wire.size(), kCap);
        }
        // The handler refers to wire and c, which are declared before the server and so outlive
        // it.
        HttpFake server([&](const RecordedRequest&) {
            FakeReply reply{200, wire};
            if (c.gzipped) reply.headers = {{"Content-Encoding", "gzip"}};
            return reply;
        });
        provider::Settings s;
        s.http_max_body = kCap;
        auto r = Client(s).perform(get(server.url("/token")));
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->body, c.body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
            EXPECT_NE(r.error().message().find("body larger than 65536 bytes"), std::string::npos)
                << r.error().message();
        }
    }
}

TEST(HttpClient, StatusTextsAndLossyBodies) {
    EXPECT_EQ(provider::http::status_text(410), "410 Gone");
    EXPECT_EQ(provider::http::status_text(500), "500 Internal Server Error");
    // The valid pair C3 A9 is kept. FF can never occur in UTF-8 and the last C3 lacks its second
    // byte, so each becomes one U+FFFD, written EF BF BD.
    EXPECT_EQ(provider::http::lossy_utf8("ok \xC3\xA9 \xFF\xC3"), "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
