/*
 * Exercises one terminal pane's view over a real shell: its header, renaming, actions menu,
 * sharing badge and colours. The fixture starts the shell, waits for its prompt and puts the pane
 * alone in an active window, since several tests check keyboard focus. The tests set the pane's
 * public fields and callbacks by hand, then call its refresh methods or emit the menu's signals
 * before they look at the result. Some checks go down to drawn pixels, where a widget's properties
 * would not tell whether something can be seen.
 */
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Defaults.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/ElidingLabel.h"
#include "Vesk/PaneActionsButton.h"
#include "Vesk/PaneHeaderView.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalFindBar.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "support/qt/Screenshots.h"
#include "support/qt/ShellSession.h"

using namespace vesk;
using namespace vesk::testing;

namespace {

// Native drawing: the offscreen platform has no OpenGL.
TerminalProfile nativeProfile(TerminalTheme theme) {
    TerminalProfile profile = TerminalProfile::builtInDefault();
    profile.renderer = TerminalRendererPreference::native;
    profile.theme = theme;
    return profile;
}

// A random file name keeps each store apart, so no test reads preferences left by another run.
std::shared_ptr<PreferencesStore> temporaryStore() {
    const auto file = std::filesystem::temp_directory_path() / ("vesk-pane-test-" + UUID::random().string() + ".json");
    return std::make_shared<PreferencesStore>(std::make_shared<Defaults>(file));
}

// A pane view over a real shell, alone in a key tabbed window.
class PaneViewTest : public ::testing::Test {
protected:
    // Waiting for the prompt gives each test the same starting screen. The window must be active
    // before keyboard focus can be checked, and onFocus is set before the terminal becomes first
    // responder, so that a notice from that step is counted too.
    void SetUp() override {
        session = startShell();
        ASSERT_TRUE(waitForScreen(*session, shellPrompt));
        store = temporaryStore();
        pane = std::make_unique<TerminalPaneView>(session, nativeProfile(TerminalTheme::dark), store);
        window = std::make_unique<TabbedWindow>();
        window->setContentWidget(pane.get());
        window->setBackgroundColor(QColor(24, 27, 33)); // as the window controller sets it
        window->setFrame(QRect(40, 40, 800, 400));
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->tabGroup()));
        pane->terminal()->onFocus = [this] { ++focusNotices; };
        window->makeFirstResponder(pane->terminal());
    }
    // Taken down from the outside in: the window, then the pane it showed, and the shell only once
    // nothing displays it.
    void TearDown() override {
        window.reset();
        pane.reset();
        closeShell(session);
    }

    // An open menu adds the shortcut to an item's text after a tab, so only the part before the
    // tab is compared. Returns null when no item has that title; callers use the result directly,
    // so the title must match the menu exactly, including the … character.
    QAction *item(const QString &title) const {
        for (QAction *action : pane->actionsMenu()->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == title) return action;
        return nullptr;
    }

    std::shared_ptr<TerminalSession> session;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<TerminalPaneView> pane;
    std::unique_ptr<TabbedWindow> window;
    int focusNotices = 0;
};

} // namespace

TEST_F(PaneViewTest, HeaderShowsForMorePanesANameARenameOrSharing) {
    struct Case {
        int paneCount;
        bool named;
        bool renaming;
        PaneAccess access;
        bool shown;
    };
    // The first row is a lone, unnamed, unshared pane with its header hidden; each other row
    // changes one thing, and that alone has to bring the header out.
    const std::vector<Case> cases = {
        {1, false, false, PaneAccess::off, false},  {2, false, false, PaneAccess::off, true},
        {1, true, false, PaneAccess::off, true},    {1, false, true, PaneAccess::off, true},
        {1, false, false, PaneAccess::read, true},  {1, false, false, PaneAccess::control, true},
    };
    for (const Case &c : cases) {
        pane->paneCount = c.paneCount;
        pane->customPaneName = c.named ? std::optional<QString>("logs") : std::nullopt;
        session->setContext(PaneContext{"", "", c.access});
        if (c.renaming) pane->renamePane();
        pane->refreshPaneName();
        EXPECT_EQ(pane->header()->isVisibleTo(pane.get()), c.shown)
            << c.paneCount << " " << c.named << " " << c.renaming << " " << static_cast<int>(c.access);
        // Ends the rename started by its row, so that the next row is judged without it.
        pane->finishRenamingPane(false, false);
    }
}

