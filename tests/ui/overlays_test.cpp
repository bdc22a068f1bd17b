// The accounts and blocked-senders cards drawn for real: their rows, what a press
// sends, the keyboard highlight against the active scope, the colours of the
// accounts, and the blocked list keeping its highlighted row in sight.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ui/accounts.h"
#include "ui/blocklist.h"
#include "kit/describe.h"
#include "kit/operation.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using app::ViewKind;
using app::command::Action;
using core::types::AccountId;
using core::types::AccountScope;
namespace m = app::message;

core::types::Account account(int n) {
    core::types::Account a;
    a.id = AccountId(fmt::format("acc-{}", n));
    a.email = fmt::format("user{}@example.org", n);
    return a;
}

// A flow that never ends: the card only looks whether one is pending.
struct PendingProvider final : provider::MailProvider {
    // The overrides below are not coroutines themselves; they hand back this one's awaitable. An
    // asio awaitable does not start until it is awaited, so merely holding the provider runs
    // nothing.
    template <class T>
    static boost::asio::awaitable<core::Result<T>> fail() {
        co_return core::Result<T>(core::AppError::other("unused"));
    }
    boost::asio::awaitable<core::Result<core::types::Account>> authenticate() override {
        return fail<core::types::Account>();
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Label>>> list_labels() override {
        return fail<std::vector<core::types::Label>>();
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::LabelId>, std::size_t) override {
        return fail<std::vector<core::types::Thread>>();
    }
    boost::asio::awaitable<core::Result<core::types::Thread>> get_thread(core::types::ThreadId) override {
        return fail<core::types::Thread>();
    }
    boost::asio::awaitable<core::Result<std::string>> get_attachment(core::types::MessageId, std::string) override {
        return fail<std::string>();
    }
    boost::asio::awaitable<core::Result<void>> send_message(provider::Draft) override { return fail<void>(); }
    boost::asio::awaitable<core::Result<void>> modify_labels(core::types::ThreadId, std::vector<core::types::LabelId>,
                                                             std::vector<core::types::LabelId>) override {
        return fail<void>();
    }
    boost::asio::awaitable<core::Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
        return fail<provider::MailSyncResult>();
    }
};

class AccountsCard : public ::testing::Test {
protected:
    // show() calls the card's view directly, so this matters to the tests that dispatch actions
    // and then look at which view is open.
    void SetUp() override { app.view_kind = ViewKind::Accounts; }
    // Draws the current state of app and returns a snapshot of it. After a change to app it has to
    // be called again, both for a fresh drawing and so that clicks land on the new layout.
    kit_test::Drawing show() {
        h.show(ui::accounts::view(app), app.theme_choice);
        return h.drawing();
    }
    app::App app = make_app();
    ViewHarness h{{520, 600}};
};

TEST_F(AccountsCard, WithNoAccountTheCardOffersAllAccountsAndAdd) {
    auto d = show();
    // With no account the scope is all accounts, so the "active" tag follows that row's label.
    const std::vector<std::string> want{"Accounts", "Switch, add, or sign out of your connected accounts.",
                                        "All accounts", "active", "Add account"};
    EXPECT_EQ(d.all(), want);
    h.click_text("Add account");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<m::AddAccountClicked>(got[0]));

    // The card only needs a provider to be present here: the Add row gives way to a notice with a
    // Cancel.
    app.connecting = std::make_shared<PendingProvider>();
    d = show();
    EXPECT_FALSE(d.has("Add account"));
    EXPECT_TRUE(d.has("Connecting an account…"));
    h.click_text("Cancel");
    // take() hands over the messages gathered since the last call, so the single message here
    // comes from Cancel alone.
    got = h.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<m::ConnectCancelled>(got[0]));
}

