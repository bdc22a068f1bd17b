#include "provider/gmail/imap.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "platform/runtime.h"
#include "provider/base64.h"

namespace provider::gmail::imap {

// Lets boost::system::result<T, ImapError>::value() compile; nothing here calls it.
[[noreturn]] inline void throw_exception_from_error(const ImapError& e, const boost::source_location&) {
    throw std::runtime_error(e.text);
}

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using core::AppError;
using core::Result;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

template <class T>
using IResult = boost::system::result<T, ImapError>;

// The completion values of `op`, or nothing when `deadline` passed first (`op` is then
// cancelled). `op` is an operation started with as_tuple(use_awaitable).
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::steady_timer& timer, Clock::time_point deadline,
                                                asio::awaitable<T> op) {
    timer.expires_at(deadline);
    auto r = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(r));
}

// VANISHED ranges of one command expand to at most this many UIDs.
constexpr std::size_t kMaxVanished = std::size_t{1} << 22;
// Commands sent together in one write: at most this many, of at most this many bytes.
constexpr std::size_t kMaxInFlight = 32;
constexpr std::size_t kMaxInFlightBytes = 64 * 1024;

ImapError io_error(std::string text) { return {ImapError::Kind::Io, std::move(text)}; }
ImapError lost() { return {ImapError::Kind::ConnectionLost, "connection lost"}; }
ImapError other(std::string text) { return {ImapError::Kind::Other, std::move(text)}; }
ImapError too_many(std::string_view command, std::size_t cap, std::string_view what) {
    return io_error(fmt::format("imap {} answer holds more than {} {}", command, cap, what));
}

ImapError completion_error(const Response& r) {
    if (r.status == Status::Bad) return {ImapError::Kind::Bad, r.full_text, r.code};
    return {ImapError::Kind::No, r.full_text, r.code};
}

// The response codes of a refused sign-in (RFC 5530): the credentials are wrong, they
// may not act for the identity asked for, or they have expired. The other codes of a
// refusal name other causes, some of them passing (UNAVAILABLE, INUSE, LIMIT).
bool is_sign_in_code(std::string_view code) {
    return code == "AUTHENTICATIONFAILED" || code == "AUTHORIZATIONFAILED" || code == "EXPIRED";
}

// A code that names the cause decides. ALERT names none (it carries text for the user),
// so with it, as with no code at all, the words are all there is to go by.
bool refuses_sign_in(const ImapError& e) {
    if (!e.code.empty() && e.code != "ALERT") return is_sign_in_code(e.code);
    std::string low = core::text::ascii_lower(e.text);
    return low.find("credential") != std::string::npos || low.find("auth") != std::string::npos;
}

bool valid_host_name(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// A completion saying the command needs a selected folder the session no longer has:
// the server closed it ("[CLOSED]"), or refuses the command in the state it is in
// ("Command received in Invalid state.", "No mailbox selected").
bool says_not_selected(const Response& r) {
    if (r.status == Status::Ok) return false;
    if (r.code == "CLOSED") return true;
    std::string low = core::text::ascii_lower(r.full_text);
    return low.find("state") != std::string::npos || low.find("select") != std::string::npos;
}

std::vector<std::string> texts_of(const Value& v) {
    std::vector<std::string> out;
    if (v.is_list())
        for (auto& item : v.items)
            if (item.is_text()) out.push_back(item.text);
    return out;
}

}  // namespace

struct ImapConn::Impl {
    using Stream = asio::ssl::stream<tcp::socket>;

    Impl(asio::strand<asio::any_io_executor> s, std::shared_ptr<asio::ssl::context> c, const Settings& settings)
        : strand(std::move(s)),
          ctx(std::move(c)),
          stream(strand, *ctx),
          timer(strand),
          command_timeout(settings.command_timeout),
          command_deadline(settings.command_deadline),
          max_rows(settings.imap_max_rows),
          framer(std::size_t{256} << 20, settings.imap_max_line) {}

    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::ssl::context> ctx;
    Stream stream;
    asio::steady_timer timer;
    std::chrono::seconds command_timeout;
    std::chrono::seconds command_deadline;
    std::size_t max_rows;
    std::string rbuf;
    std::size_t rstart = 0;
    Framer framer;
    std::uint64_t next_tag = 0;
    // Set after a transport failure or time-out: the stream is no longer in step.
    bool broken = false;
    // The folder selected now, and whether the server took the last one away.
    std::optional<std::string> selected;
    bool taken_away = false;
    std::vector<std::string> greeting_caps;

