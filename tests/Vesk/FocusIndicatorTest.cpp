// The focus ring's geometry and visibility, and the alert before an unsafe paste.

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Vesk/TerminalFocusIndicator.h"
#include "Vesk/UnsafePasteAlert.h"

namespace vesk {
namespace {

// The expected path is the bounds inset by 8.5 on each side, so 960 x 600 gives 943 x 583. The
// radius is 8, or half the path's shorter side when that is less: 20 x 20 leaves 3 x 3 and a
// radius of 1.5. With a side under 20 or an infinite one, the path is empty and the radius 0.
// Losing focus hides the ring but keeps its path.
TEST(FocusIndicator, RingGeometry) {
    struct Case {
        const char *name;
        QRectF bounds;
        bool focused;
        bool visible;
        QRectF path;
        double radius;
    } cases[] = {
        {"19 points wide", QRectF(0, 0, 19, 300), true, false, QRectF(), 0},
        {"19 points high", QRectF(0, 0, 300, 19), true, false, QRectF(), 0},
        {"20 points", QRectF(0, 0, 20, 20), true, true, QRectF(8.5, 8.5, 3, 3), 1.5},
        {"30 x 30", QRectF(0, 0, 30, 30), true, true, QRectF(8.5, 8.5, 13, 13), 6.5},
        {"large", QRectF(0, 0, 960, 600), true, true, QRectF(8.5, 8.5, 943, 583), 8},
        {"large, unfocused", QRectF(0, 0, 960, 600), false, false, QRectF(8.5, 8.5, 943, 583), 8},
        {"not finite", QRectF(0, 0, qInf(), 600), true, false, QRectF(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget view;
        view.resize(1000, 700);
        TerminalFocusIndicator ring(view);
        // The second argument is the scale; the expected rectangles are in points, so a scale of 2
        // leaves them unchanged.
        ring.update(c.bounds, 2, c.focused);
        // The view is never shown, so isVisible() would be false in all cases; isVisibleTo() tells
        // whether the layer would appear along with the view.
        EXPECT_EQ(ring.layer().isVisibleTo(&view), c.visible);
        // lastFocused() is compared with the visible column, not the focused one: a focused view
        // too small for a ring counts as not focused.
        EXPECT_EQ(ring.lastFocused(), c.visible);
        EXPECT_EQ(ring.pathRect(), c.path);
        EXPECT_DOUBLE_EQ(ring.cornerRadius(), c.radius);
        // An empty path has no layer geometry to compare, and an infinite width has no integer
        // rectangle. The unfocused case has a path, so its hidden layer must still cover the
        // bounds.
        if (!c.path.isNull()) {
            EXPECT_EQ(ring.layer().geometry(), c.bounds.toRect());
        }
    }
}

TEST(FocusIndicator, FollowsFocusAndScaleAndStaysOnTop) {
    QWidget view;
    view.resize(300, 200);
    TerminalFocusIndicator ring(view);
    EXPECT_EQ(ring.layer().objectName(), QStringLiteral("terminal.focusIndicator"));
    EXPECT_TRUE(ring.layer().testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(ring.layer().isVisibleTo(&view));
    // QColor stores alpha as a 16-bit integer, so the value is compared with a tolerance.
    EXPECT_NEAR(ring.strokeColor().alphaF(), 0.6, 1e-6);

    // A scale that is not a number is replaced by 1 and not kept; a stored NaN would fail the next
    // check, since NaN equals nothing.
    ring.update(view.rect(), std::nan(""), true);
    EXPECT_EQ(ring.lastScale(), 1);
    // A new child goes to the end of the view's child list, which is also its stacking order, so
    // it covers the ring until raise() moves the layer last again.
    auto *surface = new QWidget(&view);
    surface->show();
    ring.raise();
    EXPECT_EQ(view.children().last(), &ring.layer());
    ring.update(view.rect(), 1, false);
    EXPECT_FALSE(ring.layer().isVisibleTo(&view));
    EXPECT_EQ(ring.pathRect(), QRectF(8.5, 8.5, 283, 183));
}

// The highlight colour is pure green, so the green channel tells ring from background: #181b21 has
// a green of 27, and a stroke of alpha 0.6 over it gives about 0.6 * 255 + 0.4 * 27 = 164. The
// limits of 100 and 60 leave room on both sides.
TEST(FocusIndicator, ShowsInTheView) {
    QWidget view;
    view.setAttribute(Qt::WA_StyledBackground);
    view.setStyleSheet("background: #181b21");
    view.resize(120, 80);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Highlight, QColor(0, 255, 0));
    view.setPalette(palette);
    TerminalFocusIndicator ring(view);
    ring.refreshAppearance();
    ring.update(view.rect(), 1, true);
    // grab() renders the view without showing it, in device pixels; scaling back to 120 x 80 makes
    // pixel coordinates equal to points on any screen scale.
    const QImage image = view.grab().toImage().scaled(120, 80);
    const QColor edge = image.pixelColor(60, 8);  // the 1-point band 8 to 9 points in
    const QColor inside = image.pixelColor(60, 20);
    EXPECT_GT(edge.green(), 100);
    EXPECT_LT(inside.green(), 60);
}

// The ring is kept as images of its edge bands; blended back over any background they give the
// pixels of stroking the outline straight onto the view, also where the bands meet.
TEST(FocusIndicator, KeptStrokeMatchesStrokingTheOutline) {
    // The stripes are painted by a static function so that the widget and the expected image get
    // the same background. The hue moves 21 degrees per stripe and wraps below 360, which
    // fromHsv() requires: x = 51 gives 357, x = 54 gives 18.
    class Striped final : public QWidget {
    public:
        static void paintStripes(QPainter &painter, QSize size) {
            for (int x = 0; x < size.width(); x += 3) painter.fillRect(x, 0, 3, size.height(), QColor::fromHsv(x * 7 % 360, 200, 150));
        }

    protected:
        void paintEvent(QPaintEvent *) override {
            QPainter painter(this);
            paintStripes(painter, size());
        }
    };
    // The second size leaves a path of 7 x 23 with radius 3.5, so the top and bottom edges are all
    // curve with no straight part between the corners.
    for (const QSize size : {QSize(300, 200), QSize(24, 40)}) {
        SCOPED_TRACE(size.width());
        Striped view;
        view.resize(size);
        TerminalFocusIndicator ring(view);
        ring.update(view.rect(), 1, true);
        const QImage drawn = view.grab().toImage();
        // Size, format and pixel ratio are taken from the grabbed image so that the two can be
        // compared pixel by pixel. A new QImage is uninitialized; the stripes fill all of it
        // before the outline is drawn.
        QImage expected(drawn.size(), drawn.format());
        expected.setDevicePixelRatio(drawn.devicePixelRatio());
        {
            // The inner scope ends this painter before the image's pixels are read.
            QPainter painter(&expected);
            Striped::paintStripes(painter, size);
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(ring.strokeColor());
            pen.setWidthF(1);
            painter.setPen(pen);
            painter.drawRoundedRect(ring.pathRect(), ring.cornerRadius(), ring.cornerRadius());
        }
        // Blending the kept stroke rounds once more than stroking in place: a corner pixel may be
        // one step off in a channel, never more.
        int different = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                // The joined conditions add 0 or 1, so this counts pixels and not channels.
                different += std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                             std::abs(qBlue(a) - qBlue(b)) > 1;
            }
        }
        EXPECT_EQ(different, 0);
    }
}

TEST(UnsafePasteAlert, AsksWithCancelFirstAndDefault) {
    const auto alert = UnsafePasteAlert::make(nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Paste text that may run commands?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("This text contains line breaks or terminal control sequences. Review it before pasting."));
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    // The first button, "Cancel", is the default and Escape's; where the second sits is the
    // platform's button layout.
    const QList<QPushButton *> buttons = alert->findChildren<QPushButton *>();
    // A wrong count must stop the test here, because the next checks index the list.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Paste"));
    EXPECT_EQ(alert->defaultButton(), buttons[0]);
    EXPECT_EQ(alert->escapeButton(), buttons[0]);
}

// confirm() blocks in its own event loop, so the answer is queued first with a zero timer, which
// fires once that loop runs and the alert is the active modal widget.
TEST(UnsafePasteAlert, AnswersWhatTheUserChose) {
    for (const bool paste : {false, true}) {
        QTimer::singleShot(0, [paste] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            // Index 0 is "Cancel" and 1 is "Paste", the order the test above checks.
            alert->findChildren<QPushButton *>()[paste ? 1 : 0]->click();
        });
        EXPECT_EQ(UnsafePasteAlert::confirm(nullptr), paste);
    }
    // Escape answers "Cancel".
    QTimer::singleShot(0, [] {
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        // No button is clicked here; closing the dialog by rejection alone must count as a
        // refusal.
        alert->reject();
    });
    EXPECT_FALSE(UnsafePasteAlert::confirm(nullptr));
}

// The view is deleted inside the alert's event loop while confirm() is still waiting, so confirm()
// must come back with false without touching its parent again. The timer owns the deletion; the
// test must not delete the view a second time.
TEST(UnsafePasteAlert, OutlivedByItsViewAnswersCancel) {
    auto *view = new QWidget;
    QTimer::singleShot(0, [view] { delete view; });
    EXPECT_FALSE(UnsafePasteAlert::confirm(view));
}

} // namespace
} // namespace vesk
