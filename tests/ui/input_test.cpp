// The single-line input and the scrollable, driven by real key and mouse events on an
// offscreen window; widget operations after the next layout.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "ui/kit/flex.h"
#include "ui/kit/operation.h"
#include "ui/kit/scrollable.h"
#include "ui/kit/space.h"
#include "ui/kit/text_input.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace ui::kit;
using kit_test::key;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::type;
using kit_test::World;

// The application's value of the input is the last "text:" message.
std::string value_of(const World& w) {
    for (auto it = w.got.rbegin(); it != w.got.rend(); ++it)
        if (it->rfind("text:", 0) == 0) return it->substr(5);
    return {};
}

const WidgetId kInput = WidgetId::unique();

Script input_app(bool focus_at_boot = true) {
    Script s;
    s.boot = [focus_at_boot](World& w) {
        auto task = kit_test::open_window(w, {320, 120});
        if (!focus_at_boot) return task;
        // The input is mounted by the first view after this task is made.
        return Task<Msg>::batch({task, focus<Msg>(kInput)});
    };
    s.view = [](const World& w, WindowId) -> Element<Msg> {
        return column({text_input("Search mail…", value_of(w))
                           .id(kInput)
                           .size(16)
                           .padding(8)
                           .on_input([](std::string t) { return "text:" + t; })
                           .on_submit(Msg("submit"))});
    };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const Key& k, const Modifiers&) -> std::optional<Msg> {
            if (k.is(Named::Escape)) return Msg("key escape");
            if (k.is(Named::Tab)) return Msg("key tab");
            if (k.is(Named::ArrowDown)) return Msg("key down");
            if (k.is(Named::ArrowUp)) return Msg("key up");
            if (auto* t = k.text()) return "key " + *t;
            return std::nullopt;
        });
    };
    return s;
}

