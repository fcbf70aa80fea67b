// The close confirmation panel: what it shows for each scope, that it answers exactly once,
// that Return never confirms, and both ways of showing it (a window's sheet, application-modal).

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "support/qt/Screenshots.h"
#include "Vesk/AboutWindowController.h"
#include "Vesk/CloseConfirmationDialog.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {
namespace {

using Request = CloseConfirmationRequest;

Request paneRequest() {
    return {Request::Scope::pane, {{std::nullopt, 1, "Vesk \u2014 zsh", {{2, "logs", true}}}}};
}

// A title of 120 letters without a space gives the panel far more text to fit than the pane
// request, enough to make it taller.
Request longTabRequest() {
    return {Request::Scope::tab,
            {{std::nullopt, 2, std::string(120, 'w'), {{1, "", true}, {2, "", false}, {3, "", true}}}}};
}

// Finds a descendant by object name and gives null when there is none; most callers dereference
// the result directly.
template <class T> T *child(QWidget &root, const char *name) {
    return root.findChild<T *>(QString::fromLatin1(name));
}

// Deferred deletions are sent explicitly because processEvents() alone may leave them pending
// outside a running event loop. Checks that a panel has been destroyed depend on this.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(CloseConfirmationDialog, ContentShowsTheRequestAndNamesTheButtonByScope) {
    struct Case {
        Request::Scope scope;
        const char *button;
    } cases[] = {{Request::Scope::pane, "Close Pane"}, {Request::Scope::tab, "Close Tab"}, {Request::Scope::application, "Quit Vesk"}};
    for (const auto &c : cases) {
        Request request = paneRequest();
        request.scope = c.scope;
        CloseConfirmationContentView view(request, QIcon());
        // Message and detail are compared with the request's own text, so the wording is not fixed
        // here, only that it arrives unchanged.
        EXPECT_EQ(child<QLabel>(view, "closeConfirmation.message")->text().toStdString(), request.message());
        EXPECT_EQ(child<QLabel>(view, "closeConfirmation.detail")->text().toStdString(), request.detail());
        // Titles can hold arbitrary characters, and plain text keeps any markup in them from being
        // interpreted.
        EXPECT_EQ(child<QLabel>(view, "closeConfirmation.message")->textFormat(), Qt::PlainText);
        EXPECT_EQ(child<QPushButton>(view, "closeConfirmation.confirm")->text(), QString::fromLatin1(c.button));
        EXPECT_EQ(child<QPushButton>(view, "closeConfirmation.cancel")->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(child<QLabel>(view, "closeConfirmation.icon")->accessibleName(), QStringLiteral("Vesk"));
        EXPECT_EQ(view.width(), 380);
    }
}

TEST(CloseConfirmationDialog, ContentGrowsWithItsTextAndKeepsTheLayout) {
    CloseConfirmationContentView small(paneRequest(), QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    CloseConfirmationContentView tall(longTabRequest(), QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    small.show();
    tall.show();
    // Layouts have to run before any geometry is read.
    settle();
    EXPECT_GT(tall.height(), small.height());
    for (CloseConfirmationContentView *view : {&small, &tall}) {
        const QRect icon = view->iconView()->geometry();
        EXPECT_EQ(icon.size(), QSize(64, 64));
        EXPECT_EQ(icon.top(), 24);
        EXPECT_EQ(icon.left(), (view->width() - 64) / 2); // centred
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the edge.
        // The icon spans 24 to 87, which puts the message at 87 + 1 + 16 = 104.
        EXPECT_EQ(view->message()->geometry().top(), icon.bottom() + 1 + 16);
        EXPECT_EQ(view->detail()->geometry().top(), view->message()->geometry().bottom() + 1 + 8);
        const QRect cancel = view->cancelButton()->geometry();
        const QRect close = view->closeButton()->geometry();
        EXPECT_EQ(cancel.top(), view->detail()->geometry().bottom() + 1 + 20);
        EXPECT_EQ(cancel.height(), 32);
        EXPECT_EQ(cancel.width(), close.width()); // equal widths
        // The gap is the count of pixels strictly between the buttons. At a width of 380 with
        // margins of 24, this leaves 380 - 48 - 12 = 320, or 160 for each button.
        EXPECT_EQ(close.left() - cancel.right() - 1, 12);
        EXPECT_EQ(cancel.left(), 24);
        EXPECT_EQ(close.right(), view->width() - 1 - 24);
        EXPECT_EQ(view->height() - 1 - close.bottom(), 24);
        // Cancel comes first; the destructive button is last.
        EXPECT_LT(cancel.left(), close.left());
    }
    testing::keepScreenshot(small, QStringLiteral("close-confirmation-pane"));
    testing::keepScreenshot(tall, QStringLiteral("close-confirmation-tab-long-name"));
}

// A shown window that can take a sheet, with a list of the answers given. The answer callback
// captures this, so the fixture must outlive any sheet still waiting.
struct SheetFixture {
    SheetFixture() {
        window.setTitle(QStringLiteral("A"));
        window.setContentWidget(&content);
        window.orderFront();
    }
    QDialog *present(const Request &request) {
        CloseConfirmationDialog::present(request, window, [this](bool answer) { answers.push_back(answer); });
        // Returns whatever sheet the window has, which is not the new panel if the window refused
        // it.
        return window.attachedSheet();
    }
    QWidget content;
    TabbedWindow window;
    // A list, not a single flag, so that a second answer would show up.
    std::vector<bool> answers;
};

void key(QWidget *target, int key) {
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    settle();
}

// Each route gets a fresh window and must produce exactly one answer, after which the window has
// no sheet and the panel is destroyed.
TEST(CloseConfirmationDialog, SheetAnswersOnceWhicheverWayItIsAnswered) {
    enum class How { cancel, confirm, escape, closeCommand, cancelThenConfirm, returnThenConfirm, windowCloses };
    struct Case {
        How how;
        std::vector<bool> answers;
    } cases[] = {
        {How::cancel, {false}},
        {How::confirm, {true}},
        {How::escape, {false}},
        {How::closeCommand, {false}},
        {How::cancelThenConfirm, {false}},
        {How::returnThenConfirm, {true}}, // Return did nothing; the click decides
        {How::windowCloses, {false}},
    };
    for (const auto &c : cases) {
        auto fixture = std::make_unique<SheetFixture>();
        // A QPointer turns null when its object is deleted, which lets the last check see that the
        // panel is gone.
        QPointer<QDialog> sheet = fixture->present(paneRequest());
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Confirm Close"));
        auto *cancel = child<QPushButton>(*sheet, "closeConfirmation.cancel");
        auto *confirm = child<QPushButton>(*sheet, "closeConfirmation.confirm");
        switch (c.how) {
        case How::cancel: cancel->click(); break;
        case How::confirm: confirm->click(); break;
        case How::escape: key(sheet, Qt::Key_Escape); break;
        case How::closeCommand: sheet->close(); break;
        case How::cancelThenConfirm:
            // No events are processed between the two clicks, so the panel still exists for the
            // second one. Only the rule of a single answer keeps confirm from adding true.
            cancel->click();
            confirm->click();
            break;
        case How::returnThenConfirm:
            // Return goes to the panel and to the Cancel button, then Enter to the panel. All
            // three must leave the sheet open and unanswered, so the later click still counts.
            key(sheet, Qt::Key_Return);
            key(cancel, Qt::Key_Return); // not even on a focused button
            key(sheet, Qt::Key_Enter);
            EXPECT_TRUE(fixture->answers.empty());
            EXPECT_EQ(fixture->window.attachedSheet(), sheet.data());
            confirm->click();
            break;
        // Closing the parent window with the question open counts as a refusal, not as silence.
        case How::windowCloses: fixture->window.close(); break;
        }
        settle();
        EXPECT_EQ(fixture->answers, c.answers) << static_cast<int>(c.how);
        EXPECT_EQ(fixture->window.attachedSheet(), nullptr);
        EXPECT_FALSE(sheet) << "the presenter drops the panel";
    }
}

TEST(CloseConfirmationDialog, ThePanelShowsTheApplicationsIcon) {
    // Whether or not a launch in this process set the windows' icon, it is the one About shows.
    SheetFixture fixture;
    QPointer<QDialog> sheet = fixture.present(paneRequest());
    ASSERT_TRUE(sheet);
    const QImage shown = child<QLabel>(*sheet, "closeConfirmation.icon")->pixmap().toImage();
    // The expected icon is scaled to the size actually shown, so the comparison does not depend on
    // the size of the source image.
    const QImage expected = AboutWindowController::applicationIcon().scaled(shown.size(), Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation);
    ASSERT_FALSE(shown.isNull());
    // One sample is the centre and the other lies off it, so matching takes more than a common
    // middle colour.
    for (const QPoint at : {QPoint(shown.width() / 2, shown.height() / 2), QPoint(shown.width() / 5, shown.height() / 3)})
        EXPECT_EQ(shown.pixelColor(at).name(), expected.pixelColor(at).name()) << at.x() << "," << at.y();
    child<QPushButton>(*sheet, "closeConfirmation.cancel")->click();
    settle();
}

TEST(CloseConfirmationDialog, SheetOnAWindowThatCannotTakeOneAnswersNo) {
    SheetFixture fixture;
    QDialog other;
    ASSERT_TRUE(fixture.window.beginSheet(&other));
    // The window already has a sheet, so the request is answered false before present() returns;
    // no events are processed before the check.
    fixture.present(paneRequest());
    EXPECT_EQ(fixture.answers, std::vector<bool>{false});
    EXPECT_EQ(fixture.window.attachedSheet(), &other);
    // The sheet is a local declared after the fixture and is destroyed first, so it has to be
    // detached from the window beforehand.
    fixture.window.endSheet(&other, 0);
}

TEST(CloseConfirmationDialog, ModalRunReturnsTheAnswer) {
    struct Case {
        const char *button; // null: Escape
        bool answer;
    } cases[] = {{"closeConfirmation.confirm", true}, {"closeConfirmation.cancel", false}, {nullptr, false}};
    for (const auto &c : cases) {
        // Stays empty if the timer callback never reaches the panel, which makes the modality
        // check below fail.
        std::optional<Qt::WindowModality> modality;
        // run() blocks until the panel is answered, so the interaction is queued beforehand and
        // executes inside the panel's own event loop.
        QTimer::singleShot(0, [&] {
            auto *panel = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            modality = panel->windowModality();
            key(panel, Qt::Key_Return); // ignored
            if (c.button) child<QPushButton>(*panel, c.button)->click();
            else key(panel, Qt::Key_Escape);
        });
        Request request{Request::Scope::application, {{std::nullopt, 1, "a", {{1, "", true}}}}};
        EXPECT_EQ(CloseConfirmationDialog::run(request), c.answer);
        EXPECT_EQ(modality, Qt::ApplicationModal);
        // The panel must have left the modal state by the time run() returns, or the next round
        // would find the old one.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

} // namespace
} // namespace vesk
