// A key press through the terminal view to its bytes queued for the pseudo-terminal: the Qt
// key event read with the layout (libxkbcommon), turned into a TerminalKey, encoded by the
// engine in the terminal's modes and queued for the child. The test host's view over `cat`, on
// the offscreen platform; the median and the 99th percentile over 10,000 keys.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Vesk/Platform/QtMainQueue.h"
#include "support/qt/TestHostWindow.h"

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VESK_RENDERER", "native", 1);
    QApplication application(argc, argv);
    vesk::QtMainQueue::installNew();
    vesk::TerminalProfile profile = vesk::TerminalProfile::builtInDefault();
    profile.shell = "/bin/cat";
    profile.arguments = {};
    unsetenv("VESK_SHELL");
    vesk::test::TestHostWindow host(profile);
    host.show();
    host.view().setFocus();
    QCoreApplication::processEvents();

    constexpr int keys = 10'000;
    std::vector<double> nanoseconds;
    nanoseconds.reserve(keys);
    for (int n = 0; n < keys; ++n) {
        const int letter = n % 26;
        const quint32 scanCodes[] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                     57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
        const QString text(QChar('a' + letter));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + letter, Qt::NoModifier, scanCodes[letter], 0, 0, text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + letter, Qt::NoModifier, scanCodes[letter], 0, 0, text);
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(&host.view(), &press);
        const auto end = std::chrono::steady_clock::now();
        nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        QCoreApplication::sendEvent(&host.view(), &release);
        if (n % 64 == 63) QCoreApplication::processEvents(); // the child's echo drains
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    std::printf("key press to queued bytes: median %.1f us, p99 %.1f us over %d keys\n",
                nanoseconds[keys / 2] / 1000.0, nanoseconds[keys * 99 / 100] / 1000.0, keys);
    host.session().close();
    return 0;
}
