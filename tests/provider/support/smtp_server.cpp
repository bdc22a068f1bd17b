#include "smtp_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace test_support::smtp {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// ---- certificates -------------------------------------------------------------------

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr new_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext, -1) == 1, "add extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer`/`issuer_key`, or by itself
// when `issuer` is null.
CertPtr new_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "allocation");
    X509* c = cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    add_extension(c, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
        add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(c, signer, NID_ext_key_usage, "serverAuth");
        add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    return bio_text(bio.get());
}

// ---- protocol helpers ---------------------------------------------------------------

std::string base64_decode(std::string_view text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
    out.resize(len);
    return out;
}

std::string upper_word(std::string_view line) {
    std::string w(line.substr(0, line.find(' ')));
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::toupper(c); });
    return w;
}

// "MAIL FROM:<a@b> SIZE=10" gives "a@b".
std::string bracketed(std::string_view line) {
    std::size_t lt = line.find('<');
    std::size_t gt = line.find('>', lt);
    if (lt == std::string_view::npos || gt == std::string_view::npos) return {};
    return std::string(line.substr(lt + 1, gt - lt - 1));
}

}  // namespace

Pki make_pki() {
    KeyPtr ca_key = new_key();
    CertPtr ca = new_cert(ca_key.get(), "Ternik Test CA", 1, nullptr, nullptr);
    KeyPtr server_key = new_key();
    CertPtr server = new_cert(server_key.get(), "localhost", 2, ca.get(), ca_key.get());
    return Pki{cert_pem(ca.get()), cert_pem(server.get()), key_pem(server_key.get())};
}

struct Server::Impl {
    Options options;
    TempDir dir;
    std::filesystem::path ca_path;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    int connections = 0;
    std::vector<std::string> commands;
    std::vector<std::string> auth_strings;
    std::vector<Message> messages;

