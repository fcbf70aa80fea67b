/*
 * Owns the About panel and, once asked for, the Legal panel, and connects the About content's
 * buttons to copying and to showLicense. The About panel is built in the constructor and shown by
 * showWindow; the Legal panel is built on first use and kept. Both survive closing, so showing one
 * again reuses the same widgets.
 */
#include "Vesk/AboutWindowController.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "Platform/Bundle.h"
#include "Vesk/AboutContentView.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/LegalContentView.h"
#include "Vesk/PanelText.h"
#include "Vesk/Platform/Pasteboard.h"

namespace vesk {

namespace {

void present(QWidget *window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QImage AboutWindowController::applicationIcon() {
    // A prompt on a dark rounded square, drawn so the window never lacks its icon.
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the area outside the rounded square is not painted
    // later.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1e, 0x22, 0x2a));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
    painter.setPen(QPen(QColor(0x7f, 0xd8, 0x8f), 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(64, 88), QPointF(112, 128), QPointF(64, 168)}));
    painter.drawLine(QPointF(128, 176), QPointF(188, 176));
    return image;
}

AboutWindowController::AboutWindowController(const AboutAppInfo &info, InfoProvider infoProvider)
    : infoProvider_(std::move(infoProvider)) {
    window_ = new AboutPanel(QStringLiteral("About Vesk"), false);
    content_ = new AboutContentView(info, applicationIcon(), window_);
    auto *layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // Holds the panel to the content's size, so it follows when update changes the content's
    // height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    window_->adjustSize();
    panel_text::centreOnScreen(window_);

    // The callbacks are stored in the content widget, so they check that the controller still
    // exists before using it.
    QPointer<AboutWindowController> weak(this);
    content_->onCopy = [weak] {
        if (!weak) return false;
        // infoProvider_ is asked anew at each click, so the copied text can differ from the record
        // the window was built with.
        return Pasteboard::writePlainString(QString::fromStdString(weak->infoProvider_().copyText()));
    };
    content_->onLicense = [weak] {
        if (weak) weak->showLicense();
    };
}

AboutWindowController::~AboutWindowController() {
    // Both panels are created without a parent, so they are deleted here, and their contents go
    // with them as children. licenseWindow_ may still be null, which delete accepts.
    delete licenseWindow_;
    delete window_;
}

void AboutWindowController::showWindow() { present(window_); }

void AboutWindowController::showLicense() {
    if (licenseWindow_) {
        present(licenseWindow_);
        return;
    }
    auto *panel = new AboutPanel(QStringLiteral("Legal"), true);
    panel->setMinimumSize(400, 280);
    const QString copyright = QString::fromStdString(infoProvider_().copyright);
    auto *view = new LegalContentView(LegalNotices::make(copyright, Bundle::main()), panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    panel->resize(620, 460);
    panel_text::centreOnScreen(panel);
    licenseWindow_ = panel;
    present(panel);
}

} // namespace vesk
