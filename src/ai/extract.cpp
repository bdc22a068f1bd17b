/*
 * Builds one to-do out of a mail thread with the help of a language model. `extract_todo` drives
 * it: the dated instruction and the digest of the last message go into one request, the engine is
 * awaited, and `parse_suggestion` reads the reply against the same thread. One zone pointer
 * travels through all steps, so the "today" the model reasons from and the due date read back
 * belong to the same calendar. The functions share no state. A malformed reply comes back as an
 * error, while a due date that can't be used just leaves the suggestion undated.
 */
#include "ai/extract.h"

#include <array>
#include <cctype>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/calendar.h"

namespace ai::extract {

using core::AppError;
using core::Result;
using core::types::Time;

namespace {

// Counts bytes of the whole digest, header lines included; the 20-byte truncation marker is added
// on top of it.
constexpr std::size_t kDigestLimit = 6000;
// Instants beyond year 9999 (or before year 1) have no date to show.
constexpr Time kMinTime = -62135596800;  // 0001-01-01
constexpr Time kMaxTime = 253402300799;  // 9999-12-31 23:59:59

// Both fields are derived from one floored day, so the weekday can't disagree with the date.
struct LocalDate {
    date::year_month_day ymd;
    date::weekday wd;
};

std::optional<LocalDate> local_date(Time t, const date::time_zone* z) {
    // The range is tested on the UTC instant, before the zone shifts it.
    if (t < kMinTime || t > kMaxTime) return std::nullopt;
    date::sys_seconds s{std::chrono::seconds(t)};
    date::local_seconds local;
    if (z) {
        local = z->to_local(s);
    } else {
        // Without a zone the UTC count is relabelled as local time, which amounts to an offset of
        // zero.
        local = date::local_seconds(s.time_since_epoch());
    }
    // Floor rounds towards the past, which matters before 1970: -1 second gives 1969-12-31, where
    // plain truncation would give 1970-01-01.
    auto day = date::floor<date::days>(local);
    return LocalDate{date::year_month_day(day), date::weekday(day)};
}

std::string iso(const date::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t char_floor(std::string_view s, std::size_t limit) { return core::text::utf8_floor(s, limit); }

// Counts brace depth from `start`, which must point at a '{', and returns the index of the brace
// that brings it back to zero. For `{"a":{}} ok` the depth goes 1, 2, 1, 0 and the result is 7.
// Input that ends while still nested gives nullopt.
std::optional<std::size_t> object_end(const std::string& reply, std::size_t start) {
    int depth = 0;
    for (std::size_t i = start; i < reply.size(); ++i) {
        if (reply[i] == '{') ++depth;
        if (reply[i] == '}' && --depth == 0) return i;
    }
    return std::nullopt;
}

// Keeps three cases apart: a missing key or a JSON null is an empty optional, a string is its
// value, and another type is an error, so a number as title is reported rather than converted.
Result<std::optional<std::string>> text_field(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return AppError::parse(fmt::format("invalid type: {}, expected a string for \"{}\"", it->type_name(), key));
    return std::optional<std::string>(it->get<std::string>());
}

bool is_null_word(std::string_view s) { return core::text::ascii_iequals(s, "null"); }

// "YYYY-M-D" with a four-digit year and one- or two-digit month and day, nothing else.
std::optional<date::year_month_day> parse_date(std::string_view s) {
    // Takes up to `max` leading digits off `s`. With fewer than `min` it fails and leaves `s` as
    // it was. Four digits at most keep `out` far from overflow.
    auto number = [&](std::size_t min, std::size_t max, int& out) {
        std::size_t n = 0;
        out = 0;
        // Stopping at `max` leaves a surplus digit in `s`, where the caller's test for '-' or for
        // the end rejects it: "20250-1-1" fails on the fifth digit. The cast is needed because
        // `isdigit` is undefined for negative char values.
        while (n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[n])))
            out = out * 10 + (s[n++] - '0');
        if (n < min) return false;
        s.remove_prefix(n);
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!number(4, 4, y) || s.empty() || s.front() != '-') return std::nullopt;
    s.remove_prefix(1);
    if (!number(1, 2, m) || s.empty() || s.front() != '-') return std::nullopt;
    s.remove_prefix(1);
    if (!number(1, 2, d) || !s.empty()) return std::nullopt;
    date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(m)), date::day(static_cast<unsigned>(d))};
    // Digit counts alone would let 2025-02-30 or month 13 through; the calendar check turns them
    // down.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

}  // namespace

std::string today_str(Time now, const date::time_zone* local) {
    // Indexed by `c_encoding`, which runs from 0 for Sunday to 6 for Saturday, so the order of the
    // names matters.
    static constexpr std::array<const char*, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
    auto d = local_date(now, local);
    if (!d) return "";
    return fmt::format("{}, {}", kDays[d->wd.c_encoding()], iso(d->ymd));
}

std::string system_prompt(Time now, const date::time_zone* local) {
    // Doubled braces are fmt escapes for the literal braces of the JSON shape; the single `{}`
    // takes the date.
    return fmt::format(
        "You turn the latest email in a thread into ONE actionable to-do for the person reading it. Today is {}. "
        "Reply with ONLY a single JSON object and nothing else \u2014 no prose, no code fences. Use exactly this "
        "shape: {{\"title\": \"<short imperative action, max ~10 words>\", \"due_date\": \"<YYYY-MM-DD>\" or null, "
        "\"notes\": \"<one short sentence of context, or empty>\"}}. Set due_date only when the message clearly "
        "implies a deadline (an explicit date, or wording like \"by Friday\" or \"end of month\"); resolve it to an "
        "absolute date relative to today. Otherwise use null.",
        today_str(now, local));
}

