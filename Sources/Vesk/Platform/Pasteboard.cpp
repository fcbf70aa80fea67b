/*
 * Puts a string on the system clipboard and confirms it by comparing what the clipboard then
 * returns with what was given.
 */
#include "Vesk/Platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vesk::Pasteboard {

bool writePlainString(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace vesk::Pasteboard
