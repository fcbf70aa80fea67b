#pragma once

// The question before pasting text the engine judged unsafe (line breaks or control
// sequences): an application-modal alert whose default, and Escape, is "Cancel".

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace vesk {

struct UnsafePasteAlert {
    static constexpr const char *messageText = "Paste text that may run commands?";
    static constexpr const char *informativeText =
        "This text contains line breaks or terminal control sequences. Review it before pasting.";

    // True when the user chose "Paste". Runs a nested event loop: the caller must expect its
    // view to be gone when this returns.
    using Confirmer = std::function<bool(QWidget *parent)>;

    // The alert, not yet shown.
    static std::unique_ptr<QMessageBox> make(QWidget *parent);
    // Shows the alert and waits for the answer.
    static bool confirm(QWidget *parent);
};

} // namespace vesk
