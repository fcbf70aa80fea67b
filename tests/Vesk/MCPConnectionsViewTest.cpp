/*
 * Drives the connections view by clicks and by perform(), and checks its labels and buttons
 * against a real MCPConnectionManager. The client configuration script is replaced by a runner
 * that records its arguments and returns a prepared outcome. A test sets next, starts a run, calls
 * settle() until the view has applied the outcome, and then reads the widgets. Manager changes
 * reach the view through the main queue, so some checks need it pumped first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/Defaults.h"
#include "support/qt/Screenshots.h"
#include "support/qt/ViewFixture.h"
#include "support/temp_dir.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/MCPConnectionsView.h"

namespace vesk {
namespace {

using nlohmann::json;
using Outcome = std::expected<MCPClientConfigurationResult, MCPClientConfigurationError>;

// The view refers to the manager and is declared after it, so it is destroyed first. The defaults
// live in a temporary directory, so no user settings are read or changed.
class MCPConnectionsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::pump(); // the Qt main queue
        manager = std::make_unique<MCPConnectionManager>(defaults, [] { return std::chrono::system_clock::now(); });
        view = std::make_unique<MCPConnectionsView>(*manager, MCPClientConfiguration{"/opt/vesk's/resources", "/tmp/ctx"});
        // The runner is called on another thread, hence the lock around the list and the outcome.
        // A run is recorded as action, client and, if given, registration, such as "remove claude
        // vesk".
        view->setRunner([this](const MCPClientConfiguration &, const std::string &action, const std::string &client,
                               const std::optional<std::string> &registration) -> Outcome {
            std::lock_guard lock(mutex);
            runs.push_back(action + " " + client + (registration ? " " + *registration : ""));
            return next;
        });
    }
    // Until the script run's outcome is applied (it runs on another thread), at most 5 s.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (view->busy() && std::chrono::steady_clock::now() < deadline) {
            test::pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more turn of the queue lets updates run that were posted as the view stopped being
        // busy.
        test::pump();
    }
    std::vector<std::string> takenRuns() {
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // mutex.
        std::lock_guard lock(mutex);
        return runs;
    }

    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    std::unique_ptr<MCPConnectionManager> manager;
    std::unique_ptr<MCPConnectionsView> view;
    std::mutex mutex;
    std::vector<std::string> runs;
    // The fields are success, an error message, whether the client's CLI was found, and its
    // registrations. The default is a working client with nothing installed. Change it before
    // starting a run, not while one is outstanding.
    Outcome next = MCPClientConfigurationResult{true, std::nullopt, true, std::vector<MCPClientRegistration>{}};
};

TEST_F(MCPConnectionsViewTest, OffBlocksTheSharingActionsAndTheStatusFollowsTheManager) {
    EXPECT_FALSE(view->enabled()->isChecked());
    EXPECT_TRUE(view->status()->text().startsWith("MCP: "));
    EXPECT_FALSE(view->status()->text().contains("allowed panes"));
    EXPECT_FALSE(view->install()->isEnabled());
    EXPECT_FALSE(view->copy()->isEnabled());
    EXPECT_FALSE(view->tracking()->isEnabled());
    EXPECT_EQ(view->activity()->text(), "No MCP tool calls received yet.");

    manager->updateSharedPaneCount(1);
    // Clicking the box must switch the manager itself, not just the view; the pane count appears
    // in the status once MCP is on.
    QTest::mouseClick(view->enabled(), Qt::LeftButton);
    EXPECT_TRUE(manager->enabled());
    EXPECT_TRUE(view->status()->text().endsWith(" \u00b7 1 allowed panes")) << view->status()->text().toStdString();
    // Shell tracking needs only MCP to be on, while installing also needs a status run that has
    // found the client's CLI.
    EXPECT_TRUE(view->tracking()->isEnabled());
    EXPECT_FALSE(view->install()->isEnabled()) << "the client's tool is not known yet";

    // A status run for the chosen client, then install becomes possible.
    view->perform("status");
    // perform() sets this text and disables refresh before it returns, so both can be checked
    // while the outcome is still to be applied.
    EXPECT_EQ(view->feedback()->text(), "Checking client configuration\u2026");
    EXPECT_FALSE(view->refresh()->isEnabled());
    view->perform("status"); // ignored while the first is outstanding
    settle();
    // A single entry shows that the second request was dropped and not queued for later.
    EXPECT_EQ(takenRuns(), std::vector<std::string>{"status codex"});
    EXPECT_EQ(view->configurationStatus()->text(), "Not installed for this client.");
    EXPECT_EQ(view->feedback()->text(), "");
    EXPECT_TRUE(view->install()->isEnabled());
    EXPECT_TRUE(view->copy()->isEnabled());

    // The shell-tracking line quotes the path for the shell.
    QTest::mouseClick(view->tracking(), Qt::LeftButton);
    // A single-quoted shell string can't contain an apostrophe, so the one in vesk's closes the
    // string, appears inside double quotes and opens a new string.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "source '/opt/vesk'\"'\"'s/resources/vesk-shell-integration.zsh'");
    EXPECT_EQ(view->feedback()->text(), "Shell tracking copied. Paste at an idle zsh prompt in the target pane.");

    // A disabled button ignores the click, so MCP stays on; with a client connected the same click
    // turns it off, as the last test shows.
    QTest::mouseClick(view->disconnect(), Qt::LeftButton); // no clients: disabled
    EXPECT_TRUE(manager->enabled());
}

TEST_F(MCPConnectionsViewTest, RegistrationsInstallRemoveAndErrors) {
    manager->updateSharedPaneCount(2);
    ASSERT_TRUE(manager->setEnabled(true));
    // The run takes the client chosen at the time of the call, so the choice comes first.
    view->clients()->setCurrentIndex(1);
    EXPECT_EQ(view->clientName(), "claude");
    // This registration's last field is false: it counts as installed, which blocks another
    // install, but it is someone else's entry and can't be removed here. The next outcome has true
    // and enables removal.
    next = MCPClientConfigurationResult{true, std::nullopt, true,
                                        std::vector<MCPClientRegistration>{{"other", "Someone's server", false}}};
    view->perform("status");
    settle();
    EXPECT_EQ(view->registrations()->itemText(0), "Someone's server \u00b7 Other configuration");
    EXPECT_TRUE(view->registrations()->isVisibleTo(view.get()));
    EXPECT_EQ(view->configurationStatus()->text(), "Installed in client configuration.");
    EXPECT_FALSE(view->install()->isEnabled());
    EXPECT_FALSE(view->copy()->isEnabled());
    EXPECT_FALSE(view->remove()->isEnabled());

    next = MCPClientConfigurationResult{true, std::nullopt, true,
                                        std::vector<MCPClientRegistration>{{"vesk", "Vesk", true}}};
    view->perform("status");
    settle();
    EXPECT_TRUE(view->remove()->isEnabled());
    // Remove turns MCP off before its run starts.
    next = MCPClientConfigurationResult{true, std::nullopt, true, std::vector<MCPClientRegistration>{}};
    QTest::mouseClick(view->remove(), Qt::LeftButton);
    // Checked before settle(), so MCP is seen to be off without waiting for the removal's outcome.
    EXPECT_FALSE(manager->enabled());
    EXPECT_FALSE(view->enabled()->isChecked());
    settle();
    EXPECT_EQ(takenRuns().back(), "remove claude vesk");
    EXPECT_EQ(view->feedback()->text(), "Registration updated. Reconnect MCP in the client to apply the change.");

    // Here the script ran and the client refused, so the client's own message is shown. MCP is off
    // after the removal, yet perform() still runs: the block on installing lies in the button's
    // state.
    next = MCPClientConfigurationResult{false, std::string("The client refused."), true, std::nullopt};
    view->perform("install");
    settle();
    EXPECT_EQ(view->feedback()->text(), "The client refused.");

    // Here no result came back at all. The text is chosen by the kind of error, and the
    // registration actions are withdrawn.
    next = std::unexpected(MCPClientConfigurationError::noPython());
    view->perform("status");
    settle();
    EXPECT_EQ(view->configurationStatus()->text(), "Configuration unavailable.");
    EXPECT_EQ(view->feedback()->text(), "Install Python 3.9+ and the client CLI, then refresh.");
    EXPECT_FALSE(view->remove()->isEnabled());

    // The run succeeds but reports no CLI, which is told apart from both a refusal and a failed
    // run.
    next = MCPClientConfigurationResult{true, std::nullopt, false, std::nullopt};
    view->perform("status");
    settle();
    EXPECT_EQ(view->configurationStatus()->text(), "Client CLI not found.");
}

TEST_F(MCPConnectionsViewTest, TheLastToolCallAndThePanel) {
    manager->updateSharedPaneCount(1);
    ASSERT_TRUE(manager->setEnabled(true));
    // The handler returns an empty object, so the connection id in the answer comes from the
    // manager. Later calls must carry it to be counted as this client's.
    const json connected = manager->handle(
        {{"method", "mcp_connect"}, {"client", {{"id", UUID::random().string()}, {"name", "claude"}}}},
        [](const json &) { return json::object(); });
    const std::string lease = connected.at("result").at("connection_id");
    // The handler's error code decides the label: "permission_denied" becomes "Denied", and the
    // method read_output is shown as "read output".
    manager->handle({{"method", "read_output"}, {"connection_id", lease}, {"arguments", {{"pane_id", "p"}}}},
                    [](const json &) { return json{{"ok", false}, {"error", {{"code", "permission_denied"}, {"message", "m"}}}}; });
    // The view learns of the calls through queued updates, so the queue is run several times
    // before the label is read.
    for (int i = 0; i < 5; ++i) test::pump();
    const QString text = view->activity()->text();
    // What stands between the method and the result varies, so only the two ends of the text are
    // compared.
    EXPECT_TRUE(text.startsWith("Last used: claude \u00b7 read output \u00b7 ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" \u00b7 Denied"));
    EXPECT_TRUE(view->disconnect()->isEnabled());
    QTest::mouseClick(view->disconnect(), Qt::LeftButton);
    EXPECT_FALSE(manager->enabled());

    AboutPanel *panel = MCPConnectionsView::makePanel(*manager, MCPClientConfiguration{"/tmp", "/tmp/ctx"});
    panel->show();
    // The window must be on screen before the screenshot is taken and the key is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->windowTitle(), "MCP Connections");
    EXPECT_EQ(panel->findChild<MCPConnectionsView *>()->width(), 580);
    testing::keepScreenshot(*panel, "mcp-connections");
    // Escape hides the panel without deleting it, so its visibility can still be read and the test
    // deletes it itself.
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    delete panel;
}

} // namespace
} // namespace vesk
