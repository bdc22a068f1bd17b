/*
 * Turns a draft into JSON and back, and builds the References list for a reply. The keys written
 * by to_json, the field table in decode and the case numbers of its switch describe one record and
 * have to change together. The first six keep their order, because the older array form is read by
 * position alone.
 */
#include "core/draft.h"

#include <span>

#include "core/json.h"

namespace core::draft {

std::string to_json(const Draft& d) {
    json::Writer w;
    w.begin_object();
    w.key("to").string_array(d.to);
    w.key("cc").string_array(d.cc);
    w.key("subject").string(d.subject);
    w.key("body").string(d.body);
    w.key("thread_id");
    // The writer expects exactly one value after a key, so both branches have to write something.
    if (d.thread_id)
        w.string(d.thread_id->str());
    else
        w.null();
    w.key("in_reply_to").optional_string(d.in_reply_to);
    // Left out when empty, so a message that is not a reply keeps the form it always had.
    if (!d.references.empty()) w.key("references").string_array(d.references);
    w.end_object();
    return w.take();
}

Result<void> decode(const json::Value& v, Draft& out) {
    static constexpr json::Field fields[] = {{"to"},
                                             {"cc"},
                                             {"subject"},
                                             {"body"},
                                             {"thread_id", json::Optional},
                                             {"in_reply_to", json::Optional},
                                             {"references", json::Optional}};
    // The array form written before the list existed has six values.
    const std::span<const json::Field> declared =
        v.is_array() && v.size() == 6 ? std::span<const json::Field>(fields, 6) : fields;
    // The index is the position in the field table. A six-value array calls this for 0 to 5 only,
    // so out.references then keeps what it held before the call.
    return json::read_record(v, "Draft", declared, [&](std::size_t i, const json::Value& f) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(f, out.to);
            case 1:
                return json::decode(f, out.cc);
            case 2:
                return json::decode(f, out.subject);
            case 3:
                return json::decode(f, out.body);
            case 4: {
                // Read as an optional string first, so that null clears the id and text is wrapped
                // in ThreadId only after it has decoded.
                std::optional<std::string> id;
                CORE_TRY_VOID(json::decode(f, id));
                out.thread_id =
                    id ? std::optional<core::types::ThreadId>(core::types::ThreadId(std::move(*id))) : std::nullopt;
                return {};
            }
            case 5:
                return json::decode(f, out.in_reply_to);
            default:
                // A missing key arrives here as null too, because read_record passes a null value
                // for each optional field it did not see.
                if (f.is_null()) {
                    out.references.clear();
                    return {};
                }
                return json::decode(f, out.references);
        }
    });
}

std::vector<std::string> reply_references(const core::types::Message& parent) {
    if (!parent.rfc822_message_id || parent.rfc822_message_id->empty()) return {};
    std::vector<std::string> ids = parent.references;
    // Several ids in In-Reply-To give no single line of ancestors, so the list then holds just the
    // parent's own id.
    if (ids.empty() && parent.in_reply_to.size() == 1) ids = parent.in_reply_to;
    const std::string& own = *parent.rfc822_message_id;
    // front() is valid because an empty id returned above. "a@b" becomes "<a@b>", while "<a@b>" is
    // added unchanged.
    ids.push_back(own.front() == '<' ? own : "<" + own + ">");
    return core::types::bounded_references(std::move(ids));
}

Result<Draft> draft_from_json(std::string_view text) { return json::read<Draft>(text); }

}  // namespace core::draft