TEST_F(PaneViewTest, RenamingCommitsOnReturnAndTabRestoresOnEscapeAndNeverTypesIntoTheShell) {
    pane->paneCount = 2;
    pane->automaticPaneName = "Pane 2";
    pane->refreshPaneName();
    const std::string screenBefore = screenText(*session);
    struct Case {
        Qt::Key key;
        QString typed;
        std::optional<QString> expected;
    };
    // The rows build on each other. Escape expects "tests" because the row before left it, and
    // "pane 7" ends with no custom name at all, although the automatic name is "Pane 2".
    const std::vector<Case> cases = {
        {Qt::Key_Return, "build", "build"},
        {Qt::Key_Tab, "tests", "tests"},
        {Qt::Key_Escape, "discarded", "tests"},
        {Qt::Key_Return, "pane 7", std::nullopt},
    };
    for (const Case &c : cases) {
        pane->renamePane();
        EXPECT_TRUE(pane->isRenamingPane());
        EXPECT_EQ(QApplication::focusWidget(), pane->titleEditor());
        // The old name is selected, so the typed text replaces it instead of being added to it.
        EXPECT_EQ(pane->titleEditor()->selectedText(), pane->paneName());
        QTest::keyClicks(pane->titleEditor(), c.typed);
        QTest::keyClick(pane->titleEditor(), c.key);
        EXPECT_FALSE(pane->isRenamingPane());
        EXPECT_EQ(pane->customPaneName, c.expected) << c.typed.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), pane->terminal()) << c.typed.toStdString();
        EXPECT_EQ(pane->titleLabel()->text(), pane->paneName());
    }
    // Each of the four rows gives the focus back to the terminal. Setting up may have added a
    // notice of its own, so the count is a lower bound.
    EXPECT_GE(focusNotices, 4);
    // Gives the shell time to echo a stray key before the screens are compared.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(screenText(*session), screenBefore); // no Return, Tab or text reached bash
}

TEST_F(PaneViewTest, AClickElsewhereCommitsAndLeavesTheFocusThere) {
    pane->paneCount = 2;
    pane->showFind();
    pane->renamePane();
    QTest::keyClicks(pane->titleEditor(), "server");
    // Losing the focus to the find field commits the name as Return does, but here the focus must
    // not jump back to the terminal.
    QTest::mouseClick(pane->query(), Qt::LeftButton);
    EXPECT_FALSE(pane->isRenamingPane());
    EXPECT_EQ(pane->customPaneName, std::optional<QString>("server"));
    EXPECT_EQ(QApplication::focusWidget(), pane->query());

    // Started from the find field, Escape returns there.
    pane->renamePane();
    QTest::keyClick(pane->titleEditor(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), pane->query());
}

TEST_F(PaneViewTest, WhileACloseIsUnderWayNothingOpensOrRenames) {
    pane->paneCount = 2;
    bool dragAsked = false;
    pane->onDragChanged = [&](QPoint) { return dragAsked = true; };
    // The disabled actions button stands for the close under way: with it off, renaming, the menu
    // and dragging are refused, and dragging works again once it is enabled below.
    pane->actions()->setEnabled(false);
    pane->refreshActionAvailability();
    pane->renamePane();
    EXPECT_FALSE(pane->isRenamingPane());
    pane->actions()->showActionsMenu();
    EXPECT_FALSE(pane->actionsMenu()->isVisible());
    // The refusal has to come before the pane's own onDragChanged is asked, which would have said
    // yes; dragAsked shows that it was not reached.
    EXPECT_FALSE(pane->header()->onDragChanged(QPoint(5, 5)));
    EXPECT_FALSE(dragAsked);
    for (const char *title : {"Split Right", "Find…", "Rename Pane…", "Close Pane"}) EXPECT_FALSE(item(title)->isEnabled()) << title;
    // The close button is off as well, and looks it: its × is dimmer than when it is on.
    const auto brightest = [this] {
        const QImage image = pane->closeButton()->grab().toImage();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) most = std::max(most, qGray(image.pixel(x, y)));
        return most;
    };
    pane->refreshHeaderColors();
    const int on = brightest();
    pane->closeButton()->setEnabled(false);
    // The brightest grey level in the button's picture stands for its ×. The margin of 60 out of
    // 255 keeps a barely visible dimming from passing.
    EXPECT_LT(brightest(), on - 60);
    pane->closeButton()->setEnabled(true);

    pane->actions()->setEnabled(true);
    EXPECT_TRUE(pane->header()->onDragChanged(QPoint(5, 5)));
    // A lone pane can't be dragged, although the callback would accept it.
    pane->paneCount = 1;
    EXPECT_FALSE(pane->header()->onDragChanged(QPoint(5, 5)));
}

