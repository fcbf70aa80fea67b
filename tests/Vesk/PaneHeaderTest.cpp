/*
 * Checks the pane header's mouse gestures, wheel handling and tooltips, then where and when the
 * actions menu opens, and last how an edited name becomes a custom pane name. Gestures are fed as
 * hand-made events and come back as a list of strings, so one comparison covers both which
 * callbacks ran and their order. Menu placement is first checked as plain arithmetic, then against
 * a menu really opened on the screen.
 */
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Vesk/PaneActionsButton.h"
#include "Vesk/PaneHeaderView.h"
#include "Vesk/PlainText.h"

using namespace vesk;

namespace {

// Delivers the event at once, with the same point given in widget, window and global coordinates.
// A move has no button of its own in Qt, so it carries NoButton and reports held buttons through
// the buttons argument instead.
void send(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons = Qt::LeftButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Records the header's callbacks; `accept` answers onDragChanged.
struct GestureLog {
    std::vector<std::string> events;
    bool accept = true;
    // The handlers keep this log's address, so the log must live as long as the header can still
    // get events. Wiring a new log replaces all four handlers, which lets one header serve case
    // after case.
    void wire(PaneHeaderView &header) {
        header.onSelect = [this] { events.push_back("select"); };
        header.onRename = [this] { events.push_back("rename"); };
        header.onDragChanged = [this](QPoint p) {
            events.push_back("drag " + std::to_string(p.x()));
            return accept;
        };
        // A drop carries a point, while a missing point means the drag was given up.
        header.onDragEnded = [this](std::optional<QPoint> p) { events.push_back(p ? "end " + std::to_string(p->x()) : "abandon"); };
    }
};

} // namespace

TEST(PaneHeader, ClicksDoubleClicksAndDrags) {
    QWidget window;
    auto *header = new PaneHeaderView(&window);
    header->setGeometry(0, 0, 300, PaneHeaderView::height);
    auto *label = new QLabel("Pane 1", header);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    window.show();

    struct Case {
        const char *name;
        bool accept;
        std::vector<std::pair<QEvent::Type, int>> steps; // event and x
        std::vector<std::string> expected;
    };
    // A press at 10 moved to 15 has gone 5 points and is still a click; at 16 it has gone 6 and
    // becomes a drag. After a refusal at 30, neither the move to 40 nor the release is reported.
    // After a double click the remaining moves and release are silent too, so a rename cannot turn
    // into a drag.
    const std::vector<Case> cases = {
        {"click", true, {{QEvent::MouseButtonPress, 10}, {QEvent::MouseButtonRelease, 10}}, {"select"}},
        {"move under 6 points is a click",
         true,
         {{QEvent::MouseButtonPress, 10}, {QEvent::MouseMove, 15}, {QEvent::MouseButtonRelease, 15}},
         {"select"}},
        {"drag and drop",
         true,
         {{QEvent::MouseButtonPress, 10}, {QEvent::MouseMove, 16}, {QEvent::MouseMove, 40}, {QEvent::MouseButtonRelease, 50}},
         {"drag 16", "drag 40", "end 50"}},
        {"refused drag ends the gesture",
         false,
         {{QEvent::MouseButtonPress, 10}, {QEvent::MouseMove, 30}, {QEvent::MouseMove, 40}, {QEvent::MouseButtonRelease, 50}},
         {"drag 30"}},
        {"double click renames",
         true,
         {{QEvent::MouseButtonPress, 10},
          {QEvent::MouseButtonRelease, 10},
          {QEvent::MouseButtonDblClick, 10},
          {QEvent::MouseMove, 60},
          {QEvent::MouseButtonRelease, 60}},
         {"select", "rename"}},
        {"a new press abandons an accepted drag",
         true,
         {{QEvent::MouseButtonPress, 10}, {QEvent::MouseMove, 30}, {QEvent::MouseButtonPress, 30}, {QEvent::MouseButtonRelease, 30}},
         {"drag 30", "abandon", "select"}},
    };
    for (const Case &c : cases) {
        GestureLog log;
        log.accept = c.accept;
        log.wire(*header);
        // Events go to the label, which ignores them, and Qt passes them up to the header. The
        // label sits at the header's origin, so x means the same in both.
        for (auto [type, x] : c.steps) {
            // Pressed buttons while moving; none after a release.
            send(label, type, QPoint(x, 10), type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton);
        }
        EXPECT_EQ(log.events, c.expected) << c.name;
        // The header is shared by all cases, so a press left over here would leak into the next
        // one.
        EXPECT_FALSE(header->pressedAt) << c.name;
    }
}

TEST(PaneHeader, LeavesWheelEventsToTheViewBehind) {
    PaneHeaderView header;
    header.resize(200, PaneHeaderView::height);
    // An event starts out accepted, so a false flag afterwards shows that the wheel was really
    // ignored.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&header, &wheel);
    // An ignored wheel event goes on to the parent (the workspace viewport) in real dispatch.
    EXPECT_FALSE(wheel.isAccepted());
}

// The labels let the mouse through for the gesture; their tooltips (the AI badge's says why it
// reads "Off") must show over them all the same, the header's own everywhere else.
TEST(PaneHeader, LabelsShowTheirOwnTooltips) {
    QWidget window;
    auto *header = new PaneHeaderView(&window);
    header->setGeometry(0, 0, 300, PaneHeaderView::height);
    header->setToolTip("header");
    auto *badge = new QLabel("AI: Off", header);
    badge->setGeometry(10, 4, 60, 20);
    badge->setToolTip("MCP is Off");
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *hidden = new QLabel("Active", header);
    hidden->setGeometry(80, 4, 60, 20);
    hidden->setToolTip("hidden");
    hidden->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden explicitly before the window is shown, so showing the window does not bring it back.
    hidden->hide();
    window.show();

    const auto tipAt = [header](QPoint at) {
        QToolTip::hideText();
        // Sent to the header because its labels are transparent to the mouse; the header has to
        // find the label under the point itself.
        QHelpEvent help(QEvent::ToolTip, at, header->mapToGlobal(at));
        QApplication::sendEvent(header, &help);
        return QToolTip::text();
    };
    EXPECT_EQ(tipAt({20, 14}), "MCP is Off");
    EXPECT_EQ(tipAt({100, 14}), "header") << "a hidden label has no say";
    EXPECT_EQ(tipAt({250, 14}), "header");
    QToolTip::hideText();
}

TEST(PaneActionsMenu, OriginKeepsTheMenuOnScreen) {
    const QRect visible(0, 25, 1440, 850); // below a 25-point bar
    struct Case {
        const char *name;
        QRect button;
        QSize menu;
        QPoint expected;
    };
    // The menu's right edge meets the button's: 600 + 96 - 200 = 496. It opens 5 points below, 100
    // + 20 + 5 = 125, or 5 above when it would not fit: 700 - 5 - 300 = 395. The visible area ends
    // at 25 + 850 = 875, which 575 + 300 just reaches. Sideways, -94 is raised to 0 and 1296 is
    // lowered to 1440 - 200 = 1240.
    const std::vector<Case> cases = {
        {"below, right edges aligned", {600, 100, 96, 20}, {200, 300}, {496, 125}},
        {"above near the bottom", {600, 700, 96, 20}, {200, 300}, {496, 395}},
        {"too tall for either side: from the visible top", {600, 400, 96, 20}, {200, 800}, {496, 25}},
        {"left edge stays on screen", {10, 100, 96, 20}, {200, 300}, {0, 125}},
        {"right edge pushed left", {1400, 100, 96, 20}, {200, 300}, {1240, 125}},
        {"exactly fits below", {600, 550, 96, 20}, {200, 300}, {496, 575}},
    };
    for (const Case &c : cases) EXPECT_EQ(PaneActionsButton::menuOrigin(c.button, c.menu, visible), c.expected) << c.name;
}

TEST(PaneActionsMenu, OpensWhereMenuOriginSaysInBothDirections) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect visible = screen->availableGeometry();
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // The second height leaves too little room under the button for five entries, so the menu
        // has to open above it.
        for (int y : {100, visible.bottom() - 40}) {
            QWidget window;
            window.setLayoutDirection(direction);
            auto *button = new PaneActionsButton(&window);
            button->setText("Actions");
            button->setGeometry(200, 0, 96, 22);
            // Declared after the window, so it is destroyed first and leaves its parent in time;
            // otherwise the window would try to delete an object on the stack.
            QMenu menu(&window);
            for (const char *title : {"Split Right", "Split Down", "Find…", "Rename Pane…", "Close Pane"}) menu.addAction(title);
            int updates = 0;
            QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++updates; });
            button->setActionsMenu(&menu);
            window.setGeometry(visible.x() + 100, y, 400, 22);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

            QTest::mousePress(button, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
            EXPECT_GE(updates, 1);
            EXPECT_TRUE(button->isDown());
            // Measured after the window is up, so a window placed elsewhere than asked still gives
            // the right expectation.
            const QRect buttonRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            const QPoint expected = PaneActionsButton::menuOrigin(buttonRect, menu.sizeHint(), visible);
            EXPECT_EQ(menu.geometry().topLeft(), expected) << (direction == Qt::RightToLeft ? "rtl" : "ltr") << " y " << y;
            menu.hide();
            EXPECT_FALSE(button->isDown());
        }
    }
}

