/*
 * Draws an overlay that travels from pane to pane. attach() makes the pane its parent and installs
 * the view as that pane's event filter, which keeps the overlay at the pane's size and on top of
 * its children. Painting measures label() in labelFont() and passes the size to pillRect(), so the
 * text and its pill share one measurement.
 */
#include "Vesk/PaneDropIndicatorView.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Vesk/Platform/AccessibilityHiding.h"

namespace vesk {

namespace {
constexpr double outlineInset = 3;
constexpr double cornerRadius = 7;
constexpr double pillPaddingX = 12;
constexpr double pillPaddingY = 8;
constexpr double pillMargin = 8; // a long name never runs closer to the pane's edge
} // namespace

PaneDropIndicatorView::PaneDropIndicatorView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pane.dropIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hideFromAccessibility(this);
    hide();
}

void PaneDropIndicatorView::setPaneName(const QString &name) {
    if (name == paneName_) return;
    paneName_ = name;
    update();
}

// The filter comes off the old pane first, so that its events no longer reach this view. Attaching
// to the current pane again installs no second filter but still refreshes size and stacking.
// show() is needed each time the parent changes, because setParent() hides a widget.
void PaneDropIndicatorView::attach(QWidget *pane) {
    if (QWidget *old = parentWidget(); old && old != pane) old->removeEventFilter(this);
    if (!pane) {
        hide();
        setParent(nullptr);
        return;
    }
    if (parentWidget() != pane) {
        setParent(pane);
        pane->installEventFilter(this);
    }
    setGeometry(pane->rect());
    raise();
    show();
    update();
}

bool PaneDropIndicatorView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Children added to the pane later (a find bar shown) stay below.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded) raise();
    // The events are only observed; returning true would keep them from the pane.
    return false;
}

QString PaneDropIndicatorView::label() const { return tr("Swap with ") + paneName_; }

QFont PaneDropIndicatorView::labelFont() const {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Centres the pill, but keeps it 8 from the left and top edges and limits its width. In a 300 by
// 200 view, a 100 by 16 label gives a 124 by 32 pill at (88, 84). A label 400 wide would need 424
// and start at -62, so it gets width 284 at x 8, ending 8 short of the right edge. The height is
// not limited.
QRectF PaneDropIndicatorView::pillRect(QSizeF labelSize) const {
    const double w = labelSize.width(), h = labelSize.height();
    const double width = std::min(w + 2 * pillPaddingX, this->width() - 2 * pillMargin);
    const double height = h + 2 * pillPaddingY;
    const double x = std::max((this->width() - w - 2 * pillPaddingX) / 2, pillMargin);
    const double y = std::max((this->height() - h - 2 * pillPaddingY) / 2, pillMargin);
    return {x, y, width, height};
}

void PaneDropIndicatorView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.08f);
    // The pen is 2 wide and centred on this outline, so it covers 2 to 4 from the edge and is not
    // cut off by the widget.
    const QRectF outline = QRectF(rect()).adjusted(outlineInset, outlineInset, -outlineInset, -outlineInset);
    painter.setPen(QPen(accent, 2));
    painter.setBrush(fill);
    painter.drawRoundedRect(outline, cornerRadius, cornerRadius);

    const QFont font = labelFont();
    const QString text = label();
    const QFontMetricsF metrics(font);
    const QSizeF labelSize(metrics.horizontalAdvance(text), metrics.height());
    const QRectF pill = pillRect(labelSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(pill, cornerRadius, cornerRadius);

    // A label wider than the pill is cut 8 inside its right end rather than running over the
    // rounded corner. Short labels are untouched, as their padding of 12 is larger.
    painter.setClipRect(pill.adjusted(pillMargin, 0, -pillMargin, 0));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(pill.x() + pillPaddingX, pill.y() + pillPaddingY, labelSize.width(), labelSize.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace vesk
