// Reading a laid-out tree: the description walker, finding and pressing controls by
// their text, builders whose copies stay apart, every keyboard subscription of a
// batch, and messages of a foreign type.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "core/log.h"
#include "kit/button.h"
#include "kit/checkbox.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/testing.h"
#include "kit/text.h"
#include "kit/text_input.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit::testing::messages_of;
using kit::testing::Screen;
using Msg = std::string;

// A toolbar over a scrolled list, as a mail view has them.
Element<Msg> toolbar_view(WidgetId search, WidgetId list) {
    // "Delete" gets no on_press, and that alone makes it disabled. The checkbox starts checked, so
    // pressing it reports "off".
    auto bar = row({button(text("Archive")).on_press(Msg("archive")), button(text("Delete")),
                    checkbox("Threads", true).on_toggle([](bool on) { return Msg(on ? "on" : "off"); }),
                    text_input("Search", "invoice").id(search).on_input([](std::string s) { return s; })})
                   .spacing(10);
    std::vector<AnyElement> rows;
    // 40 rows of 20 make 800 px of content, more than the 300-px screens used below, so the list
    // has room to scroll and the distance between rows is known.
    for (int i = 0; i < 40; ++i) rows.push_back(text("Message " + std::to_string(i)).height(20));
    return column({container(bar).padding(5), scrollable(column(std::move(rows))).id(list).height(Fill)});
}

TEST(Describe, NamesKindsTextsIdsAndBoundsAfterLayout) {
    WidgetId search = WidgetId::unique(), list = WidgetId::unique();
    Screen s({600, 300});
    s.show(toolbar_view(search, list));
    auto nodes = s.describe();

    // The find functions return null when nothing matches. The pointers refer to entries of nodes,
    // so nodes has to outlive them.
    const Described* archive = find_text(nodes, "Archive");
    ASSERT_NE(archive, nullptr) << to_string(nodes);
    EXPECT_EQ(archive->kind, "text");
    // A button's label is a node of its own, so the search by text ends at the label and
    // enclosing() goes outwards from there to the control.
    const Described* button = enclosing(nodes, *archive, "button");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled);
    // One pixel in from the label's corner, so the check does not depend on whether a rectangle
    // includes its edges.
    EXPECT_TRUE(button->bounds.contains({archive->bounds.x + 1, archive->bounds.y + 1}));
    // A depth difference of one means the button is a direct child of the row, with no extra node
    // between them.
    EXPECT_EQ(enclosing(nodes, *archive, "row")->depth + 1, button->depth);

    const Described* del = enclosing(nodes, *find_text(nodes, "Delete"), "button");
    EXPECT_FALSE(del->enabled);  // no message
    // Unlike a button, a checkbox or a text input carries its text itself, so the node found is
    // already the control.
    const Described* box = find_text(nodes, "Threads");
    EXPECT_EQ(box->kind, "checkbox");
    EXPECT_EQ(box->checked, true);
    const Described* field = find_text(nodes, "invoice");
    EXPECT_EQ(field->kind, "text_input");
    EXPECT_EQ(field->id, search);

    auto scrolled = find_kind(nodes, "scrollable");
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_EQ(scrolled[0]->id, list);
    // Rows are in window coordinates, below the toolbar, one after the other.
    const Described* first = find_text(nodes, "Message 0");
    const Described* second = find_text(nodes, "Message 1");
    EXPECT_GE(first->bounds.y, button->bounds.bottom());
    EXPECT_FLOAT_EQ(second->bounds.y - first->bounds.y, 20);
    EXPECT_EQ(find_text(nodes, "Reply"), nullptr);
}

TEST(Describe, ScrolledContentMovesWithTheOffset) {
    WidgetId search = WidgetId::unique(), list = WidgetId::unique();
    Screen s({600, 300});
    s.show(toolbar_view(search, list));
    // The position is read within the statement, while the temporary list of nodes still exists.
    // Keeping the pointer for later would leave it dangling.
    float before = find_text(s.describe(), "Message 5")->bounds.y;
    auto nodes = s.describe();
    Rect area = find_kind(nodes, "scrollable")[0]->bounds;
    // A wheel event carries only a distance and no position, so the pointer has to be moved over
    // the list first. The temporary renderer lives until the end of this statement.
    s.ui().dispatch(event::MouseMoved{{area.x + 10, area.y + 10}}, *std::make_unique<Renderer>());
    Renderer r;
    s.ui().dispatch(event::WheelScrolled{{0, -60}}, r);
    // Bounds come from the layout, so it is redone before the tree is described again. A wheel
    // step of -60 moves the content up by 60 px, which is three rows.
    s.ui().relayout(r);
    float after = find_text(s.describe(), "Message 5")->bounds.y;
    EXPECT_FLOAT_EQ(before - after, 60);
}

TEST(Describe, PressFindsAControlByItsText) {
    WidgetId search = WidgetId::unique(), list = WidgetId::unique();
    Screen s({600, 300});
    s.show(toolbar_view(search, list));

    // press() tells two outcomes apart: no value when no control has the text, and an empty list
    // when the control was found but published nothing.
    auto archived = s.press("Archive");
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(messages_of<Msg>(*archived), std::vector<Msg>{"archive"});
    EXPECT_EQ(messages_of<Msg>(*s.press("Threads")), std::vector<Msg>{"off"});
    EXPECT_TRUE(s.press("Delete")->empty());  // disabled: found, publishes nothing
    EXPECT_FALSE(s.press("Reply").has_value());
}

