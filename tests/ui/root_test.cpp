// The main window drawn for real: layout numbers, the status bar's indicator and key
// hints, overlays over a dimmed backdrop with their dismiss messages, the search card,
// and the list keeping its offset under panes and overlays.

#include "ui/root.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/names.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using app::ViewKind;
using app::command::Action;
namespace m = app::message;
using kit::Point;

// Each test gets a fresh app holding a 60-row inbox and a 1200 by 800 harness. The usual path is
// to set fields on app, call show() to build and lay out the window, then read the drawing or the
// layout tree, or send input and collect the resulting messages with h.take(). Those messages are
// never applied to app, so a test that needs another view sets view_kind and base_view_kind
// itself. What the ui remembers between draws stays in h, and the scroll test at the end relies on
// that.
class Root : public ::testing::Test {
protected:
    // Row i has thread id "t<i>" and sender "Sender <i>", so tests can find a row by its text and
    // match a click to its id. Sixty rows overflow the 800 px window, which the scroll test needs.
    void SetUp() override {
        app.labels = standard_labels();
        std::vector<core::types::Thread> rows;
        for (int i = 0; i < 60; ++i)
            rows.push_back(thread(fmt::format("t{}", i), fmt::format("Subject {}", i),
                                  {Address::with_name(fmt::format("Sender {}", i), "s@x.org")}));
        app.show_list({}, std::move(rows));
    }
    // Rebuilds the view from the current app, so changes to app show only after another call. The
    // harness is kept, so scroll state carries over from one call to the next.
    kit_test::Drawing show() {
        h.show(ui::root_view(app));
        return h.drawing();
    }
    // Declared before h, so it is built first and destroyed last: the harness that displays views
    // made from app goes away while app still exists.
    app::App app = make_app();
    ViewHarness h{{1200, 800}};
};

TEST_F(Root, LayoutNumbers) {
    show();
    auto base = h.ui.layout();
    // Child 0 of the base is the stack of panes and overlays and child 1 is the status bar. Inside
    // the stack's first layer, main holds the sidebar and then the list area. Adding a wrapper to
    // the root view shifts these indexes.
    auto main = base.child(0).child(0).child(0);
    EXPECT_FLOAT_EQ(main.child(0).bounds().width, 224);  // the sidebar
    auto list_area = main.child(1);
    EXPECT_FLOAT_EQ(list_area.bounds().x, 224);
    EXPECT_FLOAT_EQ(list_area.child(0).bounds().y, 28);  // top padding over the list
    auto bar = base.child(1).bounds();
    EXPECT_FLOAT_EQ(bar.bottom(), 800);
    EXPECT_FLOAT_EQ(bar.width, 1200);
    // 8 + 15.6 + 8 gives 31.6, and the tolerance of 1 leaves room for font metrics and rounding.
    EXPECT_NEAR(bar.height, 8 + 12 * 1.3f + 8, 1.0);  // padding and one 12 px line
    // The first row sits 28 + 8 below the area's top.
    auto d = h.drawing();
    auto first = d.find("Sender 0");
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->rect.center().y(), 28 + 8 + 17, 2);
}

// The cases fix the order of precedence: offline beats queued work, queued work beats prefetch,
// and prefetch beats attachments. The first case has 3 queued, 5 to prefetch and attachments
// caching, yet only "Syncing · 3 queued" may appear. Offline with nothing queued drops the count
// and ignores the prefetch number.
TEST_F(Root, StatusIndicatorCases) {
    const auto p = ui::theme::palette_of(app.theme_choice);
    struct Case {
        bool online;
        std::uint64_t queued;
        std::uint64_t prefetch;
        bool attachments;
        std::string glyph;
        std::string text;
        kit::Color colour;
    };
    const std::vector<Case> cases{
        {true, 3, 5, true, "↑", "Syncing · 3 queued", p.soft},    {true, 0, 5, true, "↓", "Caching · 5 left", p.muted},
        {true, 0, 0, true, "↓", "Caching attachments…", p.muted}, {true, 0, 0, false, "", "", p.muted},
        {false, 2, 5, true, "○", "Offline · 2 queued", p.star},   {false, 0, 5, true, "○", "Offline", p.star},
    };
    for (const auto& c : cases) {
        app.online = c.online;
        app.queued_count = c.queued;
        app.prefetch_left = c.prefetch;
        app.caching_attachments = c.attachments;
        h.show(ui::status_bar(app));
        auto d = h.drawing();
        SCOPED_TRACE(c.text.empty() ? "none" : c.text);
        // The bar's own text stays muted whatever colour the indicator takes.
        EXPECT_TRUE(same_colour(d.find("Inbox")->colour, p.muted));
        // Checks absence as well as presence: one glyph may appear, or none when c.glyph is empty,
        // since no entry equals "".
        for (const std::string other : {"↑", "↓", "○"}) EXPECT_EQ(d.has(other), other == c.glyph) << other;
        // The lookup has to match whole texts, because "Offline" must count as absent while
        // "Offline · 2 queued" is drawn.
        for (const std::string other :
             {"Syncing · 3 queued", "Caching · 5 left", "Caching attachments…", "Offline · 2 queued", "Offline"})
            EXPECT_EQ(d.has(other), other == c.text) << other;
        // With no indicator there is nothing to find, and the lookups below dereference their
        // result.
        if (c.glyph.empty()) continue;
        EXPECT_TRUE(same_colour(d.find(c.glyph)->colour, c.colour));
        EXPECT_TRUE(same_colour(d.find(c.text)->colour, c.colour));
        EXPECT_NEAR(d.find(c.text)->font.pixelSize(), 12, 0.5);
    }
}