TEST_F(PaneViewTest, MenuAvailability) {
    struct Case {
        bool roomRight;
        bool roomDown;
        int paneCount;
        int destinations;
        std::vector<bool> enabled; // Split Right, Split Down, Previous Pane, Next Pane, Close Pane, Swap with…
    };
    // Room decides the two splits, the pane count the previous and next items, and the number of
    // destinations the swap item. Closing stays on even for a lone pane.
    const std::vector<Case> cases = {
        {true, true, 1, 0, {true, true, false, false, true, false}},
        {false, true, 2, 1, {false, true, true, true, true, true}},
        {true, false, 3, 2, {true, false, true, true, true, true}},
    };
    for (const Case &c : cases) {
        pane->paneCount = c.paneCount;
        pane->splitAvailability = [&c](TerminalSplitAxis axis) { return axis == TerminalSplitAxis::columns ? c.roomRight : c.roomDown; };
        pane->swapDestinations = [&c] {
            std::vector<TerminalPaneView::SwapDestination> list;
            for (int i = 0; i < c.destinations; ++i) list.push_back({UUID::random(), QString("Pane %1").arg(i + 2)});
            return list;
        };
        // Emitting the signal brings the items up to date without opening a popup.
        emit pane->actionsMenu()->aboutToShow();
        const std::vector<QAction *> items = {item("Split Right"), item("Split Down"), item("Previous Pane"),
                                              item("Next Pane"),   item("Close Pane"), pane->swapMenuItem()};
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->isEnabled(), c.enabled[i]) << i;
        const QString roomTip = "Not enough space to split. Enlarge this pane or open a new tab.";
        // The tip has to be there exactly when there is no room, so two booleans are compared: the
        // second row expects it on Split Right and not on Split Down.
        EXPECT_EQ(item("Split Right")->toolTip() == roomTip, !c.roomRight);
        EXPECT_EQ(item("Split Down")->toolTip() == roomTip, !c.roomDown);
        EXPECT_EQ(pane->swapMenu()->actions().size(), c.destinations);
        emit pane->actionsMenu()->aboutToHide();
    }
}

TEST_F(PaneViewTest, MenuItemsReachTheCallbacks) {
    pane->paneCount = 2;
    std::vector<TerminalAction> actions;
    std::optional<UUID> swapped;
    const UUID other = UUID::random();
    pane->onAction = [&](TerminalAction action) { actions.push_back(action); };
    pane->onSwap = [&](const UUID &id) { swapped = id; };
    pane->swapDestinations = [&] { return std::vector<TerminalPaneView::SwapDestination>{{other, "R&D (Pane 2)"}}; };
    emit pane->actionsMenu()->aboutToShow();
    item("Split Down")->trigger();
    item("Find…")->trigger();
    item("Close Pane")->trigger();
    ASSERT_EQ(pane->swapMenu()->actions().size(), 1);
    // Qt reads a single & in a menu text as the mark of a mnemonic, so it has to be doubled for
    // the pane's name to show as typed.
    EXPECT_EQ(pane->swapMenu()->actions()[0]->text(), "R&&D (Pane 2)");
    pane->swapMenu()->actions()[0]->trigger();
    EXPECT_EQ(actions, (std::vector<TerminalAction>{TerminalAction::splitDown, TerminalAction::find, TerminalAction::closePane}));
    EXPECT_EQ(swapped, other);
    pane->closeButton()->click();
    EXPECT_EQ(actions.back(), TerminalAction::closePane);

    // Focus inside the pane: the pane answers on the responder chain.
    actions.clear();
    // The terminal got the focus during set-up and lies inside the pane, so the router finds the
    // pane as the target, and sending the action runs the same callback as the menu.
    EXPECT_EQ(ActionRouter::target("closePane:"), pane.get());
    ActionRouter::send("closePane:");
    EXPECT_EQ(actions, (std::vector<TerminalAction>{TerminalAction::closePane}));
}

