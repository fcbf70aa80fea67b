#pragma once

// Feeds the workspace notification centre from the session: logind's PrepareForSleep on the
// system bus gives "will sleep" and "did wake", the session screensaver's ActiveChanged gives
// "screens did sleep" and "screens did wake". Without a bus (or without either service) nothing
// is posted, and the trackers stay awake, as on a machine that never sleeps. Main thread only.

#include <QObject>

namespace vesk {

class NotificationCenter;

class WorkspaceSleepFeed final : public QObject {
    Q_OBJECT

public:
    explicit WorkspaceSleepFeed(NotificationCenter &center, QObject *parent = nullptr);

    // Whether the signal subscriptions were taken (each bus may be missing).
    bool watchesSystemSleep() const { return systemSleep_; }
    bool watchesScreens() const { return screens_; }

public slots:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);

private:
    NotificationCenter &center_;
    bool systemSleep_ = false;
    bool screens_ = false;
};

} // namespace vesk
