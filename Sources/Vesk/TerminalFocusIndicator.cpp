#include "Vesk/TerminalFocusIndicator.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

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
    // The view under the ring repaints every frame, and the ring with it. Stroking the path
    // again each time costs more than the view's own text, so the stroke is made once per
    // geometry, colour and scale into transparent images of the bands along the edges where
    // the ring has pixels, and a repaint blends those back: the same pixels for a fraction of
    // the work, and little memory.
    void paintEvent(QPaintEvent *event) override {
        if (ring_.pathRect().isNull()) return;
        const Stroke wanted{size(), devicePixelRatioF(), ring_.strokeColor().rgba(), ring_.pathRect(),
                            ring_.cornerRadius()};
        if (!(stroke_ == wanted)) {
            stroke_ = wanted;
            makeBands();
        }
        QPainter painter(this);
        const double scale = stroke_.scale;
        for (const Band &band : bands_) {
            const QRect shown = band.area & event->rect();
            if (shown.isEmpty()) continue;
            const QPoint from = shown.topLeft() - band.area.topLeft();
            painter.drawImage(QRectF(shown), band.image,
                              QRectF(from.x() * scale, from.y() * scale, shown.width() * scale, shown.height() * scale));
        }
    }

private:
    struct Stroke {
        QSize size;
        double scale = 0;
        QRgb color = 0;
        QRectF path;
        double radius = 0;
        friend bool operator==(const Stroke &, const Stroke &) = default;
    };
    struct Band {
        QRect area; // in the ring's coordinates
        QImage image;
    };

    // Top and bottom with the corners, then the two sides between them; they never overlap
    // (a pixel blended twice would be darker). Antialiasing reaches a pixel past the 1-point
    // line: two points of margin are plenty.
    void makeBands() {
        const QRectF path = ring_.pathRect();
        const int width = stroke_.size.width(), height = stroke_.size.height();
        const int cap = std::min(height, static_cast<int>(std::ceil(path.top() + ring_.cornerRadius() + 2)));
        const int side = std::min(width / 2, static_cast<int>(std::ceil(path.left() + 2)));
        const int bottom = std::max(cap, height - cap);
        const QRect areas[] = {QRect(0, 0, width, cap), QRect(0, bottom, width, height - bottom),
                               QRect(0, cap, side, bottom - cap), QRect(width - side, cap, side, bottom - cap)};
        bands_.clear();
        for (const QRect &area : areas) {
            if (area.isEmpty()) continue;
            Band band{area, QImage((QSizeF(area.size()) * stroke_.scale).toSize(), QImage::Format_ARGB32_Premultiplied)};
            band.image.setDevicePixelRatio(stroke_.scale);
            band.image.fill(Qt::transparent);
            QPainter painter(&band.image);
            painter.translate(-area.topLeft());
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(ring_.strokeColor());
            pen.setWidthF(1);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(path, ring_.cornerRadius(), ring_.cornerRadius());
            bands_.push_back(std::move(band));
        }
    }

    const TerminalFocusIndicator &ring_;
    Stroke stroke_;
    std::vector<Band> bands_;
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
