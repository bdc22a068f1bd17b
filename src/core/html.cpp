/*
 * Turns HTML into readable plain text by scanning it in passes. to_text cuts out whole regions and
 * comments first, then walks from one "<" to the next: text between tags goes through push_text,
 * and tags go to handle_tag, which adds line breaks, bullets and link addresses to the same output
 * string. A stack of open links remembers where in that output each link's text began. tidy_lines
 * runs last and reduces the surplus spaces and breaks that the earlier steps freely produce.
 * References are decoded only after the tags have been split off, so "&lt;b&gt;" stays text.
 */
#include "core/html.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"

namespace core::html {

namespace {

using text::ascii_istarts_with;
using text::ascii_lower;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Compares the first byte before the whole pattern, to keep the scan cheap. An empty pattern is
// found at `from` itself, if that lies within the text.
std::size_t find_ci(std::string_view s, std::string_view pattern, std::size_t from) {
    if (pattern.empty()) return from <= s.size() ? from : std::string_view::npos;
    const char first = ascii_lower(pattern[0]);
    for (std::size_t i = from; i + pattern.size() <= s.size(); ++i) {
        if (ascii_lower(s[i]) == first && ascii_istarts_with(s.substr(i), pattern)) return i;
    }
    return std::string_view::npos;
}

// A reference name without its "&" and ";", and the character it stands for.
struct Named {
    std::string_view name;
    char32_t cp;
};

constexpr std::array<Named, 24> kNamed = {{
    {"lt", U'<'},      {"gt", U'>'},       {"amp", U'&'},      {"quot", U'"'},    {"apos", U'\''},    {"nbsp", U' '},
    {"copy", 0x00A9},  {"reg", 0x00AE},    {"deg", 0x00B0},    {"cent", 0x00A2},  {"pound", 0x00A3},  {"euro", 0x20AC},
    {"times", 0x00D7}, {"divide", 0x00F7}, {"middot", 0x00B7}, {"bull", 0x2022},  {"hellip", 0x2026}, {"mdash", 0x2014},
    {"ndash", 0x2013}, {"trade", 0x2122},  {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},
}};

// Opening and closing tags of these names both add a line break; tidy_lines later reduces the
// surplus. Names are in lower case because handle_tag lowers the tag's name before comparing.
constexpr std::array<std::string_view, 31> kBlockTags = {
    "p",      "br",     "tr",      "ul",      "ol",       "dl",         "dt",        "dd",
    "h1",     "h2",     "h3",      "h4",      "h5",       "h6",         "div",       "nav",
    "pre",    "main",   "form",    "table",   "thead",    "tbody",      "aside",     "header",
    "footer", "figure", "section", "article", "fieldset", "blockquote", "figcaption"};

// The character of a numeric reference body ("#65", "#x41", "#+65"), if valid.
std::optional<char32_t> numeric_reference(std::string_view name) {
    // Drops the "#". For "#x41" the base becomes 16 and the digits give 4, then 4 * 16 + 1 = 65,
    // which is "A".
    std::string_view digits = name.substr(1);
    unsigned base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + d;
        // Checked after each digit, so the value is below 2^32 before the next multiplication and
        // cannot wrap, however many digits follow.
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    // Surrogates and values past the last code point are not characters, so the reference stays as
    // written.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

std::optional<char32_t> reference(std::string_view name) {
    if (name.starts_with('#')) return numeric_reference(name);
    for (const auto& n : kNamed) {
        if (n.name == name) return n.cp;
    }
    return std::nullopt;
}

// The decoded href of an opening a tag, if it has one.
std::optional<std::string> link_target(std::string_view tag) {
    // Tries each "href" in turn until one is a real attribute: it must follow white space or "<"
    // and lead to "=". This passes over the one in "data-href".
    for (std::size_t at = find_ci(tag, "href", 0); at != std::string_view::npos; at = find_ci(tag, "href", at + 1)) {
        if (at > 0 && !ascii_space(tag[at - 1]) && tag[at - 1] != '<') continue;
        std::size_t i = at + 4;
        while (i < tag.size() && ascii_space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && ascii_space(tag[i])) ++i;
        std::string_view value;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            // Without a closing quote the value runs to the end of the tag.
            const std::size_t close = tag.find(tag[i], i + 1);
            value = tag.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        } else {
            std::size_t end = i;
            while (end < tag.size() && !ascii_space(tag[end]) && tag[end] != '>') ++end;
            value = tag.substr(i, end - i);
        }
        // An empty value still counts as an href; handle_tag drops it later because it does not
        // start with a web scheme.
        return decode_entities(value);
    }
    return std::nullopt;
}

// Open links beyond this depth drop the oldest, which keeps the work of each closing
// tag bounded on hostile input; real mail never nests links.
constexpr std::size_t kMaxOpenLinks = 64;

// out_len is the output's length when the link opened. Output is only appended to while tags are
// handled, so everything from there on is the link's text.
struct OpenLink {
    std::size_t out_len;
    std::string href;
};

// Appends `s` with each run of white space as one space.
void append_collapsed(std::string& out, std::string_view s) {
    bool in_space = false;
    for (std::size_t pos = 0; pos < s.size();) {
        // An invalid byte is copied as it stands and ends the run of white space.
        const auto c = text::decode_utf8(s, pos);
        if (c.valid && text::is_white_space(c.cp)) {
            if (!in_space) out.push_back(' ');
            in_space = true;
        } else {
            out.append(s.substr(pos, c.len));
            in_space = false;
        }
        pos += c.len;
    }
}

// Each line with white space runs as one space and trimmed; no empty lines at either
// end and at most one in a row.
std::string tidy_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    bool any = false;
    std::string line;
    // The "<=" lets the text after the last line feed through as a line, even when it is empty;
    // start then becomes size + 1 and ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line.clear();
        append_collapsed(line, text.substr(start, end - start));
        start = end + 1;
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) {
            // A blank line is only noted here and written before the next line with text. Blank
            // lines at the start leave the flag false, and those at the end are never written.
            // "a\n\n\n b" becomes "a\n\nb".
            pending_blank = any;
            continue;
        }
        if (any) out.append(pending_blank ? "\n\n" : "\n");
        out.append(trimmed);
        any = true;
        pending_blank = false;
    }
    return out;
}

