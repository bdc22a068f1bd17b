/*
 * Turns IMAP commands into wire text and server bytes into structured responses. Outgoing, UID
 * sets and command parts become text through UidCommand::text, and command_line adds the tag and
 * line end. Incoming, Framer::scan finds where one response ends in a growing buffer, literals
 * included, and parse_response runs a Parser over that frame to fill a Response. Framer keeps
 * state between calls and needs a reset before the next response; the parser works on one whole
 * frame at a time. Framer and Parser each recognise literal headers on their own, so a change to
 * the accepted form has to be made in both.
 */
#include "provider/gmail/imap_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/text.h"

namespace provider::gmail::imap {

using core::AppError;

namespace {

// The explicit length 3 keeps the NUL in the search set; built from a plain C string, the view
// would end before it and NUL bytes would pass.
bool has_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

using core::text::ascii_iequals;
using core::text::ascii_upper;

// Digits only: no sign, no spaces, and nullopt for empty text or a value that does not fit T.
// Twenty characters are enough for the largest 64-bit number.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    T v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        T d = T(c - '0');
        // Tests before multiplying, so v never wraps. For 32 bits, "4294967295" passes because
        // 429496729 equals (max - 5) / 10, while a final 6 lowers the bound to 429496728 and is
        // refused.
        if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Lists nest this deep at most; real BODYSTRUCTUREs stay far below it.
constexpr int kMaxDepth = 100;

// A cursor over one response. p_ only moves forward, and s_ is a view, so the frame's bytes must
// outlive the parser and the views that word, atom, remaining and rest hand out. Values own copies
// of their text.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {
        // The line end is not part of the response's content.
        if (s_.ends_with("\r\n"))
            s_.remove_suffix(2);
        else if (s_.ends_with("\n"))
            s_.remove_suffix(1);
    }

    bool at_end() const { return p_ >= s_.size(); }
    // Gives NUL at the end, so callers can compare the next character without a bounds check of
    // their own.
    char peek() const { return at_end() ? '\0' : s_[p_]; }
    void skip_spaces() {
        while (!at_end() && s_[p_] == ' ') ++p_;
    }
    std::string_view remaining() const { return s_.substr(std::min(p_, s_.size())); }
    std::string_view rest() {
        auto r = s_.substr(std::min(p_, s_.size()));
        p_ = s_.size();
        return r;
    }

    // A run of non-space characters (a tag, a status word).
    std::string_view word() {
        std::size_t b = p_;
        while (!at_end() && s_[p_] != ' ') ++p_;
        return s_.substr(b, p_ - b);
    }