TEST_F(Root, KeyHintsPerBaseView) {
    using Hints = std::vector<std::string>;
    // Each list alternates key and label in drawing order, so even indexes are keys. The palette
    // shortcut goes through names::local because its spelling depends on the platform.
    const Hints inbox{"j k",      "Move",    "↵",      "Open",   "e",
                      "Archive",  "h",       "Remind", "n",      "Dismiss",
                      "c",        "Compose", "/",      "Search", platform::names::local("⌘K"),
                      "Commands", "?",       "Help"};
    const Hints reader{"u", "Back",    "j k", "Prev/Next", "r", "Reply",   "f", "Forward",
                       "e", "Archive", "h",   "Remind",    "n", "Dismiss", "?", "Help"};
    const Hints todos{"j k", "Move", "x", "Done", "↵", "Edit", "c", "New", "#", "Delete", "u", "Inbox", "?", "Help"};
    const Hints calendar{"[ ]", "Prev/Next", "j k", "Select", "↵", "Open", "c", "New", "u", "Inbox", "?", "Help"};
    const auto p = ui::theme::palette_of(app.theme_choice);
    app.status = "status";
    for (const auto& [base, want] : std::vector<std::pair<ViewKind, Hints>>{{ViewKind::Inbox, inbox},
                                                                            {ViewKind::Reader, reader},
                                                                            {ViewKind::Todos, todos},
                                                                            {ViewKind::Calendar, calendar}}) {
        app.base_view_kind = base;
        app.view_kind = ViewKind::Help;  // the overlay does not change the hints
        h.show(ui::status_bar(app));
        auto d = h.drawing();
        auto lines = d.lines();
        // The extra line is the status text, drawn first. Inbox has 18 entries, so 19 lines are
        // expected, which also rules out an indicator. This has to be an ASSERT because the loop
        // indexes lines by want.
        ASSERT_EQ(lines.size(), want.size() + 1) << static_cast<int>(base);
        EXPECT_EQ(lines[0].text, "status");
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(lines[i + 1].text, want[i]);
            const bool key = i % 2 == 0;
            EXPECT_TRUE(same_colour(lines[i + 1].colour, key ? p.soft : p.muted)) << want[i];
            // indexOf gives -1 when the family name lacks "Mono". The two symbol keys are exempt
            // from the font check but not from the text and colour checks.
            if (key && want[i] != platform::names::local("⌘K") && want[i] != "↵")
                EXPECT_NE(lines[i + 1].font.family().indexOf("Mono"), -1) << want[i];
        }
    }
}

