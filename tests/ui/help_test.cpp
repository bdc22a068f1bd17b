// The keyboard help sheet drawn for real: its sections and rows in two columns, the
// wrapping of long descriptions, closing from the backdrop, and keys acting on the
// pane under it.

#include "ui/help.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/names.h"
#include "ui/root.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
using app::ViewKind;
using app::command::Action;
namespace m = app::message;

TEST(HelpSheet, SixSectionsOfRowsInTwoColumns) {
    ViewHarness h{{640, 700}};
    h.show(ui::help::view());
    auto d = h.drawing();
    const auto p = ui::theme::palette_of(ui::theme::ThemeChoice{});
    const auto all = d.all();
    auto title = d.find("Keyboard shortcuts");
    auto hint = d.find("? or Esc to close");
    ASSERT_TRUE(title && hint);
    EXPECT_NEAR(title->rect.center().y(), hint->rect.center().y(), 2);
    EXPECT_NEAR(hint->rect.right(), 640 - 16, 1);  // pushed to the right edge
    for (const auto& l : all) EXPECT_GE(d.find(l)->rect.top(), title->rect.top() - 3) << l;
    // Titles in the accent colour; the left column's left of the right one's.
    for (const char* title : {"Navigation", "Triage", "Compose", "To Do", "Go to", "App"}) {
        auto t = d.find(title);
        ASSERT_TRUE(t) << title;
        EXPECT_TRUE(same_colour(t->colour, p.accent)) << title;
    }
    EXPECT_LT(d.find("Compose")->rect.right(), d.find("To Do")->rect.left());
    EXPECT_NEAR(d.find("Navigation")->rect.top(), d.find("To Do")->rect.top(), 1);

    // One key per row, each in the monospace face.
    std::size_t keys = 0;
    for (const auto& l : d.lines()) keys += l.font.family().indexOf("Mono") != -1 ? 1 : 0;
    EXPECT_EQ(keys, 36u);
    // The last row of the sheet, its text muted.
    double lowest_right = 0;
    for (const auto& l : d.lines())
        if (l.rect.left() > 320) lowest_right = std::max(lowest_right, l.rect.top());
    ASSERT_TRUE(d.find("Blocked senders"));
    EXPECT_EQ(d.find("Blocked senders")->rect.top(), lowest_right);
    auto key = d.find(platform::names::local("⌘K …"));
    auto what = d.find("Blocked senders");
    ASSERT_TRUE(key && what);
    EXPECT_NE(key->font.family().indexOf("Mono"), -1);
    EXPECT_TRUE(same_colour(what->colour, p.muted));
    EXPECT_NEAR(what->rect.left() - key->rect.left(), 96 + 8, 1);
    EXPECT_NEAR(what->rect.center().y(), key->rect.center().y(), 2);
}

TEST(HelpSheet, EveryRowStaysInsideItsColumn) {
    ViewHarness h{{640, 800}};
    h.show(ui::help::view());
    auto d = h.drawing();
    // The card is 640 wide with padding 16: columns at 16..296 and 328..608.
    for (const auto& t : d.texts) {
        const bool left = t.rect.left() < 320;
        if (t.text == "Keyboard shortcuts" || t.text == "? or Esc to close") continue;
        EXPECT_LE(t.rect.right(), (left ? 296 : 608) + 0.5) << t.text;
        EXPECT_GE(t.rect.left(), (left ? 16 : 328) - 0.5) << t.text;
    }
}

class HelpOverPane : public ::testing::Test {
protected:
    void SetUp() override {
        app.labels = standard_labels();
        std::vector<core::types::Thread> rows;
        for (int i = 0; i < 5; ++i)
            rows.push_back(
                thread(fmt::format("t{}", i), fmt::format("Subject {}", i), {Address::with_name("S", "s@x.org")}));
        app.show_list({}, std::move(rows));
        app.dispatch(Action(Action::Help));
        ASSERT_EQ(app.view_kind, ViewKind::Help);
    }
    app::App app = make_app();
    ViewHarness h{{1200, 800}};
};

TEST_F(HelpOverPane, ABackdropPressClosesIt) {
    h.show(ui::root_view(app));
    EXPECT_TRUE(h.drawing().has("Keyboard shortcuts"));
    h.click({20, 20});
    auto got = h.take();
    ASSERT_EQ(got.size(), 1u);
    app.update(got[0]);
    EXPECT_EQ(app.view_kind, ViewKind::Inbox);
    h.show(ui::root_view(app));
    EXPECT_FALSE(h.drawing().has("Keyboard shortcuts"));
}

TEST_F(HelpOverPane, KeysUnderTheSheetActOnThePane) {
    app.dispatch(Action(Action::MoveDown));
    app.dispatch(Action(Action::MoveDown));
    EXPECT_EQ(app.selection, 2u);
    EXPECT_EQ(app.view_kind, ViewKind::Help);
    app.dispatch(Action(Action::Help));  // ? again closes it
    EXPECT_EQ(app.view_kind, ViewKind::Inbox);
    app.dispatch(Action(Action::Help));
    app.dispatch(Action(Action::Escape));
    EXPECT_EQ(app.view_kind, ViewKind::Inbox);
    EXPECT_EQ(app.selection, 2u);
}

}  // namespace
