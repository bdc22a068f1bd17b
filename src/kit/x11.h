#pragma once
// The program's connection to the X server, where the platform is X11 (xcb): for the
// few questions and requests the kit makes of the server itself.

#include <QtGlobal>
#include <QtGui/qtguiglobal.h>

#if defined(TERNIK_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

namespace kit::detail {

// The application's X connection, or null without an application or off X11.
xcb_connection_t* x11_connection();

}  // namespace kit::detail
#endif
