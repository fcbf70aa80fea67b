// A screen reader's view of a terminal: a real AT-SPI client (python3-pyatspi) reads the
// accessible "Terminal" text of this process over the accessibility bus. Runs only under its
// own session bus (ctest's Display.AtSpiRead entry: dbus-run-session, with Qt's bridge on).

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <unistd.h>

#include "TerminalCore/TerminalSession.h"
#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalAccessibleInterface.h"
#include "Vesk/TerminalInputHost.h"

namespace vesk {
namespace {

// The least of a terminal view that assistive technology can read.
class AccessibleScreen final : public QWidget, public TerminalInputHost {
public:
    AccessibleScreen() : session(std::make_shared<TerminalSession>(TerminalSize(40, 5))) {
        TerminalAccessibleInterface::installFactory();
        resize(400, 140);
    }
    TerminalSession &inputSession() override { return *session; }
    QWidget &inputWidget() override { return *this; }
    double inputCellWidth() const override { return 9; }
    double inputCellHeight() const override { return 20; }
    std::optional<TerminalSize> inputGridSize() const override { return TerminalSize(40, 5); }
    double inputBackingScale() const override { return 1; }
    bool inputHasWindow() const override { return isVisible(); }
    void resetBlink() override {}
    void invalidateContent() override { accessibility.markDirty(); }
    void clearAssistiveSelection() override { accessibility.clearAssistiveSelection(); }
    TerminalAccessibility *inputAccessibility() override { return &accessibility; }

    std::shared_ptr<TerminalSession> session;
    TerminalAccessibility accessibility{*this};
};

TEST(AtSpi, AScreenReaderReadsTheTerminalsText) {
    if (!qEnvironmentVariableIsSet("VESK_ATSPI_TEST")) GTEST_SKIP() << "needs its own session bus (Display.AtSpiRead)";
    AccessibleScreen screen;
    const std::string_view output = "$ echo spoken\r\nspoken words\r\n$ ";
    screen.session->engine().feed({reinterpret_cast<const std::uint8_t *>(output.data()), output.size()});
    screen.show();

    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    reader.start("/usr/bin/python3", {QStringLiteral(VESK_TEST_DATA_DIR "/atspi_read.py"),
                                      QString::number(getpid()), QStringLiteral("spoken words")});
    loop.exec(); // the application answers the reader's calls from this loop
    const QString said = QString::fromUtf8(reader.readAll());
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("$ echo spoken")) << said.toStdString();
    EXPECT_TRUE(said.startsWith("text\n")) << said.toStdString(); // the role of a text area
}

} // namespace
} // namespace vesk