TEST_F(Root, ALongStatusGivesWayAndTheHintsKeepTheirPlace) {
    app.online = false;
    app.queued_count = 3;
    app.status = "Sync failed: " + std::string(40, 'x') + " the server closed the connection without a word";
    const std::vector<std::string> hints{"j k", "Move", platform::names::local("⌘K"), "Commands", "?", "Help"};
    for (const float width : {1200.0f, 800.0f}) {
        SCOPED_TRACE(width);
        // Only the width changes. The height stays 800, so the bar remains below the 700 px
        // cut-off used further down.
        h.ui.resize({width, 800});
        auto d = show();
        for (const auto& s : hints) {
            const auto t = d.find(s);
            ASSERT_TRUE(t.has_value()) << s;
            EXPECT_LE(t->rect.right(), width) << s;
        }
        // Left of the first hint: the status, cut, then the indicator, cut where the
        // window is too narrow for it whole.
        const double hints_left = d.find("j k")->rect.left();
        bool status_cut = false;
        bool indicator = false;
        for (const auto& l : d.lines()) {
            // Skips everything above the status bar, which starts near 768, so list rows are not
            // measured against the hints.
            if (l.rect.top() < 700) continue;
            if (l.text.rfind("Sync failed: ", 0) == 0) status_cut = l.text.ends_with("…");
            if (l.text.rfind("Offline", 0) == 0) indicator = true;
            if (l.text.rfind("Sync failed: ", 0) == 0 || l.text.rfind("Offline", 0) == 0)
                EXPECT_LE(l.rect.right(), hints_left) << l.text;
        }
        EXPECT_TRUE(indicator);
        // At 800 px the indicator may itself be shortened, so only its presence and its right edge
        // are checked there. At 1200 px it must be whole, with the status alone giving way.
        if (width >= 1200) {
            EXPECT_TRUE(status_cut);
            EXPECT_TRUE(d.has("Offline · 3 queued"));
        }
    }
}

TEST_F(Root, OverlaysDimTheWindowAndDismissOnABackdropPress) {
    struct Case {
        ViewKind kind;
        app::Message dismiss;
    };
    const std::vector<Case> cases{
        {ViewKind::Search, m::SearchClosed{}},
        {ViewKind::Palette, m::PaletteClosed{}},
        {ViewKind::Help, m::HelpClosed{}},
        {ViewKind::Blocklist, m::Action{Action::Escape}},
        {ViewKind::TodoEditor, m::TodoEditorClosed{}},
        {ViewKind::RemindPicker, m::Action{Action::Escape}},
        {ViewKind::Accounts, m::Action{Action::Escape}},
        {ViewKind::EventEditor, m::EventEditorClosed{}},
        {ViewKind::Compose, m::ComposeDiscarded{}},
    };
    app.status = "To-do needs a title";
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        app.view_kind = c.kind;
        auto d = show();
        // The backdrop covers all but the status bar, where the card's refusals show.
        const double bar_top = 800 - h.ui.layout().child(1).bounds().height;
        // The backdrop is recognised by its exact rectangle and by black at alpha 140 of 255,
        // about 55 percent.
        auto dim = std::find_if(d.fills.begin(), d.fills.end(), [&](const kit_test::DrawnFill& f) {
            return f.rect == QRectF(0, 0, 1200, bar_top) && f.colour.alpha() == 140 && f.colour.red() == 0;
        });
        ASSERT_NE(dim, d.fills.end());
        ASSERT_TRUE(d.has("To-do needs a title"));
        EXPECT_GE(d.find("To-do needs a title")->rect.top(), bar_top);
        // A press over a row under the backdrop dismisses and reaches no row.
        h.click({700, 60});
        auto got = h.take();
        // Exactly one message shows that the press did not also reach the row underneath. Without
        // an overlay, a press at this same point opens thread t0.
        ASSERT_EQ(got.size(), 1u);
        // Compares only which message type came back. Every m::Action shares one index, so the
        // next line also checks that the action is Escape.
        EXPECT_EQ(got[0].index(), c.dismiss.index());
        if (auto* a = std::get_if<m::Action>(&got[0])) EXPECT_EQ(a->action, Action::Escape);
        // A press on the card, away from its controls (in its padding), changes nothing.
        auto card = std::find_if(dim, d.fills.end(), [](const kit_test::DrawnFill& f) {
            return f.rect.width() < 1200 && f.rect.contains(QPointF(600, 400));
        });
        ASSERT_NE(card, d.fills.end());
        h.click({static_cast<float>(card->rect.left() + 6), static_cast<float>(card->rect.top() + 6)});
        // Relies on the earlier take() having emptied the queue, so the dismiss message is not
        // counted again here.
        EXPECT_TRUE(h.take().empty());
    }
}

