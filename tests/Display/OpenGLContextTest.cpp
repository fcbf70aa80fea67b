#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <gtest/gtest.h>

// The display tests' platform: a real X display on which a 3.3 core context can be made current.
TEST(DisplayPlatform, MakesAnOpenGL33CoreContextCurrent) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOpenGLContext context;
    context.setFormat(format);
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    EXPECT_GE(context.format().majorVersion() * 10 + context.format().minorVersion(), 33);
    context.doneCurrent();
}
