/*
 * Builds the compose form as a tree of elements from the app state and keeps no state of its own.
 * Each text input is made by one template that wraps the new text in the message type its caller
 * names, while the body editor reports editing actions. The shortcuts in the body and the two
 * buttons send the same submit and discard messages, so both routes end in the same handling. The
 * inline form is the same set of fields inside a card.
 */
#include "ui/compose.h"

#include <vector>

#include "kit/button.h"
#include "kit/container.h"
#include "kit/event.h"
#include "kit/flex.h"
#include "kit/pick_list.h"
#include "kit/space.h"
#include "kit/text.h"
#include "kit/text_editor.h"
#include "kit/text_input.h"
#include "platform/names.h"
#include "ui/form.h"
#include "ui/theme.h"

namespace ui::compose {

namespace {

namespace m = app::message;
namespace editor = kit::editor;
using El = kit::Element<app::Message>;

std::vector<FromChoice> from_choices(const app::App& app) {
    std::vector<FromChoice> out;
    for (const auto& a : app.accounts) out.push_back(FromChoice{a.id, a.email});
    return out;
}

El from_row(const app::App& app) {
    const auto choices = from_choices(app);
    std::vector<std::string> shown;
    std::optional<std::size_t> selected;
    // `shown` is filled in the order of `choices`, so an index means the same account in both.
    // Only the first match is selected; when the draft has no sender or its account is not in the
    // list, `selected` stays empty.
    for (std::size_t i = 0; i < choices.size(); ++i) {
        shown.push_back(choices[i].email);
        if (!selected && app.compose.from && choices[i].id == *app.compose.from) selected = i;
    }
    // The callback holds its own copy of `choices`, since it runs after this function has
    // returned, and uses it to turn the picked index back into an account id.
    auto picker =
        kit::pick_list(std::move(shown), selected).text_size(14).padding(8).on_select([choices](std::size_t i) {
            return app::Message(m::ComposeFromChanged{choices[i].id.str()});
        });
    return ui::form::labeled_input("From", picker);
}

// M must be constructible in braces from one string. It can't be deduced from the arguments, so
// each call names it, and that choice alone decides which field of the draft an edit is reported
// for.
template <class M>
kit::TextInput field(std::string placeholder, const std::string& value) {
    return kit::text_input(std::move(placeholder), value).size(14).padding(8).on_input([](std::string s) {
        return app::Message(M{std::move(s)});
    });
}

// Command+Enter sends and Escape discards, even with the cursor in the text; every other
// key edits as usual, so Enter alone breaks the line.
editor::Binding<app::Message> body_keys(const editor::KeyPress& k) {
    if (k.key.is(kit::Named::Enter) && k.modifiers.command())
        return editor::Binding<app::Message>::custom(m::ComposeSubmitted{});
    if (k.key.is(kit::Named::Escape)) return editor::Binding<app::Message>::custom(m::ComposeDiscarded{});
    return editor::Binding<app::Message>::standard();
}

}  // namespace

// The hint is only drawn and binds no key. For the body editor the matching keys are bound in
// body_keys, so a change to a shortcut has to be made in both places.
El action_button(std::string label, std::string hint, app::Message message, kit::ButtonStyleFn style) {
    auto content = kit::row({kit::text(std::move(label)).size(13).line_height(1.3f),
                             kit::text(std::move(hint)).size(12).line_height(1.3f).font(kit::Font::Monospace)})
                       .spacing(4);
    return kit::button(content).padding(kit::Padding(4, 12)).on_press(std::move(message)).style(std::move(style));
}

El fields(const app::App& app, float editor_height) {
    const auto& form = app.compose;
    kit::Column col;
    col.spacing(8);
    col.push(kit::row({kit::text(form.thread_id ? "Reply" : "New message").size(16).line_height(1.3f)}));
    col.push(ui::form::divider());
    // With a single account there is nothing to choose, so the sender row appears only from two
    // accounts up.
    if (app.accounts.size() >= 2) col.push(from_row(app));
    col.push(ui::form::labeled_input(
        "To", field<m::ComposeToChanged>("name@example.com", form.to).id(app.compose_to_input_id)));
    col.push(ui::form::labeled_input("Cc", field<m::ComposeCcChanged>("Carbon copy (optional)", form.cc)));
    col.push(ui::form::labeled_input("Subject", field<m::ComposeSubjectChanged>("Subject", form.subject)));
    col.push(ui::form::divider());
    col.push(kit::text_editor(app.compose_body)
                 .id(app.compose_body_id)
                 .placeholder("Write your message…")
                 .size(14)
                 .line_height(1.3f)
                 .height(editor_height)
                 .padding(8)
                 .on_action([](editor::Action a) { return app::Message(m::ComposeBodyEdited{std::move(a)}); })
                 .key_binding(body_keys));
    // The filling space takes all the spare width and pushes both buttons to the right edge.
    col.push(kit::row({kit::horizontal_space(kit::Fill),
                       action_button("Discard", "Esc", m::ComposeDiscarded{}, ui::theme::action_danger),
                       action_button("Send", platform::names::local("⌘↵"), m::ComposeSubmitted{},
                                     ui::theme::action_primary)})
                 .spacing(8));
    return col;
}

El inline_form(const app::App& app) {
    return kit::container(fields(app, 360)).padding(16).style(ui::theme::card);
}

}  // namespace ui::compose
