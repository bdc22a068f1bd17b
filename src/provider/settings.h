#pragma once
// Everything a provider talks to or depends on outside the program. The defaults are
// the real services and the real system; tests point them at loopback servers, a test
// CA, a fixed clock and a fake browser.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/calendar.h"

namespace provider {

struct Settings {
    // OAuth 2 and OpenID Connect.
    std::string authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token_endpoint = "https://oauth2.googleapis.com/token";
    std::string userinfo_endpoint = "https://openidconnect.googleapis.com/v1/userinfo";
    std::string mail_scope = "https://mail.google.com/";
    std::string calendar_scope = "https://www.googleapis.com/auth/calendar.events";

    // Mail: IMAP over TLS from the first byte; SMTP submission with STARTTLS.
    std::string imap_host = "imap.gmail.com";
    std::uint16_t imap_port = 993;
    std::string smtp_host = "smtp.gmail.com";
    std::uint16_t smtp_port = 587;

    // Calendar REST interface.
    std::string calendar_base = "https://www.googleapis.com/calendar/v3";

    // Trust anchors: a PEM bundle; empty means the system's CA store.
    std::string ca_file;

    // Where token files live; absent means the platform data directory, looked up
    // anew on every access.
    std::optional<std::filesystem::path> token_dir;

    // Unix seconds now. Empty means the system clock.
    std::function<std::int64_t()> clock;
    // The local zone (an IANA name) the event editor's times are written in.
    std::string zone = core::calendar::local_zone();
    // Opens a URL in the browser; returns an error text, empty on success. Empty
    // means the platform's default opener.
    std::function<std::string(const std::string&)> opener;

    std::chrono::seconds redirect_timeout{300};
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds command_timeout{120};
    // The longest one IMAP command may take in all, however steadily its answer comes.
    std::chrono::seconds command_deadline{900};
    // The most FETCH rows or SEARCH numbers one IMAP command keeps, and the longest
    // response line (outside literals) it reads; past either the command fails.
    std::size_t imap_max_rows = std::size_t{1} << 20;
    std::size_t imap_max_line = std::size_t{32} << 20;
    // The largest HTTP answer body kept, counted after any content decoding.
    std::size_t http_max_body = std::size_t{64} << 20;
    // The most pages one calendar listing follows.
    std::size_t calendar_max_pages = 1000;

    std::int64_t now() const;
    std::string open_url(const std::string& url) const;
};

}  // namespace provider
