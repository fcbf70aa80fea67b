/*
 * Moves text between the terminal and the desktop's clipboards. Copying and its menu validation
 * both look at the assistive selection first and turn to the engine's only without one, so the two
 * must keep the same order. Pasting makes up to two calls to the session: one that may be declined
 * and, once the user has agreed, one with the flag set.
 */
#include "Vesk/TerminalClipboard.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalInputHost.h"

namespace vesk {

namespace {
// Gives nullopt when there is no data or no text form; empty text still comes back as a string.
std::optional<QString> clipboardText(QClipboard::Mode mode) {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text();
}
} // namespace

void TerminalClipboard::copy() {
    std::optional<QString> text;
    // An assistive selection wins even if it yields no text: the engine is then not asked and the
    // clipboard keeps its content.
    if (accessibility_.assistiveSelection()) {
        text = accessibility_.selectedText();
    } else {
        try {
            if (auto selected = host_.inputSession().engine().selectedText()) text = QString::fromStdString(*selected);
        } catch (const std::exception &error) {
            host_.reportInputError(error);
            return;
        }
    }
    if (!text || text->isEmpty()) return;
    QGuiApplication::clipboard()->setText(*text, QClipboard::Clipboard);
}

void TerminalClipboard::offerSelection() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    try {
        const std::optional<std::string> selected = host_.inputSession().engine().selectedText();
        if (selected && !selected->empty()) clipboard->setText(QString::fromStdString(*selected), QClipboard::Selection);
    } catch (const std::exception &error) {
        host_.reportInputError(error);
    }
}

void TerminalClipboard::selectAll() {
    // While an assistive selection stands, `copy` takes its text and would pass over the engine's
    // selection made here.
    accessibility_.clearAssistiveSelection();
    try {
        host_.inputSession().engine().selectAll();
    } catch (const std::exception &error) {
        host_.reportInputError(error);
        return;
    }
    host_.invalidateContent();
}

void TerminalClipboard::paste(QClipboard::Mode mode) {
    const std::optional<QString> text = clipboardText(mode);
    if (!text) return;
    const std::string utf8 = text->toStdString();
    std::shared_ptr<TerminalSession> session = host_.inputSession().shared_from_this();
    session->engine().clearSelection();
    try {
        // True ends the paste; false leads to the question below.
        if (session->paste(utf8, false)) return;
    } catch (const std::exception &error) {
        host_.reportInputError(error);
        return;
    }
    // The alert's loop may outlive the view (its pane closes when the shell exits): the
    // session is held across it and nothing of the view is touched once it is gone.
    QPointer<QWidget> view = &host_.inputWidget();
    const UnsafePasteAlert::Confirmer confirm = confirmer; // this object may go with the view
    const bool confirmed = confirm(view.data());
    // A closed view counts as a refusal. Past this line the view exists, so the handler may use
    // `host_` again.
    if (view.isNull() || !confirmed) return;
    try {
        session->paste(utf8, true);
    } catch (const std::exception &error) {
        host_.reportInputError(error);
    }
}

bool TerminalClipboard::validate(EditAction action) {
    switch (action) {
    case EditAction::copy:
        if (accessibility_.assistiveSelection()) {
            const std::optional<QString> text = accessibility_.selectedText();
            return text && !text->isEmpty();
        }
        return host_.inputSession().engine().hasSelection();
    case EditAction::paste:
        // Looks at the session only: with no text on the clipboard, `paste` simply returns.
        return host_.inputSession().isRunning();
    case EditAction::selectAll:
    case EditAction::other:
        return true;
    }
    return true;
}

} // namespace vesk
