#include "Vesk/TerminalFocusIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vesk {

class TerminalFocusIndicator::Layer final : public QWidget {
public:
    Layer(QWidget &parent, const TerminalFocusIndicator &ring) : QWidget(&parent), ring_(ring) {
        setObjectName(QStringLiteral("terminal.focusIndicator"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (ring_.pathRect().isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ring_.strokeColor());
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring_.pathRect(), ring_.cornerRadius(), ring_.cornerRadius());
    }

private:
    const TerminalFocusIndicator &ring_;
};

TerminalFocusIndicator::TerminalFocusIndicator(QWidget &view) {
    // Adding the child tells the view, which raises the ring: that finds no layer yet.
    layer_ = new Layer(view, *this);
    refreshAppearance();
}

void TerminalFocusIndicator::update(QRectF bounds, double scale, bool focused) {
    const bool usable = std::isfinite(bounds.width()) && std::isfinite(bounds.height()) &&
                        bounds.width() > minimumExtent && bounds.height() > minimumExtent;
    const bool visible = usable && focused;
    const double usedScale = std::isfinite(scale) && scale > 0 ? scale : 1;
    if (bounds == lastBounds_ && usedScale == lastScale_ && visible == lastFocused_) return;

    if (bounds != lastBounds_) {
        if (usable) {
            layer_->setGeometry(bounds.toAlignedRect());
            const QRectF path = QRectF(0, 0, bounds.width(), bounds.height())
                                    .adjusted(pathInset, pathInset, -pathInset, -pathInset);
            pathRect_ = path;
            cornerRadius_ = std::clamp(std::min(path.width(), path.height()) * 0.5, 0.0, maximumRadius);
        } else {
            layer_->setGeometry(QRect());
            pathRect_ = QRectF();
            cornerRadius_ = 0;
        }
    }
    layer_->setVisible(visible);
    if (visible) {
        layer_->raise();
        layer_->QWidget::update();
    }
    lastBounds_ = bounds;
    lastScale_ = usedScale;
    lastFocused_ = visible;
}

void TerminalFocusIndicator::refreshAppearance() {
    // The view's palette: the ring's own follows it only after the view has heard of a change.
    const QWidget *view = layer_->parentWidget();
    QColor color = (view != nullptr ? view->palette() : layer_->palette()).color(QPalette::Active, QPalette::Highlight);
    color.setAlphaF(strokeAlpha);
    strokeColor_ = color;
    layer_->QWidget::update();
}

void TerminalFocusIndicator::raise() {
    if (layer_ != nullptr) layer_->raise();
}

} // namespace vesk
