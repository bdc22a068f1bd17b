#pragma once
// Inside the kit (and for tests): the Qt side of a running application. One canvas
// widget per window paints the window's element tree and turns Qt's input events
// into kit events; the host owns the windows and drives the window-free runtime
// (runtime.h), which holds the message queue, the running tasks and subscriptions.

#include <QObject>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <unordered_map>

#include "kit/application.h"
#include "kit/frame.h"
#include "kit/runtime.h"
#include "kit/screen_pixels.h"
#include "kit/user_interface.h"
#include "platform/memory.h"

class QEventLoop;
class QKeyEvent;
class QMenuBar;

namespace kit {

// Qt key event → kit key event. Letters come lower-case with Shift as a flag; a
// symbol that Shift made ('?', '#', '!') comes without Shift; the keypad flag is
// dropped (keypad Enter is Enter); a key held down comes with `repeat` set.
event::KeyPressed key_press_from_qt(const QKeyEvent& e);
event::KeyReleased key_release_from_qt(const QKeyEvent& e);
Modifiers modifiers_from_qt(Qt::KeyboardModifiers mods);
MouseButton button_from_qt(Qt::MouseButton b);
// The cursor for what the widget under the pointer does.
Qt::CursorShape cursor_shape(Interaction i);

class Canvas final : public QWidget {
    Q_OBJECT
public:
    Canvas(Host* host, WindowId id, const window::Settings& settings);
    WindowId id() const { return id_; }
    UserInterface& ui() { return ui_; }
    void set_look(const Theme& theme, const Appearance& appearance);
    // Puts a menu bar along the top; the element tree gets the space below it.
    void set_menu_bar(QMenuBar* bar);
    QMenuBar* menu_bar() const { return menu_bar_; }
    // Where the element tree starts: the height of the menu bar, if there is one.
    int top() const { return top_; }
    // Set when the host closes the window itself, so the close is not reported twice.
    bool closing = false;
    bool closes_on_escape() const { return closes_on_escape_; }
    // After the element tree changed (a rebuild, a layout, an event): notes what the
    // window is to show now and has Qt repaint the parts where that differs from the
    // last frame noted; the whole window after a resize or a change of look.
    void show_changes();
    // Where the window's image is what is shown, moved pixels are moved in it before the
    // paint; with `follows` they are moved after it, as where the screen is elsewhere
    // (for tests: the offscreen platform then takes the path an X11 window takes).
    void set_image_follows(bool follows) { image_follows_ = follows; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void inputMethodEvent(QInputMethodEvent*) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab is a key like any other

private:
    Host* host_;
    WindowId id_;
    UserInterface ui_;
    Theme theme_;
    Appearance appearance_{};
    bool transparent_;
    bool closes_on_escape_;
    QMenuBar* menu_bar_ = nullptr;
    // The frame last noted: what the window shows once Qt has painted what was asked.
    std::optional<Frame> shown_;
    bool whole_ = true;  // the next repaint is of the whole window
    bool asked_ = false;  // Qt has been asked for a repaint it has not made yet
    // A band of rows (window coordinates) whose pixels move down by `dy`.
    struct Move {
        QRect band;
        int dy = 0;
    };
    // Moved on the screen at the next paint, before the parts asked for are painted.
    std::optional<Move> move_;
    // Moved on the screen and not yet in the window's image, with what the paint that
    // moved it painted: the image follows once the frame is on its way to the screen.
    std::optional<Move> follow_;
    QRegion followed_paint_;
    detail::ScreenPixels screen_;
    bool image_follows_;
    // The window's image, where pixels can be written in place; else null.
    QImage* backing_image();
    // Moves the band in the window's image and paints again what the move disturbed of
    // what the paint painted; inside a paint (`painting`), asks for that repaint.
    void follow_move(bool painting);
    // Paints the frame over `region` (window coordinates) with `p`.
    void paint(QPainter& p, const QRegion& region);
    // Colours the menu bar and its drop-downs like the window's theme.
    void style_menu_bar();
    int top_ = 0;
    // The last press, to tell a triple click from a double click and a new press.
    int last_clicks_ = 0;
    quint64 last_press_ms_ = 0;
    QPointF last_press_at_;
    void press(QMouseEvent* e, int clicks);
    // The caret the input method was last told of.
    std::optional<Rect> painted_caret_;
    Point at(const QPointF& p) const { return {static_cast<float>(p.x()), static_cast<float>(p.y()) - top_}; }
};

class Host final : public QObject, private detail::Frontend {
    Q_OBJECT
public:
    Host(std::unique_ptr<detail::ErasedProgram> program, Settings settings);
    ~Host() override;

