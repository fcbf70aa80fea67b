#pragma once

// The settings window's content: the model (draft and status line), the view state shared by
// the pages, the two pages under their switch, the bottom bar with Revert and Save, and the
// "New SSH Profile" sheet. Every control reads the draft through the bindings below and follows
// the model's signals; nothing is stored before Save. Main thread only.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "Platform/UUID.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalProfile.h"
#include "Vesk/ProfileShellChoice.h"
#include "Vesk/SettingsModel.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace vesk {

class ProfileEditor;
class SettingsPageHost;

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 680;
    static constexpr int contentHeight = 550;
    static constexpr std::string_view sshAddedMessage = "SSH profile added. Choose Save to keep it.";

    explicit SettingsView(std::shared_ptr<PreferencesStore> store, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsModel &model() { return *model_; }
    const SettingsModel &model() const { return *model_; }

    // View state.
    const UUID &selected() const { return selected_; }
    // Choosing a profile in the list changes only this.
    void setSelected(const UUID &id);
    bool showingSSHProfile() const { return showingSSHProfile_; }
    // True presents the sheet (empty each time); false dismisses it.
    void setShowingSSHProfile(bool showing);
    bool showingAdvanced() const { return showingAdvanced_; }
    void setShowingAdvanced(bool showing);
    const std::optional<UUID> &customShellProfileID() const { return customShellProfileID_; }

    // The selected profile: the draft's profile with the selected id, else the draft's default
    // profile. Writing replaces the selected profile; without one the write is dropped.
    TerminalProfile profile() const;
    void setProfile(TerminalProfile profile);
    // "Custom…" stays chosen for the profile it was last picked on, even while its path is
    // still empty or standard.
    ProfileShellChoice shellChoice() const;
    void setShellChoice(ProfileShellChoice choice);
    // The default switch: on for the draft's default profile; switching off does nothing.
    bool isDefaultProfile() const;
    void setDefaultProfile(bool on);

    // The page's actions.
    void addProfile();
    void deleteProfile();
    // What the SSH sheet hands back: added and selected while the draft has room, else ignored
    // with the sheet left open.
    void sshProfileAdded(TerminalProfile profile);
    void revert();
    void save() { model_->save(); }

    // Controls, for tests and assistive tools.
    SettingsPageHost *pageHost() const { return pageHost_; }
    QComboBox *profilePicker() const { return profilePicker_; }
    QPushButton *addButton() const { return addButton_; }
    QPushButton *addSSHButton() const { return addSSHButton_; }
    QPushButton *deleteButton() const { return deleteButton_; }
    QPushButton *revertButton() const { return revertButton_; }
    QPushButton *saveButton() const { return saveButton_; }
    QLabel *status() const { return status_; }
    QToolButton *advancedToggle() const { return advancedToggle_; }
    QScrollArea *editorScroll() const { return editorScroll_; }
    ProfileEditor *editor() const { return editor_; }
    QDialog *sshSheet() const { return sshSheet_; }

signals:
    // The view state changed (selection, sheet, Advanced, the remembered custom choice).
    void stateChanged();

private:
    QWidget *makeProfilesPage();
    QWidget *makeShortcutsPage();
    QWidget *makeBottomBar();
    void refresh();
    void refreshProfilePicker();
    void refreshMessage();
    void presentSSHSheet();
    void dismissSSHSheet();

    SettingsModel *model_;
    UUID selected_;
    bool showingSSHProfile_ = false;
    bool showingAdvanced_ = false;
    std::optional<UUID> customShellProfileID_;

    SettingsPageHost *pageHost_ = nullptr;
    QComboBox *profilePicker_ = nullptr;
    QPushButton *addButton_ = nullptr;
    QPushButton *addSSHButton_ = nullptr;
    QPushButton *deleteButton_ = nullptr;
    QPushButton *revertButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QLabel *status_ = nullptr;
    QToolButton *advancedToggle_ = nullptr;
    QWidget *advancedContent_ = nullptr;
    QScrollArea *editorScroll_ = nullptr;
    ProfileEditor *editor_ = nullptr;
    QPointer<QDialog> sshSheet_;
};

} // namespace vesk
