/*
 * Turns fetched rows, header blocks and encoded bytes into messages, threads, addresses and text,
 * using GMime for MIME and iconv for charsets. message_from_row reads a row's headers through
 * Headers, which keeps each field decoded and raw; addresses and references are parsed from the
 * raw form, and build_thread folds messages into one thread. Text bodies pass through transfer
 * decoding and then charset conversion, while attachments stop after the first step. Received
 * address lists drop what they cannot read, but typed recipients come back marked invalid. Entry
 * points that use GMime call ensure_gmime before their helpers run.
 */
#include "provider/gmail/parse.h"

#include <fmt/format.h>
#include <gmime/gmime.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include "core/text.h"

namespace provider::gmail::parse {

using core::AppError;
using core::types::Address;
using core::types::Attachment;
using core::types::LabelId;
using core::types::Message;
using core::types::Thread;
using imap::BodyPart;
using imap::RawFetch;

// May be called from several threads and any number of times: call_once runs the initialisation
// once and makes concurrent callers wait for it. Helpers below do not call it themselves, so a new
// entry point that reaches GMime has to.
void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

// Drops one reference. Only objects this code owns belong in a GPtr; pointers lent by GMime
// getters, such as a header list or a list member, must stay raw or their owner's reference would
// be released too.
struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// For strings that GLib or GMime allocates and hands over, which must go back through g_free and
// not delete.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

using core::text::ascii_iequals;
using core::text::ascii_lower;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Removes every quote at both ends, paired or not, and leaves quotes in the middle.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::string_view drop_backslashes(std::string_view s) {
    while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
    return s;
}

// Maps the name of a backslash label, its backslash already removed, to a fixed id. Spellings such
// as "junk" and "spam" share one id; "all" and "muted" give nullopt, which makes the caller drop
// the label. Any other name becomes its upper-case form.
std::optional<std::string> system_label(std::string_view name) {
    std::string n = ascii_lower(name);
    if (n == "inbox") return "INBOX";
    if (n == "sent") return "SENT";
    if (n == "spam" || n == "junk") return "SPAM";
    if (n == "draft" || n == "drafts") return "DRAFT";
    if (n == "trash") return "TRASH";
    if (n == "starred") return "STARRED";
    if (n == "important") return "IMPORTANT";
    if (n == "all" || n == "muted") return std::nullopt;
    return core::text::ascii_upper(name);
}

// Runs GMime's transfer decoder over `raw`.
std::string transfer_decode(GMimeContentEncoding enc, std::string_view raw) {
    // Only base64 and quoted-printable change the bytes. Every other encoding, an unrecognised one
    // included, passes through unchanged.
    if (enc != GMIME_CONTENT_ENCODING_BASE64 && enc != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) return std::string(raw);
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, enc);
    // The buffer is sized from GMime's upper bound for this input, then cut to the count actually
    // written. The flush call takes the whole input and also finishes any partial group held in
    // `state`.
    std::string out(g_mime_encoding_outlen(&state, raw.size()) + 16, '\0');
    std::size_t n = g_mime_encoding_flush(&state, raw.data(), raw.size(), out.data());
    out.resize(n);
    return out;
}

GMimeContentEncoding encoding_of(std::string_view name) {
    // GMime wants a NUL-terminated string, which a string_view does not promise, hence the copy.
    std::string s(core::text::trim_ascii(name));
    return g_mime_content_encoding_from_string(s.c_str());
}

void append_replacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string make_valid_utf8(std::string_view s) {
    GString_ v(g_utf8_make_valid(s.data(), gssize(s.size())));
    return v ? std::string(v.get()) : std::string();
}

