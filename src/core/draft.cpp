#include "core/draft.h"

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
    if (d.thread_id)
        w.string(d.thread_id->str());
    else
        w.null();
    w.key("in_reply_to").optional_string(d.in_reply_to);
    w.end_object();
    return w.take();
}

Result<void> decode(const json::Value& v, Draft& out) {
    static constexpr json::Field fields[] = {
        {"to"}, {"cc"}, {"subject"}, {"body"}, {"thread_id", json::Optional}, {"in_reply_to", json::Optional}};
    return json::read_record(v, "Draft", fields, [&](std::size_t i, const json::Value& f) -> Result<void> {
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
                std::optional<std::string> id;
                CORE_TRY_VOID(json::decode(f, id));
                out.thread_id =
                    id ? std::optional<core::types::ThreadId>(core::types::ThreadId(std::move(*id))) : std::nullopt;
                return {};
            }
            default:
                return json::decode(f, out.in_reply_to);
        }
    });
}

Result<Draft> draft_from_json(std::string_view text) { return json::read<Draft>(text); }

}  // namespace core::draft
