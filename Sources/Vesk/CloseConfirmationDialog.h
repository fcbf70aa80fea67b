#pragma once

// The question before a close or a quit ends terminal sessions: a small panel with the
// request's message and detail, "Cancel" and a destructive button named after the scope. It
// answers once, 1000 to confirm and 1001 to cancel; Escape and closing the panel cancel, and
// Return does nothing, so a stray key press never ends a session.
//
// Main thread only.

#include <QIcon>
#include <QWidget>

#include <functional>

#include "TerminalCore/CloseConfirmationRequest.h"

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace vesk {

class TabbedWindow;

// The panel's content, 380 points wide and as tall as its text needs.
class CloseConfirmationContentView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 380;

    CloseConfirmationContentView(const CloseConfirmationRequest &request, const QIcon &icon, QWidget *parent = nullptr);

    std::function<void()> onCancel;
    std::function<void()> onConfirm;

    QLabel *iconView() const { return iconView_; }
    QLabel *message() const { return message_; }
    QLabel *detail() const { return detail_; }
    QPushButton *cancelButton() const { return cancelButton_; }
    QPushButton *closeButton() const { return closeButton_; }

    void cancel();
    void confirm();

private:
    QLabel *iconView_;
    QLabel *message_;
    QLabel *detail_;
    QPushButton *cancelButton_;
    QPushButton *closeButton_;
    QHBoxLayout *buttons_;
};

namespace CloseConfirmationDialog {

inline constexpr int confirmResponse = 1000;
inline constexpr int cancelResponse = 1001;

// Application-modal; true only when the user confirmed. Runs a nested event loop.
bool run(const CloseConfirmationRequest &request);
// As a sheet of the window; the completion runs later on the main thread, true only when the
// user confirmed. The caller checks first that the window has no sheet.
void present(const CloseConfirmationRequest &request, TabbedWindow &window, std::function<void(bool)> completion);

} // namespace CloseConfirmationDialog

} // namespace vesk