    std::string tag() { return fmt::format("A{:04}", ++next_tag); }

    // Reads more bytes, giving up when nothing arrives before `deadline` or the whole
    // command passes `end`.
    asio::awaitable<IResult<void>> fill(Clock::time_point deadline, std::optional<Clock::time_point> end) {
        char buf[16384];
        bool at_end = end && *end < deadline;
        auto read = stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        auto r = co_await with_deadline(timer, at_end ? *end : deadline, std::move(read));
        if (!r) {
            broken = true;
            if (at_end) co_return io_error(fmt::format("imap command took longer than {}s", command_deadline.count()));
            co_return io_error("imap connection timed out");
        }
        auto [ec, n] = *r;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset) {
            broken = true;
            co_return lost();
        }
        if (ec) {
            broken = true;
            co_return io_error(ec.message());
        }
        rbuf.append(buf, n);
        co_return IResult<void>{};
    }

    // `end` is the deadline of the whole command.
    asio::awaitable<IResult<Response>> read_response(std::optional<Clock::time_point> deadline = std::nullopt,
                                                     std::optional<Clock::time_point> end = std::nullopt) {
        if (broken) co_return lost();
        for (;;) {
            std::string_view pending = std::string_view(rbuf).substr(rstart);
            auto n = framer.scan(pending);
            if (!n) {
                broken = true;  // the rest of the stream can no longer be delimited
                co_return io_error(n.error().message());
            }
            if (*n > 0) {
                auto resp = parse_response(pending.substr(0, *n));
                const char first = pending.front();
                rstart += *n;
                framer.reset();
                if (rstart == rbuf.size()) {
                    rbuf.clear();
                    rstart = 0;
                } else if (rstart > (std::size_t{1} << 20)) {
                    rbuf.erase(0, rstart);
                    rstart = 0;
                }
                if (!resp) {
                    // An unreadable completion leaves the command's state unknown; an
                    // unreadable untagged response is reported by the command once its
                    // completion has been read.
                    if (first != '*' && first != '+') {
                        broken = true;
                        co_return io_error(fmt::format("imap: unreadable completion: {}", resp.error().message()));
                    }
                    co_return other(resp.error().message());
                }
                co_return std::move(*resp);
            }
            auto filled = co_await fill(deadline.value_or(Clock::now() + command_timeout), end);
            if (!filled) co_return filled.error();
        }
    }

    asio::awaitable<IResult<void>> send(std::string bytes) {
        if (broken) co_return lost();
        auto write = asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        auto r = co_await with_deadline(timer, Clock::now() + command_timeout, std::move(write));
        if (!r) {
            broken = true;
            co_return io_error("imap connection timed out");
        }
        auto ec = std::get<0>(*r);
        if (ec) {
            broken = true;
            if (ec == asio::error::eof || ec == asio::error::broken_pipe || ec == asio::error::connection_reset)
                co_return lost();
            co_return io_error(ec.message());
        }
        co_return IResult<void>{};
    }

    using Handler = std::function<IResult<void>(Response&)>;

    // One command of a pipeline: its text, what to do with the untagged responses that
    // arrive while it is the oldest open command, and the folder it selects, if any.
    struct Cmd {
        std::string text;
        Handler on_untagged;
        std::optional<std::string> selects;
    };

    void note_untagged(const Response& r) {
        if ((r.status == Status::Ok && r.code == "CLOSED") || r.status == Status::Bye) {
            if (selected) taken_away = true;
            selected.reset();
        }
    }

    void note_completion(const Cmd& c, const Response& r) {
        if (c.selects) {
            if (r.status == Status::Ok) {
                selected = *c.selects;
                taken_away = false;
            }
            return;
        }
        if (says_not_selected(r)) {
            selected.reset();
            taken_away = true;
        }
    }

    // Sends the commands in one write and reads until every one has completed. The
    // untagged responses go to the oldest command still open (servers answer pipelined
    // commands in order). Each entry is the command's completion, whatever its status,
    // or the first error of its handler; a handler error is kept until the completion
    // has been read, so the stream stays in step. A transport error is returned alone.
    // Arguments are named objects throughout: named, not a temporary inside co_await (cmake/Compiler.cmake).
    asio::awaitable<IResult<std::vector<IResult<Response>>>> pipeline(const std::vector<Cmd>& cmds) {
        std::vector<std::string> tags;
        std::string bytes;
        for (auto& c : cmds) {
            tags.push_back(tag());
            auto line = command_line(tags.back(), c.text);
            if (!line) co_return other(line.error().message());
            bytes += *line;
        }
        for (auto& c : cmds)
            if (c.selects) selected.reset();  // leaving the folder selected now
        const auto end = Clock::now() + command_deadline;
        auto sent = co_await send(std::move(bytes));
        if (!sent) co_return sent.error();
        const std::size_t n = cmds.size();
        std::vector<std::optional<IResult<Response>>> done(n);
        std::vector<std::optional<ImapError>> deferred(n);
        std::size_t open = 0, remaining = n;
        while (remaining > 0) {
            const std::optional<Clock::time_point> no_deadline;
            auto r = co_await read_response(no_deadline, end);
            if (!r && !broken) {
                // A response that doesn't parse: read on to the completion, so the rest
                // of this command's answer is never taken for the next command's.
                if (open < n && !deferred[open]) deferred[open] = r.error();
                continue;
            }
            if (!r) co_return r.error();
            if (r->kind == Response::Kind::Tagged) {
                std::size_t i = 0;
                while (i < n && (tags[i] != r->tag || done[i])) ++i;
                if (i == n) continue;  // an old command's completion
                note_completion(cmds[i], *r);
                if (deferred[i])
                    done[i].emplace(boost::system::in_place_error, std::move(*deferred[i]));
                else
                    done[i].emplace(boost::system::in_place_value, std::move(*r));
                --remaining;
                while (open < n && done[open]) ++open;
                continue;
            }
            note_untagged(*r);
            if (open >= n) continue;
            if (r->kind == Response::Kind::Continuation) {
                if (!deferred[open]) deferred[open] = other("unexpected continuation request");
                continue;
            }
            if (cmds[open].on_untagged && !deferred[open]) {
                auto handled = cmds[open].on_untagged(*r);
                if (!handled) deferred[open] = handled.error();
            }
            if (deferred[open] && deferred[open]->kind == ImapError::Kind::Io) {
                // Past a cap: the rest is not read, and the session is not used again.
                broken = true;
                co_return *deferred[open];
            }
        }
        std::vector<IResult<Response>> out;
        out.reserve(n);
        for (auto& d : done) out.push_back(std::move(*d));
        co_return out;
    }

    // Sends a tagged command and reads up to its own completion, handing every other
    // response to `on_untagged`. Returns the completion whatever its status.
    asio::awaitable<IResult<Response>> command(const std::string& text, const Handler& on_untagged) {
        std::vector<Cmd> one{Cmd{text, on_untagged, std::nullopt}};
        auto r = co_await pipeline(one);
        if (!r) co_return r.error();
        co_return std::move((*r)[0]);
    }

    // With `initial_response` (the server offers SASL-IR) the credentials go in the
    // command line itself, saving the round trip of the empty first challenge.
    asio::awaitable<IResult<void>> authenticate(const XOAuth2& auth, bool initial_response) {
        std::string t = tag();
        std::string text = "AUTHENTICATE XOAUTH2";
        if (initial_response) text += " " + base64::encode(auth.response());
        auto line = command_line(t, text);
        if (!line) co_return other(line.error().message());
        auto sent = co_await send(std::move(*line));
        if (!sent) co_return sent.error();
        int challenges = initial_response ? 1 : 0;
        for (;;) {
            auto r = co_await read_response();
            if (!r) co_return r.error();
            if (r->kind == Response::Kind::Continuation) {
                std::string_view text = r->text;
                while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
                if (!base64::decode(text)) co_return other("invalid base64 in the server's challenge");
                // The first challenge asks for the credentials. A later one carries the
                // service's error details; it is answered with an empty line, never
                // with the credentials again.
                std::string answer = challenges++ == 0 ? base64::encode(auth.response()) + "\r\n" : std::string("\r\n");
                auto s = co_await send(std::move(answer));
                if (!s) co_return s.error();
                continue;
            }
            if (r->kind == Response::Kind::Tagged && r->tag == t) {
                if (r->status == Status::Ok) co_return IResult<void>{};
                co_return completion_error(*r);
            }
        }
    }

    // A SELECT whose answers fill `st`.
    IResult<Cmd> select_cmd(const std::string& mailbox, MailboxStatus& st) {
        auto name = quoted_string(mailbox);
        if (!name) return other(name.error().message());
        Handler handler = [&st](Response& r) -> IResult<void> {
            if (r.name == "FLAGS" && !r.data.empty()) {
                st.flags = texts_of(r.data[0]);
            } else if (r.name == "EXISTS" && r.number) {
                st.exists = *r.number;
            } else if (r.name == "RECENT" && r.number) {
                st.recent = *r.number;
            } else if (r.status == Status::Ok && !r.code.empty()) {
                auto arg = [&]() -> std::string { return !r.code_args.empty() ? r.code_args[0].text : std::string(); };
                if (r.code == "UNSEEN") {
                    st.unseen = parse_u32(arg());
                } else if (r.code == "PERMANENTFLAGS" && !r.code_args.empty()) {
                    st.permanent_flags = texts_of(r.code_args[0]);
                } else if (r.code == "UIDNEXT") {
                    st.uid_next = parse_u32(arg());
                } else if (r.code == "UIDVALIDITY") {
                    st.uid_validity = parse_u32(arg());
                } else if (r.code == "HIGHESTMODSEQ") {
                    st.highest_modseq = parse_u64(arg());
                }
            }
            return {};
        };
        return Cmd{fmt::format("SELECT {} (CONDSTORE)", *name), std::move(handler), mailbox};
    }

    // A UID SEARCH whose UIDs go into `uids`.
    Cmd search_cmd(const std::string& query, std::set<std::uint32_t>& uids) {
        const std::size_t max_rows = this->max_rows;
        Handler handler = [&uids, max_rows](Response& r) -> IResult<void> {
            if (r.name != "SEARCH") return {};
            for (auto& v : r.data)
                if (v.is_atom())
                    if (auto n = parse_u32(v.text)) uids.insert(*n);
            if (uids.size() > max_rows) return too_many("SEARCH", max_rows, "numbers");
            return {};
        };
        return Cmd{"UID SEARCH " + query, std::move(handler), std::nullopt};
    }

    static IResult<void> completed(const IResult<Response>& r) {
        if (!r) return r.error();
        if (r->status != Status::Ok) return completion_error(*r);
        return {};
    }

    asio::awaitable<IResult<MailboxStatus>> select(std::string mailbox) {
        MailboxStatus st;
        auto cmd = select_cmd(mailbox, st);
        if (!cmd) co_return cmd.error();
        std::vector<Cmd> one{std::move(*cmd)};
        auto r = co_await pipeline(one);
        if (!r) co_return r.error();
        auto ok = completed((*r)[0]);
        if (!ok) co_return ok.error();
        co_return st;
    }

    // SELECT (when asked or needed) and UID SEARCH in one write.
    asio::awaitable<IResult<ImapConn::FolderSearch>> search_in(std::string mailbox, std::string query, bool reselect) {
        for (int attempt = 0;; ++attempt) {
            const bool with_select = reselect || selected != mailbox;
            MailboxStatus st;
            std::set<std::uint32_t> uids;
            std::vector<Cmd> cmds;
            if (with_select) {
                auto sel = select_cmd(mailbox, st);
                if (!sel) co_return sel.error();
                cmds.push_back(std::move(*sel));
            }
            cmds.push_back(search_cmd(query, uids));
            taken_away = false;
            auto r = co_await pipeline(cmds);
            if (!r) co_return r.error();
            if (with_select) {
                auto ok = completed((*r)[0]);
                if (!ok) co_return ok.error();
            }
            auto ok = completed(r->back());
            if (!ok) {
                // The folder was taken away since the last command: select it again.
                if (!with_select && taken_away && attempt == 0) continue;
                co_return ok.error();
            }
            ImapConn::FolderSearch out;
            if (with_select) out.status = std::move(st);
            out.uids.assign(uids.begin(), uids.end());
            co_return out;
        }
    }

    asio::awaitable<IResult<std::vector<std::uint32_t>>> uid_search(std::string query) {
        std::set<std::uint32_t> uids;
        std::vector<Cmd> one{search_cmd(query, uids)};
        auto r = co_await pipeline(one);
        if (!r) co_return r.error();
        auto ok = completed((*r)[0]);
        if (!ok) co_return ok.error();
        co_return std::vector<std::uint32_t>(uids.begin(), uids.end());
    }

    // A collected command whose rows and VANISHED UIDs go into `out`; only rows whose
    // UID lies in the command's set are kept.
    Cmd uid_cmd(UidCommand cmd, FetchOutcome& out) {
        const std::size_t max_rows = this->max_rows;
        std::string text = cmd.text();
        Handler handler = [&out, max_rows, asked = std::move(cmd.uids)](Response& r) -> IResult<void> {
            if (r.name == "FETCH" && r.number && !r.data.empty() && r.data[0].is_list()) {
                RawFetch row = raw_from_attrs(*r.number, r.data[0].items);
                if (!row.uid || !asked.contains(*row.uid)) return {};
                if (out.fetches.size() >= max_rows) return too_many("FETCH", max_rows, "rows");
                out.fetches.push_back(std::move(row));
            } else if (r.name == "VANISHED") {
                for (auto& v : r.data) {
                    if (!v.is_atom()) continue;  // the "(EARLIER)" list
                    auto uids = expand_sequence_set(v.text, kMaxVanished - std::min(kMaxVanished, out.vanished.size()));
                    if (!uids) return other(uids.error().message());
                    out.vanished.insert(out.vanished.end(), uids->begin(), uids->end());
                }
            }
            return {};
        };
        return Cmd{std::move(text), std::move(handler), std::nullopt};
    }

    static AppError fetch_error(const ImapError& e) {
        if (e.kind == ImapError::Kind::ConnectionLost) return AppError::network("imap connection lost during fetch");
        return map_err(e);
    }

    asio::awaitable<Result<std::vector<FetchOutcome>>> run_uid_commands(std::vector<UidCommand> commands) {
        std::vector<FetchOutcome> outs(commands.size());
        std::vector<Cmd> all;
        all.reserve(commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) all.push_back(uid_cmd(std::move(commands[i]), outs[i]));
        std::optional<AppError> failed;
        for (std::size_t start = 0; start < all.size();) {
            // One write: a bounded run of commands.
            std::vector<Cmd> cmds;
            std::size_t bytes = 0, end = start;
            while (end < all.size() && cmds.size() < kMaxInFlight &&
                   (cmds.empty() || bytes + all[end].text.size() <= kMaxInFlightBytes)) {
                bytes += all[end].text.size();
                cmds.push_back(std::move(all[end]));
                ++end;
            }
            auto r = co_await pipeline(cmds);
            if (!r) co_return fetch_error(r.error());
            for (auto& done : *r) {
                if (failed) break;
                if (!done) {
                    failed = fetch_error(done.error());
                } else if (done->status != Status::Ok) {
                    auto text = fmt::format("imap FETCH {}: {}", status_name(*done->status), done->full_text);
                    failed = is_sign_in_code(done->code) ? AppError::auth(std::move(text))
                                                         : AppError::provider(std::move(text));
                }
            }
            if (failed) co_return *failed;
            start = end;
        }
        co_return outs;
    }

    asio::awaitable<Result<FetchOutcome>> run_uid_command(UidCommand cmd) {
        std::vector<UidCommand> one{std::move(cmd)};
        CORE_CO_TRY(outs, co_await run_uid_commands(std::move(one)));
        co_return std::move(outs[0]);
    }

    asio::awaitable<IResult<std::vector<std::string>>> list_mailboxes() {
        std::vector<std::string> names;
        const std::string text = "LIST \"\" \"*\"";
        const Handler handler = [&](Response& r) -> IResult<void> {
            if (r.name == "LIST" && r.data.size() >= 3 && r.data[2].is_text()) names.push_back(r.data[2].text);
            return {};
        };
        auto done = co_await command(text, handler);
        if (!done) co_return done.error();
        if (done->status != Status::Ok) co_return completion_error(*done);
        co_return names;
    }

    // Runs a member coroutine on the connection's strand, so that every socket and
    // timer operation of this session completes there.
    template <class T>
    asio::awaitable<T> on_strand(asio::awaitable<T> op) {
        co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
    }
};