std::string latest_message_digest(const core::types::Thread& thread, const date::time_zone* local) {
    std::string out = "Subject: " + trimmed(thread.subject) + "\n";
    // The last element is taken as the latest message, so the thread must be ordered oldest first.
    // A thread without messages falls back on its own snippet.
    if (!thread.messages.empty()) {
        const auto& m = thread.messages.back();
        const std::string& from = m.from.name && !m.from.name->empty() ? *m.from.name : m.from.email;
        out += "\nFrom: " + from;
        auto d = local_date(m.date, local);
        out += "\nDate: " + (d ? iso(d->ymd) : std::string());
        // A body made of whitespace alone counts as absent, and the message's snippet stands in
        // for it.
        bool has_body = m.body_text && !core::text::trim(*m.body_text).empty();
        out += "\n" + trimmed(core::text::sanitize(has_body ? *m.body_text : m.snippet));
    } else {
        out += trimmed(core::text::sanitize(thread.snippet));
    }
    out += "\n";
    if (out.size() > kDigestLimit) {
        // Cutting on a character boundary keeps the text valid UTF-8: a three-byte character
        // starting at byte 5999 is dropped whole, leaving 5999 bytes.
        out.resize(char_floor(out, kDigestLimit));
        out += "\n[message truncated]";
    }
    return out;
}

std::optional<Time> local_midnight(const std::string& date_text, const date::time_zone* z) {
    auto ymd = parse_date(date_text);
    if (!ymd) return std::nullopt;
    date::local_seconds midnight{date::local_days(*ymd).time_since_epoch()};
    if (!z) return midnight.time_since_epoch().count();
    date::local_info info = z->get_info(midnight);
    // A clock change can skip midnight or make it occur twice; in both cases no single instant
    // fits and the date is refused.
    if (info.result != date::local_info::unique) return std::nullopt;
    // Local time minus the offset is UTC: at UTC+2, midnight becomes 22:00 of the previous day.
    return (midnight - info.first.offset).time_since_epoch().count();
}

Result<core::types::TodoSuggestion> parse_suggestion(const std::string& reply, const core::types::Thread& thread,
                                                     const date::time_zone* local) {
    // Starting at the first brace steps over prose or a code fence put before the object; whatever
    // follows its closing brace is ignored too.
    std::size_t open = reply.find('{');
    std::optional<std::size_t> close = open == std::string::npos ? std::nullopt : object_end(reply, open);
    if (!close) return AppError::parse(fmt::format("model did not return JSON: {}", core::text::debug_quote(reply)));
    std::string object = reply.substr(open, *close - open + 1);
    auto bad = [&](const std::string& why) {
        return AppError::parse(fmt::format("bad suggestion JSON: {} (in {})", why, core::text::debug_quote(object)));
    };
    nlohmann::json j;
    // The parser throws on malformed text; the exception is turned into an error that quotes the
    // offending object.
    try {
        j = nlohmann::json::parse(object);
    } catch (const nlohmann::json::exception& e) {
        return bad(e.what());
    }
    if (!j.is_object()) return bad("expected an object");
    RawSuggestion raw;
    // One field of the wrong type rejects the whole suggestion, whereas a missing one leaves its
    // slot empty.
    for (auto [key, slot] : {std::pair{"title", &raw.title}, {"due_date", &raw.due_date}, {"notes", &raw.notes}}) {
        auto v = text_field(j, key);
        if (!v) return bad(v.error().message());
        *slot = std::move(*v);
    }

    core::types::TodoSuggestion s;
    s.title = raw.title ? trimmed(*raw.title) : "";
    // Covers a missing, null or blank title, so a suggestion leaves here with some title.
    if (s.title.empty()) {
        std::string subject = trimmed(thread.subject);
        s.title = subject.empty() ? "Follow up on thread" : "Follow up: " + subject;
    }
    if (raw.due_date) {
        std::string due = trimmed(*raw.due_date);
        // Models may write null as a quoted word, which is read as no date. Text that isn't a
        // usable date also leaves `due_date` unset, without an error.
        if (!due.empty() && !is_null_word(due)) s.due_date = local_midnight(due, local);
    }
    s.notes = raw.notes ? trimmed(*raw.notes) : "";
    s.source_thread_id = thread.id;
    return s;
}

// `thread` is held by value because it is read again after the await. `local` is a bare pointer
// and must stay valid until the coroutine ends.
boost::asio::awaitable<Result<core::types::TodoSuggestion>> extract_todo(std::shared_ptr<AiEngine> engine,
                                                                         core::types::Thread thread, Time now,
                                                                         const date::time_zone* local) {
    CompletionRequest request;
    request.system = system_prompt(now, local);
    request.user = latest_message_digest(thread, local);
    // Caps the reply; an object cut off here has no closing brace and ends as a parse error.
    request.max_tokens = 200;
    request.temperature = 0;
    auto reply = co_await engine->complete(std::move(request));
    if (!reply) co_return reply.error();
    co_return parse_suggestion(*reply, thread, local);
}

}  // namespace ai::extract
