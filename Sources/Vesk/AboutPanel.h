#pragma once

// The panel of the About and Legal windows: never a terminal window, closed by Escape and by
// the Close Pane command, only hidden when closed so it can be shown again as it was left.

#include <QDialog>

#include "Vesk/Platform/Responder.h"

namespace vesk {

class AboutPanel final : public QDialog, public Responder {
    Q_OBJECT

public:
    AboutPanel(const QString &title, bool resizable);

    // Closes the panel: performClose: on macOS, here it only hides.
    void performClose();

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace vesk
