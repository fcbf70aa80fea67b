/*
 * Drives the engine's search from a small bar of widgets. Typing hands the query to the engine,
 * while navigation records a pending move; these and new output then ask `scheduleSearch` for a
 * step. `advanceSearch` runs as that step: it advances the engine, makes a waiting move once the
 * search is complete, and refreshes the label and buttons. It reads the members when it runs, so
 * one waiting step serves the requests made meanwhile. The session is held weakly and locked for
 * each use, so the bar does not keep it alive.
 */
#include "Vesk/TerminalFindBar.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {

// The step as a single-shot precise timer: a coarse timer may fire 5% late, and the 40 ms pace
// is what typing feels.
class TimerScheduler final : public FindStepScheduler {
public:
    explicit TimerScheduler(QObject *owner) : timer_(new QTimer(owner)) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        // The step is moved out and `step_` emptied before the call because the step may schedule
        // its successor: clearing afterwards would drop it. A single-shot timer is already
        // inactive when it fires, so `isPending` is false inside the step and allows that.
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
            auto step = std::move(step_);
            step_ = nullptr;
            if (step) step();
        });
    }
    void schedule(std::chrono::milliseconds delay, std::function<void()> step) override {
        step_ = std::move(step);
        timer_->start(delay);
    }
    void cancel() override {
        timer_->stop();
        step_ = nullptr;
    }
    bool isPending() const override { return timer_->isActive(); }

private:
    QTimer *timer_;
    std::function<void()> step_;
};

QString text(const std::exception &error) {
    if (const auto *terminal = dynamic_cast<const TerminalError *>(&error))
        return QString::fromStdString(terminal->errorDescription());
    return QString::fromUtf8(error.what());
}

} // namespace

TerminalFindBar::TerminalFindBar(std::shared_ptr<TerminalSession> session, QWidget *parent)
    : QWidget(parent), session_(session), scheduler_(std::make_unique<TimerScheduler>(this)) {
    auto *row = new QHBoxLayout(this);
    row->setSpacing(6);
    row->setContentsMargins(8, 5, 8, 5);
    setFixedHeight(height);
    // Opaque in the standard window colour: the pane's own background is the window's dark one,
    // on which the count and the buttons' surroundings would not read.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    setPalette(colours);
    setAutoFillBackground(true);

    query_ = new QLineEdit(this);
    query_->setPlaceholderText(tr("Find in terminal history"));
    query_->setAccessibleName(tr("Find in terminal history"));
    query_->setClearButtonEnabled(true);
    query_->installEventFilter(this);
    row->addWidget(query_, 1);
    // Qt reports a click on the clear button as an edit too.
    connect(query_, &QLineEdit::textEdited, this, &TerminalFindBar::queryChanged);

    result_ = new QLabel(this);
    // Error messages land in this label too; plain text keeps markup in them from being
    // interpreted.
    result_->setTextFormat(Qt::PlainText);
    // Qt cannot ask a font for tabular digits; the fixed font keeps counts from jumping.
    QFont status = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    status.setPixelSize(11);
    result_->setFont(status);
    row->addWidget(result_);

    auto button = [this, row](const QString &title, void (TerminalFindBar::*action)()) {
        auto *b = new QPushButton(title, this);
        // A click leaves the keyboard focus where it is, so typing in the field can go on.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, action);
        row->addWidget(b);
        return b;
    };
    previous_ = button(tr("Previous"), &TerminalFindBar::findPrevious);
    next_ = button(tr("Next"), &TerminalFindBar::findNext);
    done_ = button(tr("Done"), &TerminalFindBar::hideFind);
    hide();
}

TerminalFindBar::~TerminalFindBar() = default;

void TerminalFindBar::setScheduler(std::unique_ptr<FindStepScheduler> scheduler) {
    // The timer belongs to the bar and outlives its scheduler, and its callback uses the
    // scheduler: it must be stopped before the scheduler is destroyed.
    if (scheduler_) scheduler_->cancel();
    scheduler_ = std::move(scheduler);
}

bool TerminalFindBar::isStepPending() const { return scheduler_ && scheduler_->isPending(); }

bool TerminalFindBar::hasFindFocus() const {
    if (const TabbedWindow *window = TabbedWindow::forWidget(query_)) return window->firstResponder() == query_;
    return QApplication::focusWidget() == query_;
}

void TerminalFindBar::focusNotice() {
    if (onFocusNotice) onFocusNotice();
}

void TerminalFindBar::redraw() {
    if (onRedraw) onRedraw();
}

void TerminalFindBar::showError(const std::exception &error) { result_->setText(text(error)); }

