// Widget state kept across rebuilds: by kind and position, by key, by widget id.

#include <gtest/gtest.h>

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text.h"
#include "ui/support/probe.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;
using kit_test::presses;
using kit_test::probe;

AnyElement keyed(const std::vector<std::uint64_t>& keys) {
    KeyedColumn col;
    for (auto k : keys) col.push(k, AnyElement(probe("row" + std::to_string(k), {100, 20})));
    return col;
}

TEST(WidgetState, KeyedRowKeepsItsStateWhenMoved) {
    Harness h;
    h.show(keyed({1, 2, 3}));
    h.click({5, 25});  // row 2
    h.click({5, 25});
    h.click({5, 45});  // row 3
    ASSERT_EQ(presses(h.ui.tree().children[1]), 2);

    h.show(keyed({3, 1, 2}));  // rows move
    EXPECT_EQ(presses(h.ui.tree().children[0]), 1);
    EXPECT_EQ(presses(h.ui.tree().children[1]), 0);
    EXPECT_EQ(presses(h.ui.tree().children[2]), 2);

    h.show(keyed({2, 4}));  // 1 and 3 go, 4 is new
    EXPECT_EQ(presses(h.ui.tree().children[0]), 2);
    EXPECT_EQ(presses(h.ui.tree().children[1]), 0);
}

TEST(WidgetState, PositionalStateIsKeptForTheSameKindAndResetForAnother) {
    Harness h;
    h.show(column({AnyElement(probe("a", {100, 20})), AnyElement(probe("b", {100, 20}))}));
    h.click({5, 5});
    h.show(column({AnyElement(probe("a", {100, 20})), AnyElement(probe("b", {100, 20}))}));
    EXPECT_EQ(presses(h.ui.tree().children[0]), 1);

    // Another kind at that place: the node is built anew.
    h.show(column({text("x"), AnyElement(probe("b", {100, 20}))}));
    h.show(column({AnyElement(probe("a", {100, 20})), AnyElement(probe("b", {100, 20}))}));
    EXPECT_EQ(presses(h.ui.tree().children[0]), 0);
}

// A scrollable with an id keeps its offset when the view moves it to another parent,
// whichever of the two places the walk meets first.
TEST(WidgetState, WidgetWithAnIdKeepsItsStateAcrossParents) {
    const WidgetId id = WidgetId::unique();
    auto list = [&] {
        Column rows;
        for (int i = 0; i < 50; ++i) rows.push(space(Fill, 20));
        return AnyElement(scrollable(rows).id(id).height(100).on_scroll(
            [](const Viewport& v) { return "scroll:" + std::to_string(static_cast<int>(v.absolute.y)); }));
    };
    struct Case {
        const char* name;
        std::function<AnyElement()> before, after;
        std::vector<std::size_t> path;  // of the list after the move
    };
    Case cases[] = {
        {"moves down into a new parent",
         [&] {
             return column({list(), text("x")});
         },
         [&] {
             return column({text("x"), row({list()})});
         },
         {1, 0}},
        {"moves up out of a nested parent",
         [&] {
             return column({text("x"), row({container(list())})});
         },
         [&] {
             return column({list(), text("x")});
         },
         {0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({200, 300});
        h.show(c.before());
        Renderer r;
        auto to = detail::scroll_operation(id, {0, 200});
        h.ui.operate(*to, r);
        h.show(c.after());
        Layout l = h.ui.layout();
        for (auto i : c.path) {
            ASSERT_LT(i, l.child_count());
            l = l.child(i);
        }
        Rect b = l.bounds();
        h.move({b.x + 50, b.y + 50});
        h.send(event::WheelScrolled{{0, -10}});
        EXPECT_EQ(h.texts(), std::vector<std::string>{"scroll:210"});
    }
}

}  // namespace
