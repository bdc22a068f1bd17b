/*
 * Draws the thread list as a virtual list of fixed-height rows, and turns threads into the text
 * those rows show. view picks a blank pane, the empty state or the list; for the list it gathers
 * the account lookups, zone and clock once and shares them with a row builder. The builder
 * flattens a thread with row_shown into a RowShown and hands that value to kit::lazy_of with
 * thread_row, which makes the element. The builder and key function point at the app state, so it
 * must stay in place while the list is in use.
 */
#include "ui/inbox.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <unordered_map>

#include "core/calendar.h"
#include "core/html.h"
#include "core/siphash.h"
#include "core/text.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/lazy.h"
#include "kit/list.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/icon.h"

namespace ui::inbox {

namespace {

namespace m = app::message;
using core::types::Thread;
using kit::Align;
using kit::Color;
using kit::Fill;
using El = kit::Element<app::Message>;

std::string shown(std::string_view mail_text) { return core::html::as_shown(mail_text); }

// The first white-space separated word; the whole text when there is none.
std::string first_word(const std::string& s) {
    // start stays npos until the first character that is not white space. For " Ann Lee" it
    // becomes 1, the space at 4 ends the word, and substr(1, 3) gives "Ann". Stepping by the
    // decoded length keeps i on character boundaries.
    std::size_t i = 0, start = std::string::npos;
    while (i < s.size()) {
        auto c = core::text::decode_utf8(s, i);
        const bool ws = core::text::is_white_space(c.cp);
        if (start == std::string::npos) {
            if (!ws) start = i;
        } else if (ws) {
            return s.substr(start, i - start);
        }
        i += c.len;
    }
    // Reached when the text ends inside the word, or when it holds no word at all.
    return start == std::string::npos ? s : s.substr(start);
}

bool has_attachment(const Thread& t) {
    for (const auto& msg : t.messages)
        if (!msg.attachments.empty()) return true;
    return false;
}

std::string_view badge_text(core::types::HideKind k) {
    switch (k) {
        case core::types::HideKind::Snoozed:
            return "Snoozed";
        case core::types::HideKind::Actioned:
            return "Actioned";
        case core::types::HideKind::Dismissed:
            return "Dismissed";
    }
    return "";
}

// Wrapping is off because a row has one fixed height; text that is too long is clipped by the box
// around it.
kit::Text line(std::string s, float size, Color c) {
    return kit::text(std::move(s)).size(size).line_height(1.3f).wrapping(kit::Wrapping::None).color(c);
}

// Before the first list read has come back the list is not known to be empty: the
// pane shows nothing rather than "Inbox zero" over a mailbox still being read.
El pending_pane() { return kit::container(kit::space(0, 0)).width(Fill).height(Fill).style(ui::theme::pane); }

El empty_state(const ui::theme::Palette& p) {
    return kit::container(kit::column({kit::text("Inbox zero").size(18).line_height(1.3f).font(kit::Font::Semibold),
                                       kit::text("Nothing to triage.").size(14).line_height(1.3f).color(p.muted)})
                              .spacing(4))
        .width(Fill)
        .height(Fill)
        .center()
        .style(ui::theme::pane);
}

}  // namespace

// The corner radius of 4 is half the 8-pixel box that thread_row gives it, which makes the square
// a circle.
kit::ContainerStyle unread_dot(const kit::Theme& t) {
    return {std::nullopt, ui::theme::base_palette(t).accent, kit::Border{Color::transparent(), 0, 4}};
}

// The colour is captured by value, since the style function is called after this one has returned.
kit::ContainerStyleFn account_bar(Color colour) {
    return [colour](const kit::Theme&) {
        return kit::ContainerStyle{std::nullopt, colour, kit::Border{Color::transparent(), 0, 1}};
    };
}

kit::ContainerStyle state_badge(const kit::Theme& t) {
    return {std::nullopt, ui::theme::base_palette(t).accent.with_alpha(0.16f), kit::Border{Color::transparent(), 0, 6}};
}

std::string pretty_name(const core::types::Address& a) {
    if (a.name && !core::text::trim(*a.name).empty()) return shown(*a.name);
    auto at = a.email.find('@');
    return shown(at == std::string::npos ? a.email : a.email.substr(0, at));
}

std::string account_tag(const std::optional<std::string>& email) {
    if (!email) return "";
    const std::string& e = *email;
    const auto at = e.find('@');
    std::string_view domain = e;
    if (at != std::string::npos) {
        domain = std::string_view(e).substr(at + 1);
        // Cuts at a second '@' if there is one; otherwise find returns npos and the domain stays
        // whole.
        domain = domain.substr(0, domain.find('@'));
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // start may equal the size after a trailing dot. substr still accepts that position, and the
    // empty piece it yields is dropped, as are those between doubled dots.
    while (start <= domain.size()) {
        auto dot = domain.find('.', start);
        auto piece = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.empty()) return shown(e.substr(0, at));
    return shown(pieces.size() == 1 ? pieces[0] : pieces[pieces.size() - 2]);
}

// The key depends on the thread id alone, so a thread that moves to another index when the list
// changes keeps its key.
std::uint64_t row_key(const core::types::ThreadId& id) {
    std::string bytes = id.str();
    bytes.push_back(static_cast<char>(0xFF));
    return core::siphash::hash13(0, 0, bytes);
}

std::string senders(const Thread& thread, const std::optional<std::string>& own) {
    std::vector<std::string> kept;
    for (const auto& p : thread.participants) {
        // The own address is matched without regard to ASCII case.
        if (own && core::text::ascii_iequals(p.email, *own)) continue;
        std::string name = pretty_name(p);
        // Duplicates are judged by the displayed name, not the address, so one person writing from
        // two addresses counts once. The order of first appearance is kept.
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(std::move(name));
    }
    // A thread whose participants are all the account itself would be left with no sender; it
    // shows the first participant instead.
    if (kept.empty() && !thread.participants.empty()) kept.push_back(pretty_name(thread.participants.front()));
    // A single name is shown in full. Two are cut to first words, "Ann Lee" and "Bob Ray" giving
    // "Ann, Bob"; four give "Ann, +3", the number counting everyone but the first.
    switch (kept.size()) {
        case 0:
            return "";
        case 1:
            return kept[0];
        case 2:
            return fmt::format("{}, {}", first_word(kept[0]), first_word(kept[1]));
        default:
            return fmt::format("{}, +{}", first_word(kept[0]), kept.size() - 1);
    }
}

// The tests run from the nearest age to the farthest and the first that fits wins. A message of 31
// December read on 2 January is two days old, so it shows its weekday and never reaches the test
// of the year.
std::string date_text(std::int64_t when, std::int64_t now, std::string_view zone) {
    const auto* tz = core::calendar::zone_or_utc(zone);
    auto then = core::calendar::wall_time(tz, when);
    auto today = core::calendar::wall_time(tz, now);
    if (!then || !today) return "";
    // Days are compared in the local zone, so a message from late yesterday evening is not shown
    // as a time. One dated after now is, whatever its day.
    if (when > now || then->day == today->day) return fmt::format("{}:{:02}", then->hour, then->minute);
    // 604800 is seven days in seconds; a message three days old, at 259200, falls below it.
    if (now - when < 604800) return std::string(core::calendar::weekday_abbrev(then->weekday));
    if (then->day.year() == today->day.year())
        return fmt::format("{} {}", core::calendar::month_abbrev(then->day.month()),
                           static_cast<unsigned>(then->day.day()));
    return fmt::format("{}", static_cast<int>(then->day.year()));
}

// Reads nothing but the RowShown and the palette its theme selects. Anything new the row is to
// show must become a field there, or a change of it would not rebuild the row.
kit::Element<app::Message> thread_row(const RowShown& r) {
    using ui::icon::Icon;
    const ui::theme::Palette p = ui::theme::palette_of(r.theme);
    kit::Row row;
    // Must equal the row height view gives to fixed_list.
    row.height(34).spacing(8).align(Align::Center);

    // The mark slot holds one thing: the unread dot wins over the star. The slot is 16 wide even
    // when empty, so the senders start at the same place in marked and unmarked rows.
    El lead = kit::space(0, 0);
    if (r.unread)
        lead = kit::container(kit::space(8, 8)).width(8).height(8).style(unread_dot);
    else if (r.starred)
        lead = ui::icon::icon(Icon::Star, 13, p.star);
    row.push(kit::container(lead).width(16).center());

    if (r.tag) row.push(kit::container(kit::space(2.5f, 16)).width(2.5f).height(16).style(account_bar(r.tag->colour)));

    const Color strong = r.unread ? p.text : p.soft;
    const kit::Font weight = r.unread ? kit::Font::Semibold : kit::Font::Default;
    row.push(kit::container(line(r.senders, 14, strong).font(weight)).width(184).height(20).center_y().clip());

    // The subject and snippet share the width the fixed columns leave, and are clipped there
    // together, so a long subject pushes the snippet out of sight.
    kit::Row subject;
    subject.spacing(4).align(Align::Center);
    if (r.attachment) subject.push(ui::icon::icon(Icon::Paperclip, 13, p.muted));
    subject.push(line(shown(r.subject), 14, strong).font(weight));
    subject.push(line(fmt::format("  —  {}", shown(r.snippet)), 13, p.muted));
    row.push(kit::container(subject).width(Fill).height(20).center_y().clip());

    if (r.state)
        row.push(kit::container(line(std::string(badge_text(*r.state)), 11, p.accent))
                     .padding({1, 4})
                     .style(state_badge));
    row.push(kit::space(8, kit::Shrink));
    row.push(line(r.date, 12, p.muted).width(64).align_x(Align::End));
    // An empty tag text leaves out this column, while the colour bar on the left still shows.
    if (r.tag && !r.tag->text.empty()) row.push(line(r.tag->text, 11, p.muted).width(84));

    return kit::button(row)
        .width(Fill)
        .padding({0, 8})
        .style(ui::theme::list_row(r.selected))
        .on_press(app::Message(m::ThreadClicked{core::types::ThreadId(r.id)}));
}

// Copies what the row needs out of the thread, so the result owns its data and can be compared
// with that of an earlier view. Senders and date arrive here as finished text; subject and snippet
// stay raw and are cleaned in thread_row, only when the row is really built.
RowShown row_shown(const Thread& thread, bool selected, const std::optional<std::string>& own,
                   const std::optional<core::types::ThreadState>& state, ui::theme::ThemeChoice theme,
                   std::optional<AccountTag> tag, std::string date) {
    RowShown r;
    r.id = thread.id.str();
    r.senders = senders(thread, own);
    r.subject = thread.subject;
    r.snippet = thread.snippet;
    r.unread = thread.unread;
    r.starred = thread.starred;
    r.attachment = has_attachment(thread);
    r.selected = selected;
    // Only the kind is taken over, as the badge shows nothing else of the state.
    if (state) r.state = state->kind;
    r.date = std::move(date);
    r.tag = std::move(tag);
    r.theme = theme;
    return r;
}

kit::Element<app::Message> view(const app::App& app) {
    if (app.threads.empty()) {
        // Blank only while no list read has been shown and no search has been listed; after
        // either, an empty list means there is nothing to show.
        if (!app.threads.reads().shown() && !app.search_listed) return pending_pane();
        return empty_state(ui::theme::palette_of(app.theme_choice));
    }

    // What every row needs, made once per view; rows are built only as they come into
    // view, so the list costs the same for ten threads as for a hundred thousand.
    struct Shared {
        // Accounts by id, pointing into app.accounts, so the entries hold only while that vector
        // is unchanged.
        std::unordered_map<std::string, const core::types::Account*> own;
        // The account's index in app.accounts, from which its colour is chosen.
        std::unordered_map<std::string, std::size_t> position;
        bool tags = false;
        std::string zone;
        std::int64_t now = 0;
    };
    // Held by a shared pointer because the builder outlives this call, and copying the builder
    // then does not copy the maps.
    auto shared = std::make_shared<Shared>();
    shared->own.reserve(app.accounts.size());
    for (std::size_t i = 0; i < app.accounts.size(); ++i) {
        shared->own.emplace(app.accounts[i].id.str(), &app.accounts[i]);
        shared->position.emplace(app.accounts[i].id.str(), i);
    }
    // Tags tell accounts apart, so they appear only when all accounts are listed together and
    // there is more than one.
    shared->tags = app.account_scope.is_all() && app.accounts.size() > 1;
    shared->zone = app.settings.zone;
    // Read once, so that the rows of one view measure their age against the same moment.
    shared->now = app.now();

    // The builders run while the list is laid out, until the next view replaces it:
    // the state they read stays put until then.
    const app::App* state = &app;
    auto build = [state, shared](std::size_t i) -> El {
        const app::App& a = *state;
        const Thread& t = a.threads[i];
        std::optional<std::string> address;
        std::optional<AccountTag> tag;
        // A thread whose account is not in the list gets no own address and no tag, so its senders
        // are shown unfiltered.
        if (auto it = shared->own.find(t.account_id.str()); it != shared->own.end()) {
            address = it->second->email;
            if (shared->tags)
                tag = AccountTag{account_tag(address),
                                 ui::theme::account_colour(shared->position.at(t.account_id.str()))};
        }
        // The selection is an index into the list, not a thread id.
        const bool selected = i == a.selection;
        std::optional<core::types::ThreadState> thread_state;
        if (auto it = a.thread_states.find(t.id); it != a.thread_states.end()) thread_state = it->second;
        // The row is built from what it shows alone, and again only when that changes.
        return kit::lazy_of(row_shown(t, selected, address, thread_state, a.theme_choice, std::move(tag),
                                      date_text(t.last_message_date, shared->now, shared->zone)),
                            thread_row);
    };
    // 34 repeats the height set in thread_row; the two must change together, since the list places
    // rows by this number without measuring them.
    auto rows = kit::fixed_list(app.threads.size(), 34, std::move(build))
                    .spacing(1)
                    .padding(8)
                    .margin(8)
                    .key([state](std::size_t i) { return row_key(state->threads[i].id); });
    return kit::container(kit::scrollable(rows)
                              .id(app.inbox_scroll_id)
                              .width(Fill)
                              .height(Fill)
                              .on_scroll([](const kit::Viewport& v) { return app::Message(m::InboxScrolled{v}); }))
        .width(Fill)
        .height(Fill)
        .style(ui::theme::pane);
}

}  // namespace ui::inbox
