#pragma once

// What the terminal view's input parts (keys, pointer, accessibility) need of the view: its
// session, its metrics and its redraw and blink requests. The view implements it; the parts
// hold it by reference and live inside the view.

#include <exception>
#include <optional>

#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/TerminalSize.h"

class QWidget;

namespace vesk {

class TerminalAccessibility;

class TerminalInputHost {
public:
    virtual ~TerminalInputHost() = default;

    virtual TerminalSession &inputSession() = 0;
    virtual QWidget &inputWidget() = 0;
    virtual double inputCellWidth() const = 0;  // points
    virtual double inputCellHeight() const = 0; // points
    // The grid size last given to the session, none before the first.
    virtual std::optional<TerminalSize> inputGridSize() const = 0;
    // The window's backing scale, 2.0 without a window.
    virtual double inputBackingScale() const = 0;
    // The view is shown in a window (assistive technology can reach it).
    virtual bool inputHasWindow() const = 0;

    virtual void resetBlink() = 0;
    // A full redraw request: frame stale, accessible text dirty, accessibility notified.
    virtual void invalidateContent() = 0;
    virtual void clearAssistiveSelection() = 0;
    // The view's accessibility operations, which its accessibility interface exposes.
    virtual TerminalAccessibility *inputAccessibility() { return nullptr; }

    // An error met while driving the session goes to the session's error callback.
    void reportInputError(const std::exception &error) {
        if (inputSession().onError) inputSession().onError(error);
    }
};

} // namespace vesk
