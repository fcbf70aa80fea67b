/*
 * Asks whether to close a pane or tab or to quit, either in a blocking dialog (run) or in a sheet
 * on a window (present). Both build the same panel with makePanel(): the buttons of the content
 * view call onCancel or onConfirm, these call the panel's respond(), and the first answer goes on
 * to onResponse. run() turns that into the dialog's result, present() into the end of the sheet.
 * onResponse has to be set before the panel is shown, because an answer without a handler is used
 * up and lost.
 */
#include "Vesk/CloseConfirmationDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

#include <memory>

#include "Vesk/AboutWindowController.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {

constexpr int panelMargin = 24;
constexpr int iconSize = 64;

// Takes the application's font and changes only weight and size, the latter in pixels so that it
// does not depend on the font resolution of the screen.
QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

// A label that wraps at word boundaries and, for a word wider than a line (a long path as a
// tab title), anywhere inside it, so no name runs past the panel's edge.
class CloseConfirmationText final : public QLabel {
public:
    CloseConfirmationText(const std::string &text, const char *identifier, QWidget *parent) : QLabel(parent) {
        setObjectName(QString::fromLatin1(identifier));
        setTextFormat(Qt::PlainText); // names come from users and programs
        setText(QString::fromStdString(text));
        setWordWrap(true);
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The panel's width less 24 pixels of margin on each side, so 48 less than fixedWidth. The
        // size hints below take this maximum as the width at which the text wraps.
        setMaximumWidth(CloseConfirmationContentView::fixedWidth - 2 * panelMargin);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // This policy replaces the one QLabel keeps for wrapped text, so the height-for-width flag
        // has to be set on it again.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Rounded up so that the last line is not cut: three lines with a spacing of 15.6 give 46.8,
    // hence 47.
    int heightForWidth(int width) const override { return static_cast<int>(std::ceil(layOut(width).height())); }
    QSize sizeHint() const override { return {maximumWidth(), heightForWidth(maximumWidth())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(maximumWidth())}; }

protected:
    // Replaces QLabel's own drawing, so that the text is broken by the same lines() that measured
    // it. With QLabel's wrapping the painted lines could differ from the height reserved for them.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        QTextLayout layout(layoutText(), font());
        lines(layout, width());
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    // A text layout breaks lines only at the line separator.
    QString layoutText() const {
        QString shown = text();
        shown.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
        return shown;
    }
    void lines(QTextLayout &layout, int width) const {
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const QFontMetricsF metrics(font());
        double y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text this line takes, so it has to be set before the next
            // createLine().
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Steps by the font's line spacing, the same unit layOut() multiplies by. Three lines
            // at a spacing of 16 start at 0, 16 and 32 and measure 48.
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }
    QSizeF layOut(int width) const {
        QTextLayout layout(layoutText(), font());
        lines(layout, width);
        const QFontMetricsF metrics(font());
        return {static_cast<double>(width), layout.lineCount() * metrics.lineSpacing()};
    }
};

namespace {

QLabel *wrappingLabel(const std::string &text, const char *identifier, QWidget *parent) {
    return new CloseConfirmationText(text, identifier, parent);
}

QPushButton *button(const QString &title, const char *identifier, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(identifier));
    // No default button: Return must not answer for the user.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFixedHeight(32);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QString closeTitle(CloseConfirmationRequest::Scope scope) {
    switch (scope) {
    case CloseConfirmationRequest::Scope::pane: return QStringLiteral("Close Pane");
    case CloseConfirmationRequest::Scope::tab: return QStringLiteral("Close Tab");
    case CloseConfirmationRequest::Scope::application: return QStringLiteral("Quit Vesk");
    }
    // Reached only by a value outside the three scopes.
    return {};
}

// The application's icon: the one set for its windows, else the drawn one About shows (never the
// style's question mark, which reads as a different program's dialog).
QIcon applicationIcon() {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = QIcon(QPixmap::fromImage(AboutWindowController::applicationIcon()));
    return icon;
}

// Answers once: the first of Cancel, Escape, closing the panel or the close button decides.
class CloseConfirmationPanel final : public QDialog {
public:
    std::function<void(int)> onResponse;
    bool didRespond = false;

    void respond(int code) {
        if (didRespond) return;
        // Set before the callback runs, since ending the panel may bring another close or reject
        // back in here.
        didRespond = true;
        if (onResponse) onResponse(code);
    }

protected:
    // The base version is not called, so Escape does not hide the panel by itself; onResponse has
    // to end it.
    void reject() override { respond(CloseConfirmationDialog::cancelResponse); }
    void closeEvent(QCloseEvent *event) override {
        event->ignore(); // the answer hides the panel
        respond(CloseConfirmationDialog::cancelResponse);
    }
};

std::unique_ptr<CloseConfirmationPanel> makePanel(const CloseConfirmationRequest &request) {
    auto panel = std::make_unique<CloseConfirmationPanel>();
    panel->setWindowTitle(QStringLiteral("Confirm Close"));
    panel->setObjectName(QStringLiteral("closeConfirmation.panel"));
    auto *content = new CloseConfirmationContentView(request, applicationIcon(), panel.get());
    auto *layout = new QVBoxLayout(panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The panel takes the size of its content, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QPointer<CloseConfirmationPanel> weak(panel.get());
    content->onCancel = [weak] {
        if (weak) weak->respond(CloseConfirmationDialog::cancelResponse);
    };
    content->onConfirm = [weak] {
        if (weak) weak->respond(CloseConfirmationDialog::confirmResponse);
    };
    return panel;
}

} // namespace

CloseConfirmationContentView::CloseConfirmationContentView(const CloseConfirmationRequest &request, const QIcon &icon,
                                                           QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("closeConfirmation.content"));
    iconView_ = new QLabel(this);
    // Tab order follows the order of creation, so Cancel comes before the button that closes.
    cancelButton_ = button(QStringLiteral("Cancel"), "closeConfirmation.cancel", this);
    message_ = wrappingLabel(request.message(), "closeConfirmation.message", this);
    detail_ = wrappingLabel(request.detail(), "closeConfirmation.detail", this);
    closeButton_ = button(closeTitle(request.scope), "closeConfirmation.confirm", this);

