#pragma once
// An IMAP server over TLS on loopback for the session tests: it runs in-process on
// its own thread, answers what a Responder says (a transcript script, or a mailbox
// model), records every line the client sends, and can drop a connection in the middle
// of a response or stall it. The TLS certificate comes from a test CA made at start-up.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "provider/settings.h"

namespace imap_test {

// Runs a client coroutine to its end on the runtime.
template <class T>
T run(boost::asio::awaitable<T> a) {
    return platform::runtime::block_on(std::move(a));
}

// A test CA and two server certificates signed by it, written as PEM files once per
// process: one for "localhost" and 127.0.0.1, one for another host name.
struct TestPki {
    std::filesystem::path dir;
    std::string ca_file;
    std::string cert_file, key_file;              // localhost, 127.0.0.1
    std::string other_cert_file, other_key_file;  // wrong.example only
    static const TestPki& get();
};

// What happens on the connection after a reply has been written. Repeat writes the
// reply again and again until the client goes.
enum class After { Continue, Close, Stall, Repeat };

struct Reply {
    std::string bytes;
    After after = After::Continue;
};

class Responder {
public:
    virtual ~Responder() = default;
    // Sent when a client connects (after the TLS handshake).
    virtual Reply on_connect() { return {"* OK IMAP4rev1 test server ready\r\n"}; }
    // One line the client sent, without its line end.
    virtual Reply on_line(const std::string& line) = 0;
};

// A transcript: each step expects one client line and sends its reply. `expect` is
// compared with the line after its tag (the whole line when it has no space, as with
// SASL answers); "*" matches any line, and the expectation "<connect>" stands for a
// new connection, whose reply is the greeting. A "$" in a reply becomes the tag of the
// last tagged line. Lines beyond the script or not matching get "$ BAD unexpected".
// A step `with_next` holds its reply back and sends it just before the next step's: the
// client gets it only when it has sent the next line without waiting.
struct Step {
    std::string expect;
    std::string reply;
    After after = After::Continue;
    bool with_next = false;
};

class Script : public Responder {
public:
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
    Reply on_connect() override;
    Reply on_line(const std::string& line) override;
    // Lines that did not match their step, and steps never reached.
    std::vector<std::string> mismatches() const;
    bool finished() const;

private:
    std::string fill(const std::string& reply) const;
    mutable std::mutex mu_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::string tag_;
    std::string held_;  // replies of `with_next` steps, tags filled in
    std::vector<std::string> mismatches_;
};

// `reply` with every "$" replaced by `tag`.
std::string fill_tag(const std::string& reply, const std::string& tag);
// The tag of a client line ("A0001 UID SEARCH ..."), "" when it has no space.
std::string tag_of(const std::string& line);
// The line after its tag.
std::string command_of(const std::string& line);

struct ServerOptions {
    bool other_certificate = false;  // present the certificate of another host name
};

class ImapServer {
public:
    explicit ImapServer(std::shared_ptr<Responder> responder, ServerOptions options = {});
    ~ImapServer();
    ImapServer(const ImapServer&) = delete;
    ImapServer& operator=(const ImapServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Every line received, over all connections, in order.
    std::vector<std::string> lines() const;
    // The received lines without tags ("UID SEARCH X-GM-THRID 7").
    std::vector<std::string> commands() const;
    int connections() const { return connections_.load(); }
    // Settings pointing the client at this server, with short time-outs.
    provider::Settings settings() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
};

}  // namespace imap_test