TEST_F(PaneViewTest, ShortcutsShowOnlyWhileTheMenuIsOpen) {
    pane->paneCount = 2;
    pane->refreshPaneName();
    pane->actions()->showActionsMenu();
    ASSERT_TRUE(pane->actionsMenu()->isVisible());
    // The same text the menu bar shows for these keys.
    const auto native = [](const char *keys) { return QKeySequence(QString::fromLatin1(keys)).toString(QKeySequence::NativeText); };
    EXPECT_EQ(item("Split Right")->text(), "Split Right\t" + native("Meta+D"));
    EXPECT_EQ(item("Split Down")->text(), "Split Down\t" + native("Meta+Shift+D"));
    // The shortcut is only text after a tab, not a real QAction shortcut. A second active action
    // with the same keys as one in the menu bar would make them ambiguous, and Qt triggers neither
    // action then.
    EXPECT_TRUE(item("Split Right")->shortcut().isEmpty());
    pane->actionsMenu()->hide();
    EXPECT_EQ(item("Split Right")->text(), "Split Right");
    EXPECT_EQ(pane->closeButton()->toolTip(), "Close Pane (" + native("Meta+W") + ")");
}

TEST_F(PaneViewTest, ContextBadge) {
    struct Case {
        PaneAccess access;
        bool mcp;
        bool used;
        QString text;
        bool orange;
    };
    // With no access the badge is hidden, even with MCP on and in use. With MCP off it reads "AI:
    // Off" and drops the "Used" note, but control keeps its orange: the colour follows the access,
    // not the text.
    const std::vector<Case> cases = {
        {PaneAccess::off, true, true, "", false},
        {PaneAccess::read, false, false, "AI: Off", false},
        {PaneAccess::control, false, true, "AI: Off", true},
        {PaneAccess::read, true, false, "AI: Read", false},
        {PaneAccess::read, true, true, QString::fromUtf8("AI: Read · Used"), false},
        {PaneAccess::control, true, false, "AI: Control", true},
    };
    for (const Case &c : cases) {
        session->setContext(PaneContext{"fix <the> build", "", c.access});
        pane->mcpEnabled = c.mcp;
        pane->mcpActivity = c.used ? std::optional<QString>("Used by claude at 19:40") : std::nullopt;
        pane->refreshContextAppearance();
        QLabel *badge = pane->contextLabel();
        EXPECT_EQ(badge->text(), c.text);
        EXPECT_EQ(badge->isVisibleTo(pane.get()), c.access != PaneAccess::off);
        EXPECT_EQ(badge->palette().color(QPalette::WindowText) == QColor(0xFF9500), c.orange) << c.text.toStdString();
        if (!c.mcp) {
            EXPECT_EQ(badge->toolTip(), "MCP is Off for this app. Open Vesk > MCP Connections to enable it.");
        } else if (c.used) {
            // The tooltip is rich text, as its line break tag shows, so the angle brackets in the
            // context have to be escaped to appear as typed.
            EXPECT_EQ(badge->toolTip(), "fix &lt;the&gt; build<br>Used by claude at 19:40");
        }
    }
}

