// The window's side of the workspace context over a real bash session: the context sheet
// applies to the session and the badge, and the panes follow the MCP manager.

#include <algorithm>
#include <cctype>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/MainQueue.h"
#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/PaneContextPanel.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture that puts one real shell session in a shown, key window, so the tests can drive the
// sheet with synthetic keys and clicks. Much of the UI work finishes on the event loop, so the
// tests pump it until a condition holds instead of checking straight after an action.
class PaneContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
        auto session = std::make_shared<TerminalSession>(TerminalSize(100, 30));
        controller = TerminalWindowController::create(session, {}, std::nullopt, store_);
        controller->makeConfiguration = [](const TerminalProfile &) { return testing::shellConfiguration(); };
        controller->onContextChange = [this] { ++contextChanges; };
        session->start(testing::shellConfiguration());
        controller->window()->setFrame(QRect(100, 100, 900, 600));
        controller->showWindow();
        controller->window()->makeKeyAndOrderFront();
        // Keyboard input and the later focus check depend on the window being active, so a failure
        // here stops the test before its body runs.
        ASSERT_TRUE(testing::pumpUntil([&] { return controller->window()->isKeyWindow(); }));
        // Zeroed last, so that notifications raised during startup cannot disturb the exact counts
        // the tests expect.
        contextChanges = 0;
    }
    // Closing the sessions finishes on the event loop, so the loop is pumped for up to 10 seconds
    // until the workspace is empty. Only then is the controller released, and a last short pump
    // lets deferred work run while the fixture still exists, since onContextChange captures it.
    void TearDown() override {
        controller->workspace()->closeAll([] {});
        testing::pumpUntil([&] { return controller->workspace()->sessions().empty(); }, 10s);
        controller.reset();
        testing::pumpFor(50ms);
    }
    TerminalPaneView *pane() const { return controller->panes().at(controller->session()->id()); }
    // Null when no sheet is attached or the attached one is of another type, which is why the
    // tests wait for null to learn that the sheet has closed.
    PaneContextPanel *sheet() const { return qobject_cast<PaneContextPanel *>(controller->window()->attachedSheet()); }

    // Declared first and so destroyed last: the directory outlives the store whose file is inside
    // it.
    test::TempDir dir_;
    std::shared_ptr<PreferencesStore> store_;
    std::shared_ptr<TerminalWindowController> controller;
    int contextChanges = 0;
};

TEST_F(PaneContextTest, TheSheetAppliesToTheSessionAndTheBadge) {
    ASSERT_TRUE(controller->respondsToAction("showPaneContext:"));
    controller->performAction("showPaneContext:", nullptr);
    PaneContextPanel *panel = sheet();
    ASSERT_TRUE(panel);
    bool named = false;
    for (auto *label : panel->findChildren<QLabel *>()) named |= label->text() == "Workspace Context \u2014 Pane 1";
    EXPECT_TRUE(named);
    QTest::keyClicks(panel->taskField(), "Backend API tests");
    // Index 2 is the entry for control access, as the comparison after applying shows.
    panel->access()->setCurrentIndex(2);
    QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
    // Once the sheet has gone, panel must not be used again; later steps call sheet() for the new
    // one.
    ASSERT_TRUE(testing::pumpUntil([&] { return sheet() == nullptr; }));
    // Compares the whole context, so the empty second value also proves that a field left alone in
    // the sheet stays empty.
    EXPECT_EQ(controller->session()->context(), (PaneContext{"Backend API tests", "", PaneAccess::control}));
    EXPECT_EQ(contextChanges, 1);
    EXPECT_EQ(pane()->contextLabel()->text(), "AI: Off"); // MCP is off for the app
    // Keyboard focus has to return to the terminal once the sheet closes, or typing would not
    // reach the shell.
    EXPECT_TRUE(testing::pumpUntil([&] { return pane()->terminal()->hasFocus(); }));

    // Applying the same context again still tells the application.
    pane()->showContext();
    ASSERT_TRUE(sheet());
    // Return in the task field applies the sheet just as the button does. Nothing was edited, yet
    // the count goes from 1 to 2.
    QTest::keyClick(sheet()->taskField(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(contextChanges, 2);

    // Cancelling changes nothing.
    pane()->showContext();
    ASSERT_TRUE(sheet());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(testing::pumpUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(controller->session()->context().access, PaneAccess::control);
    EXPECT_EQ(contextChanges, 2);
}

TEST_F(PaneContextTest, PanesFollowTheManagerAndItsLastSuccessfulUse) {
    // Sets the context directly on the session, without the sheet, because this test is about how
    // the pane shows it.
    controller->session()->setContext({"Build", "", PaneAccess::read});
    Defaults defaults(dir_.path() / "mcp.json");
    MCPConnectionManager manager(defaults, [] { return std::chrono::system_clock::now(); });
    ASSERT_TRUE(manager.setEnabled(true));
    manager.updateSharedPaneCount(1);
    // The manager is local to this test and is handed to the controller by this call, so the
    // refresh is repeated after each change before the pane is checked.
    controller->refreshMCPAppearance(manager);
    EXPECT_TRUE(pane()->mcpEnabled);
    EXPECT_FALSE(pane()->mcpActivity);
    EXPECT_EQ(pane()->contextLabel()->text(), "AI: Read");

    const json service = {{"ok", true}, {"result", json::object()}};
    // The callback plays the service behind the manager. Its result is an empty object, so the
    // connection_id read below is added by the manager itself.
    const json connected = manager.handle({{"method", "mcp_connect"}, {"client", {{"id", UUID::random().string()}, {"name", "claude"}}}},
                                          [&](const json &) { return service; });
    ASSERT_EQ(connected.at("ok"), true) << connected.dump();
    const std::string lease = connected.at("result").at("connection_id");
    const std::string paneID = controller->session()->id().string();
    // A failed call leaves no trace on the pane; a successful one names the client.
    manager.handle({{"method", "read_output"}, {"connection_id", lease}, {"arguments", {{"pane_id", paneID}}}},
                   [](const json &) { return json{{"ok", false}, {"error", {{"code", "stale_target"}, {"message", "m"}}}}; });
    controller->refreshMCPAppearance(manager);
    EXPECT_FALSE(pane()->mcpActivity);
    // Addressed in lower case, as the service allows: still this pane.
    std::string lowerPaneID = paneID;
    // Taking unsigned char keeps the argument in the range std::tolower accepts; digits and
    // hyphens pass through unchanged.
    std::ranges::transform(lowerPaneID, lowerPaneID.begin(), [](unsigned char c) { return std::tolower(c); });
    manager.handle({{"method", "read_output"}, {"connection_id", lease}, {"arguments", {{"pane_id", lowerPaneID}}}},
                   [&](const json &) { return service; });
    controller->refreshMCPAppearance(manager);
    // An assertion rather than an expectation, because the next line dereferences the value.
    ASSERT_TRUE(pane()->mcpActivity);
    // Only the prefix is compared, since the rest depends on the time of the call.
    EXPECT_TRUE(pane()->mcpActivity->startsWith("Used by claude at ")) << pane()->mcpActivity->toStdString();
    EXPECT_EQ(pane()->contextLabel()->text(), "AI: Read \u00b7 Used");

    ASSERT_TRUE(manager.setEnabled(false));
    controller->refreshMCPAppearance(manager);
    EXPECT_FALSE(pane()->mcpEnabled);
    // Off wins over both the read access still set on the session and the use recorded earlier.
    EXPECT_EQ(pane()->contextLabel()->text(), "AI: Off");
}

} // namespace
} // namespace vesk
