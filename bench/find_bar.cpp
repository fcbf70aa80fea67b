// The find bar over a full history: a 200-column session holding 10,000 rows of history plus
// its screen, the needle on every 250th row. The query is typed one character at a time, the
// way the field reports edits, and the bar runs its own 40 ms steps on Qt's event loop.
//
// Printed: the main-thread time of each step (advanceSearch: one engine tick, and on the last
// step the move to the first match), as median, 95th percentile and maximum against the 4 ms a
// frame can spare; and the time from the last keystroke until the status shows "N of M".

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TerminalCore/TerminalSession.h"
#include "Vesk/TerminalFindBar.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long columns = 200;
constexpr long rows = 50;
constexpr int historyRows = 10'000;
constexpr int needleEvery = 250;
const std::string needle = "segfault-in-worker";

// The bar's own timer, with each step's main-thread time recorded.
class TimedScheduler final : public vesk::FindStepScheduler {
public:
    explicit TimedScheduler(std::vector<double> &steps) : steps_(steps) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto step = std::move(step_);
            step_ = nullptr;
            const auto start = Clock::now();
            if (step) step();
            steps_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        });
    }
    void schedule(std::chrono::milliseconds delay, std::function<void()> step) override {
        step_ = std::move(step);
        timer_.start(delay);
    }
    void cancel() override {
        timer_.stop();
        step_ = nullptr;
    }
    bool isPending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> step_;
    std::vector<double> &steps_;
};

// Log-like lines padded to the full width, as a build or a server log fills a wide terminal.
std::string output() {
    std::string text;
    char line[columns + 8];
    for (int i = 0; i < historyRows + rows; ++i) {
        const bool hit = i % needleEvery == 17;
        std::snprintf(line, sizeof line, "2026-12-26T19:%02d:%02d.%03dZ worker-%02d %-8s %s request=%08x path=/api/v2/items/%d",
                      (i / 60) % 60, i % 60, i % 1000, i % 16, hit ? "ERROR" : "INFO", hit ? needle.c_str() : "handled",
                      static_cast<unsigned>(i * 2654435761u), i);
        std::string row(line);
        row.resize(columns - 1, '.');
        text += row + "\r\n";
    }
    return text;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    auto session = std::make_shared<vesk::TerminalSession>(vesk::TerminalSize(columns, rows));
    const std::string text = output();
    const auto feedStart = Clock::now();
    for (std::size_t at = 0; at < text.size(); at += 65'536) {
        const std::size_t n = std::min<std::size_t>(65'536, text.size() - at);
        session->engine().feed({reinterpret_cast<const std::uint8_t *>(text.data() + at), n});
    }
    const double feedMs = std::chrono::duration<double, std::milli>(Clock::now() - feedStart).count();

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("find bar: %d history rows x %ld columns, needle every %d rows (fed in %.0f ms)\n", historyRows, columns,
                needleEvery, feedMs);
    std::vector<double> allSteps;
    std::vector<double> latencies;
    QString status;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> steps;
        vesk::TerminalFindBar bar(session);
        bar.setScheduler(std::make_unique<TimedScheduler>(steps));
        bar.showFind();
        QApplication::processEvents();
        // A fast typist: a character every 30 ms, inside the 40 ms debounce.
        Clock::time_point lastKey;
        for (std::size_t i = 1; i <= needle.size(); ++i) {
            bar.query()->setText(QString::fromStdString(needle.substr(0, i)));
            bar.queryChanged();
            lastKey = Clock::now();
            const auto until = lastKey + std::chrono::milliseconds(30);
            while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        static const QRegularExpression done("^[0-9]+ of [0-9]+$");
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done.match(bar.result()->text()).hasMatch() && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - lastKey).count());
        status = bar.result()->text();
        allSteps.insert(allSteps.end(), steps.begin(), steps.end());
    }
    std::printf("  status: %s\n", status.toUtf8().constData());
    std::printf("  advanceSearch per step (%zu steps): median %.3f ms, p95 %.3f ms, max %.3f ms (target < 4 ms)\n",
                allSteps.size(), percentile(allSteps, 0.5), percentile(allSteps, 0.95),
                allSteps.empty() ? 0.0 : *std::max_element(allSteps.begin(), allSteps.end()));
    std::printf("  last keystroke to final status: median %.1f ms, max %.1f ms over %d runs\n", percentile(latencies, 0.5),
                *std::max_element(latencies.begin(), latencies.end()), runs);
    std::printf("  (no packaged peer has an incremental find bar to compare with)\n");
    return 0;
}
