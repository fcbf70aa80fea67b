#pragma once

// The terminal view's edit actions: copy, paste (asking before text the engine judges
// unsafe) and select all, with their menu validation; and, as on every Linux terminal, the
// primary selection: a local selection offers its text there and a middle click pastes it.
// Text only.

#include <QClipboard>
#include <QString>
#include <optional>

#include "Vesk/UnsafePasteAlert.h"

namespace vesk {

class TerminalAccessibility;
class TerminalInputHost;

class TerminalClipboard {
public:
    enum class EditAction { copy, paste, selectAll, other };

    TerminalClipboard(TerminalInputHost &host, TerminalAccessibility &accessibility)
        : host_(host), accessibility_(accessibility) {}

    void copy();
    void paste() { paste(QClipboard::Clipboard); }
    void pasteSelection() { paste(QClipboard::Selection); }
    void selectAll();
    bool validate(EditAction action);
    // After a local selection gesture: its text becomes the primary selection.
    void offerSelection();

    UnsafePasteAlert::Confirmer confirmer = UnsafePasteAlert::confirm;

private:
    void paste(QClipboard::Mode mode);

    TerminalInputHost &host_;
    TerminalAccessibility &accessibility_;
};

} // namespace vesk
