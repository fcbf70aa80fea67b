#pragma once

// What terminal view tests share: a view in a shown top-level window over a session with a
// recording engine and no child, a private preferences store, a workspace centre for sleep and
// wake, a scheduler stepped by hand, and the console lines the view wrote.

#include <functional>
#include <QElapsedTimer>
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Defaults.h"
#include "Platform/NotificationCenter.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/QtMainQueue.h"
#include "Vesk/TerminalView.h"
#include "support/qt/FrameImageCheck.h"
#include "support/qt/ManualScheduler.h"
#include "support/qt/RecordingEngine.h"
#include "support/temp_dir.h"

namespace vesk {

// Reaches the view's input-method state, which the keyboard side normally keeps.
struct TerminalViewTestAccess {
    static void setMarked(TerminalView &view, const QString &text) { view.marked_ = text; }
};

namespace test {

// The Qt main queue, installed once per test program; `pump` runs what was posted to it.
inline void pump() {
    static const auto queue = QtMainQueue::installNew();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs Qt's loop (and with it the main queue) until `done` holds or the time is up.
inline bool spinUntil(const std::function<bool()> &done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        pump();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

// Sets (or, with no value, removes) an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

class ViewFixture : public ::testing::Test {
protected:
    ViewFixture() { pump(); }
    ~ViewFixture() override {
        pump(); // pending repaints of the window before it goes
        delete window_;
        pump();
        // What was deleted later (retired surfaces, the platform's window data) goes now, not
        // with the leak check at exit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A view of `columns` x `rows` cells (at the view's cell size) in a shown window.
    TerminalView &makeView(std::optional<TerminalProfile> profile = std::nullopt, TerminalView::Callbacks callbacks = {},
                           bool show = true) {
        if (!callbacks.presentationActive) callbacks.presentationActive = [this](const TerminalView &) { return active; };
        dropView();
        window_ = new QWidget;
        view_ = new TerminalView(session, std::move(profile), store, workspace, std::move(callbacks), window_);
        view_->setScheduler(scheduler);
        view_->setConsoleLog([this](const std::string &line) { console.push_back(line); });
        window_->resize(view_->size());
        if (show) window_->show();
        session->onError = [this](const std::exception &error) { errors.push_back(error.what()); };
        return *view_;
    }

    // Closes the window and its view (a test making several views in turn).
    void dropView() {
        delete window_;
        window_ = nullptr;
        view_ = nullptr;
    }

    TerminalView &view() { return *view_; }
    QWidget &window() { return *window_; }

    // Resizes the view to hold exactly that grid (plus the margins).
    void sizeForGrid(long columns, long rows) {
        const QSize size(int(std::ceil(columns * view_->cellWidth() + 20)), int(std::ceil(rows * view_->cellHeight() + 20)));
        window_->resize(size);
        view_->resize(size);
    }

    void feed(std::string_view bytes) {
        engine->feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
        view_->setNeedsDisplay(true);
    }

    // The view's drawing without the focus ring over it: the ring's rounded corners reach into
    // the corner cells, which the frame comparison would count as ink.
    QImage grab() {
        QWidget &ring = view_->focusIndicator().layer();
        const bool ringShown = ring.isVisible();
        ring.hide();
        QImage image = view_->grab().toImage();
        if (ringShown) ring.show();
        return image;
    }

    FrameLayout layout(const QImage &image) const {
        FrameLayout layout{view_->cellWidth(), view_->cellHeight()};
        layout.scale = image.devicePixelRatio();
        layout.blinkVisible = view_->blinkVisible();
        layout.focused = view_->isFirstResponder();
        return layout;
    }

    // The view's current frame drawn, compared with the engine's frame.
    std::vector<std::string> drawnMismatches(FrameLayout *adjusted = nullptr) {
        const QImage image = grab();
        FrameLayout chosen = layout(image);
        if (adjusted != nullptr) {
            adjusted->cellWidth = chosen.cellWidth;
            adjusted->cellHeight = chosen.cellHeight;
            adjusted->scale = chosen.scale;
            adjusted->focused = chosen.focused;
            adjusted->blinkVisible = chosen.blinkVisible;
            chosen = *adjusted;
        }
        return compareFrameWithImage(image, engine->inner().frame(), chosen);
    }

    // Native drawing unless a test chooses otherwise (no GPU surface is built in yet).
    ScopedEnvironment nativeRenderer{"VESK_RENDERER", "native"};
    TempDir dir;
    std::shared_ptr<PreferencesStore> store =
        std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    NotificationCenter workspace;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>(TerminalSize(100, 30));
    std::shared_ptr<TerminalSession> session = std::make_shared<TerminalSession>(TerminalSize(100, 30), engine);
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<std::string> console;
    std::vector<std::string> errors;
    bool active = true;

private:
    QWidget *window_ = nullptr;
    TerminalView *view_ = nullptr;
};

} // namespace test
} // namespace vesk
