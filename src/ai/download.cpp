// Model downloads: the body streams straight into the partial file, a later attempt
// resumes from its length with a range request, and only a complete GGUF file is
// moved into place.

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "ai/model.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/runtime.h"

namespace ai::model {

namespace fs = std::filesystem;
using core::AppError;
using core::Result;

namespace {

// Fetches a model file over HTTP as a pull-driven state machine. download_stream() builds the
// State, and each next() call runs one step() under the file's Lane: the first settles the request
// and opens the partial file, later ones move body bytes until a report is due, and the last one
// finalizes. libcurl calls on_header and on_body from inside those steps, and they pass their
// findings back through State fields. cancel() may come from another thread, so it sets an atomic
// flag, wakes the poll and then waits for the lane. Deleting a partial file goes through the same
// lane.
auto logger() { return core::log::get("ai::model"); }

// File work of one model file: streams and deletions of its partial file take turns.
struct Lane {
    // Held for one step of a stream or one deletion, not for a whole download, so a waiting
    // deletion gets its turn between steps.
    std::mutex work;
    // A deletion of the partial file was asked for and has not run yet.
    std::atomic<bool> discard_pending{false};
};

// Lanes are keyed by the normalized path, so "a/./b" and "a/b" share one mutex. Entries are not
// erased, which keeps every later caller for that path on the same Lane.
std::shared_ptr<Lane> lane_for(const fs::path& partial) {
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<Lane>> lanes;
    std::lock_guard lock(m);
    auto& slot = lanes[partial.lexically_normal().string()];
    if (!slot) slot = std::make_shared<Lane>();
    return slot;
}

void curl_global() {
    // The static initializer runs once even when several threads arrive together, and the others
    // wait until libcurl is set up.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// Accepts only a string made up entirely of digits: empty input, a sign, trailing text such as
// "12x" and values over 64 bits all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Positions are inclusive, so a parsed range keeps first <= last < total. That also means last + 1
// cannot overflow.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// "bytes 1000-9999/10000"
std::optional<ContentRange> parse_content_range(std::string_view v) {
    if (v.rfind("bytes ", 0) != 0) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-');
    auto slash = v.find('/');
    // For "bytes 1000-9999/10000" the text left is "1000-9999/10000", with the dash at 4 and the
    // slash at 9, giving 1000, 9999 and 10000. An unknown total written as "*" fails in parse_u64,
    // so the caller starts over.
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto a = parse_u64(v.substr(0, dash));
    auto b = parse_u64(v.substr(dash + 1, slash - dash - 1));
    auto c = parse_u64(v.substr(slash + 1));
    if (!a || !b || !c || *a > *b || *b >= *c) return std::nullopt;
    return ContentRange{*a, *b, *c};
}

// Plain http is only for this machine; everything else must be https.
std::optional<std::string> refuse_url(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    // No flags are passed, so libcurl does not guess a missing scheme; an address without one is
    // refused here as invalid.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        out = fmt::format("invalid download address {}", url);
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        std::string sc = scheme ? core::text::ascii_lower(scheme) : "";
        // libcurl hands back an IPv6 host with its brackets, which is why the loopback form is
        // compared as "[::1]".
        std::string h = host ? core::text::ascii_lower(host) : "";
        if (sc == "https") {
        } else if (sc == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost")) {
        } else {
            out = fmt::format("refusing to download over {} from {}", sc.empty() ? "?" : sc, h);
        }
        // Both strings were allocated by libcurl and belong to the caller; curl_free accepts null
        // if a part was not found.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

std::string os_error(int err) { return std::system_category().message(err); }

}  // namespace

// Everything one download keeps between calls to next(). Apart from `cancelled` and `multi`, the
// fields have no lock of their own and rely on the lane being held while a step runs.
struct DownloadStream::State {
    enum class Phase { Start, Streaming, Finished };

    std::string url;
    fs::path dir;
    fs::path model;
    fs::path part;
    DownloadOptions options;
    std::shared_ptr<Lane> lane;
    Phase phase = Phase::Start;
    // Atomic because cancel() sets it before it has the lane, while a step may be running.
    std::atomic<bool> cancelled{false};

    // The transfer. `curl_m` guards `multi` against a wake-up from another thread.
    std::mutex curl_m;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // libcurl keeps a pointer to this buffer instead of copying it, so it has to live as long as
    // `easy`.
    char errbuf[CURL_ERROR_SIZE] = {};
    bool transfer_done = false;
    CURLcode transfer_result = CURLE_OK;

    // The response as far as it is known.
    long status = 0;
    bool headers_done = false;
    // A 3xx answer is treated as followed only if it has a Location header; without one it is the
    // final answer.
    bool saw_location = false;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;

    // Body handling. Until `accepted`, body bytes stay with the client (paused).
    bool accepted = false;
    bool paused = false;
    bool report_pending = false;
    int fd = -1;
    // Set by on_body, which can only tell libcurl that writing failed; step() turns the text into
    // the error the caller sees.
    std::optional<std::string> write_error;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    // The value of `downloaded` at which the next progress report falls due.
    std::uint64_t mark = 0;
    // The most a file of the catalogue's size may come to: its figure is rounded, so a
    // clear margin above it. A server that sends more is not sending that model.
    std::optional<std::uint64_t> limit;
    std::uint64_t expected = 0;
    bool too_large = false;

    // The transfer goes first because its body callback writes to `fd`.
    ~State() {
        end_transfer();
        close_file();
    }

    void close_file() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Handles are released in the order libcurl asks for: detach, easy, then multi. The lock keeps
    // wake() from touching a multi handle that is being freed, and the null pointers make a second
    // call harmless.
    void end_transfer() {
        std::lock_guard lock(curl_m);
        if (easy && multi) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }

    // curl_multi_wakeup may be called while another thread sits in curl_multi_poll. The driving
    // thread does not hold `curl_m` while polling, so this call does not wait for the poll to end.
    void wake() {
        std::lock_guard lock(curl_m);
        if (multi) curl_multi_wakeup(multi);
    }

    // Called once per header line, for every response in a redirect chain. Returning fewer bytes
    // than were given would abort the transfer, so lines that are of no interest still return the
    // full size.
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
        auto* s = static_cast<State*>(self);
        std::string_view line(data, size * n);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response (after a redirect or an interim answer): start over.
            s->headers_done = false;
            s->saw_location = false;
            s->content_length.reset();
            s->content_range.reset();
            auto sp = line.find(' ');
            // Takes the three characters after the first space: "HTTP/1.1 206 Partial Content"
            // gives 206, and "HTTP/2 200" gives 200.
            s->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            return size * n;
        }
        std::string t(core::text::trim_ascii(line));
        // A blank line ends one header block. Interim 1xx answers and followed redirects have
        // another block coming, so only the block of the final response sets headers_done.
        if (t.empty()) {
            bool interim = s->status >= 100 && s->status < 200;
            bool followed = s->status >= 300 && s->status < 400 && s->saw_location;
            if (!interim && !followed) s->headers_done = true;
            return size * n;
        }
        auto colon = t.find(':');
        if (colon == std::string::npos) return size * n;
        std::string name = core::text::ascii_lower(t.substr(0, colon));
        std::string value(core::text::trim_ascii(std::string_view(t).substr(colon + 1)));
        if (name == "content-length") {
            s->content_length = parse_u64(value);
        } else if (name == "content-range") {
            s->content_range = value;
        } else if (name == "location") {
            s->saw_location = true;
        }
        return size * n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
        auto* s = static_cast<State*>(self);
        std::size_t len = size * n;
        // Returning less than the offered length makes libcurl end the transfer with a write
        // error, which is how a cancel stops the body.
        if (s->cancelled.load()) return 0;
        // A paused chunk is not consumed: libcurl offers the same bytes again after resume_body(),
        // so nothing may be written or counted before this return.
        if (!s->accepted || s->report_pending) {
            s->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Checked before the write, so the file does not grow past the limit even by part of a
        // chunk.
        if (s->limit && s->downloaded + len > *s->limit) {
            s->too_large = true;
            return 0;
        }
        std::size_t off = 0;
        while (off < len) {
            // write() may take only part of the buffer, so the loop goes on from `off`; an
            // interrupted call is repeated with nothing lost.
            ssize_t w = ::write(s->fd, data + off, len - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                s->write_error = w < 0 ? os_error(errno) : std::string("failed to write whole buffer");
                return 0;
            }
            off += static_cast<std::size_t>(w);
        }
        s->downloaded += len;
        // The chunk that reaches the mark is still written whole. The flag then makes the next
        // chunk pause until step() has handed the report to the caller.
        if (s->downloaded >= s->mark) s->report_pending = true;
        return len;
    }

    // Replaces any earlier transfer and forgets its response, so fresh() can call it after a
    // refused answer. Nothing goes over the network until perform() runs.
    Result<void> begin(bool with_range, std::uint64_t offset) {
        // Has to come before the lock below: end_transfer() takes `curl_m` itself, and the mutex
        // is not recursive.
        end_transfer();
        headers_done = saw_location = accepted = paused = report_pending = transfer_done = false;
        status = 0;
        content_length.reset();
        content_range.reset();
        errbuf[0] = 0;
        std::lock_guard lock(curl_m);
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (!multi || !easy) return AppError::network("could not start the HTTP client");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
        // A stalled body (under 1 byte/s for a minute) is a broken connection.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "ternik");
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // An open-ended range: offset 1000 gives "1000-", everything from byte 1000 on. libcurl
        // copies the string, so a local is enough.
        std::string range = fmt::format("{}-", offset);
        if (with_range) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        curl_multi_add_handle(multi, easy);
        return {};
    }

    // Prefers the detailed text in `errbuf` and falls back to the general message for the result
    // code when libcurl left the buffer empty.
    std::string transfer_error() const {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(transfer_result));
        return fmt::format("error sending request for url ({}): {}", url, text);
    }

