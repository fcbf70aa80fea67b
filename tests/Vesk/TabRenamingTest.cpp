/*
 * Drives the sheet that renames a tab, from a window on screen to the callback that receives the
 * result. A ShownWindow hosts the sheet, present() opens it and routes its answer into an Outcome,
 * and settle() handles pending events so that showing, closing and deferred deletion have happened
 * before anything is checked. One test looks at the sheet as it opens, the other finishes it in
 * several ways and compares what was reported.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/qt/Screenshots.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/RenameTabPanel.h"

using namespace vesk;

namespace {

// processEvents() alone leaves deleteLater() objects alive when no event loop is running, so the
// DeferredDelete events are sent explicitly. The isNull() checks on the panel depend on this.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct ShownWindow {
    ShownWindow() {
        window.setTitle("Vesk \u2014 Default");
        window.setContentWidget(&content);
        content.resize(640, 400);
        window.makeKeyAndOrderFront();
        settle();
    }
    ~ShownWindow() { window.close(); }
    QWidget content;
    TabbedWindow window;
};

struct Outcome {
    bool called = false;
    std::optional<std::string> name;
};

// The callback keeps a reference to outcome, so outcome must live until the panel has reported.
RenameTabPanel *present(ShownWindow &shown, Outcome &outcome, const std::string &name = "build") {
    return RenameTabPanel::present(shown.window, name, "Default", [&outcome](std::optional<std::string> result) {
        outcome.called = true;
        outcome.name = std::move(result);
    });
}

} // namespace

TEST(RenameTabPanel, ShowsTheNameSelectedWithTheProfileAsPlaceholder) {
    ShownWindow shown;
    Outcome outcome;
    QPointer<RenameTabPanel> panel = present(shown, outcome, "logs & <b>x</b>");
    ASSERT_NE(panel, nullptr);
    settle();
    EXPECT_EQ(shown.window.attachedSheet(), panel.data());
    EXPECT_EQ(panel->windowTitle(), "Rename Tab");
    QLineEdit *field = panel->findChild<QLineEdit *>("tab.rename.name");
    ASSERT_EQ(field, panel->nameField());
    EXPECT_EQ(field->text(), "logs & <b>x</b>");
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(field->placeholderText(), "Default");
    EXPECT_EQ(field->accessibleName(), "Tab name");
    EXPECT_TRUE(panel->saveButton()->isDefault());
    EXPECT_EQ(panel->width(), RenameTabPanel::contentWidth);
    vesk::testing::keepScreenshot(*panel, "rename-tab-panel");

    // Only one sheet at a time.
    Outcome second;
    // The refused request gets a null pointer, and its callback stays silent even after the first
    // sheet is cancelled.
    EXPECT_EQ(present(shown, second), nullptr);
    panel->cancel();
    settle();
    EXPECT_TRUE(panel.isNull()); // made for one rename
    EXPECT_FALSE(second.called);
}

TEST(RenameTabPanel, ReportsTheTextAsTypedOrNothing) {
    struct Case {
        const char *label;
        std::function<void(RenameTabPanel &)> act;
        std::optional<std::string> expected;
    };
    // Saving keeps the text untouched: the outer spaces stay, and an empty field gives an empty
    // string rather than nullopt, which stands for a rename that was given up.
    const Case cases[] = {
        {"save edited", [](RenameTabPanel &p) { p.nameField()->setText("  api logs  "); QTest::mouseClick(p.saveButton(), Qt::LeftButton); }, "  api logs  "},
        {"save empty", [](RenameTabPanel &p) { p.nameField()->clear(); p.submit(); }, ""},
        {"return in field", [](RenameTabPanel &p) { p.nameField()->setText("x"); QTest::keyClick(p.nameField(), Qt::Key_Return); }, "x"},
        {"cancel button", [](RenameTabPanel &p) { p.nameField()->setText("x"); QTest::mouseClick(p.cancelButton(), Qt::LeftButton); }, std::nullopt},
        {"escape in field", [](RenameTabPanel &p) { QTest::keyClick(p.nameField(), Qt::Key_Escape); }, std::nullopt},
        {"closed", [](RenameTabPanel &p) { p.close(); }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ShownWindow shown;
        Outcome outcome;
        QPointer<RenameTabPanel> panel = present(shown, outcome);
        ASSERT_NE(panel, nullptr);
        settle();
        c.act(*panel);
        settle();
        // Checked apart from the name, because a cancelled rename reports nullopt, which is also
        // what an untouched Outcome holds.
        EXPECT_TRUE(outcome.called);
        EXPECT_EQ(outcome.name, c.expected);
        EXPECT_EQ(shown.window.attachedSheet(), nullptr);
        EXPECT_TRUE(panel.isNull());
    }
}
