// Key events as the platform sends them to a real offscreen window, through the kit's
// adapter into the keyboard subscription and on into the application's key map.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <optional>
#include <vector>

#include "app/command.h"
#include "app/subscription.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using app::command::Action;
using kit_test::Msg;
using kit_test::Script;
using kit_test::World;

// What reached the keyboard subscription, in order.
std::vector<event::KeyPressed>& pressed() {
    // One vector serves the whole process, so presses left by one row or test are still there for
    // the next. A caller that counts presses has to clear it before it sends.
    static std::vector<event::KeyPressed> all;
    return all;
}

// The subscription stores each press and returns no message, so keys are recorded without driving
// the script. The boot step opens the window that the tests look up through `w->window`.
Script recording() {
    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w); };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const event::KeyPressed& p) -> std::optional<Msg> {
            pressed().push_back(p);
            return std::nullopt;
        });
    };
    return s;
}

// `sendEvent` delivers before it returns and takes no ownership, so the event can live on the
// stack and the caller can check `pressed()` straight away. Only a press goes out, with no
// release; `held` sets Qt's auto-repeat flag.
void send(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text, bool held = false) {
    QKeyEvent down(QEvent::KeyPress, key, mods, text, held);
    QCoreApplication::sendEvent(w, &down);
}

// The key map's reading of a press, through the application's keyboard source.
std::optional<Action> action_of(const event::KeyPressed& p) {
    // Empty means either that the key map gave no message or that it gave one which isn't an
    // Action, so a `nullopt` expectation doesn't tell the two apart.
    auto m = app::subscription::on_key(p);
    if (!m) return std::nullopt;
    const auto* a = std::get_if<app::message::Action>(&*m);
    if (!a) return std::nullopt;
    return a->action;
}

// `qt_key`, `mods` and `text` go into the event; `key`, `modifiers` and `action` are what must
// come out. `text` is also expected back unchanged.
struct Row {
    const char* what;
    int qt_key;
    Qt::KeyboardModifiers mods;
    QString text;
    Key key;
    Modifiers modifiers;
    std::optional<Action> action;
};

TEST(KeyAdapter, PlatformKeysReadAsTheKeyMapExpects) {
    const Key enter = Key::named(Named::Enter);
    // Shift is expected to vanish where it already chose the symbol ("?" from Shift+/), but to
    // stay with letters and named keys: Shift+u is "u" plus shift. With Control the text is a
    // control character, 0x0b for Ctrl+k, so the expected "k" can't be read from the text.
    const std::vector<Row> rows = {
        {"Shift+/ is '?' without Shift", Qt::Key_Question, Qt::ShiftModifier, "?", Key::character("?"), {},
         Action::Help},
        {"Shift+3 is '#' without Shift", Qt::Key_NumberSign, Qt::ShiftModifier, "#", Key::character("#"), {},
         Action::character('#')},
        {"Shift+1 is '!' without Shift", Qt::Key_Exclam, Qt::ShiftModifier, "!", Key::character("!"), {},
         Action::character('!')},
        {"keypad Enter is Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", enter, {}, Action::Open},
        {"keypad 5 is 5", Qt::Key_5, Qt::KeypadModifier, "5", Key::character("5"), {}, Action::remind_choice(5)},
        {"Ctrl+k is k with Command", Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0b)), Key::character("k"),
         {.control = true}, Action::OpenPalette},
        {"Ctrl+Shift+r is r with both", Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x12)),
         Key::character("r"), {.shift = true, .control = true}, Action::Sync},
        {"Shift+u is u with Shift", Qt::Key_U, Qt::ShiftModifier, "U", Key::character("u"), {.shift = true},
         Action::MarkUnread},
        {"Caps Lock on: E is e", Qt::Key_E, Qt::NoModifier, "E", Key::character("e"), {}, Action::Archive},
        {"Caps Lock itself is nothing", Qt::Key_CapsLock, Qt::NoModifier, "", Key::named(Named::Unidentified), {},
         std::nullopt},
        {"Shift+Enter keeps Shift", Qt::Key_Return, Qt::ShiftModifier, "\r", enter, {.shift = true}, std::nullopt},
        {"an accented letter is itself", Qt::Key_Eacute, Qt::NoModifier, "é", Key::character("é"), {},
         std::nullopt},
        {"Ctrl+[ is [ with Command", Qt::Key_BracketLeft, Qt::ControlModifier, QString(QChar(0x1b)),
         Key::character("["), {.control = true}, std::nullopt},
    };
    World* w = nullptr;
    auto app = kit_test::start(recording(), w);
    QWidget* c = app->host().window(*w->window);
    // A fatal check, because every row below sends to this widget.
    ASSERT_NE(c, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pressed().clear();
        send(c, row.qt_key, row.mods, row.text);
        // Caps Lock must arrive too, as an unidentified key, although it leads to no action. The
        // check is fatal because `front()` on an empty vector is undefined.
        ASSERT_EQ(pressed().size(), 1u);
        const event::KeyPressed& p = pressed().front();
        EXPECT_EQ(p.key, row.key);
        EXPECT_EQ(p.modifiers, row.modifiers);
        EXPECT_EQ(p.text, row.text.toStdString());  // what a text field types is untouched
        EXPECT_FALSE(p.repeat);
        EXPECT_EQ(action_of(p), row.action);
    }
}

TEST(KeyAdapter, AHeldKeyRepeatsOnlyWhenItMoves) {
    struct Held {
        int qt_key;
        QString text;
        std::optional<Action> again;  // what the auto-repeated press does
    };
    // The four keys that move the selection or go to the next item keep their action on repeat.
    // The other four expect nothing, so holding "e" archives once.
    const Held rows[] = {
        {Qt::Key_J, "j", Action::MoveDown},  {Qt::Key_K, "k", Action::MoveUp},
        {Qt::Key_Down, "", Action::MoveDown}, {Qt::Key_BracketRight, "]", Action::Next},
        {Qt::Key_E, "e", std::nullopt},       {Qt::Key_NumberSign, "#", std::nullopt},
        {Qt::Key_S, "s", std::nullopt},       {Qt::Key_Delete, "", std::nullopt},
    };
    World* w = nullptr;
    auto app = kit_test::start(recording(), w);
    QWidget* c = app->host().window(*w->window);
    ASSERT_NE(c, nullptr);
    for (const auto& row : rows) {
        // Down and Delete carry no text, so the trace falls back to the key number.
        SCOPED_TRACE(row.text.isEmpty() ? std::to_string(row.qt_key) : row.text.toStdString());
        pressed().clear();
        send(c, row.qt_key, Qt::NoModifier, row.text);
        // The same key again with no release between, differing from the first press only in the
        // auto-repeat flag.
        send(c, row.qt_key, Qt::NoModifier, row.text, /*held=*/true);
        ASSERT_EQ(pressed().size(), 2u);
        EXPECT_FALSE(pressed()[0].repeat);
        EXPECT_TRUE(pressed()[1].repeat);
        EXPECT_TRUE(action_of(pressed()[0]).has_value());  // the first press always acts
        EXPECT_EQ(action_of(pressed()[1]), row.again);
    }
}

}  // namespace
