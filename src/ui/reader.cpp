/*
 * Draws the open thread: a header, the reply fields while composing, then the messages from the
 * last to the first. view decides for each message between a collapsed line, built lazily from a
 * small LineShown value, and a full message_card, which adds attachments, an invitation and the
 * quoted part where they exist. Body text comes from app.reader_texts when it is there and is
 * computed on the spot otherwise. Nothing is changed here; presses leave as messages that carry
 * the ids needed to act on them.
 */
#include "ui/reader.h"

#include <array>
#include <chrono>

#include <date/tz.h>
#include <fmt/format.h>

#include "core/calendar.h"
#include "core/html.h"
#include "core/text.h"
#include "ui/compose.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/in_view.h"
#include "kit/lazy.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/style.h"
#include "kit/text.h"

namespace ui::reader {

namespace {

namespace m = app::message;
using core::calendar::CalendarInvite;
using core::calendar::ResponseStatus;
using kit::Align;
using kit::Color;
using kit::Fill;
using ui::icon::Icon;
using El = kit::Element<app::Message>;

// Every text that came with the mail is shown decoded and without invisible characters.
std::string shown(std::string_view mail_text) { return core::html::as_shown(mail_text); }

// The line height of 1.3 is a default; body text in message_card sets 1.45 over it.
kit::Text label(std::string s, float size, Color c) {
    return kit::text(std::move(s)).size(size).line_height(1.3f).color(c);
}
kit::Text semibold(std::string s, float size, Color c) {
    return label(std::move(s), size, c).font(kit::Font::Semibold);
}

// The separator depends on the text so far, so the first name gets none: "Ann, Bob".
std::string joined_names(const std::vector<core::types::Address>& people) {
    std::string out;
    for (const auto& a : people) {
        if (!out.empty()) out += ", ";
        out += display_name(a);
    }
    return out;
}

std::string response_text(ResponseStatus s) {
    switch (s) {
        case ResponseStatus::NeedsAction: return "No response";
        case ResponseStatus::Accepted: return "Going";
        case ResponseStatus::Declined: return "Declined";
        case ResponseStatus::Tentative: return "Maybe";
    }
    return "";
}

// A collapsed line is one line of text (the sender's name its tallest) between its
// padding, so all are as tall as the kit lays out a line of that size.
constexpr float kLineText = 13;
// Shared by collapsed_line and kLineHeight, so that the drawn line and its announced height change
// together.
constexpr float kLinePadding = 8;
// 2 * 8 + 13 * 1.3 = 32.9. view gives it to in_view as the height of a line that is not built yet;
// a wrong value would make the content shift as lines come into view.
constexpr float kLineHeight = 2 * kLinePadding + kLineText * 1.3f;

// What the collapsed line of a message shows, and all it is built from.
struct LineShown {
    std::string id;
    std::string name;
    std::string preview;
    // Stored as finished text, so a change of time zone changes the value and the line is built
    // again.
    std::string date;
    // Part of the value so that a switch of theme also rebuilds the line.
    ui::theme::ThemeChoice theme{};
};

El collapsed_line(const LineShown& l) {
    const ui::theme::Palette p = ui::theme::palette_of(l.theme);
    // The preview gives way to the date, which keeps its width.
    return kit::button(kit::row({semibold(l.name, kLineText, p.text).wrapping(kit::Wrapping::None), kit::space(8, 0),
                                 label(l.preview, kLineText, p.muted).elide().width(Fill),
                                 label(l.date, 12, p.muted).wrapping(kit::Wrapping::None)})
                           .spacing(4)
                           .align(Align::Center))
        .width(Fill)
        .padding(kit::Padding(kLinePadding, 16))
        .style(ui::theme::list_row(false))
        .on_press(app::Message(m::MessageToggled{core::types::MessageId(l.id)}));
}

El attachments_block(const core::types::Message& msg, const ui::theme::Palette& p) {
    kit::Column buttons;
    buttons.spacing(4);
    for (const auto& a : msg.attachments) {
        // An attachment without an id gets no button. message_card makes the same test before it
        // calls this, so the block is not added when no button would remain.
        if (a.id.empty()) continue;
        buttons.push(kit::button(label(fmt::format("📎  {}  ·  {}", shown(a.filename), size_text(a.size)), 13, p.soft))
                         .padding(kit::Padding(4, 8))
                         .style(ui::theme::list_row(false))
                         .on_press(app::Message(m::AttachmentClicked{msg.id, a})));
    }
    return kit::column({kit::space(0, 8), std::move(buttons)});
}

}  // namespace

// Without a name the full address is shown, where the inbox's pretty_name keeps only the part
// before the '@'.
std::string display_name(const core::types::Address& address) {
    return shown(address.name ? *address.name : address.email);
}

// Gives text such as "Tue, Mar 5 · 9:05", with no year and the minutes padded to two digits. It is
// empty when the time cannot be turned into a wall time.
std::string absolute_date(std::int64_t unix_seconds, const date::time_zone* local) {
    const auto wall = core::calendar::wall_time(local, unix_seconds);
    if (!wall) return "";
    return fmt::format("{}, {} {} · {}:{:02}", core::calendar::weekday_abbrev(wall->weekday),
                       core::calendar::month_abbrev(wall->day.month()), static_cast<unsigned>(wall->day.day()),
                       wall->hour, wall->minute);
}

// The larger unit is tested first. Megabytes keep one decimal, 1,572,864 giving "1.5 MB", while
// kilobytes are cut by integer division, so 1,535 bytes give "1 KB".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1'048'576) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
    if (bytes >= 1'024) return fmt::format("{} KB", bytes / 1'024);
    return fmt::format("{} B", bytes);
}

