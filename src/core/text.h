#pragma once
// Small text helpers shared by the mail text functions: a forgiving UTF-8 decoder,
// Unicode white space, ASCII case, and the removal of invisible formatting characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

// One decoded character. An invalid or truncated sequence decodes as one byte with
// `valid` false and `cp` U+FFFD, so a scan always moves forward.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t len = 1;
    bool valid = true;
};

// Decodes the character at byte offset `pos` (which must be < s.size()).
Utf8Char decode_utf8(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// `s` with every byte that starts no valid sequence (as decode_utf8 judges) replaced
// by U+FFFD.
std::string valid_utf8(std::string_view s);

// The length of the longest prefix of at most `limit` bytes that does not end inside a
// UTF-8 sequence.
std::size_t utf8_floor(std::string_view s, std::size_t limit);

// Where an unfinished character at the end of `s` starts (a lead byte followed by
// fewer continuation bytes than it announces, as decode_utf8 reads lead bytes), or
// s.size(): the bytes to hold back while text arrives in pieces.
std::size_t utf8_unfinished_tail(std::string_view s);

// Unicode White_Space.
bool is_white_space(char32_t cp);

// `s` without Unicode white space at either end (a slice of `s`).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Whether `s` is empty or Unicode white space alone.
bool blank(std::string_view s);
// `s` without the ASCII blanks (space, tab, LF, VT, FF, CR) at either end (a slice of
// `s`): for protocol and file syntax, where only those separate words.
std::string_view trim_ascii(std::string_view s);

// ASCII case, as protocols, file formats and mail addresses compare names: only A-Z
// and a-z change; every other byte, those of UTF-8 sequences included, stays as it is.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
char ascii_lower(char c);
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `s` begins with `prefix`, ASCII case aside.
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// The text in double quotes, a backslash before the quote and the backslash, LF, CR and
// tab as \n, \r and \t; every other control character and DEL is written by
// `control`, so the text stays on one line.
std::string quote_escaped(std::string_view s, void (*control)(std::string& out, unsigned char c));

// quote_escaped with the other controls as \u{..}: the debugging form of a text or path
// in log lines.
std::string debug_quote(std::string_view s);

// The text without invisible formatting characters (zero-width characters, direction
// marks, embeddings, overrides and isolates, fillers, soft hyphens, byte-order marks).
// Pure ASCII text comes back as a plain copy.
std::string sanitize(std::string_view text);

}  // namespace core::text