// Compose has two forms, chosen by the base view: over the reader there is no backdrop and no "New
// message" heading, while over the inbox it is a 640 px card.
TEST_F(Root, ComposeOverTheReaderHasNoCard) {
    app.base_view_kind = ViewKind::Reader;
    app.view_kind = ViewKind::Compose;
    auto d = show();
    for (const auto& f : d.fills) EXPECT_FALSE(f.colour.alpha() == 140 && f.colour.red() == 0);
    EXPECT_FALSE(d.has("New message"));
    app.base_view_kind = ViewKind::Inbox;
    show();
    // The card sits in the stack over the panes, above the status bar.
    EXPECT_NEAR(h.ui.layout().child(0).child(1).child(0).bounds().width, 640, 0.5);
}

TEST_F(Root, SearchCard) {
    app.view_kind = ViewKind::Search;
    auto d = show();
    ASSERT_TRUE(d.has("Search mail…"));
    EXPECT_NEAR(h.ui.layout().child(0).child(1).child(0).bounds().width, 560, 0.5);
    // The magnifier is drawn left of the input, 17 px square.
    auto placeholder = *d.find("Search mail…");
    auto icon = std::find_if(d.images.begin(), d.images.end(), [&](const QRectF& r) {
        return r.width() == 17 && r.right() < placeholder.rect.left() &&
               std::abs(r.center().y() - placeholder.rect.center().y()) < 4;
    });
    EXPECT_NE(icon, d.images.end());

    // The click puts focus in the input, so the keys that follow reach it. It adds no message of
    // its own, which is why two are expected: the change to "q", then the submit.
    h.click_text("Search mail…");
    h.send(kit::event::KeyPressed{kit::Key::character("q"), {}, "q"});
    h.send(kit::event::KeyPressed{kit::Key::named(kit::Named::Enter), {}, ""});
    auto got = h.take();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<m::SearchChanged>(got[0]));
    EXPECT_EQ(std::get<m::SearchChanged>(got[0]).text, "q");
    EXPECT_TRUE(std::holds_alternative<m::SearchSubmitted>(got[1]));
}

TEST_F(Root, APaneTakesPressesOverTheHiddenList) {
    app.base_view_kind = app.view_kind = ViewKind::Reader;
    auto d = show();
    EXPECT_FALSE(d.has("Sender 0"));
    h.click({700, 60});
    // The pane may answer the press with messages of its own; only a thread click would mean the
    // hidden list received it.
    for (const auto& msg : h.take()) EXPECT_FALSE(std::holds_alternative<m::ThreadClicked>(msg));
    // With the list showing the same press opens the thread.
    app.base_view_kind = app.view_kind = ViewKind::Inbox;
    show();
    h.click({700, 60});
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<m::ThreadClicked>(got[0]).thread_id, core::types::ThreadId("t0"));
}

TEST_F(Root, TheListKeepsItsOffsetUnderThePanesAndOverlays) {
    show();
    // The wheel event carries no position, so the pointer must first be placed over the list, to
    // the right of the 224 px sidebar.
    h.send(kit::event::MouseMoved{{700, 300}});
    h.send(kit::event::WheelScrolled{{0, -700}});
    auto got = h.take();
    ASSERT_FALSE(got.empty());
    // Reads the last message, which holds the final offset if scrolling reported more than one.
    auto* scrolled = std::get_if<m::InboxScrolled>(&got.back());
    ASSERT_NE(scrolled, nullptr);
    const float offset = scrolled->viewport.absolute.y;
    EXPECT_GT(offset, 0);
    auto before = show();
    EXPECT_FALSE(before.has("Sender 0"));
    ASSERT_TRUE(before.has("Sender 20"));
    const double y20 = before.find("Sender 20")->rect.top();

    // Covers a pane in place of the list, an overlay above the list, and an overlay above another
    // pane. The scroll is not repeated between rounds, so an offset lost in one round would show
    // in that round or a later one.
    for (auto [base, shown] : std::vector<std::pair<ViewKind, ViewKind>>{{ViewKind::Reader, ViewKind::Reader},
                                                                         {ViewKind::Inbox, ViewKind::Search},
                                                                         {ViewKind::Todos, ViewKind::Help},
                                                                         {ViewKind::Calendar, ViewKind::Calendar}}) {
        app.base_view_kind = base;
        app.view_kind = shown;
        // Drawn only for its effect on the ui's kept state; the comparison is made after the
        // return to the inbox.
        show();
        app.base_view_kind = app.view_kind = ViewKind::Inbox;
        auto after = show();
        ASSERT_TRUE(after.has("Sender 20")) << static_cast<int>(base);
        EXPECT_DOUBLE_EQ(after.find("Sender 20")->rect.top(), y20) << static_cast<int>(base);
    }
}

}  // namespace