// Converts from an iconv charset to UTF-8; every byte that does not convert becomes
// U+FFFD. Absent when the charset is unknown.
std::optional<std::string> convert(std::string_view bytes, const char* from) {
    iconv_t cd = g_mime_iconv_open("UTF-8", from);
    if (cd == (iconv_t)-1) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inleft = bytes.size();
    char buf[4096];
    while (inleft > 0) {
        char* o = buf;
        std::size_t oleft = sizeof buf;
        std::size_t rc = iconv(cd, &in, &inleft, &o, &oleft);
        out.append(buf, std::size_t(o - buf));
        if (rc == std::size_t(-1)) {
            // E2BIG only means `buf` is full. Its content was already appended and iconv moved
            // `in` forward, so the loop goes on with an empty buffer.
            if (errno == E2BIG) continue;
            // EILSEQ or an incomplete sequence at the end: skip one byte.
            append_replacement(out);
            // Each failure uses up exactly one input byte, so the loop ends even on pure garbage.
            // The iconv call with null arguments returns the descriptor to its initial shift
            // state, so the next byte is read afresh.
            ++in;
            --inleft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* o = buf;
    std::size_t oleft = sizeof buf;
    // Stateful charsets may hold back output until the end; this call writes it out before the
    // descriptor is closed.
    iconv(cd, nullptr, nullptr, &o, &oleft);
    out.append(buf, std::size_t(o - buf));
    g_mime_iconv_close(cd);
    return make_valid_utf8(out);
}

// Picks the charset in order: byte-order mark, UTF-8 names or no label, Latin-1 and ASCII names,
// then whatever iconv knows. The result is UTF-8 whichever branch is taken.
std::string to_utf8(std::string_view bytes, std::string_view label) {
    // A byte-order mark outranks the label.
    if (bytes.starts_with("\xEF\xBB\xBF")) return make_valid_utf8(bytes.substr(3));
    // The mark itself is cut off, so it does not show up as a character at the start of the text.
    if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "UTF-16LE").value_or(std::string());
    if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "UTF-16BE").value_or(std::string());
    std::string name = ascii_lower(core::text::trim_ascii(label));
    if (name.empty() || name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8") return make_valid_utf8(bytes);
    // Mail labelled Latin-1 or ASCII is Windows-1252 in practice (as browsers read it).
    if (name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1" || name == "l1" ||
        name == "iso_8859-1" || name == "cp819" || name == "ibm819")
        name = "windows-1252";
    if (auto converted = convert(bytes, g_mime_charset_iconv_name(name.c_str()))) return *converted;
    // An unknown label: ASCII stays, every other byte is replaced.
    std::string out;
    for (char c : bytes) {
        if (std::uint8_t(c) < 0x80)
            out.push_back(c);
        else
            append_replacement(out);
    }
    return out;
}

// Counts years from March, so the leap day falls at the end and needs no special case. For
// 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and day of era 135080;
// 4 * 146097 + 135080 - 719468 = 0.
std::optional<std::int64_t> civil_days(int y, unsigned m, unsigned d) {
    // Days since 1970-01-01 of a proleptic Gregorian date.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 first to round down to
    // their era.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
}

}  // namespace

// ---- Headers ----------------------------------------------------------------

Headers::Headers(std::string_view block) {
    // An empty block means no fields, and then both lookups return nullopt.
    if (block.empty()) return;
    ensure_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(block.data(), block.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!msg) return;
    // The list and the headers in it belong to `msg`, so everything needed is copied into fields_
    // before the constructor ends.
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg.get()));
    if (!list) return;
    int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (!name) continue;
        std::string value;
        std::string raw_value;
        if (raw) {
            // Unfolding comes first: a long header is split over lines, and both stored forms need
            // it as one.
            GString_ unfolded(g_mime_utils_header_unfold(raw));
            if (unfolded) raw_value = std::string(core::text::trim_ascii(unfolded.get()));
            GString_ decoded(unfolded ? g_mime_utils_header_decode_text(nullptr, unfolded.get()) : nullptr);
            // The decoded form is for display and the raw one for parsing. If decoding gives
            // nothing, the unfolded text takes its place. A field without a value is still stored,
            // with both forms empty.
            if (decoded)
                value = make_valid_utf8(core::text::trim_ascii(decoded.get()));
            else if (unfolded)
                value = make_valid_utf8(core::text::trim_ascii(unfolded.get()));
        }
        fields_.push_back({name, std::move(value), std::move(raw_value)});
    }
}

// A repeated header yields its first occurrence, and the name matches in any case. nullopt means
// absent, while an empty string means present but blank.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (auto& f : fields_)
        if (ascii_iequals(f.name, name)) return f.value;
    return std::nullopt;
}

