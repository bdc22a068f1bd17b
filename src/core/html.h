#pragma once
// HTML to plain text for message bodies that come without a text part, and the
// character references of texts that are shown. Plain scanning: no DOM, no regular
// expressions; every function takes any bytes and never fails.

#include <string>
#include <string_view>

namespace core::html {

// The readable text of an HTML document: scripts, styles, the head and comments
// removed, block tags as line breaks, list items as bullets, web links kept as
// " (address)" after their text, white space normalised, at most one empty line in a
// row, invisible formatting characters removed.
std::string to_text(std::string_view html);

// Decodes numeric character references and 24 named ones (exact case). Unknown or
// malformed references are left as they stand.
std::string decode_entities(std::string_view text);

// Text from mail as a view shows it: references decoded, then invisible formatting
// characters removed (so a reference cannot smuggle one in).
std::string as_shown(std::string_view mail_text);

// Steps of to_text.
// Removes every region from an opening tag of this name through its closing tag
// (ASCII case ignored); an unclosed region runs to the end.
std::string strip_region(std::string_view html, std::string_view tag);
// Appends the text with its references decoded and each run of white space as one space.
void push_text(std::string& out, std::string_view text);

}  // namespace core::html