    // Moves data and collects the end of the transfer.
    void perform() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                transfer_done = true;
                transfer_result = m->data.result;
            }
        }
    }

    // Waits a little for the socket or a wake-up.
    void poll() { curl_multi_poll(multi, nullptr, 0, 100, nullptr); }

    // Runs the request until the final response's headers are in (or it failed).
    Result<void> await_headers() {
        for (;;) {
            if (cancelled.load()) return AppError::other("cancelled");
            perform();
            // A transfer can end with its headers complete, for example with an empty body. That
            // counts as success here, and finalize() judges the transfer result later.
            if (headers_done || transfer_done) break;
            poll();
        }
        if (!headers_done) return AppError::network(transfer_error());
        // After redirects the answer may come from another address than the one checked in
        // start(), so the final address is held to the same rule before any body is accepted.
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) {
            if (auto why = refuse_url(effective)) return AppError::network(*why);
        }
        return {};
    }

    void resume_body() {
        if (!paused) return;
        // Cleared before the call because libcurl may deliver the held chunk from inside
        // curl_easy_pause, and on_body may set the flag again.
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }

    Result<void> open_file(bool append) {
        close_file();
        // Appending leaves out O_CREAT on purpose of meaning: if the partial file has vanished,
        // opening fails instead of starting a new file in the middle of the model.
        int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : (O_CREAT | O_TRUNC));
        fd = ::open(part.c_str(), flags, 0644);
        if (fd < 0) return AppError::io(os_error(errno));
        return {};
    }

    // Always returns an error, and needs `limit` to be set. The partial file is deleted so that a
    // later attempt does not resume from it.
    Result<void> too_large_error() {
        close_file();
        std::error_code ec;
        fs::remove(part, ec);
        return AppError::network(
            fmt::format("download of {} stopped: the server sent more than {} bytes for a model "
                        "of about {} bytes",
                        url, *limit, expected));
    }

    // A length the server announces past the limit fails before anything is written.
    Result<void> announced_within_limit() {
        // `total` is the length of the whole file, also for a resumed download, so it compares
        // directly with `limit`. Without an announced length, the check in on_body still applies.
        if (limit && total && *total > *limit) {
            too_large = true;
            return too_large_error();
        }
        return {};
    }

    // Other 2xx codes and redirects that were not followed fail too, since only 200 and 206 bring
    // file content.
    Result<void> http_status_ok() const {
        if (status >= 400 || (status != 200 && status != 206))
            return AppError::network(fmt::format("HTTP status {} for url ({})", status, url));
        return {};
    }

    // A new request without a range, into an emptied partial file.
    Result<void> fresh() {
        std::error_code ec;
        fs::remove(part, ec);
        if (auto r = begin(false, 0); !r) return r;
        if (auto r = await_headers(); !r) return r;
        if (auto r = http_status_ok(); !r) return r;
        total = content_length;
        if (auto r = announced_within_limit(); !r) return r;
        if (auto r = open_file(false); !r) return r;
        downloaded = 0;
        return {};
    }

    Result<void> start() {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return AppError::io(ec.message());
        // A requested deletion that has not run yet is done here, before the length is read, so
        // the download does not resume from a file meant to go. Clearing the flag also keeps the
        // late job from deleting the new file.
        if (lane->discard_pending.exchange(false)) fs::remove(part, ec);
        std::uint64_t offset = 0;
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode)) offset = static_cast<std::uint64_t>(st.st_size);
        if (auto why = refuse_url(url)) return AppError::network(*why);

        logger()->info("downloading AI model from {} (resume from {} bytes)", url, offset);
        if (auto r = begin(offset > 0, offset); !r) return r;
        if (auto r = await_headers(); !r) return r;

        // The range cannot be served, for instance because the partial file already has 10000 of
        // 10000 bytes and "10000-" asks for nothing. The file is fetched again from the start.
        if (status == 416) return fresh();
        if (auto r = http_status_ok(); !r) return r;
        if (offset > 0 && status == 206) {
            // Only a range that starts where the partial file ends and agrees with
            // itself about the whole length may be appended; otherwise start over.
            auto cr = content_range ? parse_content_range(*content_range) : std::nullopt;
            // With offset 1000, "bytes 1000-9999/10000" fits: it starts at 1000, 9999 + 1 is the
            // total, and a Content-Length, if sent, must be 10000 - 1000 = 9000.
            bool consistent = cr && cr->first == offset && cr->last + 1 == cr->total &&
                              (!content_length || *content_length == cr->total - offset);
            if (!consistent) {
                logger()->warn("range answer for {} does not continue the partial file; starting over", url);
                return fresh();
            }
            total = cr->total;
            if (auto r = announced_within_limit(); !r) return r;
            if (auto r = open_file(true); !r) return r;
            downloaded = offset;
            return {};
        }
        // Reached with a 200 answer even when a range was asked for: the server sends the whole
        // file, so the partial one is truncated and counting starts at 0.
        total = content_length;
        if (auto r = announced_within_limit(); !r) return r;
        if (auto r = open_file(false); !r) return r;
        downloaded = 0;
        return {};
    }

    Result<fs::path> finalize() {
        // A broken or short transfer returns before the partial file is touched, so its bytes stay
        // for a later resume. The length check is skipped when the server announced none.
        if (transfer_result != CURLE_OK) return AppError::network(transfer_error());
        if (total && downloaded != *total)
            return AppError::network(fmt::format("download of {} ended after {} of {} bytes", url, downloaded, *total));
        // The data is flushed to disk before the rename, so the model's final name does not appear
        // ahead of its contents.
        if (::fsync(fd) != 0) return AppError::io(os_error(errno));
        close_file();
        if (!has_gguf_magic(part)) {
            // Not a model (an error page, say): appending to it later would not help.
            std::error_code ec;
            fs::remove(part, ec);
            return AppError::io(fmt::format("the file downloaded from {} is not a GGUF model", url));
        }
        std::error_code ec;
        fs::rename(part, model, ec);
        if (ec) return AppError::io(ec.message());
        logger()->info("model ready at {}", model.string());
        return model;
    }

    // Runs until there is one item to hand out. Progress leaves the phase at Streaming; Done,
    // Failed and a cancel set Finished, after which every call returns nullopt.
    std::optional<DownloadProgress> step() {
        switch (phase) {
            case Phase::Finished:
                return std::nullopt;
            case Phase::Start: {
                auto r = start();
                // Tested before the result because a cancel also makes start() return an error,
                // and a cancelled stream ends quietly instead of reporting Failed.
                if (cancelled.load()) {
                    phase = Phase::Finished;
                    return std::nullopt;
                }
                if (!r) {
                    phase = Phase::Finished;
                    return Failed{r.error()};
                }
                accepted = true;
                // With a start at 1000 and report_every 500 the mark is 1500. If a chunk brings
                // the count to 1700, that is reported and the next mark is 2200.
                mark = downloaded + options.report_every;
                phase = Phase::Streaming;
                return Progress{downloaded, total};
            }
            case Phase::Streaming: {
                if (report_pending) {
                    // Cleared before resume_body(), or on_body would see the flag and pause the
                    // same chunk again.
                    report_pending = false;
                    mark = downloaded + options.report_every;
                }
                resume_body();
                for (;;) {
                    if (cancelled.load()) {
                        phase = Phase::Finished;
                        return std::nullopt;
                    }
                    // This and write_error come before transfer_done: both make libcurl end the
                    // transfer with a generic write error, which would otherwise hide the real
                    // cause.
                    if (too_large) {
                        phase = Phase::Finished;
                        return Failed{too_large_error().error()};
                    }
                    if (write_error) {
                        phase = Phase::Finished;
                        return Failed{AppError::io(*write_error)};
                    }
                    // Also ahead of transfer_done, so a report due with the last chunk goes out
                    // before Done.
                    if (report_pending) return Progress{downloaded, total};
                    if (transfer_done) {
                        phase = Phase::Finished;
                        auto r = finalize();
                        if (!r) return Failed{r.error()};
                        return Done{*r};
                    }
                    perform();
                    if (!report_pending && !transfer_done && !write_error && !cancelled.load()) poll();
                }
            }
        }
        return std::nullopt;
    }
};