// Computes the shown text anew on each call; view looks for the text already made before it does
// the same work.
std::string preview(const core::types::Message& message) { return app::shown_text(message).preview; }

El divider() { return kit::container(kit::space(Fill, 1)).width(Fill).height(1).style(ui::theme::divider); }

// The text wraps between words, so a long location or organizer takes more lines rather than
// running out of the card.
El meta_line(Icon icon, std::string text, const ui::theme::Palette& p) {
    return kit::row(
               {ui::icon::icon(icon, 14, p.muted), label(std::move(text), 13, p.soft).wrapping(kit::Wrapping::Word)})
        .spacing(4)
        .align(Align::Center);
}

// Lines for time, place, organizer and guests appear only when the invitation has them. response
// is the user's own answer, if one is known, and affects only the buttons and the closing line.
El invite_card(const core::types::MessageId& message, const CalendarInvite& invite,
               std::optional<ResponseStatus> response, const date::time_zone* local, const ui::theme::Palette& p) {
    kit::Column col;
    col.spacing(4);
    col.push(kit::row({ui::icon::icon(Icon::Calendar, 16, p.accent), semibold("Invitation", 12, p.soft)})
                 .spacing(4)
                 .align(Align::Center));
    col.push(semibold(shown(invite.summary), 15, p.text));
    if (invite.start) {
        std::string when = invite.start->format_full(local);
        // The end is added as a time alone, after the full start. All-day events show only the
        // start, and an end without a start is not shown.
        if (invite.end && !invite.start->all_day) when = fmt::format("{} – {}", when, invite.end->format_time(local));
        col.push(meta_line(Icon::Clock, std::move(when), p));
    }
    if (invite.location) col.push(meta_line(Icon::MapPin, shown(*invite.location), p));
    if (invite.organizer) {
        const auto& o = *invite.organizer;
        // An empty organizer name counts as missing, and the address stands in for it.
        const std::string& name = o.name && !o.name->empty() ? *o.name : o.email;
        col.push(meta_line(Icon::People, fmt::format("Organizer: {}", shown(name)), p));
    }
    if (!invite.attendees.empty()) col.push(label(fmt::format("{} guest(s)", invite.attendees.size()), 12, p.muted));
    // A cancelled event takes no answer, so its notice replaces the buttons.
    if (invite.method == core::calendar::InviteMethod::Cancel) {
        col.push(label("This event was canceled.", 13, p.star));
    } else {
        struct Choice {
            provider::RsvpChoice choice;
            const char* text;
            // The status that counts as this choice already made; the provider's choice and the
            // calendar's status are separate enums, and this table joins them, Maybe with
            // Tentative.
            ResponseStatus marks;
        };
        static constexpr std::array<Choice, 3> choices{
            {{provider::RsvpChoice::Yes, "Yes", ResponseStatus::Accepted},
             {provider::RsvpChoice::Maybe, "Maybe", ResponseStatus::Tentative},
             {provider::RsvpChoice::No, "No", ResponseStatus::Declined}}};
        kit::Row buttons;
        buttons.spacing(8);
        for (const auto& c : choices) {
            // With no response known, no button is drawn as primary. All three stay pressable, so
            // an answer can be changed.
            const bool chosen = response && *response == c.marks;
            buttons.push(
                kit::button(kit::text(c.text).size(13).line_height(1.3f))
                    .padding(kit::Padding(4, 12))
                    .style(chosen ? kit::ButtonStyleFn(kit::primary_button) : kit::ButtonStyleFn(kit::secondary_button))
                    .on_press(app::Message(m::RsvpClicked{message, c.choice})));
        }
        col.push(kit::space(0, 4));
        col.push(std::move(buttons));
        if (response) col.push(label(fmt::format("You responded: {}", response_text(*response)), 12, p.soft));
    }
    return kit::container(std::move(col)).width(Fill).padding(12).style(ui::theme::invite_card);
}