    // Reads one value, chosen by its first character: list, quoted string, literal, or else an
    // atom. `depth` counts the lists already open around it and bounds the recursion, since the
    // nesting comes from the server. NIL in any letter case becomes nil only as a bare atom; a
    // quoted "NIL" stays a string.
    Result<Value> value(int depth = 0) {
        skip_spaces();
        if (at_end()) return AppError::parse("imap response ends where a value was expected");
        char c = s_[p_];
        // Has to come before the ordinary list branch. Lists at depths 0 to 99 are parsed; one
        // that opens at depth 100 is skipped.
        if (c == '(' && depth >= kMaxDepth) {
            // What nests deeper is read over and stands as an empty list, so the values
            // around it (the outer parts of a deep message) are kept.
            CORE_TRY_VOID(skip_list());
            return Value::list({});
        }
        if (c == '(') {
            ++p_;
            std::vector<Value> items;
            for (;;) {
                skip_spaces();
                if (at_end()) return AppError::parse("imap response ends inside a list");
                if (s_[p_] == ')') {
                    ++p_;
                    break;
                }
                auto v = value(depth + 1);
                if (!v) return v.error();
                items.push_back(std::move(*v));
            }
            return Value::list(std::move(items));
        }
        if (c == '"') return quoted_value();
        // "~{" opens a literal too; a '~' before anything else is read as part of an atom.
        if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) return literal();
        if (c == ')') return AppError::parse("unexpected ')' in imap response");
        auto a = atom();
        // An atom comes back empty when the first character is one that ends atoms. With the other
        // such characters handled above, this is a stray ']'. Failing here also keeps values()
        // from looping without progress.
        if (a.empty()) return AppError::parse(fmt::format("unexpected '{}' in imap response", c));
        if (ascii_iequals(a, "NIL")) return Value::nil();
        return Value::atom(std::string(a));
    }

    // Values up to the end, or up to an unopened ']' (inside a response code).
    Result<std::vector<Value>> values(bool stop_at_bracket) {
        std::vector<Value> out;
        for (;;) {
            skip_spaces();
            if (at_end()) break;
            // Leaves the ']' unread for response_code to find. Without the flag an unopened ']' is
            // an error from value().
            if (stop_at_bracket && s_[p_] == ']') break;
            auto v = value();
            if (!v) return v.error();
            out.push_back(std::move(*v));
        }
        return out;
    }

    // An atom stops at a space, a paren, a quote or an unopened ']'. A '[' opens a
    // section ("BODY[HEADER.FIELDS (FROM)]") that runs to its matching ']' whatever
    // it holds.
    std::string_view atom() {
        std::size_t b = p_;
        int brackets = 0;
        while (!at_end()) {
            char c = s_[p_];
            // Inside brackets, spaces, parentheses and quotes belong to the atom, so
            // "BODY[HEADER.FIELDS (FROM)]" stays one value. If the bracket is never closed, the
            // atom runs to the end of the response.
            if (brackets > 0) {
                if (c == '[') ++brackets;
                if (c == ']') --brackets;
                ++p_;
                continue;
            }
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == ']' || c == '{') break;
            if (c == '[') ++brackets;
            ++p_;
        }
        return s_.substr(b, p_ - b);
    }

    Result<Value> quoted_value() {
        ++p_;  // opening quote
        std::string out;
        while (!at_end()) {
            char c = s_[p_++];
            if (c == '"') return Value::string(std::move(out));
            if (c == '\\') {
                if (at_end()) break;
                c = s_[p_++];
            }
            out.push_back(c);
        }
        return AppError::parse("unterminated quoted string in imap response");
    }

    // Reads "{5}", a line end and then exactly five bytes, which may hold quotes, parentheses or
    // line breaks. The '~' prefix, the "{5+}" form and a bare LF are accepted as well.
    Result<Value> literal() {
        if (s_[p_] == '~') ++p_;
        ++p_;  // '{'
        std::size_t b = p_;
        while (!at_end() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        auto n = parse_unsigned<std::uint64_t>(s_.substr(b, p_ - b));
        if (!n) return AppError::parse("bad literal length in imap response");
        if (peek() == '+') ++p_;
        if (peek() != '}') return AppError::parse("bad literal in imap response");
        ++p_;
        if (peek() == '\r') ++p_;
        if (peek() != '\n') return AppError::parse("literal not followed by a line end in imap response");
        ++p_;
        // The cursor is at most at the end here, so the subtraction cannot wrap; adding *n to p_
        // instead could overflow for a huge announced length.
        if (*n > s_.size() - p_) return AppError::parse("literal runs past the end of the imap response");
        std::string data(s_.substr(p_, *n));
        p_ += *n;
        return Value::string(std::move(data));
    }

    // Moves past a whole parenthesised list (lists, quoted strings and literals inside
    // it), without recursion whatever its depth.
    Result<void> skip_list() {
        // The cursor must stand on a '('. That makes `open` 1 before the first ')' is met, so the
        // decrement below cannot go under zero.
        std::size_t open = 0;
        while (!at_end()) {
            char c = s_[p_];
            if (c == '(') {
                ++open;
                ++p_;
            } else if (c == ')') {
                ++p_;
                if (--open == 0) return {};
            } else if (c == '"') {
                // Strings and literals are read as units, because a parenthesis inside their
                // content must not change the count.
                CORE_TRY_VOID(quoted_value());
            } else if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) {
                CORE_TRY_VOID(literal());
            } else {
                ++p_;
            }
        }
        return AppError::parse("imap response ends inside a list");
    }

    // "[CODE args]" after a status word; absent when no '[' follows.
    Result<void> response_code(Response& r) {
        skip_spaces();
        if (peek() != '[') return {};
        ++p_;
        std::size_t b = p_;
        while (!at_end() && s_[p_] != ' ' && s_[p_] != ']') ++p_;
        r.code = ascii_upper(s_.substr(b, p_ - b));
        auto args = values(true);
        if (args) {
            r.code_args = std::move(*args);
        } else {
            // Codes are advisory: one whose arguments don't tokenise is kept by name.
            r.code_args.clear();
        }
        // Searches from where the arguments stopped. After a clean read that is the closing
        // bracket itself; after a failed one it skips the unread remainder, so the human text
        // behind the code is still found.
        std::size_t close = s_.find(']', p_);
        if (close == std::string_view::npos) return AppError::parse("unterminated response code in imap response");
        p_ = close + 1;
        return {};
    }

