/*
 * Asks Qt's running application for its X11 interface and returns that interface's connection.
 */
#include "kit/x11.h"

#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace kit::detail {

xcb_connection_t* x11_connection() {
    // The cast gives null for an application without a GUI too.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace kit::detail
#endif