// Reduces the tag to a lower-case name and a closing flag, so "<BR/>" and "<br>" act alike. Tags
// without a rule here add nothing, and their inner text still reaches the output through to_text.
void handle_tag(std::string& out, std::string_view tag, std::vector<OpenLink>& links) {
    std::string_view t = tag;
    while (t.starts_with('<')) t.remove_prefix(1);
    while (t.ends_with('>')) t.remove_suffix(1);
    while (t.ends_with('/')) t.remove_suffix(1);
    t = text::trim(t);
    const bool closing = t.starts_with('/');
    while (t.starts_with('/')) t.remove_prefix(1);
    std::string name;
    for (char c : t) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) break;
        name.push_back(ascii_lower(c));
    }
    // Declarations such as "<!doctype html>" end here, because "!" cannot be part of a name.
    if (name.empty()) return;

    for (auto block : kBlockTags) {
        if (name == block) {
            out.push_back('\n');
            return;
        }
    }
    if (name == "li") {
        // The leading line feed starts each item on its own line, so the closing tag needs no
        // break.
        if (!closing) out.append("\n \u2022 ");
    } else if (name == "hr") {
        out.append("\n\u2014\u2014\u2014\n");
    } else if (name == "a") {
        if (!closing) {
            if (tag.size() > 4) {
                if (auto href = link_target(tag)) {
                    if (links.size() == kMaxOpenLinks) links.erase(links.begin());
                    links.push_back({out.size(), std::move(*href)});
                }
            }
            return;
        }
        if (links.empty()) return;
        OpenLink link = std::move(links.back());
        links.pop_back();
        const std::string_view href = text::trim(link.href);
        // Other targets, such as mailto, leave only the link's text.
        if (!href.starts_with("http://") && !href.starts_with("https://")) return;
        const std::string_view inner = text::trim(std::string_view(out).substr(link.out_len));
        // No address is added when the link has no text, as around an image, or when the text
        // already shows the address.
        if (inner.empty() || inner.find(href) != std::string_view::npos) return;
        out.append(" (");
        out.append(href);
        out.push_back(')');
    }
}

