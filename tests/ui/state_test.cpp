// Widget state kept across rebuilds: by kind and position, by key, by widget id.

#include <gtest/gtest.h>

#include "ui/kit/container.h"
#include "ui/kit/flex.h"
#include "ui/kit/text.h"
#include "ui/support/probe.h"
#include "ui/support/qt_env.h"

namespace {

using namespace ui::kit;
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

}  // namespace
