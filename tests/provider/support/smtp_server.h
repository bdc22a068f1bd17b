#pragma once
// A loopback SMTP submission server for the tests: EHLO, STARTTLS with a certificate
// from the test CA, AUTH XOAUTH2 checked against the expected user and
// token, MAIL FROM, RCPT TO, DATA and QUIT. It records every command line, every
// decoded XOAUTH2 string and each accepted message's envelope and exact DATA bytes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support::smtp {

class Server {
public:
    struct Message;
    struct Options {
        std::string user = "me@example.com";
        std::string token = "ya29.test-token";
        bool offer_starttls = true;                 // off: EHLO offers AUTH in the clear and no STARTTLS
        bool reject_auth = false;                   // 535 to every AUTH
        bool reject_mail = false;                   // 550 to MAIL FROM
        bool reject_rcpt = false;                   // 550 to RCPT TO
        int defer_data = 0;                         // the first n messages get 451 after DATA and are not kept
        int drop_after_data = 0;                    // the first n messages: the connection closes after DATA, no reply
        std::chrono::milliseconds accept_after{0};  // how long the 250 after DATA takes
        bool silent_quit = false;                   // QUIT gets no answer; the session waits for the client
        // Called on the server's thread with each message kept, before its 250.
        std::function<void(const Message&)> on_accepted;
        // Called on the server's thread as QUIT is read, before it is answered.
        std::function<void()> on_quit;
    };

    struct Message {
        std::string mail_from;             // the address inside the brackets
        std::vector<std::string> rcpt_to;  // the same, in the order given
        std::string data;                  // DATA bytes with dot transparency undone, without ".\r\n"
    };

    Server();
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // PEM file of the CA that signed the server certificate.
    const std::filesystem::path& ca_file() const;

    int connections() const;
    // Waits until every session accepted so far has ended (the client's QUIT comes
    // after its send returned); false when one is still open after `limit`.
    bool wait_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::vector<std::string> commands() const;      // every line read outside DATA
    std::vector<std::string> auth_strings() const;  // decoded XOAUTH2 responses
    std::vector<Message> messages() const;          // accepted messages

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace test_support::smtp
