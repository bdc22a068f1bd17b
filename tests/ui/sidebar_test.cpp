// The sidebar drawn for real: switcher only with accounts, the listed labels, the
// badges, the highlighted entry, what each entry sends, and more labels than fit.

#include "ui/sidebar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/describe.h"
#include "ui/root.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using app::ViewKind;
using app::command::Action;
using core::types::AccountId;
namespace m = app::message;

// A provider that is never called: the sidebar only looks whether a flow runs.
struct IdleProvider final : provider::MailProvider {
    // One body for all the overrides: a coroutine that awaits nothing and ends with an error
    // result. Calling an override merely creates the awaitable; the body runs once something
    // awaits or spawns it.
    template <class T>
    static boost::asio::awaitable<core::Result<T>> never() {
        co_return core::Result<T>(core::AppError::other("idle"));
    }
    boost::asio::awaitable<core::Result<core::types::Account>> authenticate() override {
        return never<core::types::Account>();
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Label>>> list_labels() override {
        return never<std::vector<core::types::Label>>();
    }
    boost::asio::awaitable<core::Result<std::vector<core::types::Thread>>> list_threads(
        std::optional<core::types::LabelId>, std::size_t) override {
        return never<std::vector<core::types::Thread>>();
    }
    boost::asio::awaitable<core::Result<core::types::Thread>> get_thread(core::types::ThreadId) override {
        return never<core::types::Thread>();
    }
    boost::asio::awaitable<core::Result<std::string>> get_attachment(core::types::MessageId, std::string) override {
        return never<std::string>();
    }
    // With T as void the same template yields a result that carries no value.
    boost::asio::awaitable<core::Result<void>> send_message(provider::Draft) override { return never<void>(); }
    boost::asio::awaitable<core::Result<void>> modify_labels(core::types::ThreadId, std::vector<core::types::LabelId>,
                                                             std::vector<core::types::LabelId>) override {
        return never<void>();
    }
    boost::asio::awaitable<core::Result<provider::MailSyncResult>> sync(std::optional<std::string>) override {
        return never<provider::MailSyncResult>();
    }
};

class Sidebar : public ::testing::Test {
protected:
    // The tests rely on this list's order: the third label is SENT and the last one is the user's
    // own "Receipts".
    void SetUp() override { app.labels = standard_labels(); }
    // Builds the view from the app as it is now, so it has to be called again after each change.
    // The harness stays the same, and with it what the window keeps from one view to the next.
    kit_test::Drawing show() {
        h.show(ui::sidebar::view(app));
        return h.drawing();
    }
    // The action a press on the drawn text sends.
    app::Message press(const std::string& text) {
        // Drawn afresh first, so that the text is looked up in the current state and not in an
        // earlier drawing.
        show();
        h.click_text(text);
        auto got = h.take();
        EXPECT_EQ(got.size(), 1u) << text;
        // Keeps the caller from reading an empty vector. A test that expects Noop still fails when
        // nothing was sent, because the size check above has already recorded it.
        return got.empty() ? app::Message(m::Noop{}) : got[0];
    }
    app::App app = make_app();
    ViewHarness h{{224, 700}};
};

TEST_F(Sidebar, NoAccountsNoSwitcherTheMailboxesFollowTheHeader) {
    auto d = show();
    EXPECT_TRUE(d.has("Ternik"));
    EXPECT_FALSE(d.has("All accounts"));
    EXPECT_FALSE(d.has("Add account"));
    // The full list in drawing order. A badge or a switcher entry would add a text and break the
    // comparison, so this also shows that nothing is counted yet.
    const std::vector<std::string> want{"Ternik", "Inbox", "Starred", "Sent", "Drafts", "Spam", "Trash",
                                        "To Do",  "Calendar", "LABELS", "Receipts"};
    EXPECT_EQ(d.all(), want);
    // Panel 224 wide; content starts 28 down, header padded 8 in a column padded 8.
    EXPECT_FLOAT_EQ(h.ui.layout().bounds().width, 224);
    // The first child of the panel begins below a 28 px strip at the top.
    EXPECT_FLOAT_EQ(h.ui.layout().child(0).bounds().y, 28);
    // 28 for the strip plus twice 8 of padding is 44; 1 px is taken off for rounding, so the title
    // must start below 43.
    EXPECT_GT(d.find("Ternik")->rect.top(), 28 + 16 - 1);
}

TEST_F(Sidebar, SwitcherWithAccountsAndTheConnectEntry) {
    // Both accounts have the same display name, so the entries are told apart by their addresses.
    app.accounts = {{AccountId("a1"), "ann@example.com", "Ann"}, {AccountId("a2"), "ann@work.org", "Ann"}};
    app.account_scope = core::types::AccountScope::of(AccountId("a2"));
    auto d = show();
    // Selection shows in the text colour alone, so the expected colours come from the palette of
    // the theme in use.
    const auto p = ui::theme::palette_of(app.theme_choice);
    EXPECT_TRUE(d.has("All accounts"));
    EXPECT_TRUE(same_colour(d.find("ann@work.org")->colour, p.text));  // selected
    EXPECT_TRUE(same_colour(d.find("ann@example.com")->colour, p.soft));
    // The scope names a single account, so the entry for all of them is drawn like the other
    // unselected one.
    EXPECT_TRUE(same_colour(d.find("All accounts")->colour, p.soft));
    EXPECT_TRUE(d.has("+"));
    EXPECT_TRUE(same_colour(d.find("Add account")->colour, p.muted));

    // The press returns the message without applying it, so the second account stays selected for
    // the presses that follow.
    auto scope = press("All accounts");
    ASSERT_TRUE(std::holds_alternative<m::AccountScopeSelected>(scope));
    EXPECT_TRUE(std::get<m::AccountScopeSelected>(scope).scope.is_all());
    scope = press("ann@example.com");
    EXPECT_EQ(std::get<m::AccountScopeSelected>(scope).scope.one, AccountId("a1"));
    EXPECT_TRUE(std::holds_alternative<m::AddAccountClicked>(press("Add account")));

    // A provider being set is what marks a connection as under way; the entry then turns from
    // adding an account into cancelling.
    app.connecting = std::make_shared<IdleProvider>();
    d = show();
    EXPECT_FALSE(d.has("Add account"));
    EXPECT_TRUE(d.has("×"));
    EXPECT_TRUE(std::holds_alternative<m::ConnectCancelled>(press("Cancel connecting…")));
}

TEST_F(Sidebar, OnlyTheSixSystemLabelsAndTheUsersOwn) {
    // Three labels that must not get an entry: two outside the six mailboxes, and a user label
    // whose name begins with "[Gmail]/". Receipts, a user label as well, stays.
    app.labels.push_back(label("IMPORTANT", "Important"));
    app.labels.push_back(label("OUTBOX", "Outbox"));
    app.labels.push_back(label("Label_9", "[Gmail]/All Mail", core::types::LabelKind::User));
    // The labels added above went to the end, so index 2 still is SENT.
    app.labels.erase(app.labels.begin() + 2);  // no SENT label: no entry
    auto d = show();
    EXPECT_FALSE(d.has("Important"));
    EXPECT_FALSE(d.has("Outbox"));
    EXPECT_FALSE(d.has("[Gmail]/All Mail"));
    EXPECT_FALSE(d.has("Sent"));
    EXPECT_TRUE(d.has("Receipts"));

    // Without system labels the mailboxes disappear, while To Do and Calendar remain because they
    // do not come from the label list.
    app.labels = {label("Label_7", "Receipts", core::types::LabelKind::User)};
    d = show();
    const std::vector<std::string> want{"Ternik", "To Do", "Calendar", "LABELS", "Receipts"};
    EXPECT_EQ(d.all(), want);
}

TEST_F(Sidebar, BadgesCountTheShownListsUnreadAndTheOpenTodos) {
    // The list shown is not the inbox, yet its two unread threads are counted in the badge beside
    // Inbox.
    app.current_label = core::types::LabelId("STARRED");
    app.show_list({}, {thread("a", "x", {}, true), thread("b", "y", {}, false), thread("c", "z", {}, true)});
    core::types::Todo open, done;
    open.id = "todo:1";
    done.id = "todo:2";
    done.done = true;
    // Two open and one done give a badge of 2. The first and last are copies with the same id, and
    // both count.
    app.todos = {open, done, open};
    auto d = show();
    auto inbox = *d.find("Inbox");
    // Both badges read "2", so the text alone would not tell which is drawn. Each is looked for
    // within 3 px of the height of its own entry.
    auto two = std::find_if(d.texts.begin(), d.texts.end(), [&](const kit_test::DrawnText& t) {
        return t.text == "2" && std::abs(t.rect.center().y() - inbox.rect.center().y()) < 3;
    });
    EXPECT_NE(two, d.texts.end()) << "inbox badge";
    auto todo = *d.find("To Do");
    auto todo_badge = std::find_if(d.texts.begin(), d.texts.end(), [&](const kit_test::DrawnText& t) {
        return t.text == "2" && std::abs(t.rect.center().y() - todo.rect.center().y()) < 3;
    });
    EXPECT_NE(todo_badge, d.texts.end()) << "to-do badge";

    // With nothing unread and nothing open the badges go away entirely, instead of showing "0".
    app.show_list({}, {thread("a", "x", {}, false), thread("b", "y", {}, false), thread("c", "z", {}, false)});
    for (auto& t : app.todos) t.done = true;
    d = show();
    EXPECT_FALSE(d.has("2"));
    EXPECT_FALSE(d.has("0"));
}

// The panel is built again only when something it shows changed: each change, made
// one after another under the same window, shows at once.
TEST_F(Sidebar, EachChangeToWhatItShowsIsShownAtOnce) {
    struct Case {
        const char* what;
        std::function<void(app::App&)> change;
        std::string shown;
    };
    // The changes build on each other and their order matters: the account has to exist before it
    // is made the scope, and the connection has to start before it can end.
    const std::vector<Case> cases = {
        {"a label renamed", [](app::App& a) { a.labels.back().name = "Invoices"; }, "Invoices"},
        {"an account added",
         [](app::App& a) { a.accounts = {{AccountId("a1"), "ann@example.com", "Ann"}}; }, "ann@example.com"},
        {"another account shown",
         [](app::App& a) { a.account_scope = core::types::AccountScope::of(AccountId("a1")); }, "All accounts"},
        {"a connection under way", [](app::App& a) { a.connecting = std::make_shared<IdleProvider>(); },
         "Cancel connecting…"},
        {"the connection ended", [](app::App& a) { a.connecting.reset(); }, "Add account"},
    };
    // A first drawing, so that there is a built panel which could go stale when the changes begin.
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(app);
        // A panel wrongly kept from the previous pass would lack the new text.
        EXPECT_TRUE(show().has(c.shown));
    }
    // The label listed changes only its colour.
    const auto before = show().find("Invoices")->colour;
    // This is the last label, renamed to "Invoices" by the first case. Its text stays the same, so
    // a check for new text would miss the change and the colour is compared instead.
    app.current_label = app.labels.back().id;
    app.base_view_kind = ViewKind::Inbox;
    EXPECT_NE(show().find("Invoices")->colour, before) << "the label listed";
}

