/*
 * Translates two D-Bus signals into workspace notifications. The constructor subscribes on each
 * bus that is connected and records whether that worked; from then on the bus calls the two slots,
 * and each posts one of a pair of notifications to the centre according to its flag. The centre is
 * held by reference, so it must outlive this object.
 */
#include "Vesk/Platform/WorkspaceSleepFeed.h"

#include <QDBusConnection>

#include "Platform/NotificationCenter.h"
#include "Vesk/DisplayLifecycle.h"

namespace vesk {

WorkspaceSleepFeed::WorkspaceSleepFeed(NotificationCenter &center, QObject *parent) : QObject(parent), center_(center) {
    QDBusConnection system = QDBusConnection::systemBus();
    // The subscription names its slot as text, so the slot's name and `bool` parameter must stay
    // in step with it.
    if (system.isConnected())
        systemSleep_ = system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                      QStringLiteral("org.freedesktop.login1.Manager"),
                                      QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        // Any sender: the screensaver service is whoever owns the name at the time.
        screens_ = session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                   QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                                   SLOT(screenSaverActiveChanged(bool)));
}

void WorkspaceSleepFeed::prepareForSleep(bool sleeping) {
    center_.post(sleeping ? WorkspaceNotification::willSleep : WorkspaceNotification::didWake, nullptr);
}

void WorkspaceSleepFeed::screenSaverActiveChanged(bool active) {
    center_.post(active ? WorkspaceNotification::screensDidSleep : WorkspaceNotification::screensDidWake, nullptr);
}

} // namespace vesk
