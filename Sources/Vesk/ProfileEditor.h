#pragma once

// The form that edits the settings view's selected profile: name, program, login shell, start
// folder, font size, theme and the default switch, plus the content of the "Advanced" group
// (startup arguments and renderer). It reads and writes only through the settings view's
// bindings and validates nothing: the draft takes whatever is typed until Save.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TerminalCore/TerminalProfile.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace vesk {

class SettingsView;
class StartupArgumentsEditor;

class ProfileEditor final : public QWidget {
    Q_OBJECT

public:
    // `advancedParent` receives the Advanced group's content (advanced()).
    ProfileEditor(SettingsView &view, QWidget *advancedParent, QWidget *parent = nullptr);

    // Brings every row in line with the draft and the view state.
    void refresh();

    // The login toggle: the profile's login-shell value, else the last one seen. Setting it
    // writes "-l" or no arguments, and only while the profile has a login-shell value.
    bool loginShellValue() const;
    void setLoginShell(bool on);
    // The arguments one per line; the empty text is the empty list, every other text is split
    // at each line feed as it is.
    std::string argumentsText() const;
    void setArgumentsText(const std::string &text);

    // The font size entries: every whole size from 10 to 28, and the profile's own size when it
    // is fractional.
    static std::vector<double> fontSizes(double current);

    QWidget *advanced() const { return advanced_; }
    QLineEdit *name() const { return name_; }
    QComboBox *shellChoice() const { return shellChoice_; }
    QLineEdit *shell() const { return shell_; }
    QCheckBox *loginShell() const { return loginShell_; }
    QLabel *loginHelp() const { return loginHelp_; }
    QLabel *customArgumentsNote() const { return customArgumentsNote_; }
    QLineEdit *directory() const { return directory_; }
    QComboBox *fontSize() const { return fontSize_; }
    QComboBox *theme() const { return theme_; }
    QCheckBox *defaultToggle() const { return default_; }
    StartupArgumentsEditor *arguments() const { return arguments_; }
    QComboBox *renderer() const { return renderer_; }
    // Whether a row of the form is on show (rows are hidden, not removed).
    bool rowVisible(QWidget *field) const;

private:
    QWidget *makeAdvanced(QWidget *parent);
    void bindText(QLineEdit *field, std::string TerminalProfile::*member);
    void bindPicker(QComboBox *box, std::function<void(TerminalProfile &, int index)> write);

    SettingsView &view_;
    QFormLayout *form_ = nullptr;
    QLineEdit *name_ = nullptr;
    QComboBox *shellChoice_ = nullptr;
    QLineEdit *shell_ = nullptr;
    QCheckBox *loginShell_ = nullptr;
    QLabel *loginHelp_ = nullptr;
    QLabel *customArgumentsNote_ = nullptr;
    QLineEdit *directory_ = nullptr;
    QComboBox *fontSize_ = nullptr;
    QComboBox *theme_ = nullptr;
    QCheckBox *default_ = nullptr;
    QWidget *advanced_ = nullptr;
    StartupArgumentsEditor *arguments_ = nullptr;
    QComboBox *renderer_ = nullptr;
    bool loginFallback_ = false;
};

} // namespace vesk