private:
    std::string_view s_;
    std::size_t p_ = 0;
};

// nullopt means the word is not a status. parse_response uses that to tell "* OK ..." from data
// such as "* SEARCH ...", and to refuse a tagged line without one.
std::optional<Status> status_of(std::string_view word) {
    if (ascii_iequals(word, "OK")) return Status::Ok;
    if (ascii_iequals(word, "NO")) return Status::No;
    if (ascii_iequals(word, "BAD")) return Status::Bad;
    if (ascii_iequals(word, "PREAUTH")) return Status::Preauth;
    if (ascii_iequals(word, "BYE")) return Status::Bye;
    return std::nullopt;
}

// Fills the text twice: for "[UIDNEXT 5] Predicted", full_text keeps the whole of it and text only
// "Predicted". full_text has to be taken before response_code moves the cursor.
Result<void> status_tail(Parser& p, Response& r) {
    p.skip_spaces();
    r.full_text = std::string(p.remaining());
    auto code = p.response_code(r);
    if (!code) return code.error();
    p.skip_spaces();
    r.text = std::string(p.rest());
    return {};
}

// The position of a character is its 6-bit value: 'A' is 0, 'k' is 36.
constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// ---- Writing ----------------------------------------------------------------

Result<std::string> quoted_string(std::string_view text) {
    // These bytes are refused rather than escaped: a backslash can only protect a quote or another
    // backslash, and a line break would end the command early.
    if (has_line_break_or_nul(text))
        return AppError::provider("imap: invalid command argument: CR, LF or NUL in a quoted string");
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The last check before the wire: the text that UidCommand::text builds is not checked there, so a
// CR, LF or NUL in its items or modifiers is caught here. The three extra bytes reserved are the
// space and the CRLF.
Result<std::string> command_line(std::string_view tag, std::string_view command) {
    if (has_line_break_or_nul(tag) || has_line_break_or_nul(command))
        return AppError::provider("imap: invalid command argument: CR, LF or NUL in a command");
    std::string out;
    out.reserve(tag.size() + command.size() + 3);
    out.append(tag).append(" ").append(command).append("\r\n");
    return out;
}

// Accepts digits in dot-separated groups, such as "1.2.3". Empty text, ".1", "1.", "1..2" and
// "1.MIME" are refused.
bool is_section_path(std::string_view section) {
    if (section.empty() || section.front() == '.' || section.back() == '.') return false;
    char prev = '.';
    for (char c : section) {
        if (c == '.') {
            if (prev == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return true;
}

// ---- Sequence sets ----------------------------------------------------------

SequenceSet SequenceSet::of(const std::vector<std::uint32_t>& numbers) {
    // Each number becomes its own range, in the given order. Nothing is sorted, merged or made
    // unique, so 3, 4, 5 is written "3,4,5" and not "3:5".
    SequenceSet set;
    set.ranges.reserve(numbers.size());
    for (auto n : numbers) set.ranges.emplace_back(n, n);
    return set;
}

// An open-ended set: the largest 32-bit value stands for '*', so from(7) is written "7:*" and
// contains() accepts every number from 7 up.
SequenceSet SequenceSet::from(std::uint32_t low) {
    return SequenceSet{{{low, std::numeric_limits<std::uint32_t>::max()}}};
}

bool SequenceSet::contains(std::uint32_t n) const {
    return std::any_of(ranges.begin(), ranges.end(), [n](const auto& r) { return r.first <= n && n <= r.second; });
}

namespace {

void append_range(std::string& out, const std::pair<std::uint32_t, std::uint32_t>& range) {
    auto number = [&out](std::uint32_t n) {
        // The reverse of parse_sequence_set, which reads '*' as this same maximum. A number that
        // really is 4294967295 is therefore written as '*' too.
        if (n == std::numeric_limits<std::uint32_t>::max())
            out += '*';
        else
            out += std::to_string(n);
    };
    number(range.first);
    if (range.second != range.first) {
        out += ':';
        number(range.second);
    }
}

}  // namespace

std::string SequenceSet::text() const {
    std::string out;
    for (auto& r : ranges) {
        if (!out.empty()) out += ',';
        append_range(out, r);
    }
    return out;
}

// Splits the set so that each piece's text() fits in max_bytes, keeping the order. With a limit of
// 5, the set 10, 11, 12 gives "10,11" and "12". Ranges are never cut, so one that is longer than
// the limit by itself still forms a piece. An empty set gives no pieces.
std::vector<SequenceSet> SequenceSet::pieces(std::size_t max_bytes) const {
    std::vector<SequenceSet> out;
    SequenceSet cur;
    std::size_t bytes = 0;
    for (auto& r : ranges) {
        std::string one;
        append_range(one, r);
        if (!cur.empty() && bytes + 1 + one.size() > max_bytes) {
            out.push_back(std::move(cur));
            cur = {};
            bytes = 0;
        }
        // Mirrors the length text() would produce, comma included; if the written form changes,
        // this sum has to change with it.
        bytes += (cur.empty() ? 0 : 1) + one.size();
        cur.ranges.push_back(r);
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Keeps the order of the text but puts each range's ends low to high: "1,9:7" gives 1-1 and 7-9,
// and "*:5" gives 5 up to the maximum. One bad piece fails the whole set.
Result<SequenceSet> parse_sequence_set(std::string_view text) {
    SequenceSet set;
    auto number = [](std::string_view t) -> std::optional<std::uint32_t> {
        if (t == "*") return std::numeric_limits<std::uint32_t>::max();
        return parse_u32(t);
    };
    if (text.empty()) return AppError::parse("empty sequence set");
    std::size_t start = 0;
    // `<=` rather than `<` gives a trailing comma one more round: "1," then yields an empty piece,
    // which is refused instead of passed over.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t colon = piece.find(':');
        std::optional<std::uint32_t> a, b;
        if (colon == std::string_view::npos) {
            a = b = number(piece);
        } else {
            a = number(piece.substr(0, colon));
            b = number(piece.substr(colon + 1));
        }
        if (!a || !b) return AppError::parse(fmt::format("bad sequence set {}", text));
        set.ranges.emplace_back(std::min(*a, *b), std::max(*a, *b));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return set;
}

// Lists the numbers in the order written, and overlaps repeat: "1:3,2" gives 1, 2, 3, 2 and counts
// as four against the limit.
Result<std::vector<std::uint32_t>> expand_sequence_set(std::string_view text, std::size_t limit) {
    CORE_TRY(set, parse_sequence_set(text));
    std::uint64_t total = 0;
    for (auto& [lo, hi] : set.ranges) total += std::uint64_t(hi) - lo + 1;
    // Checked before anything is reserved, so a short text such as "1:*" cannot ask for billions
    // of entries. The count is 64-bit because a full range does not fit in 32 bits.
    if (total > limit) return AppError::parse(fmt::format("sequence set names more than {} numbers", limit));
    std::vector<std::uint32_t> out;
    out.reserve(total);
    for (auto& [lo, hi] : set.ranges) {
        // The counter is wider than the range: with 32 bits and hi at the maximum, n would wrap to
        // 0 and the loop would not end.
        for (std::uint64_t n = lo; n <= hi; ++n) out.push_back(std::uint32_t(n));
    }
    return out;
}

UidCommand UidCommand::fetch(SequenceSet uids, std::string items, std::string modifiers) {
    return UidCommand{Verb::Fetch, std::move(uids), {}, std::move(items), std::move(modifiers)};
}

UidCommand UidCommand::store(SequenceSet uids, std::string operation, std::string items) {
    return UidCommand{Verb::Store, std::move(uids), std::move(operation), std::move(items), {}};
}

// For example "UID FETCH 5:* (FLAGS) (CHANGEDSINCE 10)", or "UID STORE 5 +FLAGS (\Seen)". The
// parentheses are added here, so items and modifiers are passed without them.
std::string UidCommand::text() const {
    if (verb == Verb::Store) return fmt::format("UID STORE {} {} ({})", uids.text(), operation, items);
    if (modifiers.empty()) return fmt::format("UID FETCH {} ({})", uids.text(), items);
    return fmt::format("UID FETCH {} ({}) ({})", uids.text(), items, modifiers);
}

// ---- Numbers ----------------------------------------------------------------

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

// ---- Mailbox names -------------------------------------------------------------

std::string decode_mailbox_name(std::string_view name) {
    // Collects the UTF-8 result; it is dropped in favour of the raw name as soon as one encoded
    // run proves broken.
    std::string out;
    auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    };
    std::size_t i = 0;
    while (i < name.size()) {
        char c = name[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        auto dash = name.find('-', i + 1);
        if (dash == std::string_view::npos) return std::string(name);
        // "&-" is the escape for a plain ampersand.
        if (dash == i + 1) {
            out.push_back('&');
            i = dash + 1;
            continue;
        }
        // Base64 of UTF-16BE, without padding, "," for "/".
        std::uint32_t bits = 0;
        int nbits = 0;
        std::vector<char16_t> units;
        for (std::size_t k = i + 1; k < dash; ++k) {
            char b = name[k] == ',' ? '/' : name[k];
            auto v = kB64.find(b);
            if (v == std::string_view::npos) return std::string(name);
            bits = (bits << 6) | std::uint32_t(v);
            nbits += 6;
            // At most 15 bits are left over before six more are added, so the bits still needed
            // always fit in `bits`; older ones shift out at the top harmlessly.
            if (nbits >= 16) {
                nbits -= 16;
                units.push_back(char16_t((bits >> nbits) & 0xFFFF));
            }
        }
        // Whole UTF-16 units leave 0, 2 or 4 padding bits, which must be zero. Six or more left
        // over mean a surplus digit or a cut-off unit.
        if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return std::string(name);
        for (std::size_t k = 0; k < units.size(); ++k) {
            char32_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
                units[k + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. A surrogate without its partner makes the name malformed.
                put(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
                ++k;
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                return std::string(name);
            } else {
                put(u);
            }
        }
        i = dash + 1;
    }
    return out;
}

// ---- Reading ----------------------------------------------------------------

Result<std::size_t> Framer::scan(std::string_view buf) {
    while (pos_ < buf.size()) {
        if (pos_ < literal_end_) {
            // Literal bytes are jumped over unread, so quotes and line ends in them mean nothing.
            // If only part has arrived, pos_ stops at the buffer's end and the next call goes on
            // from there.
            pos_ = std::min(literal_end_, buf.size());
            continue;
        }
        // Counts the bytes outside literals and is not restarted after one, so the cap covers all
        // the text of a response together.
        if (++line_bytes_ > max_line_)
            return AppError::provider(fmt::format("imap: response line longer than {} bytes", max_line_));
        char c = buf[pos_];
        if (in_quote_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_quote_ = false;
            } else if (c == '\n') {
                // A quoted string cannot hold a line end: the line ends here and the
                // parser reports the broken string.
                in_quote_ = false;
                return ++pos_;
            }
            ++pos_;
            continue;
        }
        if (c == '"') {
            in_quote_ = true;
        } else if (c == '\n') {
            // "{123}" or "{123+}" just before the line end announces a literal.
            std::size_t e = pos_;
            if (e > 0 && buf[e - 1] == '\r') --e;
            std::optional<std::uint64_t> n;
            if (e > 0 && buf[e - 1] == '}') {
                std::size_t d = e - 1;
                if (d > 0 && buf[d - 1] == '+') --d;
                std::size_t b = d;
                while (b > 0 && buf[b - 1] >= '0' && buf[b - 1] <= '9' && d - b < 20) --b;
                if (b < d && b > 0 && buf[b - 1] == '{') n = parse_u64(buf.substr(b, d - b));
            }
            if (!n) return ++pos_;
            // *n is compared alone first: a length near the 64-bit maximum would wrap the sum in
            // the second test. An oversized literal is refused on its announcement, before its
            // bytes are awaited.
            if (*n > max_ || pos_ + 1 + *n > max_)
                return AppError::provider(fmt::format("imap: response larger than {} bytes", max_));
            // For "* 1 FETCH (BODY[] {5}", CRLF, "hello)" and CRLF, the first LF is at 22, so the
            // literal ends at 28, where the ')' stands, and the scan returns 31.
            literal_end_ = pos_ + 1 + std::size_t(*n);
        }
        ++pos_;
        if (pos_ > max_) return AppError::provider(fmt::format("imap: response larger than {} bytes", max_));
    }
    return std::size_t{0};
}

// Starts afresh at position 0 and keeps both limits.
void Framer::reset() { *this = Framer(max_, max_line_); }

// Expects one whole frame as measured by Framer::scan. The first character decides the kind: '+' a
// continuation, '*' an untagged response, anything else a tagged one.
Result<Response> parse_response(std::string_view frame) {
    Parser p(frame);
    Response r;
    if (p.peek() == '+') {
        r.kind = Response::Kind::Continuation;
        auto body = p.rest().substr(1);
        if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
        r.text = std::string(body);
        return r;
    }
    if (p.peek() == '*') {
        r.kind = Response::Kind::Untagged;
        p.word();
        p.skip_spaces();
        auto first = p.word();
        if (first.empty()) return AppError::parse("empty untagged imap response");
        // The status test comes first because a status line ends in free text, which need not
        // tokenise and must not reach values().
        if (auto st = status_of(first)) {
            r.status = st;
            r.name = ascii_upper(first);
            CORE_TRY_VOID(status_tail(p, r));
            return r;
        }
        // In "* 12 FETCH (...)" the number comes before the name: number is 12, name "FETCH", and
        // the list goes into data. In "* SEARCH 2 84" the name comes first and both numbers stay
        // in data as atoms.
        if (auto n = parse_u32(first)) {
            r.number = n;
            p.skip_spaces();
            auto name = p.word();
            if (name.empty()) return AppError::parse("untagged imap response without a name");
            r.name = ascii_upper(name);
        } else {
            r.name = ascii_upper(first);
        }
        CORE_TRY(values, p.values(false));
        r.data = std::move(values);
        return r;
    }
    r.kind = Response::Kind::Tagged;
    r.tag = std::string(p.word());
    if (r.tag.empty()) return AppError::parse("imap response without a tag");
    p.skip_spaces();
    auto st = status_of(p.word());
    if (!st) return AppError::parse("tagged imap response without a status");
    r.status = st;
    CORE_TRY_VOID(status_tail(p, r));
    return r;
}

// The same tokeniser for text that is not a full response. Empty text gives an empty vector, and
// an unopened ')' or ']' is an error.
Result<std::vector<Value>> parse_values(std::string_view text) {
    Parser p(text);
    return p.values(false);
}

// These spellings differ from the wire words ("Ok", not "OK"), so they are not meant for comparing
// with server text.
std::string_view status_name(Status s) {
    switch (s) {
        case Status::Ok:
            return "Ok";
        case Status::No:
            return "No";
        case Status::Bad:
            return "Bad";
        case Status::Preauth:
            return "Preauth";
        case Status::Bye:
            return "Bye";
    }
    return "Unknown";
}

}  // namespace provider::gmail::imap
