/*
 * Builds the card that adds or edits a to-do from the draft in the app state. The view changes
 * nothing itself: typing sends a message with the field's new text, and the next call draws
 * whatever the draft then holds. Submitting from an input and pressing the main button send the
 * same message.
 */
#include "ui/todo_edit.h"

#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/style.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/form.h"
#include "ui/theme.h"

namespace ui::todo_edit {

namespace {

using El = kit::Element<app::Message>;
using kit::Align;
using kit::Fill;
namespace m = app::message;

kit::Text label_text(std::string s, float px) { return kit::text(std::move(s)).size(px).line_height(1.3f); }

}  // namespace

kit::Element<app::Message> view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    const auto& d = app.todo_draft;
    // A draft with an id stands for an existing to-do. Here that changes only the heading and the
    // button's label; the submit message is the same in both cases.
    const bool editing = d.id.has_value();
    const app::Message submit = m::TodoEditorSubmitted{};

    kit::Column card;
    card.spacing(8);
    card.push(kit::row({label_text(editing ? "Edit to-do" : "New to-do", 16), kit::horizontal_space(Fill),
                        kit::text("Esc to cancel").size(12).color(p.muted)}));
    card.push(form::divider());
    // Gives the inputs one look and one submit action. `on_input` is `auto` because each lambda
    // passed in has its own type.
    auto input = [&](std::string placeholder, std::string value, auto on_input) {
        return kit::text_input(std::move(placeholder), std::move(value))
            .size(14)
            .padding(8)
            .on_input(on_input)
            .on_submit(submit);
    };
    card.push(form::labeled_input("Task", input("What needs doing?", d.title, [](std::string s) {
                                        return app::Message(m::TodoTitleChanged{std::move(s)});
                                    }).id(app.todo_title_input_id)));
    // The date is passed on as typed; nothing in this view parses or checks it.
    card.push(form::labeled_input("Due", input("YYYY-MM-DD (optional)", d.due, [](std::string s) {
                                       return app::Message(m::TodoDueChanged{std::move(s)});
                                   })));
    card.push(form::labeled_input("Notes", input("Context (optional)", d.notes, [](std::string s) {
                                         return app::Message(m::TodoNotesChanged{std::move(s)});
                                     })));
    if (d.source_thread_id) card.push(label_text("Linked to a mail thread", 12).color(p.muted));
    card.push(form::divider());
    kit::Row buttons;
    buttons.spacing(8);
    // The filling space takes up the free width and so pushes both buttons to the right edge.
    buttons.push(kit::horizontal_space(Fill));
    buttons.push(kit::button(label_text("Cancel", 13))
                     .style(kit::secondary_button)
                     .on_press(app::Message(m::TodoEditorClosed{})));
    buttons.push(
        kit::button(label_text(editing ? "Save  ↵" : "Add  ↵", 13)).style(kit::primary_button).on_press(submit));
    card.push(buttons);
    return kit::container(card).width(560).padding(16).style(ui::theme::overlay_card);
}

}  // namespace ui::todo_edit
