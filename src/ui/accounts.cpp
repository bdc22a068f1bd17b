/*
 * Builds the accounts card from the app state. It shows a row for all accounts together, then a
 * row per account, and at the bottom either the button to add an account or the progress of
 * connecting one. Nothing is changed here: each press produces a message carrying the scope or
 * account id it concerns, and the next view reflects whatever state results.
 */
#include "ui/accounts.h"

#include "core/html.h"
#include "core/text.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/text.h"

namespace ui::accounts {

namespace {

namespace m = app::message;
using core::types::AccountScope;
using kit::Align;
using kit::Color;
using kit::Fill;
using El = kit::Element<app::Message>;

kit::Text sized(std::string s, float px) { return kit::text(std::move(s)).size(px).line_height(1.3f); }

// An 8 by 8 square with a corner radius of 4, half its side, appears as a disc. The 20 wide box
// around it keeps the labels of all rows aligned.
El dot_of(Color colour) {
    El dot = kit::container(kit::space(8, 8)).width(8).height(8).style([colour](const kit::Theme&) {
        return kit::ContainerStyle{std::nullopt, colour, kit::Border{Color::transparent(), 0, 4}};
    });
    return kit::container(dot).width(20).center_x();
}

}  // namespace

// active and highlighted are independent: the first marks the scope now in use, with stronger text
// and the word "active", while the second only styles the row as selected.
El scope_row(const std::string& label, AccountScope scope, bool active, bool highlighted, Color dot,
             std::optional<core::types::AccountId> sign_out, const ui::theme::Palette& p) {
    kit::Row content;
    content.spacing(8).align(Align::Center);
    content.push(dot_of(dot));
    content.push(sized(label, 14).color(active ? p.text : p.soft));
    content.push(kit::horizontal_space(Fill));
    if (active) content.push(sized("active", 11).color(p.accent));
    El choose = kit::button(content)
                    .width(Fill)
                    .padding({6, 8})
                    .style(ui::theme::nav_row(highlighted))
                    .on_press(app::Message(m::AccountScopeSelected{std::move(scope)}));
    if (!sign_out) return choose;
    // Sits beside the row button, not inside it, so signing out does not also select the account.
    El out = kit::button(sized("Sign out", 12))
                 .padding({4, 8})
                 .style(kit::danger_button)
                 .on_press(app::Message(m::SignOutClicked{std::move(*sign_out)}));
    return kit::row({choose, out}).spacing(8);
}

El view(const app::App& app) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    kit::Column col;
    col.spacing(4);
    col.push(sized("Accounts", 18));
    col.push(sized("Switch, add, or sign out of your connected accounts.", 13).color(p.muted));
    col.push(kit::vertical_space(8));
    // This row is selection 0, which is why the account at index i below is compared with i + 1.
    // It passes no account to sign out.
    col.push(scope_row("All accounts", AccountScope::all(), app.account_scope.is_all(), app.account_selection == 0,
                       p.accent, std::nullopt, p));
    for (std::size_t i = 0; i < app.accounts.size(); ++i) {
        const auto& a = app.accounts[i];
        // The scope may hold no single account, so that is checked before it is dereferenced.
        const bool active = app.account_scope.one && *app.account_scope.one == a.id;
        // The address came from the mail service.
        std::string label = core::html::as_shown(a.email);
        // The colour goes by position in the list, while the messages carry the id, so the shown
        // label never decides which account is acted on.
        col.push(scope_row(label, AccountScope::of(a.id), active, app.account_selection == i + 1,
                           ui::theme::account_colour(i), a.id, p));
    }
    col.push(kit::vertical_space(8));
    // While a connection is under way Cancel takes the place of the add button, so this card
    // cannot start a second one.
    if (app.connecting) {
        El cancel = kit::button(sized("Cancel", 13))
                        .padding({4, 12})
                        .style(kit::danger_button)
                        .on_press(app::Message(m::ConnectCancelled{}));
        col.push(kit::row({sized("Connecting an account…", 13).color(p.muted), kit::horizontal_space(Fill), cancel})
                     .align(Align::Center));
    } else {
        col.push(kit::button(sized("Add account", 13))
                     .padding({4, 12})
                     .style(kit::primary_button)
                     .on_press(app::Message(m::AddAccountClicked{})));
    }
    return kit::container(col).width(520).padding(16).style(ui::theme::overlay_card);
}

}  // namespace ui::accounts