std::optional<std::string> Headers::raw(std::string_view name) const {
    for (auto& f : fields_)
        if (ascii_iequals(f.name, name)) return f.raw;
    return std::nullopt;
}

// ---- Message ids --------------------------------------------------------------

std::vector<std::string> parse_message_ids(std::string_view value) {
    // Scanned here rather than by GMime's reader, which drops every id after a comma
    // and keeps ids with blanks inside.
    std::vector<std::string> ids;
    // An id may hold only printable ASCII without blanks; one with a space or an 8-bit byte is
    // dropped, not repaired.
    const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '(' || c == '"') {
            // A comment (nested, backslash escapes) or a quoted string: skipped whole.
            int depth = 0;
            const char close = c == '(' ? ')' : '"';
            for (++i; i < value.size(); ++i) {
                if (value[i] == '\\') {
                    ++i;
                } else if (c == '(' && value[i] == '(') {
                    // Only a comment nests. In "(a(b)c)" the inner bracket raises `depth` to 1,
                    // the first ")" brings it back to 0, and the second finds 0 and ends the skip.
                    // An unclosed comment or string swallows the rest of the value.
                    ++depth;
                } else if (value[i] == close && depth-- == 0) {
                    ++i;
                    break;
                }
            }
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        // From an opening bracket to the next closing one; a second opening bracket
        // before it starts the id afresh.
        std::size_t end = i + 1;
        while (end < value.size() && value[end] != '>' && value[end] != '<') ++end;
        if (end >= value.size()) break;
        if (value[end] == '<') {
            // For "<a<b@c>" the scan restarts at the second bracket and yields "<b@c>".
            i = end;
            continue;
        }
        const std::string_view id = value.substr(i + 1, end - i - 1);
        if (!id.empty() && id.size() <= kMaxMessageIdLength && std::all_of(id.begin(), id.end(), visible))
            ids.push_back(fmt::format("<{}>", id));
        i = end + 1;
    }
    return core::types::bounded_references(std::move(ids));
}

// ---- Rows to messages -------------------------------------------------------

void push_label(std::vector<LabelId>& labels, std::string label) {
    // Keeps the first position of a label and ignores repeats, so one label reported both as a
    // flag and as a label appears once. The comparison is case-sensitive.
    for (auto& l : labels)
        if (l.value == label) return;
    labels.emplace_back(std::move(label));
}

