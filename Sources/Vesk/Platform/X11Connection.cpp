/*
 * Tests the application and platform name before asking Qt's native interface, so callers must be
 * ready for a null connection.
 */
#include "Vesk/Platform/X11Connection.h"

#include <QGuiApplication>

namespace vesk {

xcb_connection_t *xcbConnection() {
    auto *application = qGuiApp;
    if (application == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

} // namespace vesk
