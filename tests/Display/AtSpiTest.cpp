// A screen reader's view of the application: a real AT-SPI client (python3-pyatspi) reads the
// accessible "Terminal" text of the test host's shell over the accessibility bus, and walks a
// tabbed window's tree, where the decorative views must not appear. Runs only
// under its own session bus (ctest's Display.AtSpiRead entry: dbus-run-session, with Qt's
// bridge on).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

#include "Vesk/NativeTabAppearance.h"
#include "Vesk/NativeTabSelectionView.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalWindowChrome.h"
#include "support/qt/TestHostWindow.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

// Runs a reader script on this process; the application answers its calls meanwhile.
QString runReader(const char *script, QStringList arguments, int *exitCode) {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    arguments.prepend(QString::number(getpid()));
    arguments.prepend(QString::fromUtf8(script));
    reader.start("/usr/bin/python3", arguments);
    loop.exec();
    *exitCode = reader.exitStatus() == QProcess::NormalExit ? reader.exitCode() : -1;
    return QString::fromUtf8(reader.readAll());
}

QString extents(const QWidget &widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1,%2,%3,%4").arg(origin.x()).arg(origin.y()).arg(widget.width()).arg(widget.height());
}

TEST(AtSpi, AScreenReaderReadsTheShellsOutput) {
    if (!qEnvironmentVariableIsSet("VESK_ATSPI_TEST")) GTEST_SKIP() << "needs its own session bus (Display.AtSpiRead)";
    test::pump();
    test::ScopedEnvironment renderer("VESK_RENDERER", "native");
    test::ScopedEnvironment shell("VESK_SHELL", std::nullopt);
    test::ScopedEnvironment prompt("PS1", "$ ");
    test::TempDir dir;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    TerminalProfile profile = TerminalProfile::builtInDefault();
    profile.shell = "/bin/bash";
    profile.arguments = {"--norc", "--noprofile"};
    test::TestHostWindow host(profile, store);
    host.show();
    // Computed by the shell, so only its output holds the words read back.
    host.session().insertText("echo spoken-$((6*7))\n");

    int status = 0;
    // The shell's output arrives while the reader runs.
    const QString said = runReader(VESK_TEST_DATA_DIR "/atspi_read.py", {QStringLiteral("spoken-42")}, &status);
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(said.startsWith("text\n")) << said.toStdString(); // the role of a text area
    // One line per row, padded with spaces to the grid's width.
    EXPECT_TRUE(said.contains(QRegularExpression(R"(\$ echo spoken-\$\(\(6\*7\)\) *\nspoken-42 *\n)")))
        << said.toStdString();
    host.session().insertText("exit\n");
    QElapsedTimer timer;
    timer.start();
    while (host.session().isRunning() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(AtSpi, AScreenReaderMeetsNeitherTheTabStripNorTheCapsule) {
    if (!qEnvironmentVariableIsSet("VESK_ATSPI_TEST")) GTEST_SKIP() << "needs its own session bus (Display.AtSpiRead)";
    test::pump();
    std::vector<std::unique_ptr<QWidget>> contents;
    std::vector<std::unique_ptr<TabbedWindow>> windows;
    std::vector<std::unique_ptr<NativeTabAppearance>> appearances;
    for (const char *title : {"first", "second"}) {
        windows.push_back(std::make_unique<TabbedWindow>());
        windows.back()->setTitle(title);
        contents.push_back(std::make_unique<QWidget>());
        windows.back()->setContentWidget(contents.back().get());
        TerminalWindowChrome::install(*windows.back());
        appearances.push_back(std::make_unique<NativeTabAppearance>(windows.back().get()));
    }
    windows[0]->addTabbedWindow(windows[1].get());
    windows[0]->setFrame(QRect(100, 100, 500, 300));
    windows[0]->makeKeyAndOrderFront();
    ASSERT_TRUE(test::spinUntil([&] {
        return windows[0]->tabGroup()->tabBar()->findChild<NativeTabSelectionView *>() != nullptr &&
               windows[0]->page()->isVisible();
    }));
    const QWidget *strip = windows[0]->page()->findChild<QWidget *>(TerminalWindowChrome::spacingIdentifier);
    ASSERT_NE(strip, nullptr);
    const QString barExtents = extents(*windows[0]->tabGroup()->tabBar());

    int status = 0;
    const QString tree = runReader(VESK_TEST_DATA_DIR "/atspi_tree.py", {}, &status);
    ASSERT_EQ(status, 0) << tree.toStdString();
    // The walk reaches the window's pages and tabs...
    EXPECT_EQ(tree.count(QRegularExpression("^page tab\t", QRegularExpression::MultilineOption)), 2) << tree.toStdString();
    EXPECT_TRUE(tree.contains("page tab list\t" + barExtents + "\n")) << tree.toStdString();
    // ...but nothing where the strip lies, and nothing but the tab list where the capsule covers it.
    EXPECT_FALSE(tree.contains("\t" + extents(*strip))) << tree.toStdString();
    EXPECT_EQ(tree.count("\t" + barExtents + "\n"), 1) << tree.toStdString();
}

} // namespace
} // namespace vesk
