/*
 * Converts between bytes and Base64 text. Encoding goes through OpenSSL, and the URL form is
 * derived from the standard one; decoding is a strict loop that turns each group of four
 * characters into one to three bytes.
 */
#include "provider/base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace provider::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero byte, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string encode_url(std::string_view bytes) {
    std::string out = encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// By hand rather than EVP_DecodeBlock, which skips white space and cannot say where
// the padding stood.
std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::array<int, 256> table;
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[std::uint8_t(kAlphabet[i])] = int(i);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            // After one "=" just another may follow, so "QQ=A" is refused.
            if (pad > 0) return std::nullopt;
            v[k] = table[std::uint8_t(c)];
            if (v[k] < 0) return std::nullopt;
        }
        // For "QUI=" the values 16, 20, 8 and 0 join to 0x414200; one pad drops the last byte and
        // leaves "AB".
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(char((n >> 16) & 0xff));
        if (pad < 2) out.push_back(char((n >> 8) & 0xff));
        if (pad < 1) out.push_back(char(n & 0xff));
    }
    return out;
}

}  // namespace provider::base64
