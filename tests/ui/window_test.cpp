// Real windows offscreen: opening with a known id, key presses no widget took reaching
// the keyboard subscription, closing and the closed event.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include "kit/button.h"
#include "kit/space.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::Msg;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

// Renders a key press as the string the tests compare. The command prefix comes before shift, and
// printable text wins over the named keys, so shift with the key text "u" gives "shift+u". Other
// modifiers leave no trace, and a key outside the four named ones gives "?".
std::string describe(const Key& k, const Modifiers& m) {
    std::string s = m.command() ? "cmd+" : "";
    if (m.shift) s += "shift+";
    if (auto* t = k.text()) return s + *t;
    if (k.is(Named::Escape)) return s + "escape";
    if (k.is(Named::Enter)) return s + "enter";
    if (k.is(Named::ArrowDown)) return s + "down";
    if (k.is(Named::Tab)) return s + "tab";
    return s + "?";
}

// Base script shared by the tests, which replace single hooks (boot, view or update) and keep the
// rest. Key presses and window closing both come back as plain string messages, so a test can
// check them in the order they arrive.
Script windowed() {
    Script s;
    s.boot = [](World& w) {
        window::Settings ws;
        ws.size = {320, 200};
        ws.icon = {0x89, 'P', 'N', 'G', 0, 1, 2};  // not a picture: the window has no icon
        auto [id, task] = window::open<Msg>(ws);
        // The id is kept at boot because update and the tests dereference it later to close or
        // look up the window.
        w.window = id;
        return task;
    };
    s.subscription = [](const World&) {
        return Subscription<Msg>::batch({
            Subscription<Msg>::keyboard(
                [](const Key& k, const Modifiers& m) -> std::optional<Msg> { return "key " + describe(k, m); }),
            Subscription<Msg>::window_closed([](WindowId) { return Msg("closed"); }),
        });
    };
    s.update = [](World& w, const Msg& m) {
        // Closing is only requested here; the "closed" message arrives separately through the
        // window_closed subscription.
        if (m == "key cmd+w") return window::close<Msg>(*w.window);
        return Task<Msg>();
    };
    return s;
}

TEST(Windows, KeysNoWidgetTookReachTheKeyboardSubscription) {
    World* w = nullptr;
    auto app = kit_test::start(windowed(), w);
    ASSERT_EQ(app->windows().size(), 1u);
    EXPECT_EQ(app->windows()[0], *w->window);
    Canvas* c = app->host().window(*w->window);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->windowTitle(), "test window");
    EXPECT_TRUE(c->windowIcon().isNull());

    kit_test::key(c, Qt::Key_J, Qt::NoModifier, "j");
    kit_test::key(c, Qt::Key_U, Qt::ShiftModifier, "U");
    // Ctrl+K carries the control character 0x0b (K is the 11th letter) as its text, yet the
    // expected message is "key cmd+k", so the letter must not be taken from that raw text.
    kit_test::key(c, Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)));
    kit_test::key(c, Qt::Key_Escape);
    kit_test::key(c, Qt::Key_Tab, Qt::NoModifier, "\t");
    // Waiting for at least five messages, not exactly five, leaves the comparison below to catch
    // extras already received.
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 5; }));
    EXPECT_EQ(w->got, (std::vector<Msg>{"key j", "key shift+u", "key cmd+k", "key escape", "key tab"}));
}

TEST(Windows, IconFromPngBytes) {
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // QImage::save needs a device that is already open for writing.
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    World* w = nullptr;
    Script s = windowed();
    s.boot = [png](World& world) {
        window::Settings ws;
        ws.icon.assign(png.begin(), png.end());
        ws.min_size = Size{200, 100};
        auto [id, task] = window::open<Msg>(ws);
        world.window = id;
        return task;
    };
    auto app = kit_test::start(s, w);
    Canvas* c = app->host().window(*w->window);
    EXPECT_FALSE(c->windowIcon().isNull());
    EXPECT_EQ(c->minimumSize(), QSize(200, 100));
}

TEST(Windows, CloseTaskClosesTheWindowAndReportsIt) {
    World* w = nullptr;
    auto app = kit_test::start(windowed(), w);
    kit_test::key(app->host().window(*w->window), Qt::Key_W, Qt::ControlModifier, QString(QChar(0x17)));
    // Two messages are due: "key cmd+w", which makes update return the close task, then "closed".
    ASSERT_TRUE(pump_until([&] { return w->got.size() >= 2; }));
    EXPECT_EQ(w->got.back(), "closed");
    EXPECT_TRUE(app->windows().empty());
}

TEST(Windows, AClickOnAButtonBecomesAMessage) {
    World* w = nullptr;
    Script s = windowed();
    s.view = [](const World&, WindowId) -> Element<Msg> {
        // The button fills the 320x200 window, so the click at (100, 100) lands on it.
        return button(space(Fill, Fill)).on_press(Msg("pressed")).width(Fill).height(Fill);
    };
    auto app = kit_test::start(s, w);
    QWidget* c = app->host().window(*w->window);
    kit_test::click(c, {100, 100});
    ASSERT_TRUE(pump_until([&] { return !w->got.empty(); }));
    EXPECT_EQ(w->got, std::vector<Msg>{"pressed"});
}

TEST(Windows, ExitFromAKeyPressEndsTheLoopAndClosesEveryWindow) {
    World* w = nullptr;
    Script s = windowed();
    s.update = [](World&, const Msg& m) { return m == "key q" ? exit<Msg>() : Task<Msg>(); };
    auto app = kit_test::start(s, w);
    QWidget* c = app->host().window(*w->window);
    // Queued so that the key press is delivered once exec() is running the event loop; a direct
    // call would send it before the loop starts.
    QMetaObject::invokeMethod(
        c, [c] { kit_test::key(c, Qt::Key_Q, Qt::NoModifier, "q"); }, Qt::QueuedConnection);
    ASSERT_TRUE(app->exec());
    EXPECT_TRUE(app->exited());
    EXPECT_TRUE(app->windows().empty());
}

}  // namespace
