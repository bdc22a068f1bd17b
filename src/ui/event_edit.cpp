/*
 * Builds the card that creates or edits a calendar event, drawn from app.event_draft. Whether the
 * draft carries an event id decides the heading, the label of the save button and whether Delete
 * is offered. Nothing is changed or checked here: inputs, calendar buttons and the checkbox each
 * send a message with the new value, and the draft's texts are shown as they stand.
 */
#include "ui/event_edit.h"

#include "kit/button.h"
#include "kit/checkbox.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/style.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/form.h"
#include "ui/theme.h"

namespace ui::event_edit {

namespace {

using El = kit::Element<app::Message>;
using kit::Align;
using kit::Fill;
namespace m = app::message;

template <class M>
kit::TextInput input(std::string placeholder, std::string value) {
    // The setters change `in` itself, so the result of the chain can be dropped and the finished
    // input returned.
    auto in = kit::text_input(std::move(placeholder), std::move(value));
    in.size(14).padding(8).on_input([](std::string s) { return app::Message(M{std::move(s)}); });
    return in;
}

kit::Button action(std::string label, kit::ButtonStyleFn style, app::Message message) {
    auto b = kit::button(kit::text(std::move(label)).size(13));
    b.padding({4, 12}).style(std::move(style)).on_press(std::move(message));
    return b;
}

}  // namespace

// The roles are compared exactly, so any other value, "reader" for example, leaves the calendar
// out. The result holds copies and doesn't depend on app.calendars afterwards.
std::vector<core::calendar::Calendar> writable_calendars(const app::App& app) {
    std::vector<core::calendar::Calendar> out;
    for (const auto& c : app.calendars)
        if (c.access_role == "owner" || c.access_role == "writer") out.push_back(c);
    return out;
}

kit::Element<app::Message> labeled(const std::string& label, kit::Element<app::Message> content) {
    return form::field_row(label, std::move(content), 72, true);
}

kit::Element<app::Message> view(const app::App& app) {
    const auto p = theme::palette_of(app.theme_choice);
    const auto& d = app.event_draft;
    const bool editing = d.event_id.has_value();
    // One message is copied into the Title, Start, End and Where inputs and the save button, so
    // Enter in those fields does just what the button does.
    const app::Message submit = m::EventEditorSubmitted{};

    kit::Column card;
    card.spacing(8);
    kit::Row head;
    head.align(Align::Center).width(Fill);
    head.push(kit::text(editing ? "Edit event" : "New event").size(16));
    head.push(kit::horizontal_space(Fill));
    head.push(kit::text("Esc to cancel").size(12).color(p.muted));
    card.push(head);
    card.push(form::divider());

    card.push(labeled("Title", input<m::EventTitleChanged>("What's the event?", d.title)
                                   .id(app.event_title_input_id)
                                   .on_submit(submit)));

    const auto writable = writable_calendars(app);
    // Without a writable calendar the row explains why there is no choice, but the rest of the
    // card, the save button included, stays as it is.
    if (writable.empty()) {
        card.push(labeled("Calendar",
                          kit::text("No writable calendar — reconnect the account for calendar access.").size(12)));
    } else {
        kit::Row choices;
        choices.spacing(4);
        for (const auto& c : writable) {
            // The button whose id equals the draft's calendar_id is drawn as primary; if none
            // matches, all are secondary. Both arms are wrapped in ButtonStyleFn to give the
            // conditional expression one type.
            auto b = kit::button(kit::text(c.name).size(12));
            b.padding({4, 8})
                .style(c.id == d.calendar_id ? kit::ButtonStyleFn(kit::primary_button)
                                             : kit::ButtonStyleFn(kit::secondary_button))
                .on_press(app::Message(m::EventCalendarChanged{c.id}));
            choices.push(b);
        }
        card.push(labeled("Calendar", choices));
    }

    // The checkbox's own label is empty because the row already supplies "All day".
    card.push(labeled("All day", kit::checkbox("", d.all_day).size(16).spacing(8).on_toggle([](bool v) {
        return app::Message(m::EventAllDayToggled{v});
    })));
    // All day changes only the placeholder, which shows the expected form of the date. Text
    // already in d.start and d.end is passed on unchanged.
    const char* when = d.all_day ? "YYYY-MM-DD" : "YYYY-MM-DD HH:MM";
    card.push(labeled("Start", input<m::EventStartChanged>(when, d.start).on_submit(submit)));
    card.push(labeled("End", input<m::EventEndChanged>(when, d.end).on_submit(submit)));
    card.push(labeled("Where", input<m::EventLocationChanged>("Location (optional)", d.location).on_submit(submit)));
    // Notes and guests take Enter as text, never as a save.
    card.push(labeled("Notes", input<m::EventDescriptionChanged>("Description (optional)", d.description)));
    card.push(labeled("Guests", input<m::EventGuestsChanged>("comma-separated emails", d.attendees)));
    card.push(form::divider());

    kit::Row buttons;
    buttons.spacing(8).width(Fill);
    // Delete needs an existing event, so a new draft doesn't get it. It comes before the filling
    // space, which keeps it at the left edge, away from Cancel and Save.
    if (editing) buttons.push(action("Delete", kit::danger_button, m::EventDeleteClicked{}));
    buttons.push(kit::horizontal_space(Fill));
    buttons.push(action("Cancel", kit::secondary_button, m::EventEditorClosed{}));
    buttons.push(action(editing ? "Save  ↵" : "Add  ↵", kit::primary_button, submit));
    card.push(buttons);
    return kit::container(card).width(600).padding(16).style(theme::overlay_card);
}

}  // namespace ui::event_edit
