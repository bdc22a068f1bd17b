#include "store/row_json.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace store::messages {

using core::types::Address;
using core::types::Attachment;
using core::types::LabelId;
using core::types::People;

namespace {

// The compact form our writer produces. Any other text (escapes, white space, other
// keys) goes to the full reader, which gives the same values for what this accepts.
class CompactReader {
public:
    explicit CompactReader(std::string_view s) : s_(s) {}

    bool eat(std::string_view token) {
        if (s_.substr(i_, token.size()) != token) return false;
        i_ += token.size();
        return true;
    }
    bool done() const { return i_ == s_.size(); }

    // A string without escapes or control characters, and valid UTF-8.
    bool string(std::string& out) {
        if (!eat("\"")) return false;
        std::size_t start = i_;
        while (i_ < s_.size()) {
            // Eight plain characters at a time: none a quote, a backslash, a control
            // character or past ASCII.
            while (i_ + 8 <= s_.size() && plain8(s_.data() + i_)) i_ += 8;
            if (i_ == s_.size()) break;
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out.assign(s_.substr(start, i_ - start));
                ++i_;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            if (c < 0x80) {
                ++i_;
                continue;
            }
            std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (len == 0 || i_ + len > s_.size()) return false;
            for (std::size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s_[i_ + k]) >> 6) != 0x2) return false;
            i_ += len;
        }
        return false;
    }

private:
    static bool plain8(const char* p) {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        // A byte below n, for n <= 128, sets its high bit in (x - n) where x's was clear.
        auto below = [&](std::uint64_t v, unsigned n) { return (v - ones * n) & ~v & highs; };
        const std::uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
        return ((x & highs) | below(x, 0x20) | below(quote, 1) | below(backslash, 1)) == 0;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// The list comes out with room for its items and no more: a whole mailbox's list keeps
// two of these per thread for as long as it shows, and a list grown item by item has
// room for up to twice its items.
template <class T, class Item>
std::optional<std::vector<T>> read_compact_list(std::string_view text, Item item) {
    CompactReader r(text);
    thread_local std::vector<T> items;
    items.clear();
    if (!r.eat("[")) return std::nullopt;
    if (!r.eat("]")) {
        do {
            T value;
            if (!item(r, value)) return std::nullopt;
            items.push_back(std::move(value));
        } while (r.eat(","));
        if (!r.eat("]")) return std::nullopt;
    }
    if (!r.done()) return std::nullopt;
    return std::vector<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

std::optional<std::vector<LabelId>> compact_label_ids(std::string_view text) {
    return read_compact_list<LabelId>(text, [](CompactReader& r, LabelId& l) { return r.string(l.value); });
}

bool compact_address(CompactReader& r, Address& a) {
    if (!r.eat("{\"name\":")) return false;
    if (r.eat("null")) {
        a.name.reset();
    } else {
        if (!a.name) a.name.emplace();
        if (!r.string(*a.name)) return false;
    }
    return r.eat(",\"email\":") && r.string(a.email) && r.eat("}");
}

std::optional<std::vector<Address>> compact_addresses(std::string_view text) {
    return read_compact_list<Address>(text, compact_address);
}

}  // namespace

std::string to_json(const std::vector<LabelId>& labels) { return core::types::to_json(labels); }
std::string to_json(const std::vector<Address>& addresses) { return core::types::to_json(addresses); }

template <>
Result<std::vector<Address>> from_json<Address>(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::vector<Address>{};
    if (auto fast = compact_addresses(*text)) return std::move(*fast);
    return core::types::addresses_from_json(*text);
}

template <>
Result<std::vector<LabelId>> from_json<LabelId>(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::vector<LabelId>{};
    if (auto fast = compact_label_ids(*text)) return std::move(*fast);
    return core::types::label_ids_from_json(*text);
}

template <>
Result<std::vector<Attachment>> from_json<Attachment>(std::optional<std::string_view> text) {
    // "[]", what nearly every message holds, without a JSON tree.
    if (!text || text->empty() || *text == "[]") return std::vector<Attachment>{};
    return core::types::attachments_from_json(*text);
}

template <>
Result<std::vector<std::string>> from_json<std::string>(std::optional<std::string_view> text) {
    // NULL in rows written before the column, "[]" in nearly every other.
    if (!text || text->empty() || *text == "[]") return std::vector<std::string>{};
    return core::types::strings_from_json(*text);
}

People lenient_people(std::optional<std::string_view> text) {
    if (!text || text->empty()) return {};
    CompactReader r(*text);
    // Reused from row to row; the copy that comes back has room for its bytes and no more.
    thread_local People scratch;
    thread_local Address a;
    scratch.clear();
    bool compact = r.eat("[");
    if (compact && !r.eat("]")) {
        do {
            compact = compact_address(r, a);
            if (compact) scratch.push_back(a);
        } while (compact && r.eat(","));
        compact = compact && r.eat("]");
    }
    if (compact && r.done()) return scratch;
    auto full = core::types::addresses_from_json(*text);
    return full ? People(*full) : People{};
}

Address lenient_address(std::optional<std::string_view> text) {
    if (!text || text->empty()) return Address{};
    CompactReader r(*text);
    Address a;
    if (compact_address(r, a) && r.done()) return a;
    auto full = core::types::address_from_json(*text);
    return full ? std::move(*full) : Address{};
}

}  // namespace store::messages
