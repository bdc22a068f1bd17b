#include "provider/provider.h"

#include "core/json.h"

namespace provider {

namespace json = core::json;

std::string to_json(const Draft& d) {
    json::Writer w;
    w.begin_object();
    w.key("to").string_array(d.to);
    w.key("cc").string_array(d.cc);
    w.key("subject").string(d.subject);
    w.key("body").string(d.body);
    w.key("thread_id");
    if (d.thread_id) {
        w.string(d.thread_id->value);
    } else {
        w.null();
    }
    w.key("in_reply_to").optional_string(d.in_reply_to);
    w.end_object();
    return w.take();
}

Result<Draft> draft_from_json(std::string_view text) {
    CORE_TRY(tree, json::parse(text));
    static constexpr json::Field fields[] = {
        {"to"}, {"cc"}, {"subject"}, {"body"}, {"thread_id", json::Optional}, {"in_reply_to", json::Optional}};
    Draft d;
    std::optional<std::string> thread_id;
    CORE_TRY_VOID(json::read_record(tree, "Draft", fields, [&](std::size_t i, const json::Value& v) -> Result<void> {
        switch (i) {
            case 0:
                return json::decode(v, d.to);
            case 1:
                return json::decode(v, d.cc);
            case 2:
                return json::decode(v, d.subject);
            case 3:
                return json::decode(v, d.body);
            case 4:
                return json::decode(v, thread_id);
            default:
                return json::decode(v, d.in_reply_to);
        }
    }));
    if (thread_id) d.thread_id = core::types::ThreadId(std::move(*thread_id));
    return d;
}

}  // namespace provider
