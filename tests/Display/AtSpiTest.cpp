// A screen reader's view of a terminal: a real AT-SPI client (python3-pyatspi) reads the
// accessible "Terminal" text of the test host's shell over the accessibility bus. Runs only
// under its own session bus (ctest's Display.AtSpiRead entry: dbus-run-session, with Qt's
// bridge on).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/qt/TestHostWindow.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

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

    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    reader.start("/usr/bin/python3", {QStringLiteral(VESK_TEST_DATA_DIR "/atspi_read.py"),
                                      QString::number(getpid()), QStringLiteral("spoken-42")});
    loop.exec(); // the application answers the reader's calls, and the shell's output arrives, here
    const QString said = QString::fromUtf8(reader.readAll());
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.startsWith("text\n")) << said.toStdString(); // the role of a text area
    // One line per row, padded with spaces to the grid's width.
    EXPECT_TRUE(said.contains(QRegularExpression(R"(\$ echo spoken-\$\(\(6\*7\)\) *\nspoken-42 *\n)")))
        << said.toStdString();
    host.session().insertText("exit\n");
    QElapsedTimer timer;
    timer.start();
    while (host.session().isRunning() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace
} // namespace vesk
