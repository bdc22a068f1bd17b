/*
 * Composes the main window from the application state, which it reads and does not change; user
 * input leaves as messages. Two fields steer it: base_view_kind picks the pane over the thread
 * list and the key hints, while view_kind picks the card above them. A card can therefore open or
 * close without touching the pane beneath. root_view joins the parts, with the status bar below
 * the stack that holds the card.
 */
#include "ui/root.h"

#include <fmt/format.h>

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/mouse_area.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/accounts.h"
#include "ui/blocklist.h"
#include "ui/calendar.h"
#include "ui/compose.h"
#include "ui/event_edit.h"
#include "ui/help.h"
#include "ui/hideable.h"
#include "ui/icon.h"
#include "ui/inbox.h"
#include "ui/overlay.h"
#include "ui/palette.h"
#include "ui/reader.h"
#include "ui/remind.h"
#include "ui/sidebar.h"
#include "ui/theme.h"
#include "ui/todo_edit.h"
#include "ui/todos.h"

namespace ui {

namespace {

namespace m = app::message;
using app::ViewKind;
using kit::Align;
using kit::Color;
using kit::Fill;
using El = kit::Element<app::Message>;

// Wrapping is off so that a long text cannot make the bar taller; callers that may run out of
// width add elide().
kit::Text bar_text(std::string s, Color c, kit::Font font = kit::Font::Default) {
    return kit::text(std::move(s)).size(12).line_height(1.3f).font(font).wrapping(kit::Wrapping::None).color(c);
}

struct Indicator {
    std::string glyph;
    std::string text;
    Color colour;
};

// The first match wins, so queued changes hide caching progress: online with 3 queued and 40 left
// to prefetch, it reads "Syncing · 3 queued". Online and idle gives nothing, while offline gives
// an indicator even with an empty queue.
std::optional<Indicator> indicator(const app::App& app, const ui::theme::Palette& p) {
    if (app.online) {
        if (app.queued_count > 0) return Indicator{"↑", fmt::format("Syncing · {} queued", app.queued_count), p.soft};
        if (app.prefetch_left > 0) return Indicator{"↓", fmt::format("Caching · {} left", app.prefetch_left), p.muted};
        if (app.caching_attachments) return Indicator{"↓", "Caching attachments…", p.muted};
        return std::nullopt;
    }
    if (app.queued_count > 0) return Indicator{"○", fmt::format("Offline · {} queued", app.queued_count), p.star};
    return Indicator{"○", "Offline", p.star};
}

// Keep in step with pane_of, which draws the calendar for a kind it has no case for: a kind added
// here alone would show the calendar.
bool covers_list(ViewKind base) {
    return base == ViewKind::Reader || base == ViewKind::Todos || base == ViewKind::Calendar;
}

// Called just when covers_list is true, so the default stands for Calendar.
El pane_of(const app::App& app) {
    switch (app.base_view_kind) {
        case ViewKind::Reader:
            return reader::view(app);
        case ViewKind::Todos:
            return todos::view(app);
        default:
            return calendar::view(app);
    }
}

struct Card {
    El card;
    app::Message dismiss;
};

// The base kinds give no card. The switch has no default, which lets a compiler warn when a new
// ViewKind is not handled; the return after it serves a value outside the enumerators.
std::optional<Card> card_of(const app::App& app) {
    using app::command::Action;
    switch (app.view_kind) {
        case ViewKind::Inbox:
        case ViewKind::Reader:
        case ViewKind::Todos:
        case ViewKind::Calendar:
            return std::nullopt;
        case ViewKind::Compose:
            // Over the reader the form shows inline.
            if (app.base_view_kind == ViewKind::Reader) return std::nullopt;
            // Dismissing this card sends the discard message, whereas the search card below sends
            // a plain close.
            return Card{kit::container(compose::fields(app, 240)).width(640).padding(16).style(theme::overlay_card),
                        m::ComposeDiscarded{}};
        case ViewKind::Search:
            return Card{search_card(app), m::SearchClosed{}};
        case ViewKind::Palette:
            return Card{palette::view(app), m::PaletteClosed{}};
        case ViewKind::Help:
            return Card{help::view(app), m::HelpClosed{}};
        case ViewKind::Blocklist:
            return Card{blocklist::view(app), m::Action{Action::Escape}};
        case ViewKind::TodoEditor:
            return Card{todo_edit::view(app), m::TodoEditorClosed{}};
        case ViewKind::RemindPicker:
            return Card{remind::view(), m::Action{Action::Escape}};
        case ViewKind::Accounts:
            return Card{accounts::view(app), m::Action{Action::Escape}};
        case ViewKind::EventEditor:
            return Card{event_edit::view(app), m::EventEditorClosed{}};
    }
    return std::nullopt;
}

}  // namespace

// Takes the base view and not view_kind, so the hints stay as they are while a card is open.
std::vector<app::keys::BarHint> key_hints(ViewKind base) { return app::keys::bar(base); }

El status_bar(const app::App& app) {
    const auto p = theme::palette_of(app.theme_choice);
    // The status gives way (a long sync error, a narrow window), then the indicator; the
    // hints keep their place.
    kit::Row left;
    // Filling the width makes this side take what the hints leave, which pushes them to the right
    // edge.
    left.spacing(8).align(Align::Center).width(Fill);
    left.push(bar_text(app.status, p.muted).elide().width(Fill));
    if (auto ind = indicator(app, p))
        left.push(kit::row({bar_text(ind->glyph, ind->colour), bar_text(ind->text, ind->colour).elide()})
                      .spacing(4)
                      .align(Align::Center));

    kit::Row right;
    right.spacing(12).align(Align::Center);
    for (const auto& [key, label] : key_hints(app.base_view_kind))
        right.push(kit::row({bar_text(key, p.soft, kit::Font::Monospace), bar_text(std::string(label), p.muted)})
                       .spacing(4)
                       .align(Align::Center));

    return kit::container(kit::row({left, right}).spacing(12).align(Align::Center))
        .width(Fill)
        .padding({8, 16})
        .style(theme::status_bar);
}

El search_card(const app::App& app) {
    const auto p = theme::palette_of(app.theme_choice);
    // The field is given its text from the state and reports edits as SearchChanged, so the query
    // lives in App and not in this view.
    auto input = kit::text_input("Search mail…", app.search_query)
                     .id(app.search_input_id)
                     .size(16)
                     .padding(8)
                     .width(Fill)
                     .on_input([](std::string s) { return app::Message(m::SearchChanged{std::move(s)}); })
                     .on_submit(app::Message(m::SearchSubmitted{}));
    return kit::container(
               kit::row({icon::icon(icon::Icon::Search, 17, p.muted), input}).spacing(8).align(Align::Center))
        .width(560)
        .padding(16)
        .style(theme::overlay_card);
}

El root_view(const app::App& app) {
    // The list is always built and stays at the same place in the tree, hidden while
    // a pane covers it, so its scroll offset survives the pane.
    const bool covered = covers_list(app.base_view_kind);
    El list = hideable::Hideable<app::Message>(inbox::view(app), !covered);
    kit::Stack panes({list});
    // The hidden list still lies underneath, so the pane is opaque and fills the whole area.
    if (covered) panes.push(kit::opaque(kit::container(pane_of(app)).width(Fill).height(Fill).style(theme::pane)));

    // The top padding of 28 is the same as in sidebar::view, so the panes and the sidebar start at
    // one height; change both together.
    El main_row =
        kit::container(
            kit::row({sidebar::view(app),
                      kit::container(panes).width(Fill).height(Fill).padding({28, 0, 0, 0}).style(theme::pane)}))
            .width(Fill)
            .height(Fill);
    // The panes sit in a stack with the main row first whether or not a card shows, so
    // that opening and closing an overlay moves nothing below it. The backdrop stops at
    // the status bar: a card's refusals show there and stay readable.
    auto c = card_of(app);
    // The dismiss message is moved out of c here, so c->dismiss must not be used after this line.
    El top = c ? overlay(main_row, c->card, std::move(c->dismiss)) : kit::stack({main_row});
    return kit::column({top, status_bar(app)});
}

}  // namespace ui
