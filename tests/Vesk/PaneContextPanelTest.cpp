/*
 * Drives the sheet that edits a pane's task, owner and AI access, through key and mouse events on
 * a shown window. The callbacks handed to the panel append to an event list and keep the applied
 * context, so a test can check both what was applied and in which order. After an action that
 * should close the sheet, the event loop runs briefly before the results are read.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/qt/Screenshots.h"
#include "Vesk/PaneContextPanel.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {
namespace {

class PaneContextPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = new TabbedWindow;
        window->tabGroup()->resize(700, 500);
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->tabGroup()));
    }
    void TearDown() override {
        window->close();
        delete window;
    }
    PaneContextPanel *present(PaneContext context, bool mcpEnabled = true) {
        return PaneContextPanel::present(
            *window, QStringLiteral("Pane 2 <b>&</b>"), context, mcpEnabled, [this] { events.push_back("manage"); },
            [this](const PaneContext &applied) {
                events.push_back("apply");
                this->applied = applied;
            });
    }
    // Backspace after selecting everything empties the field even for an empty text, when
    // keyClicks sends nothing at all. Key events are used so that the panel validates as it would
    // while a user types.
    void type(QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    TabbedWindow *window = nullptr;
    std::vector<std::string> events;
    // Stays empty until the apply callback runs, so a discarded sheet can be told from one that
    // applied a default context.
    std::optional<PaneContext> applied;
};

TEST_F(PaneContextPanelTest, ValidatesLiveAndAppliesTheValidatedContext) {
    PaneContextPanel *panel = present({"", "", PaneAccess::off});
    ASSERT_TRUE(panel);
    EXPECT_EQ(window->attachedSheet(), panel);
    EXPECT_EQ(panel->windowTitle(), "Workspace Context");
    EXPECT_TRUE(panel->applyButton()->isEnabled());
    EXPECT_EQ(panel->access()->count(), 3);
    EXPECT_EQ(panel->manageButton()->text(), "Apply && Manage MCP\u2026");

    panel->access()->setCurrentIndex(1); // Read Only without a task
    EXPECT_EQ(panel->errorLabel()->text(), "Enter a task before enabling AI access.");
    EXPECT_FALSE(panel->applyButton()->isEnabled());
    EXPECT_FALSE(panel->manageButton()->isEnabled());
    // Return while invalid leaves the sheet open with the cursor in the task field.
    QTest::keyClick(panel->ownerField(), Qt::Key_Return);
    EXPECT_EQ(window->attachedSheet(), panel);
    EXPECT_TRUE(events.empty());

    // One byte over the task limit of 512, as an x takes one byte.
    type(panel->taskField(), QString(513, QLatin1Char('x')));
    EXPECT_EQ(panel->errorLabel()->text(), "Use single-line task (512 bytes) and owner (160 bytes) labels.");
    type(panel->taskField(), QStringLiteral("  Backend API tests  "));
    EXPECT_TRUE(panel->errorLabel()->text().isEmpty());
    EXPECT_TRUE(panel->applyButton()->isEnabled());
    type(panel->ownerField(), QStringLiteral("Me"));
    testing::keepScreenshot(*panel, "pane-context-sheet");

    // Return applies and does nothing more: the list holds "apply" alone. The spaces typed around
    // the task are gone from the applied context, and access index 1 arrives as read.
    QTest::keyClick(panel->taskField(), Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"apply"});
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (PaneContext{"Backend API tests", "Me", PaneAccess::read}));
}

TEST_F(PaneContextPanelTest, ManagementOpensAfterApplyingAndCancelDiscards) {
    PaneContextPanel *panel = present({"Build", "", PaneAccess::control}, /*mcpEnabled=*/false);
    EXPECT_EQ(panel->access()->currentIndex(), 2);
    EXPECT_EQ(panel->note()->text(),
              "MCP is Off for this app. Apply pane access and enable MCP in MCP Connections before connecting.");
    QTest::mouseClick(panel->manageButton(), Qt::LeftButton);
    QTest::qWait(10);
    // The order counts: the new access is applied before management opens. MCP being off for the
    // app does not block either step.
    EXPECT_EQ(events, (std::vector<std::string>{"apply", "manage"}));

    events.clear();
    applied.reset();
    panel = present({"Build", "", PaneAccess::off});
    EXPECT_EQ(panel->note()->text(), "Apply this pane\u2019s access, then manage client installation and connection "
                                     "status in MCP Connections.");
    // A failed management attempt, then Escape: nothing applied, nothing opened.
    panel->access()->setCurrentIndex(1);
    type(panel->taskField(), QString());
    // Called directly, because a click would stop at a disabled button. The call must itself
    // refuse while access is on and the task is empty.
    panel->openManagement();
    EXPECT_FALSE(panel->requestedManagement());
    QTest::keyClick(panel, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_TRUE(events.empty());

    // An invalid starting context shows its message at once.
    panel = present({"line\none", "", PaneAccess::read});
    EXPECT_EQ(panel->errorLabel()->text(), "Use single-line task (512 bytes) and owner (160 bytes) labels.");
    EXPECT_FALSE(panel->applyButton()->isEnabled());
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_TRUE(events.empty());
    // With a sheet already attached, nothing is presented.
    auto *other = new QDialog;
    ASSERT_TRUE(window->beginSheet(other));
    // The caller gets null rather than a second sheet, and the dialog already attached stays until
    // it is ended below, before TearDown closes the window.
    EXPECT_EQ(present({}), nullptr);
    window->endSheet(other, 0);
}

} // namespace
} // namespace vesk
