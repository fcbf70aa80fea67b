/*
 * Queues error descriptions and shows them one at a time. Presenting adds to the waiting list, a
 * queued turn moves the front entry into the open slot, and its dismissal clears that slot and
 * queues either the next alert or the work held back until alerts are over. The scheduled flag
 * keeps at most one such turn for showing queued.
 */
#include "ErrorPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <algorithm>

#include "Platform/MainQueue.h"

namespace vesk {

namespace {

// An application-modal alert that does not block: no nested event loop runs inside a caller.
void showMessageBox(const std::string &description, std::function<void()> dismissed) {
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vesk"), QString::fromStdString(description),
                                QMessageBox::Ok);
    // Qt's default would guess from the content whether it is rich text; this shows any markup
    // literally.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("error.alert"));
    QObject::connect(box, &QDialog::finished, box, [dismissed = std::move(dismissed)](int) { dismissed(); });
    box->show(); // not open(): that would make it window-modal
}

} // namespace

ErrorPresenter &ErrorPresenter::shared() {
    static ErrorPresenter presenter;
    return presenter;
}

void ErrorPresenter::present(const std::exception &error) { present(std::string(error.what())); }

void ErrorPresenter::present(std::string description) {
    if (open_ == description || std::ranges::find(pending_, description) != pending_.end()) return;
    pending_.push_back(std::move(description));
    // Nothing to queue here: an open alert's dismissal, or the turn already queued, will reach the
    // new entry.
    if (open_ || scheduled_) return;
    scheduled_ = true;
    MainQueue::shared()->async([this] {
        scheduled_ = false;
        showNext();
    });
}

void ErrorPresenter::setAlert(Alert alert) {
    alert_ = std::move(alert);
    // Replacing the pointer expires the weak copies held by earlier dismissals, so a late one
    // cannot clear a newer alert. The scheduled flag is left alone because its queued turn still
    // runs and resets it.
    generation_ = std::make_shared<int>(0);
    open_.reset();
    pending_.clear();
    afterAlerts_.clear();
}

void ErrorPresenter::showNext() {
    if (open_ || pending_.empty()) return;
    open_ = std::move(pending_.front());
    pending_.pop_front();
    std::weak_ptr<int> generation = generation_;
    auto dismissed = [this, generation, done = false]() mutable {
        // A repeated call, or one from before setAlert, must not touch the current state.
        if (done || generation.expired()) return;
        done = true;
        open_.reset();
        // The next alert opens from the queue too, not from inside the closing one.
        if (pending_.empty()) {
            MainQueue::shared()->async([this] { runAfterAlertsIfIdle(); });
        } else if (!scheduled_) {
            scheduled_ = true;
            MainQueue::shared()->async([this] {
                scheduled_ = false;
                showNext();
            });
        }
    };
    if (alert_)
        alert_(*open_, std::move(dismissed));
    else
        showMessageBox(*open_, std::move(dismissed));
}

void ErrorPresenter::afterAlerts(std::function<void()> work) {
    afterAlerts_.push_back(std::move(work));
    MainQueue::shared()->async([this] { runAfterAlertsIfIdle(); });
}

void ErrorPresenter::runAfterAlertsIfIdle() {
    // If alerts came up in the meantime the work stays listed, and the last dismissal queues this
    // check again.
    if (open_ || !pending_.empty() || scheduled_) return;
    // Moved out first, so work that calls afterAlerts adds to a fresh list and not to the one
    // being walked.
    auto work = std::move(afterAlerts_);
    afterAlerts_.clear();
    for (auto &item : work) item();
}

void presentError(const std::exception &error) { ErrorPresenter::shared().present(error); }

} // namespace vesk
