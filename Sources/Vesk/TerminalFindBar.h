#pragma once

// The find bar of a pane: a search field, the status, "Previous", "Next" and "Done" over the
// session's engine search. Typing, new output and navigation never search at once: each asks
// for one step 40 ms later (at most one is pending), and a step polls again every 40 ms until
// the engine reports the search complete. A move asked for before completion waits for it; the
// first match of a new query is selected as soon as there are results.
//
// Main thread only.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vesk {

class TerminalSession;

// When the bar's next step runs; tests drive their own.
class FindStepScheduler {
public:
    virtual ~FindStepScheduler() = default;
    // Replaces nothing: the caller schedules only while nothing is pending.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> step) = 0;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

class TerminalFindBar : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds stepDelay{40};
    static constexpr int height = 38;

    explicit TerminalFindBar(std::shared_ptr<TerminalSession> session, QWidget *parent = nullptr);
    ~TerminalFindBar() override;

    void setScheduler(std::unique_ptr<FindStepScheduler> scheduler);

    // Makes this pane the active pane of its tab (the terminal view's focus callback).
    std::function<void()> onFocusNotice;
    // Redraws the terminal, so the selected match shows and is announced.
    std::function<void()> onRedraw;
    // Gives the terminal view the keyboard focus.
    std::function<void()> onFocusTerminal;

    QLineEdit *query() const { return query_; }
    QLabel *result() const { return result_; }
    QPushButton *previousButton() const { return previous_; }
    QPushButton *nextButton() const { return next_; }
    QPushButton *doneButton() const { return done_; }

    bool searchVisible() const { return searchVisible_; }
    bool isStepPending() const;
    std::optional<bool> pendingNavigation() const { return pendingNavigation_; }
    bool automaticSelection() const { return automaticSelection_; }
    // The find field has the focus of its window.
    bool hasFindFocus() const;

    void showFind();
    void hideFind();
    void queryChanged();
    void navigate(bool previous);
    void findNext() { navigate(false); }
    void findPrevious() { navigate(true); }
    // New terminal output: counts and selection follow it while the bar is open.
    void outputArrived();

    void scheduleSearch();
    void advanceSearch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusNotice();
    void redraw();
    void showError(const std::exception &error);

    std::weak_ptr<TerminalSession> session_;
    std::unique_ptr<FindStepScheduler> scheduler_;
    QLineEdit *query_;
    QLabel *result_;
    QPushButton *previous_;
    QPushButton *next_;
    QPushButton *done_;
    std::optional<bool> pendingNavigation_;
    bool searchVisible_ = false;
    bool automaticSelection_ = false;
    // Hiding set the engine's search to the empty text while the field kept its own.
    bool searchClearedByHiding_ = false;
};

} // namespace vesk
