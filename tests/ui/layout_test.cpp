// Layout arithmetic, checked on element bounds.

#include <gtest/gtest.h>

#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/text.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;

// Non-fatal checks, so one wrong rectangle reports each side that differs.
void expect_rect(const Rect& got, Rect want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.width, want.width);
    EXPECT_FLOAT_EQ(got.height, want.height);
}

TEST(Layout, RowSharesFreeSpaceByFillPortion) {
    struct Case {
        const char* name;
        AnyElement root;
        std::vector<Rect> children;
    };
    // Expected bounds come from a 400 by 300 window. Portions 1:3 split 400 into 100 and 300; a
    // fixed 100 and a spacing of 20 leave 280 for the fill. `Padding(5, 10)` is vertical then
    // horizontal, so the child starts at (10, 5) and is 400 - 20 = 380 wide. The four-sided form
    // runs top, right, bottom, left: x is 4 and the width 400 - 2 - 4 = 394. Centring 10 within 40
    // gives y = 15.
    Case cases[] = {
        {"two fills share equally", row({space(Fill, 10), space(Fill, 10)}), {{0, 0, 200, 10}, {200, 0, 200, 10}}},
        {"portions 1:3",
         row({space(FillPortion(1), 10), space(FillPortion(3), 10)}),
         {{0, 0, 100, 10}, {100, 0, 300, 10}}},
        {"fixed first, fill takes the rest after spacing",
         row({space(100, 10), space(Fill, 10)}).spacing(20),
         {{0, 0, 100, 10}, {120, 0, 280, 10}}},
        {"padding moves and shrinks", row({space(Fill, 10)}).padding(Padding(5, 10)), {{10, 5, 380, 10}}},
        {"per-side padding", row({space(Fill, 10)}).padding(Padding(1, 2, 3, 4)), {{4, 1, 394, 10}}},
        {"cross alignment centres shorter children",
         row({space(10, 40), space(10, 10)}).align(Align::Center),
         {{0, 0, 10, 40}, {10, 15, 10, 10}}},
        {"cross alignment at the end",
         row({space(10, 40), space(10, 10)}).align(Align::End),
         {{0, 0, 10, 40}, {10, 30, 10, 10}}},
        {"column spacing", column({space(10, 20), space(10, 30)}).spacing(4), {{0, 0, 10, 20}, {0, 24, 10, 30}}},
        {"column fill height", column({space(10, 100), space(10, Fill)}), {{0, 0, 10, 100}, {0, 100, 10, 200}}},
        {"fill width child of a column spans the column",
         column({space(50, 10), space(Fill, 10)}).width(120),
         {{0, 0, 50, 10}, {0, 10, 120, 10}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so no widget state or layout carries over from the one
        // before.
        Harness h({400, 300});
        h.show(c.root);
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            SCOPED_TRACE(i);
            // The path `{i}` names the root's i-th child, and an empty path names the root itself.
            expect_rect(h.bounds({i}), c.children[i]);
        }
    }
}

// A column with less height than its children need squeezes none of them: each keeps
// its own height and they run on past the column's end, one after the other.
TEST(Layout, ColumnTooShortKeepsEveryChildsHeight) {
    struct Case {
        const char* name;
        AnyElement root;
        std::vector<Rect> children;
    };
    // The window is only 100 high here. Each text is 10 * 2 = 20 high, so with spacing 2 they
    // start at 92 and 92 + 20 + 2 = 114. The button is 20 + 2 * 4 = 28 high and 10 + 2 * 12 = 34
    // wide. A fill with no room left gets height 0, so the child after it starts at the same y,
    // 120. The inner column is 20 + 5 + 20 = 45. A width of 0 marks a text whose width isn't
    // checked.
    Case cases[] = {
        {"fixed spaces past the end",
         column({space(10, 40), space(10, 40), space(10, 40)}),
         {{0, 0, 10, 40}, {0, 40, 10, 40}, {0, 80, 10, 40}}},
        {"texts keep their line",
         column({space(10, 90), text("one").size(10).line_height(2.0f), text("two").size(10).line_height(2.0f)})
             .spacing(2),
         {{0, 0, 10, 90}, {0, 92, 0, 20}, {0, 114, 0, 20}}},
        {"a button keeps its padding",
         column({space(10, 95), button(space(10, 20)).padding(Padding(4, 12))}),
         {{0, 0, 10, 95}, {0, 95, 34, 28}}},
        {"a box of fixed height keeps it",
         column({space(10, 80), container(space(10, 10)).height(50)}),
         {{0, 0, 10, 80}, {0, 80, 10, 50}}},
        {"a child taller than the whole column", column({space(10, 150)}).height(60), {{0, 0, 10, 150}}},
        {"nothing left for the one that fills",
         column({space(10, 120), space(10, Fill), space(10, 30)}),
         {{0, 0, 10, 120}, {0, 120, 10, 0}, {0, 120, 10, 30}}},
        {"through a column inside",
         column({space(10, 70), column({space(10, 20), space(10, 20)}).spacing(5)}),
         {{0, 0, 10, 70}, {0, 70, 10, 45}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({400, 100});
        h.show(c.root);
        EXPECT_LE(h.bounds({}).height, 100);  // the column itself stays in its room
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            SCOPED_TRACE(i);
            Rect got = h.bounds({i});
            // Copying the measured width makes that one comparison pass by itself; x, y and height
            // are still checked.
            if (c.children[i].width == 0) c.children[i].width = got.width;  // a text's own width
            expect_rect(got, c.children[i]);
        }
    }
}

TEST(Layout, ShrinkContainerWithFillChildBecomesFill) {
    Harness h({400, 300});
    // The container says nothing about its width; its content fills, so it fills too.
    h.show(row({container(space(Fill, 10)), space(100, 10)}));
    // The fixed sibling takes 100 of the 400, and the container gets the remaining 300 through its
    // child's fill.
    expect_rect(h.bounds({0}), {0, 0, 300, 10});
    expect_rect(h.bounds({1}), {300, 0, 100, 10});

    Harness column_case({400, 300});
    column_case.show(column({row({space(10, Fill)}), space(10, 50)}));
    // The same rule for height: the row fills because its child does, taking 300 - 50 = 250, while
    // its width stays at the child's 10.
    expect_rect(column_case.bounds({0}), {0, 0, 10, 250});
}

TEST(Layout, ContainerAlignsAndLimitsWidth) {
    Harness h({400, 300});
    h.show(container(space(100, 50)).width(Fill).height(Fill).center());
    expect_rect(h.bounds({}), {0, 0, 400, 300});
    // Centred on both axes: (400 - 100) / 2 = 150 and (300 - 50) / 2 = 125.
    expect_rect(h.bounds({0}), {150, 125, 100, 50});

    Harness capped({400, 300});
    capped.show(container(space(Fill, 10)).max_width(250).padding(10));
    // The cap of 250 includes the padding, so the filling child gets 250 - 20 = 230, and the
    // height is 10 + 20 = 30.
    expect_rect(capped.bounds({}), {0, 0, 250, 30});
    expect_rect(capped.bounds({0}), {10, 10, 230, 10});
}

TEST(Layout, ButtonPaddingAroundText) {
    Harness h({400, 300});
    h.show(button(text("Send").size(16).line_height(1.25f)).padding(Padding(4, 12)));
    Rect b = h.bounds({});
    Rect t = h.bounds({0});
    EXPECT_FLOAT_EQ(t.x, 12);
    EXPECT_FLOAT_EQ(t.y, 4);
    EXPECT_FLOAT_EQ(t.height, 20);  // 16 px at 1.25
    // The text's width depends on the font, so the button is measured against it: 12 on each side
    // makes 24.
    EXPECT_FLOAT_EQ(b.width, t.width + 24);
    EXPECT_FLOAT_EQ(b.height, 28);
}

TEST(Layout, TextWrapsAtWordsWithinTheWidth) {
    Harness h({400, 300});
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    // The same words twice in a column 120 wide, once wrapping and once not, so the second shows
    // the height of a single line.
    h.show(column({text(words).size(14), text(words).size(14).wrapping(Wrapping::None)}).width(120));
    Rect wrapped = h.bounds({0});
    EXPECT_LE(wrapped.width, 120);
    // No line height is set, so this relies on the default of 1.3. More than 36.4 px means at
    // least three lines.
    EXPECT_GT(wrapped.height, 14 * 1.3f * 2);  // several lines of 18.2 px
    EXPECT_FLOAT_EQ(h.bounds({1}).height, 14 * 1.3f);
}

TEST(Layout, LineEndsInATextStartNewLines) {
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    // An empty line counts, so "\n\n" gives three lines. "\r\n" is one break, not two, and a break
    // at the very end opens another line: "one\r\ntwo\r\n" is "one", "two" and an empty third.
    const Case cases[] = {
        {"one line", "Hello", 1},
        {"a paragraph break", "main.\n\nThe build passed", 3},
        {"line ends from the wire", "one\r\ntwo\r\n", 3},
        {"a lone carriage return", "one\rtwo", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({400, 300});
        h.show(column({text(c.text).size(10).line_height(2.0f)}));
        EXPECT_FLOAT_EQ(h.bounds({0}).height, 20.0f * c.lines);
    }
}

TEST(Layout, StackLayersShareTheBaseSize) {
    Harness h({400, 300});
    h.show(stack({space(200, 100), container(space(10, 10)).width(Fill).height(Fill).center()}));
    expect_rect(h.bounds({}), {0, 0, 400, 300});  // the stack fills because a layer does
    // The fixed layer keeps its own size at the top left even though the stack has grown to the
    // window.
    expect_rect(h.bounds({0}), {0, 0, 200, 100});
    expect_rect(h.bounds({1}), {0, 0, 400, 300});
    // The path goes through layer 1 to its child, centred in the full window: (400 - 10) / 2 = 195
    // and (300 - 10) / 2 = 145.
    expect_rect(h.bounds({1, 0}), {195, 145, 10, 10});
}

}  // namespace