DownloadStream::DownloadStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
DownloadStream::~DownloadStream() = default;

// Blocks the calling thread while its step waits for the network, and holds the lane for that
// time.
std::optional<DownloadProgress> DownloadStream::next() {
    if (state_->cancelled.load()) return std::nullopt;
    std::lock_guard lock(state_->lane->work);
    auto item = state_->step();
    // The socket and file are released as soon as the stream ends, even if the caller keeps the
    // object.
    if (state_->phase == State::Phase::Finished) {
        state_->end_transfer();
        state_->close_file();
    }
    return item;
}

void DownloadStream::cancel() {
    state_->cancelled.store(true);
    // Cuts short a poll that could otherwise last up to 100 ms, so the lock below is reached
    // sooner.
    state_->wake();
    // Wait for a step in flight: after this, nothing of this stream is written.
    std::lock_guard lock(state_->lane->work);
}

bool DownloadStream::cancelled() const { return state_->cancelled.load(); }

std::shared_ptr<DownloadStream> download_stream(const core::config::AppConfig& config, const ModelEntry& model_entry,
                                                DownloadOptions options) {
    curl_global();
    auto st = std::make_unique<DownloadStream::State>();
    st->url = model_entry.url;
    st->dir = models_dir(config);
    st->model = model_path(config, model_entry);
    st->part = partial_path(config, model_entry);
    st->options = options;
    if (model_entry.size_bytes > 0) {
        st->expected = model_entry.size_bytes;
        // Half as much again plus 16 MiB: a listed size of 1,000,000,000 bytes allows
        // 1,516,777,216. A listed size of 0 leaves the download without a limit.
        st->limit = model_entry.size_bytes + model_entry.size_bytes / 2 + (16u << 20);
    }
    if (st->options.report_every == 0) st->options.report_every = 1;
    st->lane = lane_for(st->part);
    return std::shared_ptr<DownloadStream>(new DownloadStream(std::move(st)));
}