TEST_F(Sidebar, HighlightFollowsTheBaseView) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    struct Case {
        ViewKind base;
        ViewKind shown;
        std::string highlighted;
    };
    // The base view decides, not the view in front: a search opened over the inbox leaves Inbox
    // highlighted, and the event editor leaves Calendar.
    for (const auto& c : std::vector<Case>{{ViewKind::Reader, ViewKind::Reader, "Inbox"},
                                           {ViewKind::Inbox, ViewKind::Search, "Inbox"},
                                           {ViewKind::Todos, ViewKind::Todos, "To Do"},
                                           {ViewKind::Calendar, ViewKind::EventEditor, "Calendar"}}) {
        app.base_view_kind = c.base;
        app.view_kind = c.shown;
        auto d = show();
        // Each name is compared both ways, so the test fails if the expected entry lacks the
        // accent and also if one of the other four has it.
        for (const std::string name : {"Inbox", "Starred", "To Do", "Calendar", "Receipts"})
            EXPECT_EQ(same_colour(d.find(name)->colour, p.accent), name == c.highlighted)
                << name << " with base " << static_cast<int>(c.base);
    }
}

TEST_F(Sidebar, EntriesSendTheirActions) {
    // System labels and the two fixed entries share one message type and differ in the action it
    // carries.
    const std::vector<std::pair<std::string, Action>> cases{
        {"Inbox", Action::GoInbox}, {"Starred", Action::GoStarred}, {"Sent", Action::GoSent},
        {"Drafts", Action::GoDrafts}, {"Spam", Action::GoSpam},     {"Trash", Action::GoTrash},
        {"To Do", Action::Todos},   {"Calendar", Action::Calendar}};
    for (const auto& [text, action] : cases) {
        auto msg = press(text);
        ASSERT_TRUE(std::holds_alternative<m::Action>(msg)) << text;
        EXPECT_EQ(std::get<m::Action>(msg).action, action) << text;
    }
    // A label of the user's own is drawn as a button but sends a message that does nothing; the
    // scrolling test below relies on this too.
    EXPECT_TRUE(std::holds_alternative<m::Noop>(press("Receipts")));
}

