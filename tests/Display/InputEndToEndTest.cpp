// End to end with real X input: the test host runs bash, xdotool types and clicks through the
// X server (X keycodes through the layout's keymap), and xclip reads the clipboards the view
// served. Each step is checked on the engine's frame; the selection is also kept as a
// screenshot. Runs on a display of its own (ctest's Display.InputEndToEnd entry), so that no
// other test's window takes the keyboard focus while it types.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include "support/qt/Screenshots.h"
#include "support/qt/TestHostWindow.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

using test::ScopedEnvironment;
using test::spinUntil;

// Runs a tool while this process keeps answering the X server (the clipboards are ours).
QString run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, 15000);
    if (process.state() != QProcess::NotRunning) process.kill();
    process.waitForFinished(1000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

class InputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("VESK_OWN_DISPLAY")) GTEST_SKIP() << "needs a display of its own (Display.InputEndToEnd)";
        test::pump();
        TerminalProfile profile = TerminalProfile::builtInDefault();
        profile.shell = "/bin/bash";
        profile.arguments = {"--norc", "--noprofile"};
        host = std::make_unique<test::TestHostWindow>(profile, store);
        host->resize(720, 420);
        host->show();
        ASSERT_TRUE(spinUntil([&] { return host->windowHandle() != nullptr && host->windowHandle()->isExposed(); }));
        run("xdotool", {"windowfocus", "--sync", QString::number(host->winId())});
        host->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return host->isActiveWindow() && host->view().isFirstResponder(); }));
        ASSERT_TRUE(spinUntil([&] { return screenText().find('$') != std::string::npos || screenText().find('#') != std::string::npos; }));
    }
    void TearDown() override {
        if (!host) return;
        host->session().insertText("exit\n");
        spinUntil([&] { return !host->session().isRunning(); }, 5000);
        host.reset();
        spinUntil([] { return false; }, 200);
    }
    std::string screenText() { return host->session().engine().frame().text(); }
    bool screenShows(const std::string &text) {
        return spinUntil([&] { return screenText().find(text) != std::string::npos; });
    }
    // A point of the grid, in cells from its top-left corner, in screen coordinates.
    QPoint gridOnScreen(double column, double row) {
        const TerminalView &view = host->view();
        return host->view().mapToGlobal(QPoint(int(10 + column * view.cellWidth()), int(10 + row * view.cellHeight())));
    }
    // The row on which a text first appears.
    long rowOf(const std::string &text) {
        const std::string screen = screenText();
        const auto at = screen.find(text);
        if (at == std::string::npos) return -1;
        return static_cast<long>(std::count(screen.begin(), screen.begin() + long(at), '\n'));
    }
    void xdotool(const QStringList &arguments) { run("xdotool", arguments); }

    ScopedEnvironment renderer{"VESK_RENDERER", "native"};
    ScopedEnvironment shell{"VESK_SHELL", std::nullopt};
    ScopedEnvironment prompt{"PS1", "$ "};
    test::TempDir dir;
    std::shared_ptr<PreferencesStore> store =
        std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    std::unique_ptr<test::TestHostWindow> host;
};

TEST_F(InputEndToEnd, TypingSelectingCopyingPastingAndScrolling) {
    xdotool({"type", "--delay", "15", "echo hi"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(screenShows("echo hi\nhi\n")) << screenText();

    // A drag over the output selects it locally; the selection is also the primary one.
    const long row = rowOf("\nhi\n") + 1;
    const QPoint from = gridOnScreen(0.1, double(row) + 0.5), to = gridOnScreen(1.9, double(row) + 0.5);
    xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "--sync", QString::number(to.x()), QString::number(to.y())});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(spinUntil([&] { return host->session().engine().hasSelection(); }));
    spinUntil([] { return false; }, 100);
    const QImage selected = testing::keepScreenshot(*host, "input-end-to-end-selection");
    EXPECT_FALSE(selected.isNull());
    EXPECT_EQ(run("xclip", {"-o", "-selection", "primary"}), QStringLiteral("hi"));

    xdotool({"key", "ctrl+shift+c"});
    EXPECT_EQ(run("xclip", {"-o", "-selection", "clipboard"}), QStringLiteral("hi"));

    // Ctrl+Shift+V pastes the clipboard; a middle click the primary selection.
    QGuiApplication::clipboard()->setText("echo from-clipboard");
    xdotool({"key", "ctrl+shift+v"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(screenShows("\nfrom-clipboard\n")) << screenText();
    QGuiApplication::clipboard()->setText("echo from-primary", QClipboard::Selection);
    const QPoint middle = gridOnScreen(5.5, 3.5);
    xdotool({"mousemove", "--sync", QString::number(middle.x()), QString::number(middle.y())});
    xdotool({"click", "2"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(screenShows("\nfrom-primary\n")) << screenText();

    // Wheel clicks move the viewport into the history.
    xdotool({"type", "--delay", "15", "seq 1 60"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(screenShows("\n60\n")) << screenText();
    ASSERT_EQ(rowOf("echo hi"), -1); // scrolled off
    xdotool({"click", "--repeat", "25", "4"});
    ASSERT_TRUE(spinUntil([&] { return rowOf("echo hi") >= 0; })) << screenText();
    testing::keepScreenshot(*host, "input-end-to-end-scrolled");
}

} // namespace
} // namespace vesk
