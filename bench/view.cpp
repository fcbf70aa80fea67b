// Native drawing of the terminal view: a dense coloured 200 x 50 frame painted in full (on the
// display, and into an image), the repaint after a one-row change, and run building plus
// shaping of mixed Latin, CJK and Arabic rows. Runs on the display it is given (xvfb-run in
// `make bench`), else offscreen.

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Defaults.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalRendering/TerminalTextDrawing.h"
#include "Vesk/TerminalView.h"
#include "support/temp_dir.h"

namespace {

using namespace vesk;

// A shown window with a 200 x 50 terminal view in it, fed directly instead of by a shell. Member
// order matters: members are destroyed in reverse, so the window, which is the view's parent and
// deletes it, goes before the session, notification centre and store the view was given, and the
// temporary directory goes last.
struct Host {
    Host() {
        // Set before the view is constructed, and replacing any value from the caller's
        // environment.
        setenv("VESK_RENDERER", "native", 1);
        session = std::make_shared<TerminalSession>(TerminalSize(200, 50));
        view = new TerminalView(session, std::nullopt, store, workspace, {}, &window);
        // The grid plus 20 pixels each way, 10 on each side; OneRowChange counts on the same 10 at
        // the top. Rounding up keeps fractional cell sizes from costing a column or row.
        const QSize size(int(std::ceil(200 * view->cellWidth() + 20)), int(std::ceil(50 * view->cellHeight() + 20)));
        window.resize(size);
        view->resize(size);
        window.show();
        // Delivers the pending show and resize events now, so they do not land in the first timed
        // iteration.
        QCoreApplication::processEvents();
    }
    void feed(const std::string &bytes) {
        session->engine().feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
        view->setNeedsDisplay(true);
    }

    test::TempDir dir;
    std::shared_ptr<PreferencesStore> store =
        std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    NotificationCenter workspace;
    std::shared_ptr<TerminalSession> session;
    QWidget window;
    TerminalView *view;
};

// Gives every cell its own colour sequence, so no two neighbours share a foreground or background.
// Cell 200 (row 1, column 0) gets foreground 16 + 200 = 216, background 232 + 8 = 240 and the
// character '5'. No line breaks are sent: rows follow by automatic wrapping, so the text fits only
// a 200-column grid.
std::string denseScreen() {
    std::string bytes = "\x1b[H";
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 200; ++column) {
            const int i = row * 200 + column;
            bytes += "\x1b[38;5;" + std::to_string(16 + i % 216) + ";48;5;" + std::to_string(232 + i % 24) + "m";
            bytes += char('!' + i % 90);
        }
    }
    return bytes + "\x1b[0m";
}

void FullFrame(benchmark::State &state) {
    Host host;
    host.feed(denseScreen());
    for (auto _ : state) {
        host.view->setNeedsDisplay(true);
        // repaint() paints before it returns, whereas update() would only queue a paint event and
        // leave the loop timing nothing.
        host.view->repaint();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FullFrame)->Unit(benchmark::kMillisecond);

// The same frame drawn into an image: the painting alone, without handing the window's pixels
// to the display server.
void FullFramePainted(benchmark::State &state) {
    Host host;
    host.feed(denseScreen());
    QImage image(host.view->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        host.view->setNeedsDisplay(true);
        host.view->render(&image);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FullFramePainted)->Unit(benchmark::kMillisecond);

void OneRowChange(benchmark::State &state) {
    Host host;
    host.feed(denseScreen());
    // The first full paint happens here, outside the timed loop.
    host.view->repaint();
    // Row index 25 counted from zero, below the 10-pixel margin. It must match the escape sequence
    // in the loop, which names the same row as 26 because terminal rows count from one.
    const QRect row(0, int(10 + 25 * host.view->cellHeight()), host.view->width(), int(std::ceil(host.view->cellHeight())));
    int n = 0;
    for (auto _ : state) {
        const int step = n++;
        // Colour and letter both change with each step, so the row always differs from what is on
        // screen: step 9 writes 'j' in colour 31, step 10 'k' in 32. Feeding the text is part of
        // the timed work.
        host.feed("\x1b[26;1H\x1b[3" + std::to_string(step % 8) + "m" + std::string(200, char('a' + step % 26)));
        host.view->repaint(row); // only the changed row is dirty
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(OneRowChange)->Unit(benchmark::kMillisecond);

// Builds 200 columns in blocks of 20 that cycle through Latin, CJK and Arabic, so columns 0-19,
// 60-79, 120-139 and 180-199 are Latin.
std::vector<TerminalCell> mixedRow(long row) {
    std::vector<TerminalCell> cells;
    const char *arabic[] = {"\u0628", "\u062A", "\u062B", "\u0644", "\u0627", "\u0645"};
    long column = 0;
    while (column < 200) {
        const long block = column / 20 % 3;
        if (block == 0) {
            cells.emplace_back(column, row, std::string(1, char('a' + column % 26)), 1, 0xFFFFFF, 0, 0);
            ++column;
        } else if (block == 1) {
            cells.emplace_back(column, row, "\u6F22", 2, 0xFFFFFF, 0, 0);
            // The second column of the wide character, an empty cell of width 0, keeps one cell
            // per column. A block's 20 columns hold exactly ten such pairs, so none crosses into
            // the Arabic block.
            cells.emplace_back(column + 1, row, "", 0, 0xFFFFFF, 0, 0);
            column += 2;
        } else {
            cells.emplace_back(column, row, arabic[column % 6], 1, 0xFFFFFF, 0, 0);
            ++column;
        }
    }
    return cells;
}

void RunsAndShaping(benchmark::State &state) {
    auto font = TerminalFont::resolve(14, std::nullopt);
    std::vector<std::vector<TerminalCell>> rows;
    // Built before the loop, so only run building and shaping are timed.
    for (long r = 0; r < 50; ++r) rows.push_back(mixedRow(r));
    std::size_t i = 0;
    for (auto _ : state) {
        // One iteration handles one row, cycling through the 50, which is why the counter reads as
        // rows per second. Using each width keeps the shaping from being optimised away.
        for (const TerminalTextRun &run : TerminalTextDrawing::runs(rows[i++ % rows.size()])) {
            benchmark::DoNotOptimize(font->shape(run.text).width());
        }
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RunsAndShaping);

} // namespace

int main(int argc, char **argv) {
    // Must precede QApplication, which picks its platform plugin on construction. A platform set
    // by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
    // Needed before any widget or font is created. It also removes Qt's own options from argv,
    // leaving the rest for the benchmark library.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