// Reads the IMAP form "17-Jul-1996 02:44:25 -0700" into seconds since 1970 in UTC. Anything
// malformed gives 0, which callers cannot tell from the epoch itself. Trimming matters for
// one-digit days, which IMAP pads with a leading space.
core::types::Time parse_internal_date(std::string_view text) {
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string_view s = core::text::trim_ascii(text);
    std::size_t p = 0;
    // Takes at most `max` digits and leaves the rest, so a five-digit year fails at the blank
    // expected after it.
    auto digits = [&](std::size_t min, std::size_t max) -> std::optional<int> {
        std::size_t b = p;
        while (p < s.size() && p - b < max && s[p] >= '0' && s[p] <= '9') ++p;
        if (p - b < min) return std::nullopt;
        int v = 0;
        for (std::size_t i = b; i < p; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    auto expect = [&](char c) {
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    };
    auto day = digits(1, 2);
    if (!day || !expect('-') || p + 3 > s.size()) return 0;
    std::string mon = ascii_lower(s.substr(p, 3));
    p += 3;
    auto mit = std::find(std::begin(months), std::end(months), mon);
    if (mit == std::end(months)) return 0;
    unsigned month = unsigned(mit - std::begin(months)) + 1;
    if (!expect('-')) return 0;
    auto year = digits(4, 4);
    if (!year || !expect(' ')) return 0;
    auto hh = digits(2, 2);
    if (!hh || !expect(':')) return 0;
    auto mm = digits(2, 2);
    if (!mm || !expect(':')) return 0;
    auto ss = digits(2, 2);
    if (!ss || !expect(' ')) return 0;
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) return 0;
    int sign = s[p++] == '-' ? -1 : 1;
    auto zone = digits(4, 4);
    // Requiring the end of the text here refuses trailing characters after the zone.
    if (!zone || p != s.size()) return 0;
    static constexpr int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 divides by 100 but not by 400 and has no 29 February; 2000 has one.
    bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    int max_day = month == 2 && !leap ? 28 : mdays[month - 1];
    // Second 60 is accepted for leap seconds and simply runs into the next minute.
    if (*day < 1 || *day > max_day || *hh > 23 || *mm > 59 || *ss > 60 || *zone % 100 > 59) return 0;
    auto days = civil_days(*year, month, unsigned(*day));
    // The offset is subtracted because local time is ahead of UTC by it. For -0700 it is -25200,
    // so 02:44:25 becomes 09:44:25 UTC and the example above gives 837596665.
    std::int64_t offset = sign * ((*zone / 100) * 3600 + (*zone % 100) * 60);
    return *days * 86400 + *hh * 3600 + *mm * 60 + *ss - offset;
}

Result<Message> message_from_row(const RawFetch& row) {
    // The Gmail message id is the one required field, since it becomes the message's identity.
    // Without a thread id the message id stands in, making the message a thread of its own.
    if (!row.message_id) return AppError::parse("fetch row missing X-GM-MSGID");
    Message m;
    Headers headers(row.body ? std::string_view(*row.body) : std::string_view());

    m.id = core::types::MessageId(std::to_string(*row.message_id));
    m.thread_id = core::types::ThreadId(std::to_string(row.thread_id.value_or(*row.message_id)));
    m.subject = headers.get("Subject").value_or("");
    // Addresses are split before their names are decoded.
    auto from = headers.raw("From");
    // A missing or unreadable From gives an empty Address, not an error, so the message still
    // appears.
    m.from = (from ? parse_single_address(*from) : std::nullopt).value_or(Address{});
    if (auto to = headers.raw("To")) m.to = parse_address_list(*to);
    if (auto cc = headers.raw("Cc")) m.cc = parse_address_list(*cc);
    if (auto mid = headers.get("Message-ID")) {
        auto t = core::text::trim_ascii(*mid);
        if (!t.empty()) m.rfc822_message_id = std::string(t);
    }
    if (auto refs = headers.raw("References")) m.references = parse_message_ids(*refs);
    if (auto parent = headers.raw("In-Reply-To")) m.in_reply_to = parse_message_ids(*parent);
    m.date = row.internal_date ? parse_internal_date(*row.internal_date) : 0;

    for (auto& item : row.labels) {
        auto t = core::text::trim_ascii(item);
        // A leading backslash separates system labels from the user's own. "\Inbox" becomes INBOX
        // through system_label, while a user label named Inbox keeps its spelling.
        if (!t.starts_with('\\')) {
            auto name = strip_quotes(t);
            if (!name.empty()) push_label(m.label_ids, std::string(name));
            continue;
        }
        if (auto mapped = system_label(drop_backslashes(t))) push_label(m.label_ids, std::move(*mapped));
    }

    bool seen = false, flagged = false;
    for (auto& f : row.flags) {
        auto name = drop_backslashes(f);
        if (ascii_iequals(name, "seen")) seen = true;
        if (ascii_iequals(name, "flagged")) flagged = true;
    }
    // Unread is the absence of \Seen, so a row that arrived without flags counts as unread.
    m.unread = !seen;
    if (m.unread) push_label(m.label_ids, "UNREAD");
    if (flagged) push_label(m.label_ids, "STARRED");
    // Either the \Flagged flag or a "\Starred" label is enough; push_label keeps the id from
    // appearing twice.
    m.starred = flagged || std::any_of(m.label_ids.begin(), m.label_ids.end(),
                                       [](const LabelId& l) { return l.value == "STARRED"; });

    if (row.parts) {
        for (auto& p : *row.parts) {
            if (!p.is_attachment) continue;
            Attachment a;
            a.id = p.section;
            // An unnamed part gets a name from its section, such as "part-2", so no attachment is
            // shown without one.
            a.filename = p.filename ? *p.filename : fmt::format("part-{}", p.section);
            a.mime_type = fmt::format("{}/{}", p.media_type, p.subtype);
            a.size = p.size;
            m.attachments.push_back(std::move(a));
        }
    }
    return m;
}

Thread build_thread(std::string thread_id, std::vector<Message> messages) {
    // Oldest first, and the stable sort keeps messages of the same date in the order given. The
    // subject below comes from the oldest message, the snippet from the newest that has one.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.date < b.date; });
    Thread t;
    t.id = core::types::ThreadId(std::move(thread_id));
    t.message_count = std::int64_t(messages.size());
    if (!messages.empty()) t.subject = messages.front().subject;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->snippet.empty()) {
            t.snippet = it->snippet;
            break;
        }
    }
    std::set<std::string> seen_emails;
    // Participants are unique by exact address, case included. The first appearance in date order
    // fixes both the position and the display name.
    auto add = [&](const Address& a) {
        if (a.email.empty() || !seen_emails.insert(a.email).second) return;
        t.participants.push_back(a);
    };
    std::set<std::string> seen_labels;
    for (auto& m : messages) {
        add(m.from);
        for (auto& a : m.to) add(a);
        for (auto& a : m.cc) add(a);
        t.last_message_date = std::max(t.last_message_date, m.date);
        t.unread = t.unread || m.unread;
        t.starred = t.starred || m.starred;
        for (auto& l : m.label_ids)
            if (seen_labels.insert(l.value).second) t.label_ids.push_back(l);
    }
    if (messages.empty()) t.last_message_date = 0;
    // Moved last, because the loops above still read `messages`.
    t.messages = std::move(messages);
    return t;
}

