// The drop indicator a dragged pane's target shows: where its pill goes for short and long names,
// that it covers and follows its pane, and that clicks pass through it.

#include <QApplication>
#include <gtest/gtest.h>

#include "support/qt/Screenshots.h"
#include "Vesk/PaneDropIndicatorView.h"
#include "Vesk/Platform/AccessibilityHiding.h"

namespace vesk {
namespace {

TEST(PaneDropIndicator, PillIsCentredAndNeverCloserThan8ToTheEdges) {
    QWidget pane;
    pane.resize(400, 300);
    PaneDropIndicatorView indicator;
    indicator.attach(&pane);
    ASSERT_EQ(indicator.geometry(), QRect(0, 0, 400, 300));
    struct Case {
        QSizeF label;
        QRectF pill;
    } cases[] = {
        {{100, 16}, {138, 134, 124, 32}},        // centred: (400 - 124) / 2, (300 - 32) / 2
        {{900, 16}, {8, 134, 384, 32}},          // wider than the pane: its width less 8 on each side
        {{100, 400}, {138, 8, 124, 416}},        // taller: from 8 below the top
    };
    for (const auto &c : cases) EXPECT_EQ(indicator.pillRect(c.label), c.pill) << c.label.width();
}

TEST(PaneDropIndicator, CoversItsPaneFollowsItAndLetsClicksThrough) {
    QWidget pane;
    pane.resize(300, 200);
    auto *below = new QWidget(&pane);
    below->setGeometry(pane.rect());
    PaneDropIndicatorView indicator;
    indicator.setPaneName(QStringLiteral("logs"));
    EXPECT_EQ(indicator.label(), QStringLiteral("Swap with logs"));
    indicator.attach(&pane);
    pane.show();
    QApplication::processEvents();
    EXPECT_EQ(pane.childAt(QPoint(150, 100)), below) << "the indicator takes no click";
    EXPECT_TRUE(isHiddenFromAccessibility(&indicator));
    pane.resize(500, 240);
    EXPECT_EQ(indicator.geometry(), QRect(0, 0, 500, 240));
    auto *later = new QWidget(&pane); // a find bar shown while the indicator is up
    later->show();
    EXPECT_EQ(pane.children().last(), &indicator) << "still above every child";
    indicator.setPaneName(QString(200, QLatin1Char('w')));
    testing::keepScreenshot(pane, QStringLiteral("pane-drop-indicator-long-name"));
    indicator.attach(nullptr);
    EXPECT_EQ(indicator.parentWidget(), nullptr);
    EXPECT_FALSE(indicator.isVisible());
    pane.resize(320, 200);
    EXPECT_EQ(indicator.geometry().size(), QSize(500, 240)) << "no longer follows the old pane";
}

} // namespace
} // namespace vesk
