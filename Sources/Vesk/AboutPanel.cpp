/*
 * A modeless dialog that named close commands and plain Escape both end through performClose.
 * Other key presses, including Escape with a modifier, go on to QDialog.
 */
#include "Vesk/AboutPanel.h"

#include <QKeyEvent>

namespace vesk {

AboutPanel::AboutPanel(const QString &title, bool resizable) : QDialog(nullptr) {
    // CustomizeWindowHint drops the default title bar controls, so only the ones named here are
    // requested.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (resizable) flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(title);
    setModal(false);
    setSizeGripEnabled(resizable);
    // Closing must not delete the panel, because its owner keeps the pointer to show it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void AboutPanel::performClose() { close(); }

bool AboutPanel::respondsToAction(std::string_view action) const {
    return action == "closePane:" || action == "cancelOperation:" || action == "performClose:";
}

void AboutPanel::performAction(std::string_view action, QObject *) {
    if (respondsToAction(action)) performClose();
}

void AboutPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        performClose();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vesk
