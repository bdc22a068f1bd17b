#include "provider/gmail/smtp.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/runtime.h"
#include "provider/base64.h"
#include "provider/curl.h"
#include "provider/gmail/provider.h"

namespace provider::gmail::smtp {

namespace {

using core::AppError;

// ---- text helpers -------------------------------------------------------------------

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// A header value never breaks its line: every run of CR, LF and NUL becomes one space.
std::string scrub(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_run = false;
    for (char c : s) {
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!in_run) out += ' ';
            in_run = true;
        } else {
            out += c;
            in_run = false;
        }
    }
    return out;
}

// ---- addresses ----------------------------------------------------------------------

bool is_user_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr && c != '\0';
}

bool is_hostname(std::string_view d) {
    if (d.empty() || d.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = d.find('.', start);
        std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// "[192.0.2.1]" or "[IPv6:2001:db8::1]".
bool is_address_literal(std::string_view d) {
    if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
    std::string inner(d.substr(1, d.size() - 2));
    unsigned char buf[16];
    if (inet_pton(AF_INET, inner.c_str(), buf) == 1) return true;
    if (inner.rfind("IPv6:", 0) == 0) inner.erase(0, 5);
    return inet_pton(AF_INET6, inner.c_str(), buf) == 1;
}

// A local part of atom characters and dots, "@", and a host name or address literal.
// Nothing else gets into the envelope: no blanks, no control characters, no angle
// brackets, no quoting and no text outside ASCII.
bool is_envelope_address(std::string_view a) {
    std::size_t at = a.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view user = a.substr(0, at);
    std::string_view domain = a.substr(at + 1);
    if (!std::all_of(user.begin(), user.end(), is_user_char)) return false;
    return is_hostname(domain) || is_address_literal(domain);
}

// ---- message text -------------------------------------------------------------------

// Header lines are folded at white space to stay within this many characters where
// they can; a line is never longer than 998 characters.
constexpr std::size_t kFoldAt = 78;
constexpr std::size_t kLineLimit = 998;

// One header field being written. Plain values go in word by word, folded before a word
// that would pass column 78; encoded text is written as encoded words, folded so that
// their lines stay within 76 characters.
class Field {
public:
    explicit Field(std::string_view name) : text_(fmt::format("{}:", name)), col_(text_.size()) {}

    void plain(std::string_view value) {
        std::size_t start = 0;
        for (;;) {
            std::size_t blank = value.find(' ', start);
            std::string_view word = value.substr(start, blank == std::string_view::npos ? blank : blank - start);
            // Never right after the name, and never before an empty word: a folded line
            // holds more than white space.
            separate(!bare_ && !word.empty() && col_ + 1 + word.size() > kFoldAt);
            text_ += word;
            col_ += word.size();
            if (blank == std::string_view::npos) return;
            start = blank + 1;
        }
    }

    // Whether every word of `value` fits on a line: the first may have to follow the
    // name, the others start a folded line.
    bool fits(std::string_view value) const {
        std::size_t col = bare_ ? col_ : 1;
        std::size_t start = 0;
        for (;;) {
            std::size_t blank = value.find(' ', start);
            std::size_t len = (blank == std::string_view::npos ? value.size() : blank) - start;
            if (col + 1 + len > kLineLimit) return false;
            if (blank == std::string_view::npos) return true;
            col = 1;
            start = blank + 1;
        }
    }

    void comma() {
        text_ += ',';
        ++col_;
    }

    void encoded(std::string_view utf8) {
        constexpr std::size_t kLine = 76;
        constexpr std::size_t kOverhead = 12;  // "=?UTF-8?B?" and "?="
        // Raw bytes that fit in one word after a separator at column `col`.
        auto room = [&](std::size_t col) {
            return col + 1 + kOverhead + 4 > kLine ? 0 : (kLine - col - 1 - kOverhead) / 4 * 3;
        };
        std::size_t i = 0;
        while (i < utf8.size()) {
            // Fold when a fresh line holds more of the rest, but never right after the name.
            std::size_t rest = utf8.size() - i;
            separate(!bare_ && room(col_) < std::min(rest, room(0)));
            std::size_t n = std::min((kLine - col_ - kOverhead) / 4 * 3, rest);
            // A word holds whole characters: back off to the start of a sequence, or
            // take one whole character when even that does not fit.
            if (i + n < utf8.size()) {
                std::size_t m = n;
                while (m > 0 && is_utf8_continuation(utf8[i + m])) --m;
                if (m > 0) {
                    n = m;
                } else {
                    n = 1;
                    while (i + n < utf8.size() && is_utf8_continuation(utf8[i + n])) ++n;
                }
            }
            std::string word = fmt::format("=?UTF-8?B?{}?=", base64::encode(utf8.substr(i, n)));
            text_ += word;
            col_ += word.size();
            i += n;
        }
    }

    // Text outside ASCII as encoded words, the rest as it is. An ASCII word too long for
    // any line goes out as encoded words too, which may be folded anywhere.
    void text(std::string_view value) {
        if (is_ascii(value) && fits(value)) {
            plain(value);
        } else {
            encoded(value);
        }
    }

    std::string finish() && { return std::move(text_) + "\r\n"; }

private:
    // The white space before the next word: a fold, or one blank.
    void separate(bool fold) {
        if (fold) {
            text_ += "\r\n ";
            col_ = 1;
        } else {
            text_ += ' ';
            ++col_;
        }
        bare_ = false;
    }

    std::string text_;
    std::size_t col_;   // characters on the current line
    bool bare_ = true;  // nothing written after the name yet
};

// A display name without its quotes: "\"Doe, Jane\"" gives "Doe, Jane".
std::string unquote(std::string_view name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        out += name[i];
    }
    return out;
}

// A recipient text as typed. Outside ASCII, the display name of "Name <a@b>" becomes
// encoded words and the bracketed address stays readable; any other text is encoded
// whole.
void recipient(Field& field, std::string_view typed) {
    std::string t = scrub(typed);
    if (is_ascii(t)) {
        field.plain(t);
        return;
    }
    std::size_t lt = t.find('<');
    std::size_t gt = t.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt && is_ascii(std::string_view(t).substr(lt))) {
        std::string name = unquote(core::text::trim(std::string_view(t).substr(0, lt)));
        if (!name.empty()) field.encoded(name);
        field.plain(std::string_view(t).substr(lt));
        return;
    }
    field.encoded(t);
}

