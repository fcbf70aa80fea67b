/*
 * Answers the input code's questions from public fields and turns its requests into counters, so a
 * test sets a field, sends input and reads what came of it. Keys pass through a real
 * TerminalSession into a RecordingEngine, where they can be inspected. The session keeps the
 * engine alive; the engine pointer is only borrowed.
 */
#pragma once

// The terminal view's side of the input parts, for testing them on their own: a widget, a
// running session over a recording engine, fixed metrics, and counts of the view's requests.

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "Platform/MainQueue.h"
#include "TerminalCore/ShellConfiguration.h"
#include "Vesk/TerminalInputHost.h"
#include "support/qt/RecordingEngine.h"
#include "support/qt/ViewFixture.h"

namespace vesk::test {

class InputTestHost final : public TerminalInputHost {
public:
    explicit InputTestHost(TerminalSize size = TerminalSize(80, 24), bool running = true) : gridSize(size) {
        auto recordingEngine = std::make_shared<RecordingEngine>(size);
        engine = recordingEngine.get();
        session = std::make_shared<TerminalSession>(size, recordingEngine);
        // Set before start(), so that an error while starting is recorded too.
        session->onError = [this](const std::exception &error) { errors.push_back(error.what()); };
        if (running) {
            session->start(ShellConfiguration("/bin/cat", {}, "/", {{"PATH", "/usr/bin:/bin"}}));
        }
        widget.resize(960, 600);
    }
    ~InputTestHost() override {
        // Closing finishes through a callback, so the destructor waits for it: the callback writes
        // to a local variable, and onError holds a pointer to this host.
        bool closed = false;
        session->close([&] { closed = true; });
        spinUntil([&] { return closed; });
    }

    TerminalSession &inputSession() override { return *session; }
    QWidget &inputWidget() override { return widget; }
    double inputCellWidth() const override { return cellWidth; }
    double inputCellHeight() const override { return cellHeight; }
    std::optional<TerminalSize> inputGridSize() const override { return gridSize; }
    double inputBackingScale() const override { return scale; }
    bool inputHasWindow() const override { return hasWindow; }
    void resetBlink() override { ++blinkResets; }
    void invalidateContent() override { ++invalidations; }
    void clearAssistiveSelection() override { ++assistiveClears; }

    // Members are initialized in declaration order and before the constructor's body, so being
    // first makes pump() run before the session exists. The comma operator drops its result and
    // yields true.
    const bool queueInstalled = (pump(), true);
    QWidget widget;
    RecordingEngine *engine = nullptr;
    std::shared_ptr<TerminalSession> session;
    std::optional<TerminalSize> gridSize;
    double cellWidth = 9;
    double cellHeight = 20;
    double scale = 2;
    bool hasWindow = true;
    int blinkResets = 0;
    int invalidations = 0;
    int assistiveClears = 0;
    std::vector<std::string> errors;
};

} // namespace vesk::test
