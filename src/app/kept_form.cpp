/*
 * Saves the compose form as JSON after a change and puts it back at start. keep_form takes a
 * snapshot of the form and the editor's live text, turns it into JSON when something is written in
 * it, and hands the text, or nothing, to the store. restore_kept_form goes the other way: it reads
 * the stored text, decodes it, fills the compose state and editor, and opens the overlay. The
 * writer and the reader share no schema, so a field added to one must be added to the other under
 * the same key.
 */
#include "app/kept_form.h"

#include <span>

#include "core/json.h"
#include "core/log.h"
#include "kit/operation.h"
#include "store/kept_form.h"

namespace app {

namespace json = core::json;

namespace {

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key).optional_string(v);
}

template <class Id>
std::optional<std::string> text_of(const std::optional<Id>& id) {
    return id ? std::optional<std::string>(id->str()) : std::nullopt;
}

// Decodes to optional text first and wraps it in the id type afterwards. A decoding error returns
// before `out` is changed.
template <class Id>
core::Result<void> decode_id(const json::Value& v, std::optional<Id>& out) {
    std::optional<std::string> text;
    CORE_TRY_VOID(json::decode(v, text));
    out = text ? std::optional<Id>(Id(std::move(*text))) : std::nullopt;
    return {};
}

// Looks just at what the user can type. A form holding only a sender, thread ids or references
// counts as empty, so a reply whose recipients, subject and body were all cleared is forgotten.
bool written(const KeptForm& k) {
    return !k.form.to.empty() || !k.form.cc.empty() || !k.form.subject.empty() || !k.body.empty();
}

}  // namespace

std::string kept_form_json(const KeptForm& k) {
    const ComposeState& f = k.form;
    json::Writer w;
    w.begin_object();
    optional_string(w, "from", text_of(f.from));
    w.key("to").string(f.to);
    w.key("cc").string(f.cc);
    w.key("subject").string(f.subject);
    // The text comes from k.body, the editor's content. The form's own body is not written, and
    // the reader fills it from this value.
    w.key("body").string(k.body);
    optional_string(w, "thread_id", text_of(f.thread_id));
    optional_string(w, "in_reply_to", f.in_reply_to);
    w.key("references").string_array(f.references);
    optional_string(w, "actioned_thread", text_of(f.actioned_thread));
    optional_string(w, "actioned_account", text_of(f.actioned_account));
    w.end_object();
    return w.take();
}

std::optional<KeptForm> kept_form_from_json(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) return std::nullopt;
    // The position of a field here is the index the switch below receives, from 0 for "from" to 9
    // for "actioned_account". Inserting or moving a field means renumbering the cases with it.
    static constexpr json::Field fields[] = {
        {"from", json::Optional},        {"to"},
        {"cc"},                          {"subject"},
        {"body"},                        {"thread_id", json::Optional},
        {"in_reply_to", json::Optional}, {"references", json::Optional},
        {"actioned_thread", json::Optional}, {"actioned_account", json::Optional}};
    KeptForm k;
    ComposeState& f = k.form;
    auto read =
        json::read_record(*tree, "KeptForm", fields, [&](std::size_t i, const json::Value& v) -> core::Result<void> {
            switch (i) {
                case 0:
                    return decode_id(v, f.from);
                case 1:
                    return json::decode(v, f.to);
                case 2:
                    return json::decode(v, f.cc);
                case 3:
                    return json::decode(v, f.subject);
                case 4:
                    return json::decode(v, k.body);
                case 5:
                    return decode_id(v, f.thread_id);
                case 6:
                    return json::decode(v, f.in_reply_to);
                case 7:
                    // A null leaves the list as it was default-constructed, that is empty, instead
                    // of being decoded as an array.
                    if (v.is_null()) return {};
                    return json::decode(v, f.references);
                case 8:
                    return decode_id(v, f.actioned_thread);
                default:
                    return decode_id(v, f.actioned_account);
            }
        });
    // One field that fails to decode discards the whole form; a half-filled one is never returned.
    if (!read) return std::nullopt;
    // The form opens with the text it had when it was kept.
    f.body = k.body;
    return k;
}

Task keep_form(const App& app) {
    KeptForm k{app.compose, app.compose_body.text()};
    // The form's own body may differ from what is in the editor by now, so it is cleared and the
    // current text travels in k.body alone.
    k.form.body.clear();
    // Stays empty when nothing is written, which makes the store forget the form kept before.
    std::optional<std::string> kept;
    if (written(k)) kept = kept_form_json(k);
    // The write's turn is taken here, in the order of the changes.
    return Task::perform(store::kept_form::keep(app.store, std::move(kept)), [](core::Result<void> r) {
        if (!r) core::log::get("app")->warn("the message being written could not be kept: {}", r.error().display());
        return Message(message::Noop{});
    });
}

void restore_kept_form(App& app, std::vector<Task>& batch) {
    auto kept = store::kept_form::read_blocking(app.store);
    if (!kept) {
        core::log::get("app")->warn("the message being written last time could not be read: {}",
                                    kept.error().display());
        return;
    }
    // The outer result tells whether the read worked, the inner optional whether a form was kept.
    // Having none is the ordinary case and is not logged.
    if (!*kept) return;
    auto k = kept_form_from_json(**kept);
    if (!k) {
        core::log::get("app")->warn("the message being written last time is unreadable; it is not opened again");
        return;
    }
    // Moves out the form alone; k->body is a separate member and is still whole for the editor on
    // the next line. Both are filled before the overlay opens.
    app.compose = std::move(k->form);
    app.compose_body = kit::editor::Content(k->body);
    app.open_overlay(ViewKind::Compose);
    batch.push_back(kit::focus<Message>(app.compose_body_id));
}

}  // namespace app
