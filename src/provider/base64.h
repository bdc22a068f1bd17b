#pragma once
// Base64 (RFC 4648) for the mail and OAuth protocols: SASL exchanges, encoded header
// words, basic authorisation and PKCE values.

#include <optional>
#include <string>
#include <string_view>

namespace provider::base64 {

// The standard alphabet, padded.
std::string encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), without padding.
std::string encode_url(std::string_view bytes);
// The standard alphabet, padded; nothing for a length that is not a multiple of four,
// a character outside the alphabet, or padding anywhere but the last two places.
std::optional<std::string> decode(std::string_view text);

}  // namespace provider::base64