std::string XOAuth2::response() const {
    return "user=" + email +
           "\x01"
           "auth=Bearer " +
           access_token + "\x01\x01";
}

AppError map_err(const ImapError& e) {
    switch (e.kind) {
        case ImapError::Kind::Io:
            return AppError::network(e.text);
        case ImapError::Kind::Bad:
            return AppError::provider(fmt::format("imap BAD: {}", e.text));
        case ImapError::Kind::No:
            if (refuses_sign_in(e)) return AppError::auth(fmt::format("imap: {}", e.text));
            return AppError::provider(fmt::format("imap NO: {}", e.text));
        case ImapError::Kind::ConnectionLost:
            return AppError::network("imap connection lost");
        case ImapError::Kind::Other:
            break;
    }
    return AppError::provider(fmt::format("imap: {}", e.text));
}

Result<std::shared_ptr<asio::ssl::context>> tls_config(const Settings& settings) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<asio::ssl::context>> made;
    std::lock_guard lock(mu);
    if (auto it = made.find(settings.ca_file); it != made.end()) return it->second;
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1)
        return AppError::auth("imap tls configuration: cannot require TLS 1.2");
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression, ec);
    if (settings.ca_file.empty())
        ctx->set_default_verify_paths(ec);
    else
        ctx->load_verify_file(settings.ca_file, ec);
    if (ec) return AppError::auth(fmt::format("imap tls configuration: {}", ec.message()));
    ctx->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) return AppError::auth(fmt::format("imap tls configuration: {}", ec.message()));
    made.emplace(settings.ca_file, ctx);
    return ctx;
}

