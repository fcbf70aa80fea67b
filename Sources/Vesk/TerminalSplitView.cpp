/*
 * Lays out two child widgets side by side or stacked, with a draggable divider between them. The
 * wanted split is kept as a proportion of the length left after the divider line; adjustSubviews()
 * turns it into a position on each resize, and place() sets the geometry of both children and the
 * divider. A drag goes through constrainSplitPosition(), which applies the minimum sizes and
 * stores the new proportion, and then through place().
 */
#include "TerminalSplitView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {
const QColor dividerColor(0x3A, 0x3F, 0x4A);
} // namespace

// The grab area over the divider line: it draws the line and turns drags into positions.
class TerminalSplitView::Divider : public QWidget {
public:
    explicit Divider(TerminalSplitView *split) : QWidget(split), split_(split) {
        setObjectName(QStringLiteral("split.divider"));
        setAttribute(Qt::WA_NoSystemBackground);
        setCursor(split->orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const int middle = (split_->orientation() == Qt::Horizontal ? width() : height()) / 2;
        if (split_->orientation() == Qt::Horizontal)
            painter.fillRect(QRect(middle, 0, dividerThickness, height()), dividerColor);
        else
            painter.fillRect(QRect(0, middle, width(), dividerThickness), dividerColor);
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return event->ignore();
        // Remembers how far from the handle's middle the press landed, so the divider does not
        // jump to the cursor. Pressed 2 past the middle and dragged to 302 in the split, it asks
        // for position 300.
        grab_ = along(event->position()) - handleThickness / 2;
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        // The divider moves during the drag, so its own coordinates shift under the cursor; the
        // split's coordinates stay put.
        const QPointF inSplit = mapToParent(event->position());
        split_->place(split_->constrainSplitPosition(along(inSplit) - grab_));
    }

private:
    double along(QPointF point) const { return split_->orientation() == Qt::Horizontal ? point.x() : point.y(); }
    TerminalSplitView *split_;
    double grab_ = 0;
};

TerminalSplitView::TerminalSplitView(const QRect &frame, UUID splitID, QSizeF firstMinimum, QSizeF secondMinimum,
                                     double proportion, Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), splitID_(splitID), firstMinimum_(firstMinimum), secondMinimum_(secondMinimum),
      proportion_(proportion), orientation_(orientation) {
    setObjectName(QStringLiteral("split"));
    setGeometry(frame);
    // The divider reads orientation() in its constructor to choose a cursor, so orientation_ must
    // be set by now.
    divider_ = new Divider(this);
}

// A child that is null or has moved to another parent does not count. With fewer than two left,
// adjustSubviews() and place() do nothing.
std::vector<QWidget *> TerminalSplitView::arrangedSubviews() const {
    std::vector<QWidget *> views;
    for (const auto &child : children_)
        if (child && child->parentWidget() == this) views.push_back(child.data());
    return views;
}

// Both widgets must be non-null. Qt hides a widget when its parent changes, hence the show(), and
// puts it above its new siblings, so the divider has to be raised again.
void TerminalSplitView::setArrangedSubviews(QWidget *first, QWidget *second) {
    children_ = {first, second};
    for (auto *child : {first, second}) {
        if (child->parentWidget() != this) child->setParent(this);
        child->show();
    }
    divider_->raise();
    adjustSubviews();
}

int TerminalSplitView::extent() const { return orientation_ == Qt::Horizontal ? width() : height(); }

double TerminalSplitView::availableLength() const { return std::max(0, extent() - dividerThickness); }

// The range of positions that respects both minimums. With minimums 100 and 300, a length of 1000
// allows 100 to 700. A length of 200 cannot hold both, so it is shared in their ratio and the
// range shrinks to the single position 50.
TerminalSplitView::Range TerminalSplitView::limits(double available) const {
    const double a = orientation_ == Qt::Horizontal ? firstMinimum_.width() : firstMinimum_.height();
    const double b = orientation_ == Qt::Horizontal ? secondMinimum_.width() : secondMinimum_.height();
    if (available >= a + b) return {a, available - b};
    const double shared = a + b > 0 ? a * available / (a + b) : available / 2;
    return {shared, shared};
}

double TerminalSplitView::clamped(double position, double available) const {
    // NaN or infinity would pass through the limits or stick to one end, so it falls back to the
    // middle.
    if (!std::isfinite(position)) position = available * 0.5;
    const auto range = limits(available);
    return std::min(std::max(position, range.lower), range.upper);
}

double TerminalSplitView::minimumCoordinate(double proposed) const {
    return std::max(proposed, limits(availableLength()).lower);
}

double TerminalSplitView::maximumCoordinate(double proposed) const {
    return std::min(proposed, limits(availableLength()).upper);
}

double TerminalSplitView::constrainSplitPosition(double proposed) {
    const double available = availableLength();
    const double position = clamped(proposed, available);
    // Stored only when there is length beyond the divider line, which also avoids dividing by
    // zero.
    if (extent() > dividerThickness) proportion_ = position / available;
    return position;
}

// The clamped position is not written back to proportion_, so a split squeezed by its minimums
// returns to its earlier proportion when the view grows again.
void TerminalSplitView::adjustSubviews() {
    if (arrangedSubviews().size() != 2) return;
    const double available = availableLength();
    place(clamped(proportion_ * available, available));
}

void TerminalSplitView::place(double position) {
    if (arrangedSubviews().size() != 2) return;
    const int available = static_cast<int>(availableLength());
    // Only the first child's length is rounded and the second takes the rest, so no pixel is lost:
    // of 799, position 399.6 gives 400 and 399.
    position_ = std::clamp(static_cast<int>(std::lround(position)), 0, available);
    const int rest = available - position_;
    // Qt is y-down: the first child takes the top of a stacked split.
    if (orientation_ == Qt::Horizontal) {
        children_[0]->setGeometry(0, 0, position_, height());
        children_[1]->setGeometry(position_ + dividerThickness, 0, rest, height());
        divider_->setGeometry(position_ - (handleThickness - dividerThickness) / 2, 0, handleThickness, height());
    } else {
        children_[0]->setGeometry(0, 0, width(), position_);
        children_[1]->setGeometry(0, position_ + dividerThickness, width(), rest);
        divider_->setGeometry(0, position_ - (handleThickness - dividerThickness) / 2, width(), handleThickness);
    }
    // The handle may be wider than the gap and overlap both children, so it must lie on top to
    // receive the mouse.
    divider_->raise();
}

void TerminalSplitView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    adjustSubviews();
}

} // namespace vesk