std::string strip_comments(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = html.find("<!--", pos);
        if (open == std::string_view::npos) {
            out.append(html.substr(pos));
            break;
        }
        out.append(html.substr(pos, open - pos));
        // Searching from the opening mark itself lets "<!-->" count as a complete comment. An
        // unclosed comment drops the rest of the document.
        const std::size_t close = html.find("-->", open);
        if (close == std::string_view::npos) break;
        pos = close + 3;
    }
    return out;
}

}  // namespace

std::string strip_region(std::string_view html, std::string_view tag) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        if (ascii_istarts_with(html.substr(i), open)) {
            const std::size_t after = i + open.size();
            // The name must end here; otherwise removing "head" would also remove "header".
            const bool boundary =
                after == html.size() || ascii_space(html[after]) || html[after] == '/' || html[after] == '>';
            if (boundary) {
                const std::size_t end = find_ci(html, close, after);
                if (end == std::string_view::npos) break;
                i = end + close.size();
                continue;
            }
        }
        out.push_back(html[i]);
        ++i;
    }
    return out;
}

std::string decode_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        // Look for ";" within the next 11 characters.
        std::size_t semi = std::string_view::npos;
        // Counts characters, not bytes, by stepping over whole UTF-8 sequences. The limit keeps a
        // lone "&" from searching the rest of the text.
        std::size_t scan = amp + 1;
        for (int n = 0; n < 11 && scan < text.size(); ++n) {
            if (text[scan] == ';') {
                semi = scan;
                break;
            }
            scan += text::decode_utf8(text, scan).len;
        }
        std::optional<char32_t> cp;
        if (semi != std::string_view::npos && semi > amp + 1) cp = reference(text.substr(amp + 1, semi - amp - 1));
        if (cp) {
            // Decoded output is not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
            text::append_utf8(out, *cp);
            pos = semi + 1;
        } else {
            // Only the "&" is consumed, so a reference right behind it is still found: "&&lt;"
            // gives "&<".
            out.push_back('&');
            pos = amp + 1;
        }
    }
    return out;
}

// Decoding comes first so that white space written as a reference joins the run. Line feeds from
// the source become spaces here, which leaves the breaks added by handle_tag as the ones
// tidy_lines splits on.
void push_text(std::string& out, std::string_view text) { append_collapsed(out, decode_entities(text)); }

std::string to_text(std::string_view html) {
    if (html.empty()) return {};
    // Scripts and styles go before the tag scan, since a "<" in their code would be taken for a
    // tag.
    std::string doc = strip_region(html, "script");
    doc = strip_region(doc, "style");
    doc = strip_region(doc, "head");
    doc = strip_comments(doc);

    const std::string_view s = doc;
    std::string out;
    out.reserve(s.size());
    std::vector<OpenLink> links;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t lt = s.find('<', pos);
        if (lt == std::string_view::npos) {
            push_text(out, s.substr(pos));
            break;
        }
        push_text(out, s.substr(pos, lt - pos));
        const std::size_t gt = s.find('>', lt);
        // A "<" with no ">" after it takes the rest of the document as one tag.
        const std::size_t end = gt == std::string_view::npos ? s.size() : gt + 1;
        handle_tag(out, s.substr(lt, end - lt), links);
        pos = end;
    }
    // Sanitizing comes last so that it also sees the characters produced by decoded references.
    return text::sanitize(tidy_lines(out));
}

std::string as_shown(std::string_view mail_text) { return text::sanitize(decode_entities(mail_text)); }

}  // namespace core::html