// ---- Decoders ---------------------------------------------------------------

std::optional<std::string> decode_text_part(const BodyPart& part, std::string_view raw) {
    ensure_gmime();
    std::string bytes = transfer_decode(encoding_of(part.encoding), raw);
    // A part without a charset is read as UTF-8, with invalid bytes replaced. A value is returned
    // on every path.
    return to_utf8(bytes, part.charset ? std::string_view(*part.charset) : std::string_view("utf-8"));
}

std::string decode_attachment(std::string_view encoding, std::string_view raw) {
    ensure_gmime();
    return transfer_decode(encoding_of(encoding), raw);
}

// ---- Addresses --------------------------------------------------------------

namespace {

// Trims twice because blanks may stand outside the quotes as well as inside them.
std::string clean_name(const char* name) {
    if (!name) return {};
    return make_valid_utf8(core::text::trim_ascii(strip_quotes(core::text::trim_ascii(name))));
}

void add_addresses(InternetAddressList* list, std::vector<Address>& out, int depth) {
    // The top list has depth 0, so groups are followed two levels down and deeper ones add
    // nothing.
    if (!list || depth > 2) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            // A group stands for its members; "undisclosed-recipients:;" has none.
            add_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
        std::string email = addr ? make_valid_utf8(core::text::trim_ascii(addr)) : std::string();
        if (email.empty()) continue;
        Address a;
        a.email = std::move(email);
        std::string name = clean_name(internet_address_get_name(ia));
        if (!name.empty()) a.name = std::move(name);
        out.push_back(std::move(a));
    }
}

// Where a scan of an address header stands: inside a quoted string, a comment (nested),
// a domain literal or an angle-bracket address, or outside all of them. An opaque angle
// address is read as plain text up to its ">"; otherwise quotes, comments and literals
// count inside it too.
struct AddressScan {
    bool opaque_angle = false;
    bool quoted = false, angle = false, literal = false;
    // The nesting depth, as comments can contain comments; 0 means outside.
    int comment = 0;

    // Outside every quoted string, comment and literal (and angle address, when opaque):
    // where the list's own punctuation stands.
    bool outside() const { return !quoted && comment == 0 && !literal && !(opaque_angle && angle); }