    const qreal scale = devicePixelRatioF();
    QPixmap pixmap = icon.pixmap(QSize(iconSize, iconSize), scale);
    // An icon may have no picture large enough. At a scale of 2, one of 32 device pixels is
    // enlarged to 128, and the ratio set afterwards brings it to 64 logical pixels. A picture that
    // is not square keeps its proportions and is centred.
    if (!pixmap.isNull() && pixmap.deviceIndependentSize() != QSizeF(iconSize, iconSize)) {
        pixmap = pixmap.scaled(QSize(iconSize, iconSize) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(scale);
    }
    iconView_->setPixmap(pixmap);
    iconView_->setAlignment(Qt::AlignCenter);
    iconView_->setFixedSize(iconSize, iconSize);
    iconView_->setObjectName(QStringLiteral("closeConfirmation.icon"));
    iconView_->setAccessibleName(QStringLiteral("Vesk"));

    // Both fonts have to be set before the height is worked out at the end, because the labels
    // measure with them.
    message_->setFont(systemFont(13, QFont::Bold));
    detail_->setFont(systemFont(13, QFont::Normal));
    QPalette secondary = detail_->palette();
    // The dimmer colour goes into the WindowText role because that is the one paintEvent() draws
    // with.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    detail_->setPalette(secondary);

    cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancelButton_, &QPushButton::clicked, this, &CloseConfirmationContentView::cancel);
    connect(closeButton_, &QPushButton::clicked, this, &CloseConfirmationContentView::confirm);
    // Ending sessions is destructive: the button says so in red, as such buttons do.
    closeButton_->setProperty("destructive", true);
    QPalette destructive = closeButton_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xD7, 0x00, 0x15));
    closeButton_->setPalette(destructive);

    // Has no parent yet; the column takes ownership when the row is added to it.
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(12);
    buttons_->setContentsMargins(0, 0, 0, 0);
    // Equal stretch shares the row evenly between the buttons, though their titles differ in
    // length.
    buttons_->addWidget(cancelButton_, 1);
    buttons_->addWidget(closeButton_, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(panelMargin, panelMargin, panelMargin, panelMargin);
    column->setSpacing(0);
    column->addWidget(iconView_, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(message_);
    column->addSpacing(8);
    column->addWidget(detail_);
    column->addSpacing(20);
    column->addLayout(buttons_);

    // As wide as fixed, as tall as the wrapped text needs.
    setFixedWidth(fixedWidth);
    column->activate();
    // Margins, icon, gaps and buttons add up to 24 + 64 + 16 + 8 + 20 + 32 + 24 = 188. A message
    // of one line and a detail of two, at a spacing of 16, make it 236. The height is fixed, so
    // text changed later would not enlarge the view.
    setFixedHeight(column->totalHeightForWidth(fixedWidth));
}

void CloseConfirmationContentView::cancel() {
    if (onCancel) onCancel();
}

void CloseConfirmationContentView::confirm() {
    if (onConfirm) onConfirm();
}

namespace CloseConfirmationDialog {

// Blocks in an event loop of its own until the panel is answered, so other code runs meanwhile and
// callers have to check their own state again afterwards.
bool run(const CloseConfirmationRequest &request) {
    auto panel = makePanel(request);
    panel->setWindowModality(Qt::ApplicationModal);
    QPointer<CloseConfirmationPanel> weak(panel.get());
    panel->onResponse = [weak](int code) {
        if (weak) weak->done(code);
    };
    // The size has to be settled before the panel is centred from it.
    panel->adjustSize();
    if (QScreen *screen = QApplication::primaryScreen()) {
        QRect frame(QPoint(), panel->size());
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    const int code = panel->exec();
    // Any code other than confirmResponse counts as a no.
    return code == confirmResponse;
}

// Returns without waiting; the answer comes through completion. The panel is released from its
// unique_ptr, so the sheet's callback or the failure branch below has to free it.
void present(const CloseConfirmationRequest &request, TabbedWindow &window, std::function<void(bool)> completion) {
    CloseConfirmationPanel *panel = makePanel(request).release();
    QPointer<TabbedWindow> weakWindow(&window);
    QPointer<CloseConfirmationPanel> weakPanel(panel);
    panel->onResponse = [weakWindow, weakPanel](int code) {
        if (weakWindow && weakPanel) weakWindow->endSheet(weakPanel, code);
    };
    const bool begun = window.beginSheet(panel, [weakPanel, completion](int code) {
        // Deleted later and not at once, because the panel's own respond() may still be on the
        // call stack.
        if (weakPanel) weakPanel->deleteLater();
        if (completion) completion(code == confirmResponse);
    });
    if (!begun) {
        // No sheet began, so nothing of the panel is running and it can be deleted directly. The
        // caller gets false, the same as for Cancel.
        delete panel;
        if (completion) completion(false);
    }
}

} // namespace CloseConfirmationDialog

} // namespace vesk
