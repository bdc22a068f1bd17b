/*
 * Converts mail records to and from JSON text, and keeps a People list as one packed byte string.
 * The packing rests on three helpers that must agree on the number format: append_length writes a
 * number, length_size predicts its width and read_length steps over it. Iterators decode an
 * Address from the bytes at each dereference, so size, begin and a walk all read the block itself
 * and nothing is cached beside it. The decode functions map JSON fields to record members.
 */
#include "core/types.h"

#include "core/json.h"

#include <iterator>

namespace core::types {

namespace {

void write(json::Writer& w, const Address& a) {
    w.begin_object().key("name").optional_string(a.name).key("email").string(a.email).end_object();
}

void write(json::Writer& w, const Attachment& a) {
    w.begin_object()
        .key("id")
        .string(a.id)
        .key("filename")
        .string(a.filename)
        .key("mime_type")
        .string(a.mime_type)
        .key("size")
        .unsigned_integer(a.size)
        .end_object();
}

template <class List>
std::string write_list(const List& list) {
    json::Writer w;
    w.array(list, [](json::Writer& w, const auto& item) { write(w, item); });
    return w.take();
}

// Emits the low seven bits first and sets the high bit while more follow: 300 becomes 0xAC then
// 0x02, and 0 still takes one byte.
void append_length(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

std::size_t length_size(std::size_t n) {
    std::size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}

// Leaves `at` on the first byte after the number, which is how the callers move through the block.
// It must start on a number written by append_length, since only a byte without the high bit ends
// the loop.
std::size_t read_length(const char*& at) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        auto byte = static_cast<unsigned char>(*at++);
        n |= std::size_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return n;
    }
}

// Mirrors append_packed so that pack can reserve the block once: a 3-byte name and a 5-byte e-mail
// take 1 + 3 + 1 + 5 = 10 bytes.
std::size_t packed_size(const Address& a) {
    std::size_t name = a.name ? a.name->size() + 1 : 0;
    return length_size(name) + (a.name ? a.name->size() : 0) + length_size(a.email.size()) + a.email.size();
}

void append_packed(std::string& out, const Address& a) {
    append_length(out, a.name ? a.name->size() + 1 : 0);
    if (a.name) out.append(*a.name);
    append_length(out, a.email.size());
    out.append(a.email);
}

template <class List>
std::string pack(const List& list) {
    std::string out;
    // No bytes rather than a zero count: a default or cleared People holds the same empty string,
    // so they compare equal.
    if (list.size() == 0) return out;
    std::size_t bytes = length_size(list.size());
    for (const auto& a : list) bytes += packed_size(a);
    out.reserve(bytes);
    append_length(out, list.size());
    for (const auto& a : list) append_packed(out, a);
    return out;
}

}  // namespace

static_assert(std::forward_iterator<People::iterator>);

Address People::iterator::operator*() const {
    const char* at = at_;
    Address a;
    // A stored 0 is an absent name and 1 is a present but empty one, hence the length less one.
    if (std::size_t name = read_length(at)) {
        a.name.emplace(at, name - 1);
        at += name - 1;
    }
    std::size_t email = read_length(at);
    a.email.assign(at, email);
    return a;
}

People::iterator& People::iterator::operator++() {
    if (std::size_t name = read_length(at_)) at_ += name - 1;
    // The right side runs first and moves at_ past the length; its result is then added to the
    // moved pointer.
    at_ += read_length(at_);
    return *this;
}

People::People(const std::vector<Address>& list) : bytes_(pack(list)) {}
People::People(std::initializer_list<Address> list) : bytes_(pack(list)) {}

std::size_t People::size() const {
    if (bytes_.empty()) return 0;
    const char* at = bytes_.data();
    return read_length(at);
}

People::iterator People::begin() const {
    const char* at = bytes_.data();
    // An empty list has no count to skip, and its begin then equals end().
    if (!bytes_.empty()) read_length(at);
    return iterator(at);
}

// The count at the front is rewritten in place and may widen: from 127 to 128 addresses it grows
// to two bytes and shifts the rest. Iterators are raw pointers into the block, so those taken
// earlier must not be used afterwards.
void People::push_back(const Address& a) {
    const std::size_t n = size();
    std::string count;
    append_length(count, n + 1);
    // An empty block has no count to overwrite, although length_size(0) is 1.
    bytes_.replace(0, n == 0 ? 0 : length_size(n), count);
    append_packed(bytes_, a);
}

Address People::operator[](std::size_t i) const { return *std::next(begin(), std::ptrdiff_t(i)); }

std::vector<Address> People::to_vector() const { return std::vector<Address>(begin(), end()); }

std::vector<std::string> bounded_references(std::vector<std::string> ids) {
    if (ids.size() <= kMaxReferences) return ids;
    // With 60 ids this erases indexes 1 to 10, leaving the first and the last 49.
    ids.erase(ids.begin() + 1, ids.end() - std::ptrdiff_t(kMaxReferences - 1));
    return ids;
}

std::string to_json(const Address& a) {
    json::Writer w;
    write(w, a);
    return w.take();
}

std::string to_json(const std::vector<Address>& list) { return write_list(list); }
std::string to_json(const People& people) { return write_list(people); }
std::string to_json(const std::vector<Attachment>& list) { return write_list(list); }

std::string to_json(const std::vector<LabelId>& list) {
    json::Writer w;
    w.array(list, [](json::Writer& w, const LabelId& id) { w.string(id.value); });
    return w.take();
}

std::string to_json(const std::vector<std::string>& list) {
    json::Writer w;
    w.string_array(list);
    return w.take();
}

Result<void> decode(const json::Value& v, Address& out) {
    static constexpr json::Field fields[] = {{"name", json::Optional}, {"email"}};
    return json::read_record(v, "Address", fields, [&](std::size_t i, const json::Value& f) {
        return i == 0 ? json::decode(f, out.name) : json::decode(f, out.email);
    });
}

Result<void> decode(const json::Value& v, Attachment& out) {
    // The callback below picks the member by position in this array, so the order here and the
    // case numbers must change together.
    static constexpr json::Field fields[] = {{"id"}, {"filename"}, {"mime_type"}, {"size"}};
    return json::read_record(v, "Attachment", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(f, out.id);
            case 1:
                return json::decode(f, out.filename);
            case 2:
                return json::decode(f, out.mime_type);
            default:
                return json::decode(f, out.size);
        }
    });
}

Result<Address> address_from_json(std::string_view text) { return json::read<Address>(text); }
Result<std::vector<Address>> addresses_from_json(std::string_view text) {
    return json::read<std::vector<Address>>(text);
}
Result<std::vector<Attachment>> attachments_from_json(std::string_view text) {
    return json::read<std::vector<Attachment>>(text);
}
Result<std::vector<LabelId>> label_ids_from_json(std::string_view text) {
    return json::read<std::vector<LabelId>>(text);
}
Result<std::vector<std::string>> strings_from_json(std::string_view text) {
    return json::read<std::vector<std::string>>(text);
}

}  // namespace core::types
