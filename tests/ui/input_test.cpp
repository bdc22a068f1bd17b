// The single-line input and the scrollable, driven by real key and mouse events on an
// offscreen window; widget operations after the next layout.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <cmath>

#include "kit/flex.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/text_input.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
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

TEST(TextInput, FocusedInputLetsUpDownAndEscapeThroughAndEscapeUnfocuses) {
    World* w = nullptr;
    auto app = kit_test::start(input_app(), w);
    QWidget* c = app->host().window(*w->window);
    key(c, Qt::Key_J, Qt::NoModifier, "j");
    key(c, Qt::Key_Tab, Qt::NoModifier, "\t");  // moves the focus, and wraps back to the one field
    key(c, Qt::Key_Down);
    key(c, Qt::Key_Up);
    key(c, Qt::Key_Escape);                       // leaves the field and reaches the subscription
    key(c, Qt::Key_K, Qt::NoModifier, "k");       // no longer typed into the field
    EXPECT_EQ(w->got, (std::vector<Msg>{"text:j", "key down", "key up", "key escape", "key k"}));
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

// Where a text of the input's font ends, from the input's left edge (padding 8).
float x_after(const std::string& s) { return 8 + kit_test::text_width(s, 16); }

TEST(TextInput, DoubleClickSelectsAWordTripleClickTheLineShiftClickExtends) {
    struct Case {
        const char* name;
        std::string before;
        std::string point_after;  // the press lands just after this prefix
        int presses;
        quint64 third_after_ms;  // a third press this long after a double click
        std::string typed_over;  // the value after typing "X"
        Qt::KeyboardModifiers mods = Qt::NoModifier;
    };
    const Case cases[] = {
        {"word", "hello big world", "hello bi", 2, 0, "hello X world"},
        {"first word", "hello big world", "h", 2, 0, "X big world"},
        {"run of spaces", "hello   world", "hello ", 2, 0, "helloXworld"},
        {"punctuation alone", "foo.bar", "foo", 2, 0, "fooXbar"},
        {"line", "hello big world", "hello bi", 3, 0, "X"},
        {"slow third press is a new click", "hello big world", "hello big", 3, 2000, "hello bigX world"},
        {"shift click selects from the caret", "hello big world", "hello ", 1, 0, "hello X", Qt::ShiftModifier},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        World* w = nullptr;
        auto app = kit_test::start(input_app(), w);
        QWidget* c = app->host().window(*w->window);
        type(c, QString::fromStdString(t.before));
        ASSERT_EQ(value_of(*w), t.before);
        QPointF at(x_after(t.point_after) + (t.mods ? 0 : 2), 18);
        if (t.third_after_ms) {
            kit_test::clicks(c, at, 2);
            // Back to a caret position between characters for the slow press.
            at.setX(x_after(t.point_after));
            kit_test::clicks(c, at, 1, t.third_after_ms);
        } else {
            kit_test::clicks(c, at, t.presses, 0, t.mods);
        }
        type(c, "X");
        EXPECT_EQ(value_of(*w), t.typed_over);
    }
}

TEST(TextInput, TellsTheInputMethodWhereTheCaretIsAndWantsItOnlyWhileFocused) {
    World* w = nullptr;
    Script s = input_app(false);
    s.view = [](const World& world, WindowId) -> Element<Msg> {
        return column({space(Fill, 40),
                       text_input("", value_of(world)).id(kInput).size(16).padding(8).on_input([](std::string t) {
                           return "text:" + t;
                       })});
    };
    auto app = kit_test::start(s, w);
    QWidget* c = app->host().window(*w->window);
    EXPECT_FALSE(kit_test::ask_input_method(c).enabled);  // keys are shortcuts here

    kit_test::click(c, {20, 55});
    type(c, "ab");
    auto at_end = kit_test::ask_input_method(c);
    EXPECT_TRUE(at_end.enabled);
    EXPECT_NEAR(at_end.caret.x(), x_after("ab"), 1.5);
    EXPECT_GE(at_end.caret.top(), 40 + 8);  // in the window, below what stands above
    EXPECT_LE(at_end.caret.bottom(), 40 + 8 + 21);
    EXPECT_GT(at_end.caret.height(), 10);

    key(c, Qt::Key_Home);
    EXPECT_NEAR(kit_test::ask_input_method(c).caret.x(), 8, 1.5);
    QInputMethodEvent compose("ni", {});  // the caret stands after the composed text
    QCoreApplication::sendEvent(c, &compose);
    EXPECT_NEAR(kit_test::ask_input_method(c).caret.x(), x_after("ni"), 1.5);

    key(c, Qt::Key_Escape);
    EXPECT_FALSE(kit_test::ask_input_method(c).enabled);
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

// A layout tells on_scroll what the scrollable shows, as a scroll does: the first one,
// one at another size or over other content, one after an operation or a shorter
// content moved it; not a layout that changed none of it, nor one after a wheel turn
// that said it already. Through a message map the report is mapped like any message.
TEST(Scrollable, LayoutsReportTheViewportWhenItChanges) {
    const WidgetId id = WidgetId::unique();
    auto build = [&](int rows) {
        Column col;
        for (int i = 0; i < rows; ++i) col.push(space(Fill, 20));
        return Element<Msg>(scrollable(col).id(id).height(Fill).on_scroll([](const Viewport& v) {
            return std::to_string(static_cast<int>(v.bounds.height)) + " of " +
                   std::to_string(static_cast<int>(v.content.height)) + " at " +
                   std::to_string(static_cast<int>(v.absolute.y));
        }));
    };
    using Texts = std::vector<std::string>;
    UserInterface ui;
    Renderer r;
    auto relayout = [&] {
        Texts out;
        for (auto& m : ui.relayout(r)) out.push_back(std::any_cast<std::string>(m));
        return out;
    };
    ui.resize({200, 100});
    ui.rebuild(build(50));
    EXPECT_EQ(relayout(), Texts{"100 of 1000 at 0"});
    EXPECT_EQ(relayout(), Texts{});
    ui.resize({200, 60});
    EXPECT_EQ(relayout(), Texts{"60 of 1000 at 0"});
    ui.rebuild(build(80));
    EXPECT_EQ(relayout(), Texts{"60 of 1600 at 0"});
    ui.rebuild(build(80));
    EXPECT_EQ(relayout(), Texts{});
    auto to = detail::scroll_operation(id, {0, 300});
    ui.operate(*to, r);
    EXPECT_EQ(relayout(), Texts{"60 of 1600 at 300"});
    ui.dispatch(event::MouseMoved{{50, 30}}, r);
    auto wheel = ui.dispatch(event::WheelScrolled{{0, -60}}, r);
    ASSERT_EQ(wheel.messages.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(wheel.messages[0]), "60 of 1600 at 360");
    EXPECT_EQ(relayout(), Texts{});
    ui.rebuild(build(10));  // 200 px: it can move 140 at most
    EXPECT_EQ(relayout(), Texts{"60 of 200 at 140"});

    UserInterface mapped;
    mapped.resize({200, 100});
    mapped.rebuild(build(50).map([](Msg m) { return "mapped " + m; }));
    const auto reports = mapped.relayout(r);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(reports[0]), "mapped 100 of 1000 at 0");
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

// The platform's style with its say on a left press on a scrollbar's rail forced.
class TrackStyle final : public QProxyStyle {
public:
    explicit TrackStyle(bool jumps) : QProxyStyle(QStyleFactory::create("Fusion")), jumps_(jumps) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return jumps_;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    bool jumps_;
};

TEST(Scrollable, PressOnTheRailPagesOrJumpsAndDrags) {
    struct Case {
        const char* name;
        bool left_jumps;
        MouseButton button;
        std::vector<std::string> offsets;
    };
    // 1000 px in 100 px: the 16 px scroller travels 84 px for 900 px of offset. The
    // pointer presses at 80, drags to 50, lets go, then presses at 2.
    const Case cases[] = {
        {"left press pages", false, MouseButton::Left, {"scroll:100", "scroll:0"}},
        {"left press jumps where the platform says so",
         true,
         MouseButton::Left,
         {"scroll:771", "scroll:450", "scroll:0"}},
        {"middle press jumps", false, MouseButton::Middle, {"scroll:771", "scroll:450", "scroll:0"}},
    };
    const QString style = QApplication::style()->name();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        QApplication::setStyle(new TrackStyle(t.left_jumps));
        kit_test::Harness h({200, 100});
        Column rows;
        for (int i = 0; i < 50; ++i) rows.push(space(Fill, 20));
        h.show(scrollable(rows).height(100).scrollbar_width(10).on_scroll(
            [](const Viewport& v) { return "scroll:" + std::to_string(static_cast<int>(std::lround(v.absolute.y))); }));
        h.move({195, 80});
        h.send(event::MousePressed{t.button});
        h.move({195, 50});
        h.send(event::MouseReleased{t.button});
        h.move({195, 2});
        h.send(event::MousePressed{t.button});
        h.send(event::MouseReleased{t.button});
        EXPECT_EQ(h.texts(), t.offsets);
    }
    QApplication::setStyle(style);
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