// A plain function that returns a coroutine, so the flag is set at the call itself, before
// anything is awaited. A stream that starts in the meantime sees it and does the deletion.
boost::asio::awaitable<void> discard_partial(const core::config::AppConfig& config, const ModelEntry& model_entry) {
    fs::path part = partial_path(config, model_entry);
    auto lane = lane_for(part);
    lane->discard_pending.store(true);
    // Path and lane are parameters, not captures: parameters are kept in the coroutine frame,
    // while the lambda object is gone once this statement ends.
    return [](fs::path part, std::shared_ptr<Lane> lane) -> boost::asio::awaitable<void> {
        auto job = [part, lane]() -> core::Result<void> {
            std::lock_guard lock(lane->work);
            // Only the side that clears the flag deletes. If start() got there first, the partial
            // file now belongs to the new download and stays.
            if (lane->discard_pending.exchange(false)) {
                std::error_code ec;
                fs::remove(part, ec);
            }
            return {};
        };
        co_await platform::runtime::spawn_blocking(std::move(job));
    }(std::move(part), std::move(lane));
}

// The arguments are taken by value so that they outlive the suspension. A model that is already
// missing counts as removed.
boost::asio::awaitable<core::Result<void>> remove_model(core::config::AppConfig config, ModelEntry model_entry) {
    fs::path path = model_path(config, model_entry);
    std::error_code ec;
    // Does not follow links, so a link whose target is gone still counts as present and the link
    // itself is removed.
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) co_return core::Result<void>{};
    auto job = [path]() -> core::Result<void> {
        std::error_code e;
        fs::remove(path, e);
        if (e) return AppError::io(e.message());
        return {};
    };
    auto r = co_await platform::runtime::spawn_blocking(std::move(job));
    // Io errors come from the removal and pass through unchanged; other kinds are reported as a
    // failed background task.
    if (!r && r.error().kind() != AppError::Kind::Io) co_return AppError::io("background task failed");
    co_return r;
}

}  // namespace ai::model
