// Event routing: stacks top-down, the opaque wrapper, mouse areas, captured or ignored.

#include <gtest/gtest.h>

#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/mouse_area.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/text.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;

// A base with a button over the whole window, and the modal overlay shape: an
// opaque backdrop that dismisses on press, holding a centred opaque card.
AnyElement modal(bool with_overlay) {
    AnyElement base = button(space(Fill, Fill)).on_press(std::string("base")).width(Fill).height(Fill);
    AnyElement card = opaque(container(button(text("ok")).on_press(std::string("card-button")).padding(10))
                                 .width(100)
                                 .height(80)
                                 .padding(10));
    AnyElement backdrop =
        opaque(mouse_area(container(card).width(Fill).height(Fill).center()).on_press(std::string("dismiss")));
    if (!with_overlay) return base;
    return stack({base, backdrop});
}

TEST(Routing, ClickOnOpaqueCardEmitsNothingBackdropDismisses) {
    struct Case {
        const char* name;
        Point at;
        std::vector<std::string> expected;
    };
    // The card is 100 x 80 in the middle of 400 x 300: (150, 110) to (250, 190).
    Case cases[] = {
        {"card body", {160, 180}, {}},
        {"button inside the card", {165, 125}, {"card-button"}},
        {"backdrop", {20, 20}, {"dismiss"}},
        {"backdrop just outside the card", {149, 150}, {"dismiss"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.show(modal(true));
        h.click(c.at);
        EXPECT_EQ(h.texts(), c.expected);
    }
}

TEST(Routing, TopStackLayerWinsOverlappingButtons) {
    Harness h;
    h.show(stack({button(space(100, 100)).on_press(std::string("bottom")),
                  button(space(100, 100)).on_press(std::string("top"))}));
    h.click({50, 50});
    EXPECT_EQ(h.texts(), std::vector<std::string>{"top"});
}

TEST(Routing, LowerLayerGetsWhatTheUpperLayerLeaves) {
    Harness h;
    h.show(stack({button(space(Fill, Fill)).on_press(std::string("base")).width(Fill).height(Fill),
                  row({space(100, 100), button(space(50, 50)).on_press(std::string("small"))})}));
    h.click({10, 10});  // over the upper row, where nothing of it takes the pointer
    h.click({120, 20});
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"base", "small"}));
}

TEST(Routing, EventsReportCapturedOrIgnored) {
    Harness h;
    h.show(modal(false));
    h.move({10, 10});
    EXPECT_EQ(h.send(event::MousePressed{MouseButton::Left}).status, Status::Captured);
    EXPECT_EQ(h.send(event::KeyPressed{Key::character("j"), {}, "j"}).status, Status::Ignored);

    Harness plain;
    plain.show(container(text("hello")));
    plain.move({5, 5});
    EXPECT_EQ(plain.send(event::MousePressed{MouseButton::Left}).status, Status::Ignored);
}

TEST(Routing, ReleaseOutsideAPressedButtonSendsNothing) {
    Harness h;
    h.show(row({button(space(50, 50)).on_press(std::string("a")), space(50, 50)}));
    h.move({10, 10});
    h.send(event::MousePressed{MouseButton::Left});
    h.move({80, 10});
    h.send(event::MouseReleased{MouseButton::Left});
    EXPECT_TRUE(h.texts().empty());
}

}  // namespace