TEST(PaneActionsMenu, DisabledOrHiddenButtonsOpenNothingAndClicksAreQueued) {
    QWidget window;
    auto *button = new PaneActionsButton(&window);
    button->resize(96, 22);
    QMenu menu;
    menu.addAction("Close Pane");
    button->setActionsMenu(&menu);

    button->showActionsMenu(); // not in a shown window
    EXPECT_FALSE(menu.isVisible());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    button->setEnabled(false);
    QTest::mousePress(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_FALSE(menu.isVisible());

    button->setEnabled(true);
    button->click(); // as the accessible press action does: opened on the next turn
    EXPECT_FALSE(menu.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    menu.hide();
    // Unlike a click, the Down key opens the menu before the call returns. The key is sent
    // straight to the button, which takes no keyboard focus of its own.
    QTest::keyClick(button, Qt::Key_Down);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST(PaneNaming, EditedNamesAsCustomNames) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"); // woman technologist (ZWJ)
    struct Case {
        QString edited;
        std::optional<QString> expected;
    };
    // No value means the text is not a custom name: it is blank, or is "pane" in any case followed
    // by optional white space and ASCII digits. In other names runs of white space become one
    // space and the ends are trimmed.
    const std::vector<Case> cases = {
        {"pane 7", std::nullopt},
        {"PANE  12", std::nullopt},
        {"Pane7", std::nullopt},
        {QString::fromUtf8("Pane\u20037"), std::nullopt}, // an em space is white space
        {"  \n\t ", std::nullopt},
        {"", std::nullopt},
        {"Pane 7b", "Pane 7b"},
        {"Pane", "Pane"},
        {"7", "7"},
        {QString::fromUtf8("Pane \u0667"), QString::fromUtf8("Pane \u0667")}, // digits are ASCII only
        {"  build\nand\r\ntest  ", "build and test"},
        {"logs\u2028tail", "logs tail"},
        {QString(200, 'x'), QString(128, 'x')},
        {QString(127, 'a') + emoji + "tail", QString(127, 'a') + emoji},
    };
    for (const Case &c : cases) EXPECT_EQ(customPaneName(c.edited), c.expected) << c.edited.toStdString();
    // The joined emoji is several UTF-16 units but one character, so 127 letters and the emoji
    // fill the limit of 128 and the cut never splits it.
    EXPECT_EQ(characterCount(QString(127, 'a') + emoji), 128);
    // In a Qt menu title a single & marks a mnemonic and a tab starts the shortcut column, so one
    // is doubled and the other becomes a space.
    EXPECT_EQ(menuItemTitle("R&D\tlogs"), "R&&D logs");
}
