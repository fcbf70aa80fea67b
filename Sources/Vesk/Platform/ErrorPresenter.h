#pragma once

// The one way errors reach the user: an application-modal alert with the error's description as
// plain text. Alerts open from a later turn of the main queue, never inside the caller (a paint,
// a layout or a callback), and never inside another alert: while one is open, further errors
// wait their turn, and an error identical to the open or a waiting one is dropped, so a failure
// repeated on every redraw shows once.
//
// Main thread only. Tests replace how an alert is shown with `setAlert`.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class ErrorPresenter {
public:
    // Shows one alert and calls `dismissed` once it is gone (at once or later, never twice).
    using Alert = std::function<void(const std::string &description, std::function<void()> dismissed)>;

    static ErrorPresenter &shared();

    void present(const std::exception &error);
    void present(std::string description);

    // Replaces how alerts are shown (the default opens a QMessageBox; empty restores it) and
    // forgets the open alert and everything waiting.
    void setAlert(Alert alert);
    // Runs `work` from the main queue once no alert is open or waiting (at once when none is).
    void afterAlerts(std::function<void()> work);

    // The description of the alert now open.
    const std::optional<std::string> &openAlert() const { return open_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    void showNext();
    void runAfterAlertsIfIdle();

    Alert alert_;
    std::optional<std::string> open_;
    std::deque<std::string> pending_;
    std::vector<std::function<void()>> afterAlerts_;
    bool scheduled_ = false;
    // Invalidates the dismissal of an alert shown before `setAlert` replaced the way of showing.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

// The application's standard error presentation.
void presentError(const std::exception &error);

} // namespace vesk