void TerminalFindBar::showFind() {
    focusNotice();
    searchVisible_ = true;
    show();
    TabbedWindow::makeFirstResponderOfWindow(query_);
    query_->selectAll();
    // Hiding emptied the engine's search; the field still shows the old text, so search it
    // again rather than report on nothing.
    if (searchClearedByHiding_ && !query_->text().isEmpty()) {
        searchClearedByHiding_ = false;
        if (auto session = session_.lock()) {
            try {
                session->engine().setSearch(query_->text().toStdString());
                // Hiding also cleared the engine's selection, so reopening with a kept query
                // selects a match again.
                automaticSelection_ = true;
            } catch (const std::exception &error) {
                showError(error);
                return;
            }
        }
    }
    scheduleSearch();
}

void TerminalFindBar::hideFind() {
    searchVisible_ = false;
    if (scheduler_) scheduler_->cancel();
    pendingNavigation_.reset();
    automaticSelection_ = false;
    hide();
    if (auto session = session_.lock()) {
        // Two separate attempts, so a failure to empty the search does not keep the selection from
        // being cleared. Errors go to the session because the bar's label is hidden by now.
        try {
            session->engine().setSearch("");
            searchClearedByHiding_ = true;
        } catch (const std::exception &error) {
            if (session->onError) session->onError(error);
        }
        try {
            session->engine().clearSelection();
        } catch (const std::exception &error) {
            if (session->onError) session->onError(error);
        }
    }
    redraw();
    if (onFocusTerminal) onFocusTerminal();
}

void TerminalFindBar::queryChanged() {
    focusNotice();
    auto session = session_.lock();
    if (!session) return;
    const QString text = query_->text();
    try {
        session->engine().setSearch(text.toStdString());
        searchClearedByHiding_ = false;
        session->engine().clearSelection();
    } catch (const std::exception &error) {
        showError(error);
        return;
    }
    redraw();
    // A move still waiting was meant for the old query.
    pendingNavigation_.reset();
    automaticSelection_ = !text.isEmpty();
    scheduleSearch();
}

void TerminalFindBar::navigate(bool previous) {
    focusNotice();
    if (searchVisible_ && !query_->text().isEmpty()) {
        // Holds true for backward, false for forward, and is empty when no move waits. A newer
        // request replaces the older: Next, then Previous 10 ms later, makes one move back.
        pendingNavigation_ = previous;
        scheduleSearch();
    } else {
        showFind();
    }
}

void TerminalFindBar::outputArrived() {
    if (searchVisible_ && !isStepPending()) scheduleSearch();
}

void TerminalFindBar::scheduleSearch() {
    // A waiting step is not postponed: edits at 0, 20 and 35 ms share the step due at 40 ms.
    if (!searchVisible_ || isStepPending() || !scheduler_) return;
    QPointer<TerminalFindBar> self(this);
    scheduler_->schedule(stepDelay, [self] {
        // The bar may be destroyed or hidden between the request and the step.
        if (self != nullptr && self->searchVisible_) self->advanceSearch();
    });
}

void TerminalFindBar::advanceSearch() {
    auto session = session_.lock();
    if (!session) return;
    TerminalEngine &engine = session->engine();
    TerminalSearchState state{};
    try {
        state = engine.stepSearch();
        const bool due = pendingNavigation_.has_value() || automaticSelection_;
        if (state.complete && state.total > 0 && due) {
            // An explicit direction wins over the automatic selection, which counts as a move
            // forward. Shift+Return on a fresh query thus makes one backward move, and both
            // requests are used up.
            engine.moveSearch(pendingNavigation_.value_or(false));
            pendingNavigation_.reset();
            automaticSelection_ = false;
            // The state read before the move has the old selection; the label needs the new one.
            state = engine.stepSearch();
            redraw();
        }
    } catch (const std::exception &error) {
        showError(error);
        return;
    }

    bool enabled = false;
    if (query_->text().isEmpty()) {
        result_->clear();
        enabled = state.complete && state.total > 0;
    } else if (!state.complete) {
        // The buttons go disabled meanwhile, but Return still records a move through `navigate`.
        result_->setText(tr("Searching…"));
    } else if (state.total == 0) {
        result_->setText(tr("No matches"));
        // Requests end with an empty result; otherwise a match in later output would be selected
        // unasked.
        automaticSelection_ = false;
        pendingNavigation_.reset();
    } else {
        // The engine counts from 0: index 0 of 7 matches reads "1 of 7", and a dash stands for no
        // selection.
        const QString selected = state.selected ? QString::number(*state.selected + 1) : QStringLiteral("–");
        result_->setText(tr("%1 of %2").arg(selected).arg(state.total));
        enabled = true;
    }
    previous_->setEnabled(enabled);
    next_->setEnabled(enabled);
    // Polling ends with a complete search, or with an error, which returns above; a later request
    // starts it again.
    if (!state.complete) scheduleSearch();
}

bool TerminalFindBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == query_) {
        if (event->type() == QEvent::FocusIn) focusNotice();
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                hideFind();
                // True keeps the key from the line edit; the FocusIn above is only observed and
                // passes on.
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                navigate(key->modifiers().testFlag(Qt::ShiftModifier));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