TEST(TextInput, TypingCaretSelectionAndClipboard) {
    World* w = nullptr;
    auto app = kit_test::start(input_app(), w);
    QWidget* c = app->host().window(*w->window);
    type(c, "hello world");
    EXPECT_EQ(value_of(*w), "hello world");
    key(c, Qt::Key_Left, Qt::ControlModifier);  // to the start of "world"
    key(c, Qt::Key_Backspace);
    EXPECT_EQ(value_of(*w), "helloworld");
    key(c, Qt::Key_End);
    key(c, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);  // select "helloworld"
    key(c, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    key(c, Qt::Key_End);
    key(c, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    EXPECT_EQ(value_of(*w), "helloworldhelloworld");
    key(c, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    key(c, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18)));
    EXPECT_EQ(value_of(*w), "");
    type(c, "é");
    key(c, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w->got.back(), "submit");
    EXPECT_EQ(value_of(*w), "é");
}

TEST(TextInput, FocusedInputLetsOnlyTabUpDownThroughAndEscapeUnfocusesFirst) {
    World* w = nullptr;
    auto app = kit_test::start(input_app(), w);
    QWidget* c = app->host().window(*w->window);
    key(c, Qt::Key_J, Qt::NoModifier, "j");
    key(c, Qt::Key_Tab, Qt::NoModifier, "\t");
    key(c, Qt::Key_Down);
    key(c, Qt::Key_Up);
    key(c, Qt::Key_Escape);  // takes the focus away only
    key(c, Qt::Key_Escape);  // reaches the subscription
    key(c, Qt::Key_K, Qt::NoModifier, "k");
    EXPECT_EQ(w->got, (std::vector<Msg>{"text:j", "key tab", "key down", "key up", "key escape", "key k"}));
}

TEST(TextInput, ClickFocusesAndClickElsewhereUnfocuses) {
    World* w = nullptr;
    auto app = kit_test::start(input_app(false), w);
    QWidget* c = app->host().window(*w->window);
    key(c, Qt::Key_A, Qt::NoModifier, "a");  // not focused: a key-map key
    kit_test::click(c, {20, 15});
    key(c, Qt::Key_B, Qt::NoModifier, "b");
    kit_test::click(c, {20, 100});
    key(c, Qt::Key_C, Qt::NoModifier, "c");
    EXPECT_EQ(w->got, (std::vector<Msg>{"key a", "text:b", "key c"}));
}

TEST(TextInput, InputMethodCompositionCommitsIntoTheValue) {
    kit_test::Harness h({300, 60});
    const WidgetId id = WidgetId::unique();
    h.show(text_input("", "ab").id(id).on_input([](std::string t) { return "text:" + t; }));
    Renderer r;
    auto focus_it = detail::focus_operation(id);
    h.ui.operate(*focus_it, r);  // the caret goes to the end
    h.send(event::KeyPressed{Key::named(Named::ArrowLeft), {}, ""});
    h.send(event::ImePreedit{"ni"});  // shown while composing, not yet the value
    EXPECT_TRUE(h.texts().empty());
    h.send(event::ImeCommit{"你"});
    h.send(event::ImePreedit{""});
    EXPECT_EQ(h.texts(), std::vector<std::string>{"text:a你b"});
}

TEST(Scrollable, WheelMovesItOffsetSurvivesRebuildsAndSnapReachesIt) {
    kit_test::Harness h({200, 100});
    const WidgetId id = WidgetId::unique();
    auto build = [&] {
        Column col;
        for (int i = 0; i < 50; ++i) col.push(space(Fill, 20));
        return AnyElement(scrollable(col).id(id).height(100).on_scroll(
            [](const Viewport& v) { return "scroll:" + std::to_string(static_cast<int>(v.absolute.y)); }));
    };
    h.show(build());
    h.move({50, 50});
    EXPECT_EQ(h.send(event::WheelScrolled{{0, -60}}).status, Status::Captured);
    EXPECT_EQ(h.texts().back(), "scroll:60");
    h.show(build());  // the offset survives the rebuild
    h.send(event::WheelScrolled{{0, -10}});
    EXPECT_EQ(h.texts().back(), "scroll:70");

    // At the end it cannot move further: the wheel goes on to what is around it.
    auto snap = detail::snap_operation(id, {0, 1});
    Renderer r;
    h.ui.operate(*snap, r);
    h.ui.relayout(r);
    EXPECT_EQ(h.send(event::WheelScrolled{{0, -60}}).status, Status::Ignored);
    h.send(event::WheelScrolled{{0, 10}});
    EXPECT_EQ(h.texts().back(), "scroll:890");
    auto to = detail::scroll_operation(id, {0, 35});
    h.ui.operate(*to, r);
    h.ui.relayout(r);
    h.send(event::WheelScrolled{{0, -5}});
    EXPECT_EQ(h.texts().back(), "scroll:40");
}

TEST(Scrollable, DraggingTheScrollerMovesTheContent) {
    kit_test::Harness h({200, 100});
    Column rows;
    for (int i = 0; i < 50; ++i) rows.push(space(Fill, 20));  // 1000 px in 100 px: scroller 16 px of 100
    h.show(scrollable(rows).height(100).scrollbar_width(10).on_scroll([](const Viewport& v) {
        return "scroll:" + std::to_string(static_cast<int>(std::lround(v.relative.y * 100)));
    }));
    h.move({195, 5});  // on the scroller at the top of the rail
    h.send(event::MousePressed{MouseButton::Left});
    h.move({195, 5 + 42});  // half of the 84 px the scroller can travel
    h.send(event::MouseReleased{MouseButton::Left});
    h.move({195, 95});  // released: moving no longer scrolls
    EXPECT_EQ(h.texts(), std::vector<std::string>{"scroll:50"});
}

TEST(Scrollable, NestedScrollableTakesTheWheelOnlyWhileItCanMove) {
    kit_test::Harness h({200, 100});
    Column inner_rows;
    for (int i = 0; i < 5; ++i) inner_rows.push(space(Fill, 20));
    Column outer_rows;
    outer_rows.push(scrollable(inner_rows).height(60).on_scroll([](const Viewport&) { return Msg("inner"); }));
    for (int i = 0; i < 20; ++i) outer_rows.push(space(Fill, 20));
    h.show(scrollable(outer_rows).height(100).on_scroll([](const Viewport&) { return Msg("outer"); }));
    h.move({50, 30});
    h.send(event::WheelScrolled{{0, -40}});  // inner: 100 of content in 60, moves to its end
    h.send(event::WheelScrolled{{0, -30}});  // inner cannot move: the outer does
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"inner", "outer"}));
}

}  // namespace
