// The command palette drawn for real: every command on an empty query, the no-match
// text, which row is highlighted, and the highlighted row kept in view while the arrow
// keys move it through the scrolling list.

#include "ui/palette.h"

#include <gtest/gtest.h>

#include "kit/describe.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;
namespace m = app::message;

class PaletteCard : public ::testing::Test {
protected:
    // Lays out and draws the current state of app. Tests that change app directly have to call it
    // before they look at the tree.
    kit_test::Drawing show() {
        h.show(ui::palette::view(app));
        return h.drawing();
    }
    // The update step with its widget operations carried out after the next layout,
    // as the running program does.
    void update(app::Message msg) {
        auto task = app.update(std::move(msg));
        // The new state is laid out first, so the operations below work on the new rows and
        // selection. The show at the end then draws the scroll offset they leave behind.
        show();
        for (auto& a : task.actions()) {
            if (a.kind != kit::detail::Action::Kind::Operate) continue;
            auto op = a.operation();
            kit::Renderer r;
            h.ui.operate(*op, r);
        }
        show();
    }
    // Fills in the highlight's colour.
    std::vector<kit_test::DrawnFill> highlights(const kit_test::Drawing& d) const {
        // The alpha has to equal the one the card draws with, or no fill would match.
        const auto want = ui::theme::palette_of(app.theme_choice).accent.with_alpha(0.15f);
        std::vector<kit_test::DrawnFill> out;
        for (const auto& f : d.fills)
            if (same_colour(f.colour, want)) out.push_back(f);
        return out;
    }
    kit::Rect list_bounds() const {
        for (const auto& n : kit::describe(h.ui))
            if (n.kind == "scrollable" && n.id == app.palette_scroll_id) return n.bounds;
        // ASSERT needs a void function, so the failure is recorded here and an empty rectangle is
        // returned, leaving the caller to carry on.
        ADD_FAILURE() << "no palette list";
        return {};
    }

    app::App app = make_app();
    ViewHarness h{{600, 500}};
};

TEST_F(PaletteCard, EveryCommandOnAnEmptyQueryAndTheNoMatchText) {
    app.update(m::PaletteQueryChanged{""});
    // The full number of commands; adding or removing one means changing this figure.
    ASSERT_EQ(app.palette_matches.size(), 37u);
    show();
    // The description lists rows that are scrolled out of sight too, so all titles can be looked
    // up although the list is only 320 high.
    const auto nodes = kit::describe(h.ui);
    for (const auto& c : app.palette_matches)
        EXPECT_NE(kit::find_text(nodes, std::string(c.title)), nullptr) << c.title;
    EXPECT_EQ(list_bounds().height, 320.0f);

    app.update(m::PaletteQueryChanged{"zzzz no such command"});
    auto d = show();
    EXPECT_TRUE(d.has("No matching commands"));
    for (const auto& n : kit::describe(h.ui)) EXPECT_NE(n.kind, "scrollable");
}

TEST_F(PaletteCard, TheScrollbarLeavesTheKeyHintsUncovered) {
    app.update(m::PaletteQueryChanged{""});
    auto d = show();
    const auto list = list_bounds();
    // The rightmost 10 px of the list belong to the scrollbar, so a hint must end before them.
    const float rail = list.x + list.width - 10;  // the scrollbar's left edge
    int seen = 0;
    for (const auto& c : app.palette_matches) {
        if (c.hint.empty()) continue;
        const auto hint = d.find(std::string(c.hint));
        if (!hint || hint->rect.y() > list.y + list.height) continue;  // scrolled out of sight
        ++seen;
        EXPECT_LE(hint->rect.right(), rail) << c.hint;
    }
    // Keeps the test from passing with nothing checked, as rows without a hint or out of sight are
    // skipped above.
    EXPECT_GT(seen, 5);
}

TEST_F(PaletteCard, TheHighlightedRowAndNoneBeyondTheLast) {
    app.update(m::PaletteQueryChanged{"go to"});
    ASSERT_GE(app.palette_matches.size(), 3u);
    const auto p = ui::theme::palette_of(app.theme_choice);
    // Set directly, so only the drawing is tested here and not the key handling.
    app.palette_selection = 1;
    auto d = show();
    auto marks = highlights(d);
    ASSERT_EQ(marks.size(), 1u);
    const auto title = d.find(std::string(app.palette_matches[1].title));
    ASSERT_TRUE(title);
    EXPECT_TRUE(marks[0].rect.contains(title->rect.center()));
    // The highlight also changes the hint's colour: accent on the selected row, muted on the
    // others.
    EXPECT_TRUE(same_colour(d.find(std::string(app.palette_matches[1].hint))->colour, p.accent));
    EXPECT_TRUE(same_colour(d.find(std::string(app.palette_matches[0].hint))->colour, p.muted));

    // One past the last row: the card must still draw, with no row highlighted.
    app.palette_selection = app.palette_matches.size();
    EXPECT_TRUE(highlights(show()).empty());
}

TEST_F(PaletteCard, ACommandWithoutAHintShowsItsTitleAlone) {
    app.update(m::PaletteQueryChanged{"blocked senders"});
    ASSERT_EQ(app.palette_matches.size(), 1u);
    // The rest of the test relies on this command having no hint, so it stops here if one is
    // added.
    ASSERT_TRUE(app.palette_matches[0].hint.empty());
    auto d = show();
    EXPECT_TRUE(d.has("Blocked senders"));
    // The input's placeholder, the title and nothing else in the card.
    EXPECT_EQ(d.all().size(), 2u) << ::testing::PrintToString(d.all());
}

TEST_F(PaletteCard, TheArrowKeysKeepTheHighlightedRowInView) {
    app.update(m::PaletteQueryChanged{""});
    const std::size_t n = app.palette_matches.size();
    // Checks that the selected row's title is drawn, lies within the list to half a pixel, and
    // that exactly one highlight is shown. The direction and row number go into the failure text.
    auto in_view = [&](const char* how) {
        auto d = show();
        const auto& c = app.palette_matches[app.palette_selection];
        auto title = d.find(std::string(c.title));
        ASSERT_TRUE(title) << how << ": row " << app.palette_selection << " not drawn";
        const auto list = list_bounds();
        EXPECT_GE(title->rect.top(), list.y - 0.5) << how << " row " << app.palette_selection;
        EXPECT_LE(title->rect.bottom(), list.y + list.height + 0.5) << how << " row " << app.palette_selection;
        ASSERT_EQ(highlights(d).size(), 1u);
    };
    // Starting from row 0, n - 1 steps reach the last row. The fixture's update is used and not
    // app.update, because the scrolling is done by the operations in the returned task.
    for (std::size_t i = 1; i < n; ++i) {
        update(m::PaletteSelectNext{});
        in_view("down");
    }
    EXPECT_EQ(app.palette_selection, n - 1);
    // The first rows are out of sight now; going back up brings each one in.
    EXPECT_FALSE(show().has(std::string(app.palette_matches[0].title)));
    // The list is now scrolled to its end, so this way tests rows that come in from above the
    // visible part, down to row 0.
    for (std::size_t i = 1; i < n; ++i) {
        update(m::PaletteSelectPrevious{});
        in_view("up");
    }
    EXPECT_EQ(app.palette_selection, 0u);
}

}  // namespace
