/*
 * Drives element trees and real windows for tests. Screen feeds events straight into its own user
 * interface and collects the messages they publish, while the free functions look up a window's
 * canvas in the application's host and act on that, returning early when the window is gone. In
 * both, press() finds a node by its text in the description and clicks its centre, so a tree has
 * to be shown and laid out first.
 */
#include "kit/testing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include "kit/host.h"
#include "kit/paint.h"

namespace kit::testing {

namespace {

Point centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

}  // namespace

void ensure_platform() {
    if (QCoreApplication::instance()) return;
    // QApplication keeps references to argc and argv, so they must live as long as it does, hence
    // static.
    static int argc = 1;
    static char name[] = "ternik-tests";
    static char* argv[] = {name, nullptr};
    // Lives for the rest of the process: windows and fonts may be used until exit.
    new QApplication(argc, argv);
    // Otherwise closing the last window of one test would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    TextSettings ts = text_settings();
    ts.sans = "DejaVu Sans";
    ts.mono = "DejaVu Sans Mono";
    ts.default_size = 16;
    configure_text(ts);
}

// ---- Screen ----

Screen::Screen(Size size) {
    ensure_platform();
    ui_.resize(size);
}

void Screen::show(const AnyElement& root) {
    ui_.rebuild(root);
    Renderer r;
    ui_.relayout(r);
}

std::vector<Described> Screen::describe() const { return kit::describe(ui_); }

std::vector<std::any> Screen::send(const Event& event) {
    Renderer r;
    auto out = ui_.dispatch(event, r);
    return std::move(out.messages);
}

std::vector<std::any> Screen::click(Point at) {
    std::vector<std::any> all;
    // The move goes first because the press and release carry no position of their own.
    for (const Event& e : {Event(event::MouseMoved{at}), Event(event::MousePressed{MouseButton::Left}),
                           Event(event::MouseReleased{MouseButton::Left})})
        for (auto& m : send(e)) all.push_back(std::move(m));
    return all;
}

std::optional<std::vector<std::any>> Screen::press(std::string_view text) {
    auto nodes = describe();
    const Described* n = find_text(nodes, text);
    if (!n) return std::nullopt;
    return click(centre(n->bounds));
}

std::vector<std::any> Screen::key(Key k, Modifiers m, std::string text) {
    std::vector<std::any> all = send(event::KeyPressed{k, m, std::move(text)});
    for (auto& x : send(event::KeyReleased{k, m})) all.push_back(std::move(x));
    return all;
}

// ---- a running application ----

std::vector<Described> describe(Application& app, WindowId window) {
    Canvas* c = app.host().window(window);
    if (!c) return {};
    return kit::describe(c->ui());
}

void click(Application& app, WindowId window, Point at) {
    Canvas* c = app.host().window(window);
    if (!c) return;
    // `at` leaves out the strip above the element tree, so it is shifted down: y 10 with a top of
    // 24 becomes 34 on the canvas.
    QPointF p(at.x, at.y + c->top());
    QMouseEvent down(QEvent::MouseButtonPress, p, c->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c, &down);
    // The buttons argument is the state after the event, so it lists the left button on the press
    // and none on the release.
    QMouseEvent up(QEvent::MouseButtonRelease, p, c->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c, &up);
}

bool press(Application& app, WindowId window, std::string_view text) {
    auto nodes = describe(app, window);
    const Described* n = find_text(nodes, text);
    if (!n) return false;
    click(app, window, centre(n->bounds));
    return true;
}

void key(Application& app, WindowId window, Key k, Modifiers m, std::string text, bool repeat) {
    Canvas* c = app.host().window(window);
    if (!c) return;
    app.host().handle(*c, event::KeyPressed{k, m, std::move(text), repeat});
    // Handling the press may close the window, so it is looked up again before the canvas is
    // touched.
    if (app.host().window(window)) app.host().handle(*c, event::KeyReleased{k, m});
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // zero timeout. Time is checked between rounds of events, so a slow handler can overrun
        // the limit.
        if (t.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace kit::testing