ImapConn::ImapConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapConn::~ImapConn() = default;

asio::awaitable<Result<std::unique_ptr<ImapConn>>> ImapConn::connect(const Settings& settings, std::string email,
                                                                     std::string access_token) {
    auto log = core::log::get("provider::gmail::imap");
    CORE_CO_TRY(ctx, tls_config(settings));
    auto strand = asio::make_strand(asio::any_io_executor(platform::runtime::get().executor()));
    auto impl = std::make_unique<Impl>(strand, ctx, settings);
    Impl* s = impl.get();
    const std::string host = settings.imap_host;
    const std::string port = std::to_string(settings.imap_port);
    const auto deadline = Clock::now() + settings.connect_timeout;

    auto steps = [&]() -> asio::awaitable<Result<void>> {
        // TCP: every resolved address in turn.
        tcp::resolver resolver(s->strand);
        auto resolve = resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
        auto resolved = co_await with_deadline(s->timer, deadline, std::move(resolve));
        if (!resolved) co_return AppError::network("imap tcp connect: connection timed out");
        auto [rec, endpoints] = *resolved;
        if (rec) co_return AppError::network(fmt::format("imap tcp connect: {}", rec.message()));
        if (endpoints.empty()) co_return AppError::network("imap tcp connect: could not resolve to any address");
        auto connect = asio::async_connect(s->stream.lowest_layer(), endpoints, asio::as_tuple(asio::use_awaitable));
        auto connected = co_await with_deadline(s->timer, deadline, std::move(connect));
        if (!connected) co_return AppError::network("imap tcp connect: connection timed out");
        if (auto ec = std::get<0>(*connected))
            co_return AppError::network(fmt::format("imap tcp connect: {}", ec.message()));

        // TLS with the host name checked against the certificate.
        // Only whether the host is an address literal matters here.
        boost::system::error_code addr_ec;
        asio::ip::make_address(host, addr_ec);
        SSL* ssl = s->stream.native_handle();
        if (!addr_ec) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
                co_return AppError::auth(fmt::format("invalid server name: {}", host));
        } else {
            if (!valid_host_name(host) || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
                SSL_set1_host(ssl, host.c_str()) != 1)
                co_return AppError::auth(fmt::format("invalid server name: {}", host));
        }
        auto handshake = s->stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        auto shaken = co_await with_deadline(s->timer, deadline, std::move(handshake));
        if (!shaken) co_return AppError::network("imap tls handshake: connection timed out");
        if (auto ec = std::get<0>(*shaken))
            co_return AppError::network(fmt::format("imap tls handshake: {}", ec.message()));

        // The greeting, whatever it says; its capabilities tell whether the login may
        // carry its answer in the first line.
        auto greeting = co_await s->read_response(deadline);
        if (!greeting) {
            if (greeting.error().kind == ImapError::Kind::ConnectionLost)
                co_return AppError::network("imap closed before greeting");
            if (greeting.error().kind == ImapError::Kind::Io) co_return AppError::network(greeting.error().text);
        } else if (greeting->kind == Response::Kind::Untagged && greeting->code == "CAPABILITY") {
            for (auto& v : greeting->code_args)
                if (v.is_atom()) s->greeting_caps.push_back(core::text::ascii_upper(v.text));
        }
        const bool sasl_ir =
            std::find(s->greeting_caps.begin(), s->greeting_caps.end(), "SASL-IR") != s->greeting_caps.end();

        const XOAuth2 auth{email, access_token};
        auto login = co_await s->authenticate(auth, sasl_ir);
        if (!login) co_return map_err(login.error());
        co_return Result<void>{};
    };
    auto r = co_await s->on_strand(steps());
    if (!r) {
        log->warn("imap connect to {} failed: {}", host, r.error().display());
        co_return r.error();
    }
    log->info("imap session open on {}", host);
    co_return std::unique_ptr<ImapConn>(new ImapConn(std::move(impl)));
}