void recipients(std::string& out, std::string_view name, const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    Field field(name);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) field.comma();
        recipient(field, texts[i]);
    }
    out += std::move(field).finish();
}

// The From field: the account's display name before its bracketed address, the name
// in quotes where it holds a special character and as encoded words outside ASCII;
// without a name the bare address, as before.
void sender(Field& field, std::string_view display_name, std::string_view email) {
    const std::string name(core::text::trim(scrub(display_name)));
    const std::string address = scrub(email);
    if (name.empty()) {
        field.plain(address);
        return;
    }
    if (!is_ascii(name)) {
        field.encoded(name);
        field.plain(fmt::format("<{}>", address));
        return;
    }
    const bool special = name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
    if (!special) {
        field.plain(fmt::format("{} <{}>", name, address));
        return;
    }
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    field.plain(fmt::format("{}\" <{}>", quoted, address));
}

// "<id>" for a Message-ID given with or without its angle brackets.
std::string reference_id(std::string_view in_reply_to) {
    std::string id = scrub(in_reply_to);
    if (!id.empty() && id.front() == '<') return id;
    return fmt::format("<{}>", id);
}

// The ids of the References field: the draft's list, else (a draft queued before drafts
// kept one) the id it replies to. An id with a line end or NUL in it, or one too long
// for a line, is left out: broken up it would only name other messages.
std::vector<std::string> written_references(const Draft& draft) {
    // What fits behind the field's name on its first line.
    constexpr std::size_t kLongestId = kLineLimit - std::string_view("References: ").size();
    std::vector<std::string> out;
    for (const std::string& id : draft.references) {
        const std::string_view t = core::text::trim(id);
        if (t.empty() || t.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) continue;
        std::string written = reference_id(t);
        if (written.size() > kLongestId) continue;
        out.push_back(std::move(written));
    }
    if (out.empty() && draft.in_reply_to) out.push_back(reference_id(*draft.in_reply_to));
    return core::types::bounded_references(std::move(out));
}

// Every line end (CR LF, a lone LF or a lone CR) as CR LF.
std::string crlf_lines(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 32);
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// 7-bit data as MIME defines it: ASCII without NUL, lines of at most 998 octets.
bool is_7bit(std::string_view crlf_body) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < crlf_body.size(); ++i) {
        auto c = static_cast<unsigned char>(crlf_body[i]);
        if (c == 0 || c >= 0x80) return false;
        if (c == '\r' && i + 1 < crlf_body.size() && crlf_body[i + 1] == '\n') {
            line = 0;
            ++i;
        } else if (++line > 998) {
            return false;
        }
    }
    return true;
}

