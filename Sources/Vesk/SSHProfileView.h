#pragma once

// The "New SSH Profile" sheet's content: host, optional name, user and port, turned into an
// ordinary profile that runs the system's SSH client. Nothing is checked while the user
// types; "Add Profile" shows the first error in the sheet and hands a finished profile to
// `addProfile` only when everything is valid. Each presentation makes a new view, so the
// fields and the message never outlive one showing. Main thread only.

#include <QWidget>

#include <functional>
#include <string>

#include "TerminalCore/SSHConnection.h"
#include "TerminalCore/TerminalProfile.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk {

class SSHProfileView final : public QWidget {
    Q_OBJECT

public:
    // `appearance` gives the new profile its font size, theme and renderer.
    SSHProfileView(TerminalProfile appearance, std::function<void(TerminalProfile)> addProfile,
                   std::function<void()> cancel, QWidget *parent = nullptr);

    // "Add Profile" (also Return): the profile goes to `addProfile`, or the error to the
    // message line, where it stays until the next attempt.
    void add();
    // "Cancel" (also Escape): calls `cancel` and nothing else.
    void cancel();

    const std::string &message() const { return message_; }

    QLineEdit *nameField() const { return name_; }
    QLineEdit *hostField() const { return host_; }
    QLineEdit *userField() const { return user_; }
    QLineEdit *portField() const { return port_; }
    QLabel *errorLabel() const { return error_; }
    QPushButton *addButton() const { return addButton_; }
    QPushButton *cancelButton() const { return cancelButton_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The typed fields as a connection; throws PreferencesError for a port that is not a
    // plain decimal number. Host and user go through untouched: the connection checks them.
    SSHConnection connection() const;
    void setMessage(std::string message);

    TerminalProfile appearance_;
    std::function<void(TerminalProfile)> addProfile_;
    std::function<void()> cancel_;
    std::string message_;

    QLineEdit *name_;
    QLineEdit *host_;
    QLineEdit *user_;
    QLineEdit *port_;
    QLabel *error_;
    QPushButton *addButton_;
    QPushButton *cancelButton_;
};

} // namespace vesk