TEST_F(AccountsCard, HighlightAndActiveScopeAreIndependent) {
    app.accounts = {account(1), account(2)};
    app.account_scope = AccountScope::of(AccountId("acc-2"));
    // Row 0 is "All accounts", so selection 1 is user1, while the scope points at user2. Highlight
    // and active scope are set apart on purpose to show that neither follows the other.
    app.account_selection = 1;
    const auto p = ui::theme::palette_of(app.theme_choice);
    auto d = show();
    // The active row: primary text and the tag; the others soft.
    EXPECT_TRUE(same_colour(d.find("user2@example.org")->colour, p.text));
    EXPECT_TRUE(same_colour(d.find("user1@example.org")->colour, p.soft));
    EXPECT_TRUE(same_colour(d.find("All accounts")->colour, p.soft));
    auto tag = d.find("active");
    ASSERT_TRUE(tag);
    // The tag shares a line with the active address; 2 px allows for different text heights.
    EXPECT_NEAR(tag->rect.center().y(), d.find("user2@example.org")->rect.center().y(), 2);
    // The highlighted row wears the selected look: the accent fill behind user1.
    const auto row1 = d.find("user1@example.org")->rect;
    // The alpha is part of the match: fills in the plain accent or at another strength are not
    // counted as the highlight.
    const auto selected_fill = p.accent.with_alpha(0.20f);
    auto behind = [&](const QRectF& text) {
        // Counts the highlight fills that lie behind the middle of a text, so a row drawn twice
        // would show up as 2.
        return std::count_if(d.fills.begin(), d.fills.end(), [&](const kit_test::DrawnFill& f) {
            return f.rect.contains(text.center()) && same_colour(f.colour, selected_fill);
        });
    };
    EXPECT_EQ(behind(row1), 1);
    EXPECT_EQ(behind(d.find("user2@example.org")->rect), 0);
    EXPECT_EQ(behind(d.find("All accounts")->rect), 0);
}

TEST_F(AccountsCard, PressesSendTheScopeAndTheSignOut) {
    app.accounts = {account(1), account(2)};
    show();
    struct Case {
        std::string text;
        AccountScope want;
    };
    const std::vector<Case> cases{
        {"All accounts", AccountScope::all()},
        {"user2@example.org", AccountScope::of(AccountId("acc-2"))},
    };
    for (const auto& c : cases) {
        h.click_text(c.text);
        auto got = h.take();
        ASSERT_EQ(got.size(), 1u) << c.text;
        // get_if gives null for any other message type, so the assertion below also checks the
        // type.
        const auto* scope = std::get_if<m::AccountScopeSelected>(&got[0]);
        ASSERT_NE(scope, nullptr) << c.text;
        EXPECT_EQ(scope->scope, c.want) << c.text;
    }
    // The second "Sign out" belongs to the second account.
    auto nodes = kit::describe(h.ui);
    // These point into nodes, which must stay alive and unchanged while they are used. Both
    // accounts show the same label, so the text alone cannot tell them apart and the click goes by
    // position.
    std::vector<const kit::Described*> outs;
    for (const auto& n : nodes)
        if (n.kind == "text" && n.text == "Sign out") outs.push_back(&n);
    ASSERT_EQ(outs.size(), 2u);
    h.click(outs[1]->bounds.center());
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    const auto* out = std::get_if<m::SignOutClicked>(&got[0]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->account_id, AccountId("acc-2"));
}

