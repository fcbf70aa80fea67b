#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

// The widget tests' platform: a QApplication exists and widgets can be grabbed without a display.
TEST(QtPlatform, GrabsAWidgetOffscreen) {
    ASSERT_NE(QApplication::instance(), nullptr);
    QWidget widget;
    widget.resize(40, 30);
    widget.setStyleSheet("background: #181b21");
    QImage image = widget.grab().toImage();
    EXPECT_EQ(image.width(), 40 * static_cast<int>(widget.devicePixelRatioF()));
}
