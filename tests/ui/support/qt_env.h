#pragma once
// Test support: one QApplication for the whole program (offscreen), DejaVu fonts
// pinned so metrics are stable, and small helpers to drive a UserInterface.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <any>
#include <functional>
#include <string>
#include <vector>

#include "kit/offscreen.h"
#include "kit/user_interface.h"

namespace kit_test {

using namespace kit;

// A UserInterface at a fixed size with the pointer and the messages it published.
class Harness {
public:
    explicit Harness(Size size = {400, 300}) { ui.resize(size); }

    void show(const AnyElement& root) {
        ui.rebuild(root);
        Renderer r;
        ui.relayout(r);
    }
    UserInterface::Outcome send(const Event& e) {
        Renderer r;
        auto out = ui.dispatch(e, r);
        for (auto& m : out.messages) messages.push_back(m);
        return out;
    }
    void move(Point p) { send(event::MouseMoved{p}); }
    void click(Point p) {
        move(p);
        send(event::MousePressed{MouseButton::Left});
        send(event::MouseReleased{MouseButton::Left});
    }
    // The published messages as strings (tests use std::string messages).
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& m : messages)
            if (auto* s = std::any_cast<std::string>(&m)) out.push_back(*s);
        return out;
    }
    Rect bounds(std::initializer_list<std::size_t> path) const {
        Layout l = ui.layout();
        for (auto i : path) l = l.child(i);
        return l.bounds();
    }

    UserInterface ui;
    std::vector<std::any> messages;
};

// Runs the event loop until `done` or the time is up; false on time-out.
inline bool pump_until(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A key press on a window, as the platform would send it.
inline void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, k, mods, text);
    QCoreApplication::sendEvent(w, &up);
}

// Types plain characters (letters, digits, space) one key at a time.
inline void type(QWidget* w, const QString& s) {
    for (QChar c : s) key(w, c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

inline void click(QWidget* w, QPointF at) {
    QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

// How wide `s` is in the default font at `size` px, unwrapped.
inline float text_width(const std::string& s, float size) {
    Renderer r;
    return r.measure_text({s, size, 1.3f, Font::Default, Wrapping::None}, {kInfinity, kInfinity}).width;
}

// `n` presses in a row as the platform sends them: the second arrives as a double
// click; `gap_ms` apart (by their time stamps).
inline void clicks(QWidget* w, QPointF at, int n, quint64 gap_ms = 0, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    static quint64 clock = 1000000;
    for (int i = 0; i < n; ++i) {
        clock += gap_ms + 1;
        QMouseEvent down(i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, w->mapToGlobal(at),
                         Qt::LeftButton, Qt::LeftButton, mods);
        down.setTimestamp(clock);
        QCoreApplication::sendEvent(w, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, mods);
        up.setTimestamp(clock);
        QCoreApplication::sendEvent(w, &up);
    }
}

// What the window tells the input method, as the platform asks for it once the
// window has painted what the last events changed.
struct InputMethodAnswer {
    bool enabled = false;
    QRect caret;
};
inline InputMethodAnswer ask_input_method(QWidget* w) {
    QCoreApplication::processEvents();
    QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(w, &q);
    return {q.value(Qt::ImEnabled).toBool(), q.value(Qt::ImCursorRectangle).toRect()};
}

}  // namespace kit_test
