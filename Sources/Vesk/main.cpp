// The process entry: fallbacks for the preferences, the OpenGL format every surface shares, the
// application and its one delegate, then the event loop.

#include <QApplication>
#include <QTimer>

#include "Platform/Defaults.h"
#include "TerminalRendering/MetalContext.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/QtMainQueue.h"
#include "Vesk/Platform/TerminationSignals.h"
#include "Vesk/Platform/WorkspaceSleepFeed.h"
#include "Vesk/WorkspaceNotifications.h"

int main(int argc, char **argv) {
    using namespace vesk;
    // What the preferences store reads when no record exists; in memory only, never written.
    Defaults::standard().registerDefaults({{"fontSize", 14.0}, {"theme", "dark"}, {"renderer", "metal"}});

    // Before the application object exists: a 3.3 core default format, and contexts that share
    // their objects across windows.
    MetalContext::prepareApplication();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vesk"));
    // The delegate decides when the process ends; Qt would end it with the last window even while
    // a quit is still being confirmed, or keep it when a window is merely hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QtMainQueue::installNew();

    // System and display sleep reach the delegate's and every view's trackers from the session.
    WorkspaceSleepFeed sleepFeed(workspaceNotificationCenter());
    ApplicationDelegate *running = nullptr;
    // The deferred answer to a quit: true ends the application as an immediate answer does.
    const auto terminationReply = [&running](bool terminate) {
        if (terminate && running != nullptr && running->requestTermination) running->requestTermination();
    };
    ApplicationDelegate delegate({}, terminationReply, {}, nullptr, workspaceNotificationCenter());
    running = &delegate;
    // A signal to end (kill, logout, Ctrl+C where it was started) ends as Quit does, without asking.
    TerminationSignals terminationSignals([&delegate](int) { delegate.terminationSignalled(); });
    ActionRouter::setApplicationResponder(&delegate);
    // Launching finishes from inside the event loop, as the platform's own launch does.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    ActionRouter::setApplicationResponder(nullptr);
    return status;
}