// Fifty labels in a window of the default size, far more than the panel holds: every
// row keeps its height, none is drawn over another, and the labels scroll under the
// entries above them, which stay where they are.
TEST_F(Sidebar, MoreLabelsThanFitScrollAtTheirFullHeight) {
    const std::string heading = "LABELS";
    // Numbers in the names have two digits, "Label 07", so no name is the beginning of another.
    for (int i = 0; i < 50; ++i)
        app.labels.push_back(label(fmt::format("Label_{}", i), fmt::format("Label {:02}", i), LabelKind::User));
    // The whole root view is used here because the limit on the panel's height comes from the
    // window around it.
    ViewHarness window;
    window.show(ui::root_view(app));
    // The panel is reached by its place in the layout, four first children down. The width check
    // below stops the test if that path leads to something else.
    const kit::Rect panel = window.ui.layout().child(0).child(0).child(0).child(0).bounds();
    ASSERT_FLOAT_EQ(panel.width, 224);
    const QRectF panel_rect(panel.x, panel.y, panel.width, panel.height);

    // Each label's button is padded 6 above and below one 14 px line.
    const auto nodes = kit::describe(window.ui);
    // Rows are collected and reported together, so a layout fault gives one message and not fifty.
    std::vector<std::string> squeezed;
    for (int i = 0; i < 50; ++i) {
        const std::string name = fmt::format("Label {:02}", i);
        const auto* text = kit::find_text(nodes, name);
        ASSERT_NE(text, nullptr) << name;
        const auto* button = kit::enclosing(nodes, *text, "button");
        ASSERT_NE(button, nullptr) << name;
        // 6 + 14 * 1.3 + 6 is 30.2 px. A column that shrinks its rows to fit them all would give
        // less.
        if (std::abs(button->bounds.height - (6 + 14 * 1.3f + 6)) > 0.01f)
            squeezed.push_back(fmt::format("{} {}", name, button->bounds.height));
    }
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(squeezed.empty()) << squeezed.size() << " rows squeezed, first " << squeezed.front();

    const std::vector<std::string> fixed{"Inbox", "Trash", "To Do", "Calendar", heading};
    auto places = [&](const kit_test::Drawing& d) {
        std::vector<QRectF> out;
        // An entry that is not found gives an empty rectangle, which keeps the places in step with
        // the names.
        for (const auto& name : fixed) out.push_back(d.find(name) ? d.find(name)->rect : QRectF());
        return out;
    };
    // The label texts drawn in the panel: none over another, and what shows of them is
    // inside the panel and below the heading.
    auto labels_of = [&](const kit_test::Drawing& d) {
        // Texts right of the panel are left out, as the root view draws more than the sidebar.
        std::vector<kit_test::DrawnText> out;
        for (const auto& t : d.lines())
            if (t.text.starts_with("Label ") && t.rect.left() < panel.right()) out.push_back(t);
        std::vector<std::string> overlaps;
        // Starting j after i compares each pair once and no text with itself. The full rectangles
        // are used, so rows scrolled out of view must not overlap either.
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j)
                if (out[i].rect.intersects(out[j].rect)) overlaps.push_back(out[i].text + " over " + out[j].text);
        EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " overlaps, first " << overlaps.front();
        const double below = d.find(heading)->rect.bottom();
        for (const auto& t : out) {
            // A row scrolled out completely has no visible part whose place could be checked.
            if (t.visible.isEmpty()) continue;
            EXPECT_TRUE(panel_rect.contains(t.visible)) << t.text;
            EXPECT_GE(t.visible.top(), below) << t.text;
        }
        return out;
    };
    // Sorts a label into three states: "hidden" when it is not drawn or nothing of it shows,
    // "whole" when the visible part equals its full rectangle, and "cut" for anything between.
    auto shown = [](const std::vector<kit_test::DrawnText>& labels, const std::string& name) {
        auto it = std::find_if(labels.begin(), labels.end(), [&](const auto& t) { return t.text == name; });
        if (it == labels.end() || it->visible.isEmpty()) return std::string("hidden");
        return it->visible == it->rect ? std::string("whole") : std::string("cut");
    };

    auto d = window.drawing();
    // Remembered from before scrolling, to be compared with the places afterwards.
    const auto top = places(d);
    auto labels = labels_of(d);
    EXPECT_EQ(shown(labels, "Label 00"), "whole");
    EXPECT_EQ(shown(labels, "Label 49"), "hidden");

    // The wheel over the labels goes down as far as they go: the last one shows whole.
    window.send(kit::event::MouseMoved{{100, panel.bottom() - 40}});
    // More turns than the list needs: the surplus must leave the last label in view and not carry
    // it past the top.
    for (int i = 0; i < 40; ++i) window.send(kit::event::WheelScrolled{{0, -120}});
    d = window.drawing();
    labels = labels_of(d);
    EXPECT_EQ(shown(labels, "Label 49"), "whole");
    EXPECT_EQ(shown(labels, "Label 00"), "hidden");
    // The 8 is the panel's padding at the bottom, with half a pixel allowed for rounding.
    EXPECT_LE(d.find("Label 49")->rect.bottom(), panel.bottom() - 8 + 0.5);
    // An exact comparison: the entries above the labels may not move at all while these scroll.
    EXPECT_EQ(places(d), top);
    // What shows there is what a press reaches.
    window.click_text("Label 49");
    // The press has to take the scrolled distance into account; a single Noop shows that it landed
    // on one label's button.
    const auto pressed = window.take();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<m::Noop>(pressed[0]));
}

}  // namespace