// Quoted-printable of a body with CR LF line ends: the line ends stay hard breaks,
// encoded lines are at most 76 characters with their soft-break "=".
std::string quoted_printable(std::string_view crlf_body) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t start = 0;
    while (start <= crlf_body.size()) {
        std::size_t end = crlf_body.find("\r\n", start);
        bool last = end == std::string_view::npos;
        std::string_view line = crlf_body.substr(start, last ? std::string_view::npos : end - start);
        std::size_t col = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool blank = c == ' ' || c == '\t';
            char token[3] = {static_cast<char>(c), 0, 0};
            std::size_t len = 1;
            if (!((c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < line.size()))) {
                token[0] = '=';
                token[1] = kHex[c >> 4];
                token[2] = kHex[c & 0x0f];
                len = 3;
            }
            if (col + len > 75) {
                out += "=\r\n";
                col = 0;
            }
            out.append(token, len);
            col += len;
        }
        if (last) break;
        out += "\r\n";
        start = end + 2;
    }
    return out;
}

// ---- transfer -----------------------------------------------------------------------

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* rest = static_cast<std::string_view*>(user);
    std::size_t n = std::min(size * count, rest->size());
    std::memcpy(buffer, rest->data(), n);
    rest->remove_prefix(n);
    return n;
}

// Keeps the server's last refusal ("550 5.1.1 No such user"), so that a failure can
// say why; the QUIT that follows it does not replace it. Only what the server sent is
// looked at, never what went out (it holds the token); the line is cut short and
// keeps printable ASCII only.
int keep_reply(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3 || (line[0] != '4' && line[0] != '5') ||
        !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    auto* last = static_cast<std::string*>(user);
    last->clear();
    for (const char c : line.substr(0, 200))
        if (c >= 0x20 && c < 0x7f) *last += c;
    return 0;
}

// The 250 after DATA means the message is sent, and the caller must record so before
// the session ends: closing the handle sends QUIT and waits for its answer, and a
// program killed during that wait, or while the server reads the QUIT, would send the
// message again once restarted. The transfer hands the open session back; it is closed
// on the blocking pool once the caller has recorded the send.
curl::Easy detached(curl::Easy easy) {
    CURL* h = easy.get();
    // What these point at lives on the transfer's stack.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr));
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    return easy;
}

// Sends QUIT and waits for its answer on the blocking pool.
void quit_later(curl::Easy easy) {
    auto handle = std::make_shared<curl::Easy>(std::move(easy));
    asio::post(platform::runtime::get().blocking_executor(), [handle] { handle->reset(); });
}

// One submission: connect, STARTTLS, XOAUTH2, MAIL FROM, RCPT TO for each recipient,
// DATA; yields the session still open (detached), whose QUIT goes after the result
// is recorded. Blocks the calling thread.
Result<curl::Easy> transfer(const Settings& settings, const std::string& email, const std::string& access_token,
                            const Envelope& envelope, const std::string& text) {
    const CURLcode global = curl::global_init();
    if (global != CURLE_OK) return AppError::network(fmt::format("smtp connect: {}", curl_easy_strerror(global)));

    curl::Easy easy(curl_easy_init());
    if (!easy) return AppError::network("smtp connect: cannot create a transfer handle");

    curl::Slist rcpt;
    for (const std::string& to : envelope.to) {
        curl_slist* next = curl_slist_append(rcpt.get(), fmt::format("<{}>", to).c_str());
        if (!next) return AppError::network("smtp connect: out of memory");
        if (next != rcpt.get()) rcpt.reset(next);  // the head changes only for the first entry
    }

    const std::string host = settings.smtp_host.find(':') != std::string::npos ? fmt::format("[{}]", settings.smtp_host)
                                                                               : settings.smtp_host;
    const std::string url = fmt::format("smtp://{}:{}", host, settings.smtp_port);
    const std::string from = fmt::format("<{}>", envelope.from);
    std::string_view rest = text;
    char error[CURL_ERROR_SIZE] = {};
    std::string reply;

    CURL* h = easy.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_NOSIGNAL, 1L);
    // Verbose only to hand the replies to keep_reply; nothing is printed.
    set(CURLOPT_DEBUGFUNCTION, &keep_reply);
    set(CURLOPT_DEBUGDATA, &reply);
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "smtp");
    set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) {
        // Only the given anchors: no system directory beside them.
        set(CURLOPT_CAINFO, settings.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_USERNAME, email.c_str());
    set(CURLOPT_XOAUTH2_BEARER, access_token.c_str());
    set(CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    set(CURLOPT_MAIL_FROM, from.c_str());
    set(CURLOPT_MAIL_RCPT, rcpt.get());
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &read_message);
    set(CURLOPT_READDATA, &rest);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count() * 1000));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(settings.command_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.command_timeout.count()));
    if (rc != CURLE_OK) {
        return AppError::network(fmt::format("smtp connect: {}", error[0] ? error : curl_easy_strerror(rc)));
    }

    rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string text = fmt::format("smtp send: {}", error[0] ? error : curl_easy_strerror(rc));
        // The one place a failure is classified: a 5xx refusal of the message (sender,
        // recipient or content) is final; a 4xx reply, a dropped connection and a
        // refused login are worth another try later.
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 400 && code <= 599 && reply.starts_with(std::to_string(code)))
            text += fmt::format("; the server said: {}", reply);
        if (rc != CURLE_LOGIN_DENIED && code >= 500 && code <= 599) return AppError::provider(std::move(text));
        return AppError::network(std::move(text));
    }
    return detached(std::move(easy));
}

}  // namespace

