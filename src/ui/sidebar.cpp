/*
 * Builds the sidebar in two steps so that it is not rebuilt without need. panel_shown copies what
 * the panel depends on out of App, and entries turns that copy into elements: account rows, system
 * labels, the To Do and Calendar panes, then the user's labels. view hands both to the lazy
 * element, which compares the copies to decide whether to build again. Whatever entries comes to
 * depend on therefore has to be in PanelShown, or the panel would go stale.
 */
#include "ui/sidebar.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/html.h"
#include "core/text.h"
#include "ui/icon.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/lazy.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"

namespace ui::sidebar {

namespace {

namespace m = app::message;
using app::command::Action;
using core::types::Label;
using ui::icon::Icon;
using kit::Align;
using kit::Color;
using kit::Fill;
using El = kit::Element<app::Message>;

// Sets the order on screen, whatever order the labels arrive in. An id added here also needs a
// case in entry_of, or it gets the tag icon and a Noop press.
constexpr std::array<std::string_view, 6> kSystemOrder{"INBOX", "STARRED", "SENT", "DRAFT", "SPAM", "TRASH"};

struct Entry {
    Icon icon;
    app::Message press;
};

// Matches on the label's id and not its name, which is display text.
Entry entry_of(const Label& label) {
    const auto& id = label.id.str();
    if (id == "INBOX") return {Icon::Inbox, m::Action{Action::GoInbox}};
    if (id == "STARRED") return {Icon::Star, m::Action{Action::GoStarred}};
    if (id == "SENT") return {Icon::Send, m::Action{Action::GoSent}};
    if (id == "DRAFT") return {Icon::Pencil, m::Action{Action::GoDrafts}};
    if (id == "SPAM") return {Icon::Warning, m::Action{Action::GoSpam}};
    if (id == "TRASH") return {Icon::Trash, m::Action{Action::GoTrash}};
    return {Icon::Tag, m::Noop{}};
}

kit::Text sized(std::string s, float px) { return kit::text(std::move(s)).size(px).line_height(1.3f); }

El centred_in_20(El e) { return kit::container(e).width(20).center_x(); }

El badge(std::size_t n, bool selected) {
    return kit::container(sized(std::to_string(n), 11).font(kit::Font::Semibold))
        .padding({1, 7, 1, 7})
        .style(todo_nav_item(selected));
}

kit::Button nav_button(El content) { return kit::button(content).width(Fill).padding({6, 8}); }

// The reader counts too, as it opens over the thread list. Over To Do or Calendar no label is
// marked, even if current_label is still set, so the mark moves to the pane's own entry.
bool lists_label(const app::App& app, const std::string& id) {
    return (app.base_view_kind == app::ViewKind::Inbox || app.base_view_kind == app::ViewKind::Reader) &&
           app.current_label && app.current_label->str() == id;
}

El pane_entry(Icon icon, std::string text, bool selected, std::optional<std::size_t> count, app::Message press,
              const ui::theme::Palette& p) {
    kit::Row row;
    row.spacing(8).align(Align::Center);
    row.push(centred_in_20(ui::icon::icon(icon, 16, selected ? p.accent : p.soft)));
    row.push(sized(std::move(text), 14));
    // The filling space pushes the badge to the right edge of the row.
    row.push(kit::horizontal_space(Fill));
    if (count) row.push(badge(*count, selected));
    return nav_button(row).style(ui::theme::nav_row(selected)).on_press(std::move(press));
}

}  // namespace

// Captures just the flag and asks for the colours when the style runs, so the badge follows the
// theme.
kit::ContainerStyleFn todo_nav_item(bool selected) {
    return [selected](const kit::Theme& t) { return ui::theme::count_badge(t, selected); };
}

El account_switch_row(const core::types::AccountScope& scope, const std::string& label, bool selected, Color dot) {
    auto dot_box = kit::container(kit::space(8, 8)).width(8).height(8).style([dot](const kit::Theme&) {
        return kit::ContainerStyle{std::nullopt, dot, kit::Border{Color::transparent(), 0, 4}};
    });
    return nav_button(kit::row({centred_in_20(dot_box),
                                kit::container(sized(label, 13)).style([selected](const kit::Theme& t) {
                                    return kit::ContainerStyle{selected ? ui::theme::primary(t) : ui::theme::soft(t),
                                                               std::nullopt, kit::Border{}};
                                }),
                                kit::horizontal_space(Fill)})
                          .spacing(8)
                          .align(Align::Center))
        .style(ui::theme::nav_row(selected))
        .on_press(app::Message(m::AccountScopeSelected{scope}));
}

El nav_item(const Label& label, bool selected, std::optional<std::size_t> count, const ui::theme::Palette& p) {
    auto e = entry_of(label);
    std::string name = core::html::as_shown(label.name);
    return pane_entry(e.icon, std::move(name), selected, count, std::move(e.press), p);
}

namespace {

// A label as the panel lists it.
struct LabelShown {
    std::string id;
    std::string name;
    core::types::LabelKind kind{};
    bool listed = false;  // the thread list shows it
};

struct AccountShown {
    std::string id;
    std::string email;
};

// What the panel shows, and all it is built from: it is built again only when a field
// of this changes.
struct PanelShown {
    ui::theme::ThemeChoice theme{};
    float opacity = 1;  // the panes' opacity, read by their styles as they draw
    std::vector<AccountShown> accounts;
    std::optional<std::size_t> scope;   // the one account shown, else all
    bool connecting = false;
    std::vector<LabelShown> labels;
    app::ViewKind view{};
    std::size_t unread = 0;
    std::size_t open_todos = 0;
};

// Copies values instead of keeping references, because the copy has to be compared with a later
// one after App has changed.
PanelShown panel_shown(const app::App& app) {
    PanelShown s;
    s.theme = app.theme_choice;
    // entries does not read this field. It is copied so that a change of the global opacity makes
    // the copies differ and the panel is drawn anew.
    s.opacity = ui::theme::BG_OPACITY.load();
    for (std::size_t i = 0; i < app.accounts.size(); ++i) {
        s.accounts.push_back({app.accounts[i].id.str(), app.accounts[i].email});
        // The scope is kept as a position in accounts. If the scoped account is not in the list,
        // it stays empty and "All accounts" is shown as selected.
        if (app.account_scope.one && *app.account_scope.one == app.accounts[i].id) s.scope = i;
    }
    s.connecting = app.connecting != nullptr;
    // Whether a label is listed is settled here, as entries has no access to App.
    for (const auto& l : app.labels) s.labels.push_back({l.id.str(), l.name, l.kind, lists_label(app, l.id.str())});
    s.view = app.base_view_kind;
    s.unread = app.threads.unread();
    // Counts the to-dos that are not done: three of which one is done give 2.
    for (const auto& t : app.todos) s.open_todos += t.done ? 0 : 1;
    return s;
}

// Puts a Label together again from the copied fields, so that nav_item serves these rows as well.
El label_item(const LabelShown& l, std::optional<std::size_t> count, const ui::theme::Palette& p) {
    return nav_item(Label{core::types::LabelId(l.id), l.name, l.kind}, l.listed, count, p);
}

// The panel's entries, top to bottom.
El entries(const PanelShown& s) {
    const auto p = ui::theme::palette_of(s.theme);
    kit::Column col;
    col.spacing(2).padding(8).width(Fill);

    col.push(kit::container(kit::row({ui::icon::icon(Icon::Logo, 18, p.accent),
                                      sized("Ternik", 17).font(kit::Font::Semibold)})
                                .spacing(8)
                                .align(Align::Center))
                 .padding(8));
    col.push(kit::vertical_space(4));

    // With no accounts the whole block is left out, the connect row and the gap below included.
    if (!s.accounts.empty()) {
        col.push(account_switch_row(core::types::AccountScope::all(), "All accounts", !s.scope, p.accent));
        // An empty scope equals no index, so no account row is selected while all are shown. The
        // colour goes by position, so reordering the accounts changes their colours.
        for (std::size_t i = 0; i < s.accounts.size(); ++i)
            col.push(account_switch_row(core::types::AccountScope::of(core::types::AccountId(s.accounts[i].id)),
                                        s.accounts[i].email, s.scope == i,
                                        ui::theme::account_colour(i)));
        // One row serves both states: while connecting, its sign, its text and its message all
        // switch to cancelling, and the three must change together.
        auto connect = kit::row({centred_in_20(sized(s.connecting ? "×" : "+", 16).color(p.soft)),
                                 sized(s.connecting ? "Cancel connecting…" : "Add account", 13).color(p.muted)})
                           .spacing(8)
                           .align(Align::Center);
        col.push(
            nav_button(connect)
                .style(ui::theme::nav_row(false))
                .on_press(s.connecting ? app::Message(m::ConnectCancelled{}) : app::Message(m::AddAccountClicked{})));
        col.push(kit::vertical_space(12));
    }

    bool any_system = false;
    for (auto id : kSystemOrder) {
        auto it = std::find_if(s.labels.begin(), s.labels.end(), [&](const LabelShown& l) { return l.id == id; });
        // A system label that the accounts do not have is skipped without leaving a gap.
        if (it == s.labels.end()) continue;
        std::optional<std::size_t> count;
        // Among the labels just the inbox gets a count, and none at zero, so no badge reads "0".
        if (id == "INBOX" && s.unread > 0) count = s.unread;
        col.push(label_item(*it, count, p));
        any_system = true;
    }

    const bool on_todos = s.view == app::ViewKind::Todos;
    col.push(pane_entry(Icon::Checklist, "To Do", on_todos,
                        s.open_todos > 0 ? std::optional(s.open_todos) : std::nullopt, m::Action{Action::Todos}, p));
    col.push(pane_entry(Icon::Calendar, "Calendar", s.view == app::ViewKind::Calendar, std::nullopt,
                        m::Action{Action::Calendar}, p));

    // The pointers refer to s.labels, which outlives them: s is const and lives through the call.
    std::vector<const LabelShown*> user;
    for (const auto& l : s.labels)
        if (l.kind == core::types::LabelKind::User && !l.name.starts_with("[Gmail]")) user.push_back(&l);
    if (!user.empty()) {
        if (any_system) col.push(kit::vertical_space(12));
        col.push(kit::container(sized("LABELS", 11).font(kit::Font::Semibold).color(p.muted)).padding({4, 8}));
        // However many labels there are, the rows keep their height: the labels scroll
        // under the entries above them, which stay in place.
        kit::Column labels;
        labels.spacing(2).padding({0, 0, 8, 0}).width(Fill);
        for (const auto* l : user) labels.push(label_item(*l, std::nullopt, p));
        col.push(kit::scrollable(labels).width(Fill).height(Fill));
        // The scroll area runs to the panel's edge and keeps the 8 below its last row.
        col.padding({8, 8, 0, 8});
    }

    return col;
}

}  // namespace

El view(const app::App& app) {
    // entries must depend on its argument alone: a value it read from elsewhere could change
    // without the panel being built again.
    return kit::container(kit::lazy_of(panel_shown(app), entries))
        .width(224)
        .height(Fill)
        .padding({28, 0, 0, 0})
        .clip()
        .style(ui::theme::sidebar_panel);
}

}  // namespace ui::sidebar