TEST(Builders, CopiesAndHandedOutWidgetsStayApart) {
    Screen s({400, 100});
    // A message set after the builder was handed out does not reach the first element.
    Button b = button(text("Go")).on_press(Msg("one"));
    // Converting to an element hands the widget out. The builder goes on living and is given a
    // second message, which must end up in the second element only.
    AnyElement first = b;
    b.on_press(Msg("two"));
    AnyElement second = b;
    s.show(first);
    EXPECT_EQ(messages_of<Msg>(*s.press("Go")), std::vector<Msg>{"one"});
    s.show(second);
    EXPECT_EQ(messages_of<Msg>(*s.press("Go")), std::vector<Msg>{"two"});

    // A copy of a builder changes its own widget only.
    Text small = text("Label");
    Text big = small;
    // Only the copy is enlarged. If both builders shared one widget, the two heights would be
    // equal and the comparison below would fail.
    big.size(40);
    float small_h = describe(AnyElement(small), {400, 100})[0].bounds.height;
    float big_h = describe(AnyElement(big), {400, 100})[0].bounds.height;
    EXPECT_GT(big_h, small_h * 2);

    // Pushing onto a row already handed out leaves the handed-out row as it was.
    Flex r = row({text("a")});
    AnyElement one = r;
    r.push(text("b"));
    // The element taken before the push still has one text, while the builder now has two.
    EXPECT_EQ(find_kind(describe(one, {400, 100}), "text").size(), 1u);
    EXPECT_EQ(find_kind(describe(AnyElement(r), {400, 100}), "text").size(), 2u);
}

TEST(Application, EveryKeyboardSubscriptionOfABatchHearsTheKey) {
    // start() sets this pointer, so the world may be read only after that call.
    kit_test::World* w = nullptr;
    kit_test::Script s;
    s.boot = [](kit_test::World& world) { return kit_test::open_window(world); };
    s.subscription = [](const kit_test::World&) {
        auto named = [](std::string name) {
            // Captures the name by value because the subscription outlives the call that made it.
            // A key without text gives a null pointer, and returning nullopt then publishes no
            // message.
            return Subscription<Msg>::keyboard([name](const Key& k, const Modifiers&) -> std::optional<Msg> {
                if (const std::string* t = k.text()) return name + ":" + *t;
                return std::nullopt;
            });
        };
        return Subscription<Msg>::batch({named("first"), named("second")});
    };
    auto app = kit_test::start(s, w);
    kit::testing::key(*app, *w->window, Key::character("j"), {}, "j");
    // One key press reaches both listeners, and their messages arrive in the order of the batch.
    EXPECT_EQ(w->got, (std::vector<Msg>{"first:j", "second:j"}));
}

TEST(Application, PressClicksTheControlInAWindow) {
    kit_test::World* w = nullptr;
    kit_test::Script s;
    s.boot = [](kit_test::World& world) { return kit_test::open_window(world, {400, 200}); };
    s.view = [](const kit_test::World&, WindowId) -> Element<Msg> {
        // Two buttons with different messages, so that pressing the wrong one would show up in the
        // result.
        return column({text("Inbox"), row({button(text("Reply")).on_press(Msg("reply")),
                                           button(text("Archive")).on_press(Msg("archive"))})});
    };
    auto app = kit_test::start(s, w);
    auto nodes = kit::testing::describe(*app, *w->window);
    ASSERT_NE(find_text(nodes, "Inbox"), nullptr);
    EXPECT_TRUE(kit::testing::press(*app, *w->window, "Archive"));
    // A text that no control has gives false and publishes nothing, so "archive" remains the only
    // message.
    EXPECT_FALSE(kit::testing::press(*app, *w->window, "Forward"));
    EXPECT_EQ(w->got, std::vector<Msg>{"archive"});
}

TEST(Application, ForeignMessageIsDroppedLoudly) {
    std::ostringstream captured;
    // The sink keeps a reference to the stream and the logger is shared by the whole process, so
    // the sink must be removed before the stream goes out of scope. Only EXPECT checks are used in
    // between: a failing ASSERT would return early and skip the removal.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    core::log::sinks()->add_sink(sink);
    kit_test::World* w = nullptr;
    kit_test::Script s;
    s.boot = [](kit_test::World& world) { return kit_test::open_window(world, {200, 100}); };
    // A literal is a const char*, not the program's std::string.
    s.view = [](const kit_test::World&, WindowId) -> Element<Msg> { return button(text("Oops")).on_press("oops"); };
    auto app = kit_test::start(s, w);
    // In a debug build the press runs in a child process, which must die with "foreign" in its
    // output. With NDEBUG the statement simply runs here, and the checks below look at what it
    // left behind.
    EXPECT_DEBUG_DEATH(kit::testing::press(*app, *w->window, "Oops"), "foreign");
#ifdef NDEBUG
    EXPECT_TRUE(w->got.empty());
    EXPECT_NE(captured.str().find("dropped a message of type"), std::string::npos) << captured.str();
#endif
    core::log::sinks()->remove_sink(sink);
}

}  // namespace