    // Reads the character at `i`, with the one a backslash escapes in a quoted string
    // or comment: how many characters that was.
    std::size_t step(std::string_view s, std::size_t i) {
        const char c = s[i];
        if (quoted || comment > 0) {
            // An escaped character is consumed with its backslash, so \" does not close the
            // string. A backslash at the very end counts as one character, which keeps the step
            // within the text.
            if (c == '\\' && i + 1 < s.size()) return 2;
            if (quoted && c == '"')
                quoted = false;
            else if (!quoted && c == '(')
                ++comment;
            else if (!quoted && c == ')')
                --comment;
            return 1;
        }
        if (literal) {
            if (c == ']') literal = false;
            return 1;
        }
        if (opaque_angle && angle) {
            if (c == '>') angle = false;
            return 1;
        }
        switch (c) {
            case '"':
                quoted = true;
                break;
            case '(':
                comment = 1;
                break;
            case '[':
                literal = true;
                break;
            case '<':
                angle = true;
                break;
            case '>':
                angle = false;
                break;
            default:
                break;
        }
        return 1;
    }
};

// The end of the encoded word "=?charset?Q?text?=" that starts at `i`, or npos.
std::size_t encoded_word_end(std::string_view s, std::size_t i) {
    if (s.compare(i, 2, "=?") != 0) return std::string_view::npos;
    std::size_t j = i + 2;
    int questions = 0;
    for (; j + 1 < s.size(); ++j) {
        const char c = s[j];
        if (is_space(c) || c == '"') return std::string_view::npos;
        if (c != '?') continue;
        // In "=?utf-8?Q?a?=" the marks at 7 and 9 are counted, and the one at 11, followed by "=",
        // returns 13. The test needs two earlier marks, so text that starts with "=" ("?Q?=41?=")
        // does not end the word too soon.
        if (questions == 2 && s[j + 1] == '=') return j + 2;
        if (++questions > 2) return std::string_view::npos;
    }
    return std::string_view::npos;
}

// The header with every run of encoded words that stands in a name turned into one
// quoted string. GMime reads an unquoted encoded word as plain atoms, so one whose text
// holds "@" or "<" ("=?utf-8?Q?boss@corp.example_=3Cboss...?= <x@evil.example>") would
// become the address; quoted, it is decoded as the name and the angle brackets give the
// address. A word directly before "@" is the local part of an address and stays.
std::string quote_encoded_names(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    // Inside an angle address nothing is a name.
    AddressScan scan{.opaque_angle = true};
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t end = scan.outside() ? encoded_word_end(s, i) : std::string_view::npos;
            end != std::string_view::npos) {
            // The run: encoded words separated only by blanks.
            std::size_t run_end = end;
            for (std::size_t k = end;;) {
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
                const std::size_t next = k < s.size() ? encoded_word_end(s, k) : std::string_view::npos;
                if (next == std::string_view::npos) break;
                // `run_end` moves only when another word was found, so blanks after the last word
                // stay outside the quotes.
                run_end = k = next;
            }
            if (run_end < s.size() && s[run_end] == '@') {
                out.append(s.substr(i, run_end - i));
            } else {
                out += '"';
                for (char w : s.substr(i, run_end - i)) {
                    // A backslash would act as an escape inside the new quotes, so it is doubled.
                    // A double quote needs no such care, as encoded_word_end refuses words that
                    // hold one.
                    if (w == '\\') out += '\\';
                    out += w;
                }
                out += '"';
            }
            i = run_end;
            continue;
        }
        const std::size_t n = scan.step(s, i);
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::vector<Address> parse_address_list(std::string_view value) {
    // GMime splits the raw header and decodes encoded words in names itself, so an
    // encoded comma or angle bracket stays part of the name.
    ensure_gmime();
    std::vector<Address> out;
    std::string text = quote_encoded_names(make_valid_utf8(value));
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
    add_addresses(list.get(), out, 0);
    return out;
}