TEST_F(AccountsCard, TheSeventhAccountTakesTheFirstColourAgain) {
    // Seven accounts against six colours: the account at index 5 takes the last colour, and index
    // 6 wraps round to colour 0.
    for (int i = 1; i <= 7; ++i) app.accounts.push_back(account(i));
    auto d = show();
    // The dot sits left of its label, on the same line.
    auto dot_colour = [&](const std::string& label) -> std::optional<QColor> {
        const auto t = d.find(label)->rect;
        // A dot is recognised by its shape and place: at most 8.5 px each way, wholly left of the
        // label, with its centre less than 3 px off the label's centre line. Row fills are too
        // large to match.
        for (const auto& f : d.fills)
            if (f.rect.width() <= 8.5 && f.rect.height() <= 8.5 && f.rect.right() < t.left() &&
                std::abs(f.rect.center().y() - t.center().y()) < 3)
                return f.colour;
        return std::nullopt;
    };
    auto first = dot_colour("user1@example.org");
    auto seventh = dot_colour("user7@example.org");
    // Both must be found before they are dereferenced below.
    ASSERT_TRUE(first && seventh);
    EXPECT_TRUE(same_colour(*first, ui::theme::kAccountColours[0]));
    EXPECT_TRUE(same_colour(*seventh, ui::theme::kAccountColours[0]));
    EXPECT_TRUE(same_colour(*dot_colour("user6@example.org"), ui::theme::kAccountColours[5]));
    // This row stands for no single account, so its dot has the theme's accent and not an account
    // colour.
    EXPECT_TRUE(same_colour(*dot_colour("All accounts"), ui::theme::palette_of(app.theme_choice).accent));
}

TEST_F(AccountsCard, KeysOnTheAllAccountsRow) {
    app.accounts = {account(1)};
    app.account_scope = AccountScope::of(AccountId("acc-1"));
    // Selection 0 is the "All accounts" row, which has no account to act on.
    app.account_selection = 0;
    // Delete on the "All accounts" row signs nobody out.
    EXPECT_TRUE(app.dispatch(Action(Action::Trash)).is_none());
    EXPECT_EQ(app.accounts.size(), 1u);
    EXPECT_EQ(app.view_kind, ViewKind::Accounts);
    // Enter chooses all accounts and closes the card.
    app.dispatch(Action(Action::Open));
    EXPECT_TRUE(app.account_scope.is_all());
    EXPECT_EQ(app.view_kind, app.base_view_kind);
}

TEST_F(AccountsCard, SigningOutTheLastRowMovesScopeActiveAndHighlight) {
    app.accounts = {account(1), account(2)};
    app.active_account = AccountId("acc-2");
    app.account_scope = AccountScope::of(AccountId("acc-2"));
    // Row 2 is user2, the last row, so signing it out leaves the selection pointing past the end.
    app.account_selection = 2;
    show();
    auto nodes = kit::describe(h.ui);
    std::vector<kit::Point> outs;
    for (const auto& n : nodes)
        if (n.kind == "text" && n.text == "Sign out") outs.push_back(n.bounds.center());
    ASSERT_EQ(outs.size(), 2u);
    h.click(outs[1]);
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    // The click only produces a message; the test passes it to update itself, as the view changes
    // nothing in app.
    app.update(got[0]);
    EXPECT_EQ(app.accounts.size(), 1u);
    // Rows 0 and 1 remain, so selection 2 is brought back to 1.
    EXPECT_EQ(app.account_selection, 1u);
    // The scope named the account that has gone, so it falls back to all accounts, while the
    // active account becomes the one that is left.
    EXPECT_TRUE(app.account_scope.is_all());
    EXPECT_EQ(app.active_account, AccountId("acc-1"));
    // The card follows: the highlight is on the remaining account, all accounts active.
    auto d = show();
    EXPECT_FALSE(d.has("user2@example.org"));
    EXPECT_NEAR(d.find("active")->rect.center().y(), d.find("All accounts")->rect.center().y(), 2);
}

class BlockedCard : public ::testing::Test {
protected:
    void SetUp() override { app.view_kind = ViewKind::Blocklist; }
    kit_test::Drawing show() {
        h.show(ui::blocklist::view(app), app.theme_choice);
        return h.drawing();
    }
    app::App app = make_app();
    ViewHarness h{{520, 700}};
};

TEST_F(BlockedCard, AnEmptyListExplainsAndKeepsTheHint) {
    auto d = show();
    EXPECT_TRUE(d.has("No blocked senders. Press 'b' on a message to block its sender."));
    EXPECT_TRUE(d.has("↑/↓ move · Enter unblock · Esc close"));
    // An empty list draws the explanation in place of the scrollable, not an empty scrollable.
    EXPECT_TRUE(kit::find_kind(kit::describe(h.ui), "scrollable").empty());
}

