// Moved pixels in a real X server: a list moved by keys that come a few milliseconds
// apart, as the server sends them, in a window partly off the screen or partly under
// another window, shows what a whole repaint of the window shows. The copies the
// window makes on the screen then read pixels the server does not have, and the parts
// it names for repainting must be painted where they are by then.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/host.h"
#include "kit/operation.h"
#include "kit/scrollable.h"
#include "kit/text.h"
#include "ui/support/app_fixture.h"

namespace {

using namespace kit;
using kit_test::Msg;
using kit_test::pump_for;
using kit_test::pump_until;
using kit_test::Script;
using kit_test::World;

constexpr int kScreenWidth = 800, kScreenHeight = 600;

// An X server of the test program's own, on a display Xvfb picks; none where Xvfb is
// not installed or does not start.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display's number once it is ready for clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    std::string display;  // empty: no server

private:
    pid_t pid_ = -1;
};

// The server and the Qt application on it, for the whole program.
struct Platform {
    std::unique_ptr<XServer> server;
    std::unique_ptr<QApplication> app;
};

Platform& platform() {
    static Platform p = [] {
        Platform out;
        out.server = std::make_unique<XServer>();
        if (out.server->display.empty()) return out;
        setenv("DISPLAY", out.server->display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "kit_x11_tests";
        static char* argv[] = {name, nullptr};
        out.app = std::make_unique<QApplication>(argc, argv);
        TextSettings ts;
        ts.sans = "DejaVu Sans";
        ts.mono = "DejaVu Sans Mono";
        configure_text(ts);
        return out;
    }();
    return p;
}

// Sends key presses and releases to a window from a connection of its own, as the
// server sends a typist's keys.
class Typist {
public:
    explicit Typist(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~Typist() { xcb_disconnect(c_); }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    // The key that types the letter `ch`.
    xcb_keycode_t keycode(char ch) const {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        if (!map) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * map->keysyms_per_keycode] == static_cast<xcb_keysym_t>(ch))
                found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
        std::free(map);
        return found;
    }

    void key(xcb_window_t window, xcb_keycode_t code) {
        for (std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = code;
            // Times of their own: a release and a press at one time read as a key held.
            e.time = time_ += 5;
            e.root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
            e.event = window;
            e.same_screen = 1;
            xcb_send_event(c_, 0, window, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_timestamp_t time_ = 1000;
};

constexpr float kRow = 24;
constexpr int kRows = 300;
constexpr int kWidth = 480, kHeight = 360;
const WidgetId kList = WidgetId::unique();

// The rows the list shows whole.
int visible_rows() { return static_cast<int>((kHeight - 20) / kRow); }

// A long list with one row lit, kept in view as j and k move it; each row's text
// differs, so a row painted in another's place shows.
Script lister(int start) {
    Script s;
    s.boot = [](World& w) { return kit_test::open_window(w, {kWidth, kHeight}); };
    auto selected = [start](const World& w) {
        const long j = std::count(w.got.begin(), w.got.end(), "j"), k = std::count(w.got.begin(), w.got.end(), "k");
        return std::clamp<long>(start + j - k, 0, kRows - 1);
    };
    // The top row shown: the lit row in view, moved as little as may be.
    auto top = std::make_shared<long>(std::max<long>(0, start - visible_rows() + 1));
    s.update = [selected, top](World& w, const Msg& m) -> Task<Msg> {
        if (m != "j" && m != "k" && m != "start") return {};
        const long at = selected(w);
        *top = std::clamp(*top, at - visible_rows() + 1, at);
        return scroll_to<Msg>(kList, {0, kRow * static_cast<float>(*top)});
    };
    s.subscription = [](const World&) {
        return Subscription<Msg>::keyboard([](const Key& k, const Modifiers&) -> std::optional<Msg> {
            if (k == Key::character("j")) return "j";
            if (k == Key::character("k")) return "k";
            return std::nullopt;
        });
    };
    s.view = [selected](const World& w, WindowId) -> Element<Msg> {
        const long at = selected(w);
        Column rows;
        for (int i = 0; i < kRows; ++i) {
            const bool lit = i == at;
            rows.push(container(text("Row " + std::to_string(i) + " · a thread about item " + std::to_string(i * 7919 % 1000))
                                    .size(14))
                          .height(kRow)
                          .width(Fill)
                          .padding(Padding(4, 8))
                          .style(ContainerStyle{std::nullopt, Color::hex(lit ? 0x3a5a8a : (i % 2 ? 0x202428 : 0x1c1f22)),
                                                Border{}}));
        }
        return column({scrollable(std::move(rows)).id(kList).height(Fill),
                       container(text("Inbox").size(12)).height(20).width(Fill).style(
                           ContainerStyle{std::nullopt, Color::hex(0x101214), Border{}})});
    };
    return s;
}

// What the screen shows of `area` (screen coordinates).
QImage screen_at(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

long long differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return static_cast<long long>(a.width()) * a.height();
    long long n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) n += p[x] != q[x];
    }
    return n;
}

struct Place {
    const char* what;
    QPoint at;                  // where the window lies on the screen
    std::optional<QRect> cover;  // another window over it (screen coordinates)
    char key;
    int start;  // the row lit first
};

// The places a window is hidden in part, each with the key whose moves read pixels from
// the hidden part.
std::vector<Place> places() {
    const int bottom = visible_rows() - 1, far = 200;
    return {
        {"off the screen at the bottom, j", {100, kScreenHeight - kHeight / 2}, std::nullopt, 'j', bottom},
        {"off the screen at the top, k", {100, -kHeight / 2}, std::nullopt, 'k', far},
        {"under another window at the bottom, j", {100, 100}, QRect(60, 100 + kHeight / 2, 300, 300), 'j', bottom},
        {"under another window at the top, k", {100, 100}, QRect(60, 0, 300, 100 + kHeight / 3), 'k', far},
        {"under another window in the middle, j", {100, 100}, QRect(300, 180, 400, 120), 'j', bottom},
    };
}

// The program's window put in its place, with the other window over it if it has one.
struct Placed {
    std::unique_ptr<Application> app;
    World* world = nullptr;
    Canvas* canvas = nullptr;
    std::unique_ptr<QWidget> other;
};

void place(const Place& place, Placed& out) {
    out.app = kit_test::start(lister(place.start), out.world);
    out.canvas = out.app->host().window(*out.world->window);
    ASSERT_NE(out.canvas, nullptr);
    out.canvas->move(place.at);
    if (place.cover) {
        out.other = std::make_unique<QWidget>(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
        out.other->setAutoFillBackground(true);
        QPalette pal = out.other->palette();
        pal.setColor(QPalette::Window, QColor(0xd0, 0x60, 0x40));
        out.other->setPalette(pal);
        out.other->setGeometry(*place.cover);
        out.other->show();
        out.other->raise();
    }
    out.app->host().deliver(std::string("start"));
    ASSERT_TRUE(pump_until([&] { return out.canvas->isVisible() && (!out.other || out.other->isVisible()); }));
    pump_for(300);
}

// What the screen shows of the window, against what it shows once the window is
// painted whole: the pixels that differ.
long long against_whole(Canvas& canvas) {
    pump_for(300);
    const QRect shown =
        QRect(canvas.geometry().topLeft(), canvas.size()).intersected(QRect(0, 0, kScreenWidth, kScreenHeight));
    const QImage in_parts = screen_at(shown);
    canvas.repaint();
    pump_for(200);
    return differing(in_parts, screen_at(shown));
}

long long heard(const World& w, char key) { return std::count(w.got.begin(), w.got.end(), std::string(1, key)); }

TEST(MovedPixels, AListMovedByQuickKeysWhereTheWindowIsHiddenInPartShowsWhatAWholeRepaintShows) {
    Platform& p = platform();
    if (!p.app) GTEST_SKIP() << "no X server: Xvfb is not installed or did not start";
    Typist typist(p.server->display);
    for (const Place& where : places()) {
        SCOPED_TRACE(where.what);
        const xcb_keycode_t code = typist.keycode(where.key);
        ASSERT_NE(code, 0);
        Placed placed;
        place(where, placed);
        if (HasFatalFailure()) return;
        const auto window = static_cast<xcb_window_t>(placed.canvas->winId());
        constexpr int kKeys = 60;
        std::thread keys([&] {
            for (int i = 0; i < kKeys; ++i) {
                typist.key(window, code);
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 7));
            }
        });
        const long long before = heard(*placed.world, where.key);
        const bool all = pump_until([&] { return heard(*placed.world, where.key) == before + kKeys; }, 10000);
        keys.join();
        ASSERT_TRUE(all);
        EXPECT_EQ(against_whole(*placed.canvas), 0) << "pixels differ from a whole repaint";
    }
}

// The same with each second move made before the server's word on what the move before
// it could not read has been handled, as on a busy machine: the parts it names are by
// then where the second move put them.
TEST(MovedPixels, AMoveMadeBeforeTheServerNamedWhatTheLastOneCouldNotReadLeavesNothingStale) {
    Platform& p = platform();
    if (!p.app) GTEST_SKIP() << "no X server: Xvfb is not installed or did not start";
    for (const Place& where : places()) {
        SCOPED_TRACE(where.what);
        Placed placed;
        place(where, placed);
        if (HasFatalFailure()) return;
        Host& host = placed.app->host();
        const std::string key(1, where.key);
        for (int i = 0; i < 30; ++i) {
            host.handle(*placed.canvas, event::KeyPressed{Key::character(key), {}, key}, true);
            host.flush();
            // The parts asked for painted now: the move's copy goes to the server, whose
            // answer waits.
            QCoreApplication::sendPostedEvents(placed.canvas, QEvent::UpdateRequest);
            if (i % 2 == 1) pump_for(5);
        }
        EXPECT_GE(heard(*placed.world, where.key), 30);
        EXPECT_EQ(against_whole(*placed.canvas), 0) << "pixels differ from a whole repaint";
    }
}

}  // namespace