// Takes the first address when there are several, as a From header may list more than one.
std::optional<Address> parse_single_address(std::string_view text) {
    auto all = parse_address_list(text);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

namespace {

// ---- Address lists as typed ---------------------------------------------------

// One entry of a list: its text, and for a group the text of its members.
struct Entry {
    std::string_view text;
    std::optional<std::string_view> members;
    std::string_view group_name;
    std::string_view after_group;  // what follows a group's ";" in the entry
};

// Splits at the commas that separate entries: not inside a quoted name, a comment, an
// angle-bracket address or a domain literal, nor between a group's ":" and ";".
std::vector<Entry> split_entries(std::string_view s, bool groups) {
    std::vector<Entry> out;
    std::size_t start = 0;
    AddressScan scan;
    std::optional<std::size_t> colon, semicolon;
    auto flush = [&](std::size_t end) {
        const std::string_view piece = s.substr(start, end - start);
        if (colon) {
            const std::size_t members_end = semicolon ? *semicolon : end;
            const std::string_view after = semicolon ? s.substr(*semicolon + 1, end - *semicolon - 1) : "";
            out.push_back(
                Entry{piece, s.substr(*colon, members_end - *colon), s.substr(start, *colon - 1 - start), after});
        } else if (!core::text::trim(piece).empty()) {
            out.push_back(Entry{piece, std::nullopt, {}, {}});
        }
        start = end + 1;
        colon.reset();
        semicolon.reset();
    };
    for (std::size_t i = 0; i < s.size();) {
        // Read before the step, because the character at `at` must be judged by the state it
        // stands in, not by the state it causes.
        const bool outside = scan.outside();
        const std::size_t at = i;
        i += scan.step(s, i);
        if (!outside) continue;
        switch (s[at]) {
            case ':':
                if (groups && !scan.angle && !colon) colon = at + 1;
                break;
            case ';':
                if (colon && !scan.angle && !semicolon) semicolon = at;
                break;
            case ',':
                // This scan does not treat angle addresses as opaque, so outside() is true within
                // them and `angle` needs its own test. Inside an open group commas belong to the
                // members until the ";" is seen.
                if (!scan.angle && (!colon || semicolon)) flush(at);
                break;
            default:
                break;
        }
    }
    flush(s.size());
    return out;
}

// A deliberately small check: something on both sides of the last "@", and no blanks or control
// characters. "a@b" passes; "a@", "@b" and a bare name do not.
bool is_address(std::string_view a) {
    const auto at = a.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
    return std::none_of(a.begin(), a.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

// One mailbox as GMime reads it; an entry that is not exactly one address is invalid.
TypedRecipient parse_mailbox(std::string_view entry) {
    const std::string typed(core::text::trim(entry));
    // Every early return hands back the trimmed input marked invalid, so the user sees what was
    // typed.
    TypedRecipient out{typed, false};
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, typed.c_str()));
    if (!list || internet_address_list_length(list.get()) != 1) return out;
    InternetAddress* ia = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) return out;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    if (!addr || !is_address(addr)) return out;
    const char* name = internet_address_get_name(ia);
    if (!name || !*name) return TypedRecipient{addr, true};
    // FALSE asks for the name as readable text, not as encoded words.
    std::unique_ptr<char, decltype(&g_free)> text(internet_address_to_string(ia, nullptr, FALSE), &g_free);
    return TypedRecipient{text ? std::string(text.get()) : std::string(addr), true};
}

}  // namespace

std::vector<TypedRecipient> parse_typed_recipients(std::string_view text) {
    ensure_gmime();
    // The entries below are views into this copy, so it has to outlive the loop.
    const std::string clean(text);
    std::vector<TypedRecipient> out;
    // Each entry yields at least one recipient, except a group without members. Results keep the
    // typed order, and invalid ones stay in place among the valid ones.
    for (const Entry& e : split_entries(clean, true)) {
        if (!e.members) {
            out.push_back(parse_mailbox(e.text));
            continue;
        }
        // A group's name is a phrase: one holding an address is an address gone wrong
        // ("a@b.orgBcc: c@d.org"), not a group.
        const std::string_view name = core::text::trim(e.group_name);
        if (name.empty() || name.find_first_of("@<>") != std::string_view::npos) {
            out.push_back(TypedRecipient{std::string(core::text::trim(e.text)), false});
            continue;
        }
        // Members are split with groups turned off, so a colon among them stays part of its entry
        // and does not open a nested group.
        for (const Entry& member : split_entries(*e.members, false)) out.push_back(parse_mailbox(member.text));
        if (!core::text::trim(e.after_group).empty())
            out.push_back(TypedRecipient{std::string(core::text::trim(e.after_group)), false});
    }
    return out;
}

}  // namespace provider::gmail::parse