    void start();
    core::Result<void> exec();
    bool exited() const { return runtime_.exited(); }
    std::vector<WindowId> windows() const;
    Canvas* window(WindowId id) const;
    // Hands a message to update (queued; handled on the next turn of the event loop).
    void deliver(std::any message);
    // Handles every queued message now, and brings the windows up to date.
    void flush();
    // Routes a window's input event; unconsumed key presses go to the keyboard listener.
    // The messages it causes are handled before this returns. The view is rebuilt
    // before this returns when:
    //   - the event is not a key, or the key did not come `from_platform` (through the
    //     event loop, which turns again before anything else looks at the window);
    //   - a widget of the window holds the focus or shows an overlay, or takes the key;
    //   - the key's update asks for something that moves the focus, or opens or closes
    //     a window.
    // Otherwise only update runs now, and the view is rebuilt once the events waiting
    // have been handled, so a burst of keys costs one rebuild. The keys after it reach
    // the same widgets as they would with the view rebuilt; any other event has it
    // rebuilt first.
    void handle(Canvas& canvas, const Event& event, bool from_platform = false);
    // How many times the windows' views were built since the start.
    std::size_t rebuilds() const { return rebuilds_; }
    void window_closed(WindowId id);
    // A new menu bar on the main window (the first one opened) of the running host.
    static QMenuBar* attach_menu_bar();
    // Whether a host is running in this process.
    static bool running() { return current_ != nullptr; }
    // The platform's Quit, from its menu item or its key: ends the running program as
    // an exit task does.
    static void quit();

protected:
    bool event(QEvent* e) override;

private:
    // detail::Frontend
    void open_window(WindowId id, const window::Settings& settings) override;
    void close_window(WindowId id) override;
    void exit() override;
    void operate(std::function<std::unique_ptr<Operation>()> make) override;
    void wake() override { schedule(); }

    void refresh();
    // Hands every queued message to update, in order.
    void run_updates();
    void schedule();
    void close_all(bool now);
    // A key, a pointer event or a round of updates: the program is not idle.
    void busy();

    std::unique_ptr<detail::ErasedProgram> program_;
    Settings settings_;
    std::map<WindowId, Canvas*> windows_;
    bool scheduled_ = false;
    bool flushing_ = false;
    // Update has run on messages whose view is not built yet.
    bool stale_ = false;
    // Since the last rebuild, something may have changed where keys go: an operation
    // that may move the focus, a window opened or closed.
    bool rerouted_ = false;
    std::size_t rebuilds_ = 0;
    std::vector<std::function<std::unique_ptr<Operation>()>> pending_ops_;
    QEventLoop* loop_ = nullptr;
    // Started again by every input event and round of updates. When it runs out the
    // program has been idle for a moment, and the caches registered with
    // platform::memory and the heap freed since (a long list replaced, a closed view)
    // go back to the system, off this thread; the allocator as tuned would otherwise
    // keep the heap.
    QTimer settle_;
    platform::memory::IdleHandBack idle_;
    // Last: it goes first, so no task of it outlives the windows.
    detail::Runtime runtime_;
    static Host* current_;
};

}  // namespace kit
