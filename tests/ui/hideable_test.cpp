// The hide-in-place wrapper: same space, same state, events still delivered, nothing
// drawn and no overlay while hidden.

#include "ui/hideable.h"

#include <gtest/gtest.h>

#include "kit/flex.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "ui/support/probe.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;
using ui::hideable::Hideable;

using Msg = std::string;

// The probe's size is fixed at 100 by 40, so the tests below can count on where it ends. The
// overlay flag makes it offer an overlay too.
Element<Msg> wrapped(bool visible, bool overlay = false) {
    return Hideable<Msg>(Element<Msg>(kit_test::probe("probe", {100, 40}, overlay)), visible);
}

// The press count lives in the widget tree, not in the element, so it survives only if each
// rebuild matches the wrapper to the same tree node. One click before hiding must still read 1
// while hidden and after showing again.
TEST(Hideable, KeepsLayoutSpaceAndStateAcrossHideAndShow) {
    Harness h;
    h.show(column({wrapped(true), space(10, 10)}));
    h.click({10, 10});
    Rect shown = h.bounds({1});

    h.show(column({wrapped(false), space(10, 10)}));
    EXPECT_FLOAT_EQ(h.bounds({1}).y, shown.y);  // the hidden content still takes its 40 px
    EXPECT_EQ(kit_test::presses(h.ui.tree().children[0]), 1);

    h.show(column({wrapped(true), space(10, 10)}));
    EXPECT_EQ(kit_test::presses(h.ui.tree().children[0]), 1);
}

// The filling space lies on top and leaves the click alone, so it falls through to the hidden
// probe.
TEST(Hideable, HiddenContentStillReceivesEventsThatLayersAboveLeave) {
    Harness h;
    h.show(stack({wrapped(false), space(Fill, Fill)}));
    h.click({10, 10});
    EXPECT_EQ(h.texts(), std::vector<std::string>{"probe"});
}

TEST(Hideable, HiddenContentDrawsNothingAndHasNoOverlay) {
    Theme theme(ThemeName::Dark);
    Appearance look{Color::hex(0x000000), Color::white()};
    Harness shown({120, 60});
    shown.show(wrapped(true, true));
    EXPECT_TRUE(shown.ui.has_overlay());
    QImage img = paint(shown.ui, {120, 60}, theme, look);
    EXPECT_EQ(img.pixelColor(5, 5).green(), 255);  // the overlay box on top
    EXPECT_EQ(img.pixelColor(80, 20).red(), 255);  // the probe itself

    Harness hidden({120, 60});
    hidden.show(wrapped(false, true));
    EXPECT_FALSE(hidden.ui.has_overlay());
    QImage none = paint(hidden.ui, {120, 60}, theme, look);
    // This point lies inside the 100 by 40 probe but clear of the overlay box, so each is checked
    // separately against the black background.
    EXPECT_EQ(none.pixelColor(80, 20), QColor(0, 0, 0));
    EXPECT_EQ(none.pixelColor(5, 5), QColor(0, 0, 0));
}

}  // namespace
