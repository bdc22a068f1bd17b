/*
 * Copies a band of a window's pixels on the X server and keeps track of which copies are still
 * unanswered. move sends the copy and records its sequence number; the server's answers come in
 * through nativeEventFilter, which asks for repaints of unread parts and lets told drop the
 * settled copies. Without XCB support in the build, move and settle do nothing.
 */
#include "kit/screen_pixels.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "kit/x11.h"

#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
#include <cstdint>
#include <cstdlib>
#endif

namespace kit::detail {

ScreenPixels::ScreenPixels(QWidget& window, std::function<void(const QRect&)> repaint)
    : window_(window), repaint_(std::move(repaint)) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen")) kind_ = Kind::Offscreen;
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb") && x11_connection()) {
        kind_ = Kind::X11;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
#endif
}

ScreenPixels::~ScreenPixels() {
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (kind_ == Kind::X11) {
        // The application object may already be gone when the window is destroyed.
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        if (xcb_connection_t* c = gc_ ? x11_connection() : nullptr) xcb_free_gc(c, gc_);
    }
#endif
}

bool ScreenPixels::can_move() const { return kind_ != Kind::None; }

void ScreenPixels::move(const QRect& band, int dy) {
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (kind_ != Kind::X11) return;
    xcb_connection_t* c = x11_connection();
    if (!c) return;
    const auto window = static_cast<xcb_window_t>(window_.winId());
    // The native window can change during the widget's life. Answers for the old one no longer
    // match drawable_ and would be ignored, so its pending copies are forgotten here, or
    // unsettled() would stay true.
    if (gc_ && drawable_ != window) {
        xcb_free_gc(c, gc_);
        gc_ = 0;
        copies_.clear();
    }
    if (!gc_) {
        // The server reports the parts of a copy it could not read, to be repainted.
        gc_ = xcb_generate_id(c);
        drawable_ = window;
        const std::uint32_t exposures = 1;
        xcb_create_gc(c, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
    }
    // Only rows that stay within the band are copied. For rows 100 to 149 and dy 10, rows 100 to
    // 139 go to 110 to 149; with dy -10, rows 110 to 149 go to 100 to 139. A shift of the band's
    // height or more leaves nothing to copy, and no answer to wait for.
    const QRect to = band.translated(0, dy).intersected(band);
    if (to.isEmpty()) return;
    const xcb_void_cookie_t copy = xcb_copy_area(
        c, window, window, gc_, static_cast<std::int16_t>(to.x()), static_cast<std::int16_t>(to.y() - dy),
        static_cast<std::int16_t>(to.x()), static_cast<std::int16_t>(to.y()), static_cast<std::uint16_t>(to.width()),
        static_cast<std::uint16_t>(to.height()));
    // Every copy is answered: by a NoExposure, or by GraphicsExposures the last of which
    // counts none after it.
    copies_.push_back(static_cast<std::uint16_t>(copy.sequence));
    xcb_flush(c);
#else
    (void)band;
    (void)dy;
#endif
}

void ScreenPixels::settle() {
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (kind_ != Kind::X11) return;
    // The server handles a connection's requests in order, so a reply to this cheap query means
    // that everything sent before it has been processed. The reply is allocated by XCB and has to
    // be freed.
    if (xcb_connection_t* c = x11_connection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
#endif
}

void ScreenPixels::told(std::uint16_t sequence) {
    // The answers come in the order of the copies; one that was never seen (it cannot
    // be) would otherwise hold moves back for good.
    const auto it = std::find(copies_.begin(), copies_.end(), sequence);
    // With 7, 8 and 9 pending, an answer for 8 leaves just 9; an unknown number changes nothing.
    if (it != copies_.end()) copies_.erase(copies_.begin(), it + 1);
}

bool ScreenPixels::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (!gc_ || type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    switch (e->response_type & 0x7f) {
        case XCB_GRAPHICS_EXPOSURE: {
            auto* g = reinterpret_cast<xcb_graphics_exposure_event_t*>(e);
            if (g->drawable != drawable_ || g->major_opcode != XCB_COPY_AREA) return false;
            repaint_(QRect(g->x, g->y, g->width, g->height));
            // One copy can yield several exposures, and count says how many are still to follow;
            // the copy is settled at zero.
            if (g->count == 0) told(g->sequence);
            return true;
        }
        case XCB_NO_EXPOSURE: {
            auto* n = reinterpret_cast<xcb_no_exposure_event_t*>(e);
            if (n->drawable != drawable_ || n->major_opcode != XCB_COPY_AREA) return false;
            told(n->sequence);
            return true;
        }
        default:
            return false;
    }
#else
    (void)type;
    (void)message;
    return false;
#endif
}

}  // namespace kit::detail
