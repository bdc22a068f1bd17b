// Whether a transparent window can be seen through, asked of the platform.

#include <QGuiApplication>

#include "kit/window.h"
#include "kit/x11.h"

#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
#include <cstdint>
#include <cstdlib>
#include <string>
#endif

namespace kit::window {

namespace {

#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool compositor_runs(xcb_connection_t* c) {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen)) std::free(host);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return true;  // cannot tell: keep what the user chose
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    std::free(atom);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
#endif

}  // namespace

bool shows_transparency() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return true;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb")) {
        if (xcb_connection_t* c = detail::x11_connection()) return compositor_runs(c);
    }
#endif
    return true;
}

}  // namespace kit::window
