#include "Vesk/StartupArgumentsEditor.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSignalBlocker>

namespace vesk {

StartupArgumentsEditor::StartupArgumentsEditor(QWidget *parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setUndoRedoEnabled(true);
    // Long arguments wrap at the editor's width instead of scrolling sideways.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF());
    font.setWeight(QFont::Normal);
    setFont(font);
    document()->setDocumentMargin(4);
    setFixedHeight(height);
    setObjectName(QStringLiteral("profile.arguments"));
    setAccessibleName(QStringLiteral("Startup arguments"));
    connect(this, &QPlainTextEdit::textChanged, this, &StartupArgumentsEditor::textDidChange);
}

void StartupArgumentsEditor::update(const UUID &profileID, Binding text) {
    text_ = std::move(text);
    const bool otherProfile = !hasProfile_ || profileID_ != profileID;
    profileID_ = profileID;
    hasProfile_ = true;
    const QString wanted = QString::fromStdString(text_.get ? text_.get() : std::string());
    if (!otherProfile && toPlainText() == wanted) return;
    // Setting the text is not typing: the binding must not hear it (a single empty argument
    // reads as the empty text and would be written back as no argument at all).
    const QSignalBlocker blocker(this);
    setPlainText(wanted); // also clears the undo history
}

// Tab types a tab here, as in any text view; Control+Tab and Control+Shift+Tab still move the
// focus on, so the keyboard can leave the box forwards as well.
bool StartupArgumentsEditor::event(QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers held =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (held == Qt::ControlModifier || held == (Qt::ControlModifier | Qt::ShiftModifier))) {
            // The text edit's own focusNextPrevChild declines while the text is editable.
            QWidget::focusNextPrevChild(key->key() == Qt::Key_Tab && held == Qt::ControlModifier);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void StartupArgumentsEditor::textDidChange() {
    if (text_.set) text_.set(toPlainText().toStdString());
}

} // namespace vesk