// Builds an expanded message. invite may be null and is read only during this call; text is copied
// into the labels, so neither has to outlive it.
El message_card(const core::types::Message& msg, const app::ShownText& text, bool quoted_shown,
                const CalendarInvite* invite, std::optional<ResponseStatus> response, const date::time_zone* local,
                const ui::theme::Palette& p) {
    kit::Column col;
    col.spacing(4);
    // The whole header line is one button, which sends the same toggle message as the collapsed
    // line.
    col.push(kit::button(kit::row({semibold(display_name(msg.from), 14, p.text).wrapping(kit::Wrapping::Word),
                                   kit::space(4, 0), label(fmt::format("<{}>", msg.from.email), 12, p.muted),
                                   kit::horizontal_space(), label(absolute_date(msg.date, local), 12, p.muted)})
                             .spacing(4)
                             .align(Align::Center))
                 .style(ui::theme::plain_button)
                 .padding(0)
                 .width(Fill)
                 .on_press(app::Message(m::MessageToggled{msg.id})));

    if (!msg.to.empty() || !msg.cc.empty()) {
        // With both lists the line reads "to Ann, Bob  ·  cc Cy"; with only copies it starts at
        // "cc Cy", without the dot.
        std::string line;
        if (!msg.to.empty()) line = "to " + joined_names(msg.to);
        if (!msg.cc.empty()) line += (line.empty() ? "cc " : "  ·  cc ") + joined_names(msg.cc);
        col.push(label(std::move(line), 12, p.muted));
    }
    // Asks for at least one attachment with an id, not just any attachment, since the others get
    // no button.
    const bool listed = std::any_of(msg.attachments.begin(), msg.attachments.end(),
                                    [](const core::types::Attachment& a) { return !a.id.empty(); });
    if (listed) col.push(attachments_block(msg, p));
    if (invite) col.push(invite_card(msg.id, *invite, response, local, p));
    col.push(divider());

    // Three cases in order: a written body, else the snippet with a note that it is only a
    // preview, else a fixed notice for an empty message.
    if (text.written) {
        col.push(label(text.fresh, 14, p.text).line_height(1.45f));
        // The toggle exists only when a quoted part was split off; the fresh text above it shows
        // either way.
        if (text.quoted) {
            col.push(
                kit::button(label(fmt::format("• • •   {}", quoted_shown ? "Hide quoted text" : "Show quoted text"), 12,
                                  p.soft))
                    .padding(kit::Padding(4, 8))
                    .style(ui::theme::list_row(false))
                    .on_press(app::Message(m::QuotedToggled{msg.id})));
            if (quoted_shown) col.push(label(*text.quoted, 13, p.muted).line_height(1.45f));
        }
    } else if (!core::text::blank(msg.snippet)) {
        col.push(kit::column({label(shown(msg.snippet), 14, p.text).line_height(1.45f), kit::space(0, 8),
                              label("No full body available — showing preview.", 12, p.muted)})
                     .spacing(0));
    } else {
        col.push(label("(empty message)", 14, p.muted));
    }
    return kit::container(std::move(col)).width(Fill).padding(16).style(ui::theme::card);
}