TEST_F(BlockedCard, ARowPressUnblocksItsAddress) {
    app.blocked = {"a@x.org", "b@x.org"};
    auto d = show();
    EXPECT_FALSE(d.has("No blocked senders. Press 'b' on a message to block its sender."));
    h.click_text("b@x.org");
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    const auto* unblock = std::get_if<m::UnblockClicked>(&got[0]);
    ASSERT_NE(unblock, nullptr);
    // The message carries the address and not a row number, so it does not depend on the list's
    // order.
    EXPECT_EQ(unblock->email, "b@x.org");
    // The list is 360 high however short it is, and has the state's id.
    auto nodes = kit::describe(h.ui);
    auto lists = kit::find_kind(nodes, "scrollable");
    ASSERT_EQ(lists.size(), 1u);
    // Scroll operations find their target by id, so the drawn list must carry the one kept in the
    // state.
    EXPECT_EQ(lists[0]->id, app.blocklist_scroll_id);
    EXPECT_FLOAT_EQ(lists[0]->bounds.height, 360);
}

TEST_F(BlockedCard, TheHighlightStaysInSightThroughFiftyRows) {
    // The number is the row index in two digits, so row 30 is sender30.
    for (int i = 0; i < 50; ++i) app.blocked.push_back(fmt::format("sender{:02}@x.org", i));
    const auto fill = ui::theme::palette_of(app.theme_choice).accent.with_alpha(0.18f);
    // Draws the card, then checks that the button around the row's text lies within the list, give
    // or take half a pixel. A failed ASSERT leaves only this lambda, which is why it must return
    // void.
    auto check = [&](std::size_t row) {
        auto d = show();
        auto nodes = kit::describe(h.ui);
        const auto* list = kit::find_kind(nodes, "scrollable").at(0);
        const auto* text = kit::find_text(nodes, app.blocked[row]);
        ASSERT_NE(text, nullptr);
        const auto* button = kit::enclosing(nodes, *text, "button");
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->bounds.y, list->bounds.y - 0.5f) << row;
        EXPECT_LE(button->bounds.bottom(), list->bounds.bottom() + 0.5f) << row;
        // The card does not grow with the list.
        EXPECT_LT(h.ui.layout().bounds().height, 360 + 200);
        // Exactly one row is drawn highlighted.
        EXPECT_EQ(std::count_if(d.fills.begin(), d.fills.end(),
                                [&](const kit_test::DrawnFill& f) { return same_colour(f.colour, fill); }),
                  1)
            << row;
    };
    // Carries out the widget operations a task asks for and skips its other actions. The relayout
    // makes the new scroll offset count before the next check.
    auto apply = [&](app::Task task) {
        for (auto& a : task.actions()) {
            if (a.kind != kit::detail::Action::Kind::Operate) continue;
            auto op = a.operation();
            kit::Renderer r;
            h.ui.operate(*op, r);
            h.ui.relayout(r);
        }
    };
    // The operations need a tree to act on, so the card is drawn once before the first key.
    show();
    for (std::size_t i = 1; i < 50; ++i) {
        apply(app.dispatch(Action(Action::MoveDown)));
        ASSERT_EQ(app.blocklist_selection, i);
        check(i);
    }
    // The test comes before the decrement, so the body sees 48 down to 0 and the unsigned index
    // does not wrap inside it. The first MoveUp leaves row 49 for 48, which matches.
    for (std::size_t i = 49; i-- > 0;) {
        apply(app.dispatch(Action(Action::MoveUp)));
        check(i);
    }
    // Enter unblocks the row the user sees highlighted.
    for (int i = 0; i < 30; ++i) apply(app.dispatch(Action(Action::MoveDown)));
    check(30);
    (void)app.dispatch(Action(Action::Open));
    EXPECT_EQ(std::find(app.blocked.begin(), app.blocked.end(), "sender30@x.org"), app.blocked.end());
    EXPECT_EQ(app.blocked.size(), 49u);
}

}  // namespace
