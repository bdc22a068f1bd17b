// The fixed-height list: only the rows in view (and a margin) exist as widgets, the
// scrollable still moves over the whole list, and far down the rows shown, hit and
// kept in view are the right ones.

#include "kit/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kit/button.h"
#include "kit/describe.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/text.h"
#include "ui/support/probe.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;

constexpr std::size_t kRows = 20000;
constexpr float kHeight = 20, kSpacing = 1, kPadding = 8, kPitch = kHeight + kSpacing;
constexpr float kView = 300;

// A scrollable list of `count` text rows "row i" that counts the rows it builds and
// publishes "row i" when one is clicked.
struct Fixture {
    WidgetId id = WidgetId::unique();
    std::size_t built = 0;
    Harness h{{400, kView}};

    AnyElement list(std::size_t count, std::function<std::uint64_t(std::size_t)> key = nullptr) {
        auto rows = fixed_list(count, kHeight,
                               [this](std::size_t i) {
                                   ++built;
                                   const std::string name = "row " + std::to_string(i);
                                   return button(text(name)).width(Fill).height(kHeight).on_press(name);
                               })
                        .spacing(kSpacing)
                        .padding(kPadding);
        if (key) rows.key(std::move(key));
        return scrollable(rows).id(id).height(Fill).on_scroll(
            [](const Viewport& v) { return "content " + std::to_string(static_cast<int>(v.content.height)); });
    }
    // The texts of the rows described, in order.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& n : describe(h.ui))
            if (n.kind == "text") out.push_back(n.text);
        return out;
    }
    void scroll_to(float y) {
        Renderer r;
        auto op = detail::scroll_operation(id, {0, y});
        h.ui.operate(*op, r);
        h.ui.relayout(r);
    }
    std::string clicked_at(Point p) {
        h.messages.clear();
        h.click(p);
        auto t = h.texts();
        return t.empty() ? "" : t.back();
    }
};

TEST(FixedList, BuildsOnlyTheRowsInViewButReportsTheWholeExtent) {
    Fixture f;
    f.h.show(f.list(kRows));
    const std::size_t in_view = static_cast<std::size_t>(kView / kPitch) + 1;
    EXPECT_GE(f.built, in_view);
    EXPECT_LT(f.built, in_view + 2 * 4 + 2);  // the default margin of four rows each side
    const Tree& list = f.h.ui.tree().children[0];
    EXPECT_EQ(list.children.size(), f.built);

    // The extent is the whole list's, so the scroller moves over every row.
    const Layout content = f.h.ui.layout().child(0);
    EXPECT_FLOAT_EQ(content.bounds().height, 2 * kPadding + kRows * kPitch - kSpacing);
    f.h.move({100, 100});
    f.h.send(event::WheelScrolled{{0, -10}});
    EXPECT_EQ(f.h.texts(), std::vector<std::string>{"content " + std::to_string(static_cast<int>(
                                                                     2 * kPadding + kRows * kPitch - kSpacing))});

    // A rebuild with nothing scrolled builds the same window again, no more.
    f.built = 0;
    f.h.show(f.list(kRows));
    EXPECT_LT(f.built, in_view + 2 * 4 + 2);
}

TEST(FixedList, FarDownTheRowsShownAndHitAreTheRightOnes) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> move;
        std::size_t top;  // the first row wholly in view afterwards
    };
    const float far = kPadding + 15000 * kPitch;
    const Case cases[] = {
        {"a scroll operation", [&](Fixture& f) { f.scroll_to(far); }, 15000},
        {"wheel steps, without a rebuild",
         [&](Fixture& f) {
             f.scroll_to(far);
             f.h.move({100, 100});
             for (int i = 0; i < 5; ++i) f.h.send(event::WheelScrolled{{0, -kPitch * 10}});
         },
         15050},
        {"kept in view: the last row",
         [&](Fixture& f) {
             Renderer r;
             const float top = kPadding + (kRows - 1) * kPitch;
             auto op = detail::into_view_operation(f.id, top, top + kHeight);
             f.h.ui.operate(*op, r);
             f.h.ui.relayout(r);
         },
         // The first row wholly above the view's bottom edge, less what fits.
         static_cast<std::size_t>(std::ceil(((kRows - 1) * kPitch + kHeight - kView) / kPitch))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.h.show(f.list(kRows));
        c.move(f);
        const auto shown = f.shown();
        const std::string top = "row " + std::to_string(c.top);
        EXPECT_NE(std::find(shown.begin(), shown.end(), top), shown.end()) << ::testing::PrintToString(shown);
        EXPECT_LT(shown.size(), 40u);
        // Hit-testing: the row under the pointer is the one drawn there.
        const auto nodes = describe(f.h.ui);
        const Described* label = find_text(nodes, top);
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->bounds.y, 0);
        EXPECT_LE(label->bounds.bottom(), kView);
        EXPECT_EQ(f.clicked_at({100, label->bounds.y + label->bounds.height / 2}), top);
    }
}

// A row's widget state follows its key when a row before it goes, as an archived
// thread's does; without keys it stays with the index.
TEST(FixedList, RowStateFollowsTheKey) {
    const WidgetId id = WidgetId::unique();
    auto make = [&](std::vector<std::uint64_t> keys, bool keyed) {
        auto rows = fixed_list(keys.size(), 20, [keys](std::size_t i) {
            return AnyElement(kit_test::probe("p" + std::to_string(keys[i]), {100, 20}));
        });
        if (keyed) rows.key([keys](std::size_t i) { return keys[i]; });
        return AnyElement(scrollable(rows).id(id).height(Fill));
    };
    for (bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "by index");
        Harness h({200, 200});
        h.show(make({1, 2, 3}, keyed));
        h.click({5, 25});  // the second row
        const Tree& list = h.ui.tree().children[0];
        ASSERT_EQ(kit_test::presses(list.children[1]), 1);
        h.show(make({2, 3}, keyed));  // the first row goes
        EXPECT_EQ(kit_test::presses(h.ui.tree().children[0].children[0]), keyed ? 1 : 0);
        EXPECT_EQ(kit_test::presses(h.ui.tree().children[0].children[1]), keyed ? 0 : 1);
    }
}

// A list that shrinks below the offset (the last rows archived) clamps the scrollable
// and shows the rows now at the end, not an empty window.
TEST(FixedList, ShrinkingBelowTheOffsetShowsTheNewEnd) {
    Fixture f;
    f.h.show(f.list(kRows));
    f.scroll_to(kPadding + (kRows - 20) * kPitch);
    f.h.show(f.list(100));
    const auto shown = f.shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "row 99"), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "row 100"), shown.end());
}

}  // namespace