El view(const app::App& app) {
    const ui::theme::Palette p = ui::theme::palette_of(app.theme_choice);
    // Returning here lets the rest of the function use the thread without further tests.
    if (!app.reader_thread) {
        return kit::container(label("Select a thread to read.", 15, p.muted))
            .width(Fill)
            .height(Fill)
            .center()
            .style(ui::theme::pane);
    }
    const core::types::Thread& t = *app.reader_thread;
    const date::time_zone* local = app.settings.local_tz();

    std::string subject = shown(t.subject);
    // Tested after cleaning, so a subject with nothing left to show also gets the replacement
    // text.
    if (core::text::blank(subject)) subject = "(no subject)";
    kit::Row meta;
    meta.spacing(8).align(Align::Center);
    // A thread of one message shows just its date; the dot belongs to the count and is left out
    // with it.
    if (t.message_count >= 2) {
        meta.push(label(fmt::format("{} messages", t.message_count), 12, p.muted));
        meta.push(label("·", 12, p.muted));
    }
    meta.push(label(absolute_date(t.last_message_date, local), 12, p.muted));
    if (t.starred) {
        meta.push(label("·", 12, p.muted));
        meta.push(ui::icon::icon(Icon::Star, 12, p.star));
        meta.push(label("Starred", 12, p.star));
    }
    El header = kit::column({semibold(std::move(subject), 22, p.text).wrapping(kit::Wrapping::Word), kit::space(0, 4),
                             std::move(meta)})
                    .spacing(4);

    kit::Column body;
    // Limits the reading column to 680; the container around it below spans the pane and centres
    // it.
    body.spacing(12).max_width(680);
    body.push(std::move(header));
    if (app.view_kind == app::ViewKind::Compose) {
        // The reply being written sits under the header, above the newest message.
        body.push(kit::container(ui::compose::fields(app, 360)).width(Fill).padding(16).style(ui::theme::card));
    }
    // Walks backwards so that the newest message, stored last, comes first on screen.
    for (auto it = t.messages.rbegin(); it != t.messages.rend(); ++it) {
        const auto& msg = *it;
        if (!app.expanded.contains(msg.id)) {
            // Built once in view (most of a long thread never is), while the state stays
            // put: in a layout before the next view.
            body.push(kit::in_view(kLineHeight, [m = &msg, texts = &app.reader_texts, local,
                                                 choice = app.theme_choice]() {
                // Made when the thread came; made here for a message that has none made
                // (or whose body changed since).
                const app::ShownText* made = app::find(*texts, *m);
                std::string preview = made ? made->preview : app::shown_text(*m).preview;
                return kit::lazy_of(LineShown{m->id.str(), display_name(m->from), std::move(preview),
                                              absolute_date(m->date, local), choice},
                                    collapsed_line);
            }));
            continue;
        }
        // Declared outside the test below because text may point into it, and it has to live until
        // message_card returns.
        std::optional<app::ShownText> made;
        const app::ShownText* text = app::find(app.reader_texts, msg);
        // emplace returns a reference to the stored value, so text is never null past this line.
        if (!text) text = &made.emplace(app::shown_text(msg));
        // Both lookups may find nothing; message_card then gets a null invite or an empty
        // response.
        const auto invite = app.thread_invites.find(msg.id);
        const auto answer = app.invite_responses.find(msg.id);
        body.push(message_card(
            msg, *text, app.quoted_shown.contains(msg.id),
            invite == app.thread_invites.end() ? nullptr : &invite->second,
            answer == app.invite_responses.end() ? std::nullopt : std::optional<ResponseStatus>(answer->second), local,
            p));
    }
    return kit::container(kit::scrollable(kit::container(std::move(body)).width(Fill).padding(24).center_x()))
        .width(Fill)
        .height(Fill)
        .style(ui::theme::pane);
}

}  // namespace ui::reader
