/*
 * Checks that errors reach the user one at a time, from the main queue and never from inside the
 * caller. The fixture swaps in its own run loop, so a presented error appears only when turn()
 * runs that loop and then Qt's events. The first test replaces the alert with a recorder whose
 * dismissal it controls; the second lets the real message box open and clicks it away.
 */
#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/MainQueue.h"
#include "TerminalCore/TerminalError.h"
#include "Vesk/Platform/ErrorPresenter.h"

namespace vesk {
namespace {

// Installs a run loop the test drives, and gives the presenter back its real alerts afterwards.
class ErrorPresenterTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = MainQueue::shared();
        loop_ = RunLoop::installNew();
    }
    void TearDown() override {
        ErrorPresenter::shared().setAlert({});
        // Runs what is already queued on the test's loop before the previous queue returns, so
        // nothing of this test is left waiting.
        loop_->runFor(std::chrono::milliseconds(0));
        MainQueue::install(previous_);
    }
    void turn() {
        loop_->runOnce();
        QApplication::processEvents();
    }

    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<MainQueue> previous_;
};

TEST_F(ErrorPresenterTest, ShowsLaterOneAtATimeAndDropsRepeats) {
    auto &presenter = ErrorPresenter::shared();
    std::vector<std::string> shown;
    // Non-empty exactly while an alert is open, which lets the recorder notice one alert opening
    // inside another.
    std::function<void()> dismiss;
    presenter.setAlert([&](const std::string &text, std::function<void()> dismissed) {
        EXPECT_FALSE(dismiss) << "an alert opened inside another";
        shown.push_back(text);
        dismiss = std::move(dismissed);
    });

    presenter.present(TerminalError::closed());
    EXPECT_TRUE(shown.empty()) << "never inside the caller";
    presenter.present(TerminalError::closed()); // a repeated frame failure
    presenter.present(std::string("Second"));
    presenter.present(TerminalError::closed());
    turn();
    ASSERT_EQ(shown, std::vector<std::string>{"The terminal session has closed."});
    presenter.present(TerminalError::closed());
    turn();
    EXPECT_EQ(shown.size(), 1u) << "identical to the open alert";
    // Of five errors presented, one is open and only "Second" waits; the three repeats were
    // dropped.
    EXPECT_EQ(presenter.pendingCount(), 1u);

    // Emptying dismiss before the call marks the alert as closed, so the recorder accepts the next
    // one.
    auto closeFirst = std::exchange(dismiss, nullptr);
    closeFirst();
    closeFirst(); // a second dismissal of one alert changes nothing
    EXPECT_EQ(shown.size(), 1u) << "the next alert waits for the queue";
    turn();
    EXPECT_EQ(shown, (std::vector<std::string>{"The terminal session has closed.", "Second"}));
    std::exchange(dismiss, nullptr)();
    presenter.present(TerminalError::closed());
    turn();
    EXPECT_EQ(shown.size(), 3u) << "shown again once its alert has closed";
}

TEST_F(ErrorPresenterTest, AlertIsApplicationModalPlainText) {
    // The markup in the path must appear literally, which the plain text format ensures.
    const std::string text = "Shell is not an executable file: /tmp/<b>x</b>";
    ErrorPresenter::shared().present(text);
    turn();
    QMessageBox *box = nullptr;
    for (auto *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "error.alert" && widget->isVisible()) box = qobject_cast<QMessageBox *>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    if (const char *dir = std::getenv("VESK_SCREENSHOT_DIR")) box->grab().save(QString(dir) + "/error-alert.png");
    EXPECT_EQ(ErrorPresenter::shared().openAlert(), text);
    box->button(QMessageBox::Ok)->click();
    QApplication::processEvents();
    EXPECT_FALSE(ErrorPresenter::shared().openAlert());
}

} // namespace
} // namespace vesk
