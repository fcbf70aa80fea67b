// The real application ends on SIGTERM as it does on a confirmed Quit: its shell is hung up and
// the process exits normally, also while its quit question is open.

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a tool prints, or empty when it fails.
std::string output(const QString &program, const QStringList &arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return {};
    return tool.readAllStandardOutput().trimmed().toStdString();
}

TEST(TerminationSignalEndToEnd, SigtermHangsUpTheShellAndExitsNormally) {
    for (const bool questionOpen : {false, true}) {
        SCOPED_TRACE(questionOpen ? "quit question open" : "idle");
        test::TempDir dir;
        const fs::path mark = dir.path() / "mark";
        const fs::path shell = dir.path() / "shell";
        // A shell that says when it runs and when it was hung up.
        test::writeFile(shell, "#!/bin/sh\ntrap 'echo hup > " + mark.string() + "; exit 0' HUP\necho started > " +
                                   mark.string() + "\nwhile :; do sleep 0.05; done\n");
        fs::permissions(shell, fs::perms::owner_all);
        fs::create_directory(dir.path() / "tmp");

        QProcess vesk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(name, QString::fromStdString((dir.path() / name).string()));
        environment.insert("TMPDIR", QString::fromStdString((dir.path() / "tmp").string()));
        environment.insert("VESK_SHELL", QString::fromStdString(shell.string()));
        // Under the sanitizers the whole application's exit would also be a leak check, which the
        // GL driver it unloads at exit fails with allocations no suppression can name; memory
        // errors still end it with a failure status.
        const QString sanitizer = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", sanitizer.isEmpty() ? "detect_leaks=0" : sanitizer + ":detect_leaks=0");
        vesk.setProcessEnvironment(environment);
        // A failed case still ends the application, and lets its hung-up shell finish writing,
        // before the folder goes.
        struct Reaper {
            QProcess &process;
            ~Reaper() {
                if (process.state() == QProcess::NotRunning) return;
                process.kill();
                process.waitForFinished();
                testing::pumpFor(300ms);
            }
        } reaper{vesk};
        vesk.start(VESK_APP_BINARY, {});
        ASSERT_TRUE(vesk.waitForStarted());
        ASSERT_TRUE(testing::pumpUntil([&] { return test::readFile(mark) == "started\n"; }, 20s));

        if (questionOpen) {
            std::string window;
            ASSERT_TRUE(testing::pumpUntil([&] {
                window = output("xdotool", {"search", "--onlyvisible", "--name", "^Vesk — "});
                return !window.empty();
            }, 10s));
            // Without a window manager a click gives the terminal the keyboard.
            output("xdotool", {"mousemove", "--window", QString::fromStdString(window), "200", "200", "click", "1"});
            output("xdotool", {"key", "super+q"});
            ASSERT_TRUE(testing::pumpUntil(
                [] { return !output("xdotool", {"search", "--onlyvisible", "--name", "^Confirm Close$"}).empty(); }, 10s));
        }

        ASSERT_EQ(kill(static_cast<pid_t>(vesk.processId()), SIGTERM), 0);
        const bool ended = testing::pumpUntil([&] { return vesk.state() == QProcess::NotRunning; }, 10s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(vesk.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
        EXPECT_EQ(vesk.exitCode(), 0);
        EXPECT_EQ(test::readFile(mark), "hup\n");
    }
}

} // namespace
} // namespace vesk
