/*
 * Rewrites macOS key and machine words for Linux in one pass from left to right. At each byte the
 * swaps are tried in table order; the first that fits is written out and the scan goes on behind
 * it, so replaced text is not scanned again. A byte that no swap fits is copied.
 */
#include "platform/names.h"

#include <array>
#include <cctype>

namespace platform::names {

namespace {

struct Swap {
    std::string_view mac;
    std::string_view ctrl;
    bool whole_word;
};

// Tried in order at each position: "⌘↵" before the bare glyph, "Macs" before "Mac".
constexpr std::array<Swap, 5> kLinux{{
    {"⌘↵", "Ctrl+Enter", false},
    {"⌘", "Ctrl+", false},
    {"Cmd+", "Ctrl+", false},
    {"Macs", "computers", true},
    {"Mac", "computer", true},
}};

// Bytes of UTF-8 text can be negative as char, which isalnum must not be given.
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool swaps_at(std::string_view text, std::size_t i, const Swap& s) {
    if (text.substr(i, s.mac.size()) != s.mac) return false;
    if (!s.whole_word) return true;
    const std::size_t end = i + s.mac.size();
    // "iMac" and "Macro" stay as they are, because a letter touches the match.
    return (i == 0 || !is_word(text[i - 1])) && (end == text.size() || !is_word(text[end]));
}

}  // namespace

std::string local(std::string_view text, Os os) {
    if (os == Os::MacOs) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const Swap* hit = nullptr;
        for (const auto& s : kLinux) {
            if (swaps_at(text, i, s)) {
                hit = &s;
                break;
            }
        }
        if (hit) {
            out += hit->ctrl;
            i += hit->mac.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace platform::names
