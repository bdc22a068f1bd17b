/*
 * UTF-8 decoding and the text helpers built on it. The Unicode trims, valid_utf8 and sanitize step
 * through their input with decode_utf8 and advance by the length it reports, which is at least one
 * even for a bad byte, so their loops end. The ASCII helpers work on single bytes instead and
 * leave bytes from 0x80 up alone. Trimming returns slices of the input, while case changes,
 * quoting and filtering build new strings.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace core::text {

Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    const Utf8Char bad{0xFFFD, 1, false};
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only begin overlong forms, and 80 to BF are
    // continuation bytes that cannot lead; both end in the final branch as bad.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return bad;
    }
    // Must come before the loop, which reads up to `len` bytes without checking the end again.
    if (pos + len > s.size()) return bad;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return bad;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms, such as E0 80 80, which decodes to 0 where three bytes require
    // at least 0x800. Surrogates and values past U+10FFFF, reachable through a lead byte of F4,
    // are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
    return {cp, len, true};
}

// The size of `cp` picks one to four bytes; 0xE9, for example, becomes C3 A9. Surrogates and
// values above U+10FFFF are not checked for, so the caller must exclude them.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    // Only a starting size: a bad byte grows to three, so the output can become longer than the
    // input.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = decode_utf8(s, i);
        if (c.valid)
            out.append(s.substr(i, c.len));
        else
            out += "\xEF\xBF\xBD";
        i += c.len;
    }
    return out;
}

std::size_t utf8_floor(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s.size();
    // s[cut] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back to the lead. With "a" followed by E2 82 AC and a limit of 3, the
    // cut goes from 3 to 1.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::size_t utf8_unfinished_tail(std::string_view s) {
    const std::size_t n = s.size();
    // Three bytes back is enough, since the longest unfinished character is a four-byte one
    // lacking its last byte.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        const std::size_t need = c >= 0xC2 && c <= 0xDF   ? 2
                                 : c >= 0xE0 && c <= 0xEF ? 3
                                 : c >= 0xF0 && c <= 0xF4 ? 4
                                                          : 1;
        // For a text ending in E2 82 the lead is found at back = 2 and needs 3, so the result is n
        // - 2. A complete character, or a byte that cannot lead, holds nothing back.
        return need > back ? n - back : n;
    }
    return n;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = decode_utf8(s, pos);
        // An invalid byte ends the trimming and is kept, so damaged text is not eaten away.
        if (!c.valid || !is_white_space(c.cp)) break;
        pos += c.len;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // The decoded character must finish exactly at `end`. After a space followed by a stray
        // 0x80, the step back lands on the space, whose length of 1 falls short of `end`, so
        // trimming stops there.
        const auto c = decode_utf8(s, start);
        if (!c.valid || start + c.len != end || !is_white_space(c.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool blank(std::string_view s) { return trim_start(s).empty(); }

std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto begin = s.find_first_not_of(kBlanks);
    // For an empty or all-blank text this is an empty slice at the end of `s`, still pointing into
    // it.
    if (begin == std::string_view::npos) return s.substr(s.size());
    return s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

namespace {

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper_char(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Equal lengths are required first, since the loop indexes `b` by the length of `a`.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string quote_escaped(std::string_view s, void (*control)(std::string& out, unsigned char c)) {
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative and pass
    // the `c < 0x20` test as controls.
    for (const unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    control(out, c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string debug_quote(std::string_view s) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // quote_escaped takes.
    return quote_escaped(s, [](std::string& out, unsigned char c) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u{";
        if (c >= 0x10) out += hex[c >> 4];
        out += hex[c & 0xF];
        out += '}';
    });
}

namespace {

// U+200D is not in this list, so sequences that depend on that joiner, such as combined emoji,
// keep it.
bool is_invisible(char32_t cp) {
    switch (cp) {
        case 0x00AD:
        case 0x034F:
        case 0x061C:
        case 0x115F:
        case 0x1160:
        case 0x17B4:
        case 0x17B5:
        case 0x200B:
        case 0x200C:
        case 0x200E:
        case 0x200F:
        case 0x3164:
        case 0xFEFF:
        case 0xFFA0:
            return true;
        default:
            return (cp >= 0x180B && cp <= 0x180E) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
                   (cp >= 0x2066 && cp <= 0x206F);
    }
}

bool is_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    while (n >= 8) {
        // Tests eight bytes at once: the mask holds the top bit of each byte, so byte order does
        // not matter. memcpy allows the read at an unaligned address.
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & high) return false;
        p += 8, n -= 8;
    }
    for (; n > 0; ++p, --n) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string sanitize(std::string_view text) {
    // The shortcut gives the same result as the loop, because the lowest character is_invisible
    // matches is U+00AD, outside ASCII.
    if (is_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = decode_utf8(text, pos);
        // Bytes that are not valid UTF-8 are kept as they are: this filter removes
        // characters, it does not repair encodings.
        if (!c.valid || !is_invisible(c.cp)) out.append(text.substr(pos, c.len));
        pos += c.len;
    }
    return out;
}

}  // namespace core::text
