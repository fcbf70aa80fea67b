// A terminal window with 2, 8 and 32 panes of bash: the main-thread time of `rebuildLayout`, and
// of one step of a live resize (the relayout, every pane's grid resize down to its pty, and the
// next drawn frame). The target is one 16 ms frame at 32 panes.
//
//   bench_window_layout [repetitions]     default 30; offscreen unless DISPLAY is set

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/QtMainQueue.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/TerminalWindowController.h"

namespace {

using namespace vesk;

// Sorts its own copy, so the caller's sample order survives. An even count yields the upper of the
// two middle values: 30 samples give index 15, the 16th smallest. An empty vector would be indexed
// out of bounds, which the minimum of 3 repetitions in main rules out.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ShellConfiguration bash() {
    auto environment = currentEnvironment();
    environment["PS1"] = "$ ";
    return ShellConfiguration(std::string("/bin/bash"), {"--noprofile", "--norc"}, "/tmp", environment);
}

// Runs the event loop until the deadline instead of sleeping, so work queued on this thread
// proceeds during the wait. The 5 limits one pass to about 5 ms, so a steady stream of events
// can't hold off the deadline check.
void settle(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // atoi gives 0 for text that is not a number, which becomes 3 here.
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    QApplication application(argc, argv);
    QtMainQueue::installNew();
    char directory[] = "/tmp/vesk-bench-layout-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(std::string(directory) + "/defaults.json"));

    std::printf("%-6s %14s %18s\n", "panes", "rebuild (ms)", "resize step (ms)");
    for (int panes : {2, 8, 32}) {
        auto session = std::make_shared<TerminalSession>(TerminalSize(100, 30));
        auto controller = TerminalWindowController::create(session, {}, std::nullopt, store);
        session->start(bash());
        controller->window()->setFrame(QRect(0, 0, 1600, 1000));
        controller->showWindow();
        // The first session is already one pane, so 8 panes take 7 splits: 4 by columns and 3 by
        // rows.
        for (int i = 1; i < panes; ++i)
            controller->workspace()->split(i % 2 ? TerminalSplitAxis::columns : TerminalSplitAxis::rows, bash());
        settle(std::chrono::milliseconds(500));

        std::vector<double> rebuild, resize;
        QElapsedTimer timer;
        for (int r = 0; r < repetitions; ++r) {
            timer.start();
            controller->rebuildLayout();
            QApplication::processEvents();
            rebuild.push_back(timer.nsecsElapsed() / 1e6);
        }
        auto *host = controller->window()->tabGroup();
        for (int r = 0; r < repetitions; ++r) {
            // Alternating sizes make each step a real change; step 0 goes to 1540 x 960 from the
            // initial 1600 x 1000.
            const QRect frame(0, 0, r % 2 ? 1600 : 1540, r % 2 ? 1000 : 960);
            timer.start();
            controller->window()->setFrame(frame);
            QApplication::processEvents();
            // repaint draws at once, where update would only queue the drawing, so its cost falls
            // inside the timed span.
            host->repaint();
            resize.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("%-6d %14.2f %18.2f\n", panes, median(rebuild), median(resize));
        controller->workspace()->closeAll([] {});
        settle(std::chrono::milliseconds(300));
    }
    std::printf("target: resize step under 16 ms at 32 panes\n");
    return 0;
}