TEST_F(PaneViewTest, HeaderColoursOfSelectedAndOtherPanesInBothThemes) {
    auto lightSession = startShell();
    ASSERT_TRUE(waitForScreen(*lightSession, shellPrompt));
    {
        // The block ends the light pane's life before its shell is closed below, the same order
        // TearDown() keeps for the dark one.
        TerminalPaneView light(lightSession, nativeProfile(TerminalTheme::light), store);
        TabbedWindow lightWindow;
        lightWindow.setContentWidget(&light);
        lightWindow.setFrame(QRect(60, 460, 800, 300));
        lightWindow.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(lightWindow.tabGroup()));
        const QColor accent = pane->palette().color(QPalette::Highlight);
        struct Case {
            TerminalPaneView *view;
            const char *theme;
            bool selected;
            QColor background;
            QColor text;
        };
        // The selected tint is laid over the theme's header grey, never left to show the dark
        // window background through.
        const auto over = [&](float grey, float alpha) {
            // QColor stores its channels as integers, so the grey goes through it once to pick up
            // that rounding before an exact comparison. Each channel is then grey times (1 -
            // alpha) plus accent times alpha; for the dark theme that is about 0.09 plus a quarter
            // of the accent.
            const float g = QColor::fromRgbF(grey, grey, grey).redF();
            return QColor::fromRgbF(g * (1.0f - alpha) + accent.redF() * alpha, g * (1.0f - alpha) + accent.greenF() * alpha,
                                    g * (1.0f - alpha) + accent.blueF() * alpha);
        };
        const std::vector<Case> cases = {
            {pane.get(), "dark", true, over(0.12f, 0.25f), Qt::white},
            {pane.get(), "dark", false, QColor::fromRgbF(0.12f, 0.12f, 0.12f), Qt::white},
            {&light, "light", true, over(0.91f, 0.18f), Qt::black},
            {&light, "light", false, QColor::fromRgbF(0.91f, 0.91f, 0.91f), Qt::black},
        };
        // WCAG contrast of a colour composed over an opaque background.
        const auto contrast = [](QColor front, const QColor &back) {
            const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            const auto luminance = [&](double r, double g, double b) {
                return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
            };
            // A translucent text colour is first mixed with its background, since that mix is what
            // reaches the eye. White on black gives (1 + 0.05) / (0 + 0.05) = 21, and equal
            // colours give 1.
            const double a = front.alphaF();
            const double lf = luminance(front.redF() * a + back.redF() * (1 - a), front.greenF() * a + back.greenF() * (1 - a),
                                        front.blueF() * a + back.blueF() * (1 - a));
            const double lb = luminance(back.redF(), back.greenF(), back.blueF());
            return (std::max(lf, lb) + 0.05) / (std::min(lf, lb) + 0.05);
        };
        session->setContext(PaneContext{"build", "", PaneAccess::read});
        lightSession->setContext(PaneContext{"build", "", PaneAccess::read});
        for (const Case &c : cases) {
            c.view->paneCount = 2;
            c.view->automaticPaneName = "Pane 1";
            c.view->mcpEnabled = true;
            c.view->refreshContextAppearance();
            c.view->isSelected = c.selected;
            c.view->refreshPaneName();
            c.view->refreshHeaderColors();
            QApplication::processEvents();
            const std::string name = std::string(c.theme) + (c.selected ? " selected" : " other");
            EXPECT_EQ(c.view->header()->background(), c.background) << name;
            EXPECT_EQ(c.view->header()->background().alpha(), 255) << name;
            EXPECT_EQ(c.view->header()->border().has_value(), c.selected) << name;
            EXPECT_EQ(c.view->titleLabel()->palette().color(QPalette::WindowText), c.text) << name;
            EXPECT_EQ(c.view->activeLabel()->isVisibleTo(c.view), c.selected) << name;
            EXPECT_EQ(c.view->header()->accessibleName(), c.selected ? "Pane 1, active" : "Pane 1") << name;
            // The "AI: Read" badge stays readable on its header.
            EXPECT_GE(contrast(c.view->contextLabel()->palette().color(QPalette::WindowText), c.background), 3.0) << name;
            keepScreenshot(*c.view, QString::fromStdString("pane-header-" + std::string(c.theme) + (c.selected ? "-selected" : "-other")));
        }
        // Takes the light pane out first. lightWindow was declared after it, so the window is
        // destroyed while the pane still exists.
        lightWindow.setContentWidget(nullptr);
    }
    closeShell(lightSession);
}

TEST_F(PaneViewTest, ThePromptIsDrawnUnderTheHeader) {
    pane->paneCount = 2;
    pane->isSelected = true;
    pane->refreshPaneName();
    pane->refreshHeaderColors();
    // Leaves time for the layout and repaint that follow the header's appearance before the
    // picture is taken.
    pumpFor(std::chrono::milliseconds(100));
    const QImage shot = keepScreenshot(*pane, "pane-prompt-row");
    ASSERT_FALSE(shot.isNull());
    // Somewhere on the first terminal row (10 points below the header's bottom), text pixels
    // differ from the background.
    const qreal scale = shot.devicePixelRatio();
    const int top = pane->terminal()->y() + 10;
    // Sampled in the left margin, before the columns from 10 to 119 that are searched for text.
    // Coordinates are in widget units, and scale turns them into pixels of the picture.
    const QColor background = shot.pixelColor(int(5 * scale), int((top + 5) * scale));
    int differing = 0;
    for (int x = 10; x < 120; ++x)
        for (int y = top; y < top + int(pane->terminal()->cellHeight()); ++y)
            if (shot.pixelColor(int(x * scale), int(y * scale)) != background) ++differing;
    // More than 20 points must differ, so a few stray ones do not pass as a prompt.
    EXPECT_GT(differing, 20);
}