Result<std::string> parse_address(std::string_view text) {
    auto invalid = [&] { return AppError::provider(fmt::format("invalid email address: {}", text)); };
    std::string_view t = core::text::trim(text);
    std::string_view candidate;
    std::size_t lt = t.find('<');
    std::size_t gt = t.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
        candidate = core::text::trim(t.substr(lt + 1, gt - lt - 1));
        if (candidate.empty()) return invalid();
    } else {
        if (t.find('@') == std::string_view::npos) return invalid();
        candidate = t;
    }
    if (!is_envelope_address(candidate)) return invalid();
    return std::string(candidate);
}

Result<Envelope> make_envelope(std::string_view email, const Draft& draft) {
    Envelope env;
    CORE_TRY(from, parse_address(email));
    env.from = std::move(from);
    for (const auto* list : {&draft.to, &draft.cc}) {
        for (const std::string& text : *list) {
            if (auto a = parse_address(text)) env.to.push_back(std::move(*a));
        }
    }
    if (env.to.empty()) return AppError::provider("message has no valid recipients");
    return env;
}

std::string message_text(std::string_view email, const Draft& draft, std::string_view display_name) {
    std::string out;
    {
        Field from("From");
        sender(from, display_name, email);
        out += std::move(from).finish();
    }
    recipients(out, "To", draft.to);
    recipients(out, "Cc", draft.cc);
    {
        Field subject("Subject");
        subject.text(scrub(draft.subject));
        out += std::move(subject).finish();
    }
    // A message id takes no encoded words; it is written as it came.
    if (draft.in_reply_to) out += fmt::format("In-Reply-To: {}\r\n", reference_id(*draft.in_reply_to));
    std::vector<std::string> chain = written_references(draft);
    if (!chain.empty()) {
        Field references("References");
        for (const std::string& id : chain) references.plain(id);
        out += std::move(references).finish();
    }
    std::string body = crlf_lines(draft.body);
    bool seven_bit = is_7bit(body);
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=\"UTF-8\"\r\n";
    out += seven_bit ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    out += seven_bit ? body : quoted_printable(body);
    return out;
}

asio::awaitable<Result<void>> send(std::string email, std::string access_token, Draft draft, Settings settings,
                                   std::string display_name, std::function<asio::awaitable<void>()> accepted) {
    static const auto log = core::log::get("provider::gmail::smtp");
    std::string text = message_text(email, draft, display_name);
    CORE_CO_TRY(envelope, make_envelope(email, draft));
    std::size_t count = envelope.to.size();
    // Named, not a temporary inside co_await (cmake/Compiler.cmake).
    auto job = [settings = std::move(settings), email = std::move(email), token = std::move(access_token),
                envelope = std::move(envelope), text = std::move(text)]() -> Result<curl::Easy> {
        return transfer(settings, email, token, envelope, text);
    };
    Result<curl::Easy> session = co_await platform::runtime::spawn_blocking(std::move(job));
    if (!session) {
        log->warn("sending failed: {}", session.error().display());
        co_return session.error();
    }
    log->info("message sent to {} recipient(s)", count);
    if (accepted) co_await accepted();
    quit_later(std::move(*session));
    co_return Result<void>();
}

}  // namespace provider::gmail::smtp

namespace provider::gmail {

asio::awaitable<Result<void>> GmailProvider::send_message(Draft draft) {
    co_return co_await send_recorded(std::move(draft), {});
}

asio::awaitable<Result<void>> GmailProvider::send_recorded(Draft draft, Accepted accepted) {
    CORE_CO_TRY(account, co_await credentials());  // (address, access token)
    std::string name;
    {
        std::lock_guard lock(account_mutex);
        // A name that only repeats the address adds nothing.
        if (this->account && this->account->display_name != account.first) name = this->account->display_name;
    }
    co_return co_await smtp::send(std::move(account.first), std::move(account.second), std::move(draft), settings(),
                                  std::move(name), std::move(accepted));
}

}  // namespace provider::gmail