bool ImapConn::broken() const { return impl_->broken; }

asio::awaitable<Result<MailboxStatus>> ImapConn::select_all_mail() { return select(std::string(kAllMail)); }

asio::awaitable<Result<MailboxStatus>> ImapConn::select(std::string mailbox) {
    auto r = co_await impl_->on_strand(impl_->select(std::move(mailbox)));
    if (!r) co_return map_err(r.error());
    co_return std::move(*r);
}

asio::awaitable<Result<std::vector<std::uint32_t>>> ImapConn::uid_search(std::string query) {
    auto r = co_await impl_->on_strand(impl_->uid_search(std::move(query)));
    if (!r) co_return map_err(r.error());
    co_return std::move(*r);
}

asio::awaitable<Result<FetchOutcome>> ImapConn::run_uid_command(UidCommand command) {
    co_return co_await impl_->on_strand(impl_->run_uid_command(std::move(command)));
}

asio::awaitable<Result<std::vector<FetchOutcome>>> ImapConn::run_uid_commands(std::vector<UidCommand> commands) {
    co_return co_await impl_->on_strand(impl_->run_uid_commands(std::move(commands)));
}

std::optional<std::string> ImapConn::selected() const { return impl_->selected; }

const std::vector<std::string>& ImapConn::greeting_capabilities() const { return impl_->greeting_caps; }

asio::awaitable<Result<void>> ImapConn::ensure_all_mail() {
    if (impl_->selected == kAllMail) co_return Result<void>{};
    CORE_CO_TRY(status, co_await select_all_mail());
    (void)status;
    co_return Result<void>{};
}

asio::awaitable<Result<ImapConn::FolderSearch>> ImapConn::search_all_mail(std::string query, bool reselect) {
    std::string mailbox(kAllMail);
    auto r = co_await impl_->on_strand(impl_->search_in(std::move(mailbox), std::move(query), reselect));
    if (!r) co_return map_err(r.error());
    co_return std::move(*r);
}

asio::awaitable<Result<std::vector<RawFetch>>> ImapConn::uid_fetch(SequenceSet uids, std::string items) {
    UidCommand command = UidCommand::fetch(std::move(uids), std::move(items));
    CORE_CO_TRY(out, co_await run_uid_command(std::move(command)));
    co_return std::move(out.fetches);
}

asio::awaitable<Result<std::vector<std::string>>> ImapConn::list_mailboxes() {
    auto r = co_await impl_->on_strand(impl_->list_mailboxes());
    if (!r) co_return map_err(r.error());
    co_return std::move(*r);
}

}  // namespace provider::gmail::imap
