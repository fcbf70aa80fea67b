#include "Vesk/UnsafePasteAlert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vesk {

std::unique_ptr<QMessageBox> UnsafePasteAlert::make(QWidget *parent) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QString::fromUtf8(messageText));
    alert->setInformativeText(QString::fromUtf8(informativeText));
    QPushButton *cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *paste = alert->addButton(QStringLiteral("Paste"), QMessageBox::AcceptRole);
    paste->setObjectName(QStringLiteral("paste"));
    cancel->setObjectName(QStringLiteral("cancel"));
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    return alert;
}

bool UnsafePasteAlert::confirm(QWidget *parent) {
    // The alert is parented to the view, which may be deleted while it is open (the shell
    // exits and its pane closes); a guarded pointer sees that.
    QPointer<QMessageBox> alert = make(parent).release();
    alert->exec();
    if (alert.isNull()) return false;
    const bool accepted = alert->clickedButton() != nullptr &&
                          alert->clickedButton()->objectName() == QLatin1String("paste");
    delete alert.data();
    return accepted;
}

} // namespace vesk
