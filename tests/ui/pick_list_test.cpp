// The pick list's menu: opening, choosing, closing by a press outside or Escape, and
// no menu while a hide-in-place wrapper hides it.

#include "kit/pick_list.h"

#include <gtest/gtest.h>

#include "ui/hideable.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using kit_test::Harness;
using Msg = std::string;

Element<Msg> picker(std::optional<std::size_t> selected) {
    static const std::vector<std::string> zones = {"Local time", "UTC", "Europe/Paris", "Asia/Tokyo"};
    return column({pick_list(zones, selected).text_size(13).padding(Padding(7, 12)).on_select([](std::size_t i) {
                       return "picked " + zones[i];
                   }),
                   space(Fill, 200)});
}

TEST(PickList, OpensChoosesAndCloses) {
    Harness h({300, 300});
    h.show(picker(1));
    Rect field = h.bounds({0});
    EXPECT_FALSE(h.ui.has_overlay());
    h.click({field.x + 5, field.y + 5});
    ASSERT_TRUE(h.ui.has_overlay());

    // The menu lies under the field, one row per option of the field's height.
    const float row = field.height;
    h.click({field.x + 5, field.bottom() + row * 2 + row / 2});  // the third option
    EXPECT_EQ(h.texts(), std::vector<std::string>{"picked Europe/Paris"});
    EXPECT_FALSE(h.ui.has_overlay());
}

TEST(PickList, PressOutsideAndEscapeCloseWithoutChoosing) {
    Harness h({300, 300});
    h.show(picker(std::nullopt));
    Rect field = h.bounds({0});
    h.click({field.x + 5, field.y + 5});
    ASSERT_TRUE(h.ui.has_overlay());
    h.click({290, 290});
    EXPECT_FALSE(h.ui.has_overlay());

    h.click({field.x + 5, field.y + 5});
    ASSERT_TRUE(h.ui.has_overlay());
    auto out = h.send(event::KeyPressed{Key::named(Named::Escape), {}, ""});
    EXPECT_EQ(out.status, Status::Captured);
    EXPECT_FALSE(h.ui.has_overlay());
    EXPECT_TRUE(h.texts().empty());

    // Keys choose too while the menu is open.
    h.click({field.x + 5, field.y + 5});
    h.send(event::KeyPressed{Key::named(Named::ArrowDown), {}, ""});
    h.send(event::KeyPressed{Key::named(Named::ArrowDown), {}, ""});
    h.send(event::KeyPressed{Key::named(Named::Enter), {}, ""});
    EXPECT_EQ(h.texts(), std::vector<std::string>{"picked UTC"});
}

// Thirty options under a field at the top of a 200 px window: the menu has room
// for five and a half of them.
Element<Msg> long_picker(std::optional<std::size_t> selected) {
    static const std::vector<std::string> options = [] {
        std::vector<std::string> o;
        for (int i = 0; i < 30; ++i) o.push_back("option " + std::to_string(i));
        return o;
    }();
    return column({pick_list(options, selected).text_size(13).padding(Padding(7, 12)).on_select([](std::size_t i) {
                       return "picked " + options[i];
                   }),
                   space(Fill, Fill)});
}

TEST(PickList, MenuTallerThanTheWindowScrollsWithTheWheel) {
    Harness h({300, 200});
    h.show(long_picker(std::nullopt));
    Rect field = h.bounds({0});
    const float row = field.height;
    h.click({field.x + 5, field.y + 5});
    h.move({field.x + 5, field.bottom() + row / 2});
    EXPECT_EQ(h.send(event::WheelScrolled{{0, -3 * row}}).status, Status::Captured);
    h.click({field.x + 5, field.bottom() + row / 2});  // the top row now
    EXPECT_EQ(h.texts(), std::vector<std::string>{"picked option 3"});

    // The wheel stops at either end; outside the open menu it moves nothing else.
    h.click({field.x + 5, field.y + 5});
    h.move({field.x + 5, field.bottom() + row / 2});
    h.send(event::WheelScrolled{{0, -100 * row}});
    h.click({field.x + 5, 200 - 2});
    h.click({field.x + 5, field.y + 5});
    h.move({field.x + 5, field.bottom() + row / 2});
    h.send(event::WheelScrolled{{0, 100 * row}});
    h.move({295, 195});
    EXPECT_EQ(h.send(event::WheelScrolled{{0, -row}}).status, Status::Captured);
    h.click({field.x + 5, field.bottom() + row / 2});
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"picked option 3", "picked option 29", "picked option 0"}));
}

TEST(PickList, OpenMenuShowsTheChosenOptionAndFollowsTheKeys) {
    Harness h({300, 200});
    h.show(long_picker(25));
    Rect field = h.bounds({0});
    const float row = field.height;
    const float last_row = 200 - row / 2;  // the menu reaches the window's bottom
    h.click({field.x + 5, field.y + 5});
    h.click({field.x + 5, last_row});  // the chosen option, scrolled into the last row
    h.click({field.x + 5, field.y + 5});
    for (int i = 0; i < 3; ++i) h.send(event::KeyPressed{Key::named(Named::ArrowDown), {}, ""});
    h.click({field.x + 5, last_row});
    h.click({field.x + 5, field.y + 5});
    for (int i = 0; i < 8; ++i) h.send(event::KeyPressed{Key::named(Named::ArrowUp), {}, ""});
    h.click({field.x + 5, field.bottom() + row / 2});  // back up past the top: the first row
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"picked option 25", "picked option 28", "picked option 17"}));
}

TEST(PickList, HiddenPickListShowsNoMenu) {
    Harness h({300, 300});
    h.show(ui::hideable::Hideable<Msg>(picker(0), true));
    Rect field = h.bounds({0});
    h.click({field.x + 5, field.y + 5});
    ASSERT_TRUE(h.ui.has_overlay());
    h.show(ui::hideable::Hideable<Msg>(picker(0), false));
    EXPECT_FALSE(h.ui.has_overlay());
}

}  // namespace