    template <class F>
    void locked(F f) {
        std::lock_guard lock(mutex);
        f();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            locked([&] { ++connections; });
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        bool secure = false;
        std::string buffer;

        auto write = [&](std::string text) -> asio::awaitable<void> {
            if (secure) {
                co_await asio::async_write(stream, asio::buffer(text), asio::use_awaitable);
            } else {
                co_await asio::async_write(stream.next_layer(), asio::buffer(text), asio::use_awaitable);
            }
        };
        auto read_line = [&]() -> asio::awaitable<std::optional<std::string>> {
            boost::system::error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            std::size_t n =
                secure
                    ? co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n", token)
                    : co_await asio::async_read_until(stream.next_layer(), asio::dynamic_buffer(buffer), "\r\n", token);
            if (ec) co_return std::nullopt;
            std::string line = buffer.substr(0, n - 2);
            buffer.erase(0, n);
            co_return line;
        };

        try {
            co_await write("220 localhost ESMTP test server\r\n");
            bool authed = false;
            std::optional<Message> current;
            while (auto line = co_await read_line()) {
                locked([&] { commands.push_back(*line); });
                std::string verb = upper_word(*line);
                if (verb == "EHLO" || verb == "HELO") {
                    std::string reply = "250-localhost at your service\r\n";
                    if (!secure && options.offer_starttls) reply += "250-STARTTLS\r\n";
                    if (secure || !options.offer_starttls) reply += "250-AUTH XOAUTH2 OAUTHBEARER\r\n";
                    reply += "250-8BITMIME\r\n250 SIZE 35882577\r\n";
                    co_await write(reply);
                } else if (verb == "STARTTLS") {
                    if (secure || !options.offer_starttls) {
                        co_await write("502 5.5.1 STARTTLS not available\r\n");
                        continue;
                    }
                    co_await write("220 2.0.0 Ready to start TLS\r\n");
                    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
                    secure = true;
                    buffer.clear();  // nothing sent in the clear carries over
                    authed = false;
                    current.reset();
                } else if (verb == "AUTH") {
                    std::string rest = line->size() > 5 ? line->substr(5) : std::string();
                    std::string mech = upper_word(rest);
                    std::string response = rest.size() > mech.size() ? rest.substr(mech.size() + 1) : std::string();
                    if (!secure && options.offer_starttls) {
                        co_await write("530 5.7.0 Must issue a STARTTLS command first\r\n");
                        continue;
                    }
                    if (mech != "XOAUTH2") {
                        co_await write("504 5.7.4 Unrecognized authentication type\r\n");
                        continue;
                    }
                    if (response.empty()) {
                        co_await write("334 \r\n");
                        auto answer = co_await read_line();
                        if (!answer) break;
                        response = *answer;
                    }
                    std::string decoded = base64_decode(response);
                    locked([&] { auth_strings.push_back(decoded); });
                    std::string expected =
                        "user=" + options.user + "\x01" + "auth=Bearer " + options.token + "\x01\x01";
                    if (options.reject_auth || decoded != expected) {
                        co_await write("535 5.7.8 Username and Password not accepted\r\n");
                    } else {
                        authed = true;
                        co_await write("235 2.7.0 Accepted\r\n");
                    }
                } else if (verb == "MAIL") {
                    if (!authed) {
                        co_await write("530 5.7.0 Authentication Required\r\n");
                    } else if (options.reject_mail) {
                        co_await write("550 5.7.1 Sender address rejected\r\n");
                    } else {
                        current = Message{bracketed(*line), {}, {}};
                        co_await write("250 2.1.0 OK\r\n");
                    }
                } else if (verb == "RCPT") {
                    if (!current) {
                        co_await write("503 5.5.1 MAIL first\r\n");
                    } else if (options.reject_rcpt) {
                        co_await write("550 5.1.1 The email account that you tried to reach does not exist\r\n");
                    } else {
                        current->rcpt_to.push_back(bracketed(*line));
                        co_await write("250 2.1.5 OK\r\n");
                    }
                } else if (verb == "DATA") {
                    if (!current || current->rcpt_to.empty()) {
                        co_await write("503 5.5.1 RCPT first\r\n");
                        continue;
                    }
                    co_await write("354 Go ahead\r\n");
                    bool complete = false;
                    while (auto data_line = co_await read_line()) {
                        if (*data_line == ".") {
                            complete = true;
                            break;
                        }
                        std::string_view l = *data_line;
                        if (!l.empty() && l.front() == '.') l.remove_prefix(1);
                        current->data.append(l);
                        current->data += "\r\n";
                    }
                    if (!complete) break;
                    locked([&] { messages.push_back(std::move(*current)); });
                    current.reset();
                    co_await write("250 2.0.0 OK queued\r\n");
                } else if (verb == "RSET") {
                    current.reset();
                    co_await write("250 2.0.0 OK\r\n");
                } else if (verb == "NOOP") {
                    co_await write("250 2.0.0 OK\r\n");
                } else if (verb == "QUIT") {
                    co_await write("221 2.0.0 closing connection\r\n");
                    break;
                } else {
                    co_await write("502 5.5.1 Unrecognized command\r\n");
                }
            }
        } catch (const std::exception&) {
            // A client that hangs up or fails the handshake ends its session.
        }
        boost::system::error_code ignored;
        stream.next_layer().close(ignored);
    }
};

Server::Server() : Server(Options{}) {}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    Pki pki = make_pki();
    s.ca_path = s.dir.path() / "ca.pem";
    std::ofstream(s.ca_path) << pki.ca_pem;
    s.tls.use_certificate_chain(asio::buffer(pki.cert_pem));
    s.tls.use_private_key(asio::buffer(pki.key_pem), asio::ssl::context::pem);

    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.io.run(); });
}

Server::~Server() {
    Impl& s = *impl_;
    asio::post(s.io, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
    });
    s.io.stop();
    s.thread.join();
}

std::uint16_t Server::port() const { return impl_->port; }

const std::filesystem::path& Server::ca_file() const { return impl_->ca_path; }

int Server::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::vector<std::string> Server::commands() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->commands;
}

std::vector<std::string> Server::auth_strings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->auth_strings;
}

std::vector<Server::Message> Server::messages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messages;
}

}  // namespace test_support::smtp
