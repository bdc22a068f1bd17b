#include "core/types.h"

#include "core/json.h"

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

template <class T>
std::string write_list(const std::vector<T>& list) {
    json::Writer w;
    w.array(list, [](json::Writer& w, const T& item) { write(w, item); });
    return w.take();
}

}  // namespace

std::vector<std::string> bounded_references(std::vector<std::string> ids) {
    if (ids.size() <= kMaxReferences) return ids;
    ids.erase(ids.begin() + 1, ids.end() - std::ptrdiff_t(kMaxReferences - 1));
    return ids;
}

std::string to_json(const Address& a) {
    json::Writer w;
    write(w, a);
    return w.take();
}

std::string to_json(const std::vector<Address>& list) { return write_list(list); }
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
