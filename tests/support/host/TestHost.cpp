// The test host executable: one window with one terminal over the default profile's shell, on
// Qt's event loop. `make run` starts it while the application itself is not built.

#include <QApplication>

#include <cstdio>

#include "TerminalRendering/MetalContext.h"
#include "Vesk/Platform/QtMainQueue.h"
#include "support/qt/TestHostWindow.h"

int main(int argc, char **argv) {
    vesk::MetalContext::prepareApplication(); // before the QApplication: 3.3 core, shared contexts
    QApplication application(argc, argv);
    vesk::QtMainQueue::installNew();
    try {
        vesk::test::TestHostWindow window;
        window.session().onExit = [](std::int32_t) { QApplication::quit(); };
        window.show();
        return QApplication::exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vesk-test-host: %s\n", error.what());
        return 1;
    }
}
