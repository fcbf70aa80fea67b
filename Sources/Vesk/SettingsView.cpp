/*
 * Builds the settings window's controls and keeps them in step with one draft held by the
 * SettingsModel. An edit copies the draft, changes the copy and hands it back through setDraft;
 * the model's draftChanged signal then runs refresh, which reads the draft into the controls
 * again. State that is not part of the draft, such as the selection, the open sheet and the
 * remembered custom shell, lives in the view and reaches the same refresh through stateChanged.
 * The controls must all exist before the first refresh, because it uses them without null checks.
 */
#include "Vesk/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Vesk/PanelText.h"
#include "Vesk/ProfileEditor.h"
#include "Vesk/SSHProfileView.h"
#include "Vesk/SettingsPageHost.h"
#include "Vesk/ShortcutsPage.h"

namespace vesk {

namespace {

constexpr int footnotePixels = 11;
constexpr int statusLines = 3;

QLabel *footnote(const QString &text, QWidget *parent) {
    return panel_text::label(text, parent, {.pixelSize = footnotePixels, .secondary = true, .wraps = true});
}

// Buttons inside a QDialog are auto-default in Qt, so Return in a text field could press one;
// turning that off makes a press deliberate.
QPushButton *button(const QString &title, const QString &identifier, QWidget *parent) {
    auto *result = new QPushButton(title, parent);
    result->setObjectName(identifier);
    result->setAutoDefault(false);
    return result;
}

// A page's root: its content at the top leading corner, 16 points from every edge.
QWidget *pageFrame(QWidget *content, int spacing, QWidget *parent) {
    auto *frame = new QWidget(parent);
    auto *stack = new QVBoxLayout(frame);
    stack->setContentsMargins(16, 16, 16, 16);
    // A negative spacing leaves the style's own value in place, which is what the shortcuts page
    // asks for with -1.
    if (spacing >= 0) stack->setSpacing(spacing);
    stack->addWidget(content, 1);
    return frame;
}

} // namespace

// The store must not be null: the initialiser reads the default profile's id from it, and this
// happens before the body moves the pointer into the model.
SettingsView::SettingsView(std::shared_ptr<PreferencesStore> store, QWidget *parent)
    : QWidget(parent), selected_(store->value().defaultProfileID) {
    // The model comes first because the page builders pass it, or this view, on to their children.
    // As a child object it is destroyed with the view.
    model_ = new SettingsModel(std::move(store), this);
    setFixedSize(contentWidth, contentHeight);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    // C++ does not fix the order in which these two arguments are evaluated, so neither page
    // builder may rely on the other having run.
    pageHost_ = new SettingsPageHost(pageFrame(makeProfilesPage(), 12, nullptr),
                                     pageFrame(makeShortcutsPage(), -1, nullptr), this);
    pageHost_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack->addWidget(pageHost_, 1);
    stack->addWidget(makeBottomBar());

    // Connected only once every control exists, since the slots use them directly. The two calls
    // after the connections fill in the initial state, for which no signal has arrived.
    connect(model_, &SettingsModel::draftChanged, this, &SettingsView::refresh);
    connect(model_, &SettingsModel::messageChanged, this, &SettingsView::refreshMessage);
    connect(this, &SettingsView::stateChanged, this, &SettingsView::refresh);
    refresh();
    refreshMessage();
}

// The sheet's parent is the surrounding window, so it could outlive this view if it were left
// alone. The QPointer is null when the window has already destroyed it, which rules out a second
// delete.
SettingsView::~SettingsView() {
    if (sshSheet_) delete sshSheet_.data();
}

QWidget *SettingsView::makeProfilesPage() {
    auto *page = new QWidget;
    auto *stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(footnote(QStringLiteral("A profile saves your terminal's appearance and startup settings."), page));

    auto *row = new QHBoxLayout;
    row->addWidget(panel_text::label(QStringLiteral("Profile"), page));
    profilePicker_ = new QComboBox(page);
    profilePicker_->setAccessibleName(QStringLiteral("Profile"));
    profilePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    profilePicker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QComboBox emits activated only when the user picks an entry, so the index set by
    // refreshProfilePicker never comes back through here. Each entry carries its profile's id as
    // text; text that does not parse leaves the selection as it was.
    connect(profilePicker_, &QComboBox::activated, this, [this](int index) {
        if (const auto id = UUID::parse(profilePicker_->itemData(index).toString().toStdString())) setSelected(*id);
    });
    row->addWidget(profilePicker_, 1);
    addButton_ = button(QStringLiteral("Add"), QStringLiteral("settings.addProfile"), page);
    connect(addButton_, &QPushButton::clicked, this, &SettingsView::addProfile);
    row->addWidget(addButton_);
    addSSHButton_ = button(QStringLiteral("Add SSH\u2026"), QStringLiteral("settings.addSSHProfile"), page);
    connect(addSSHButton_, &QPushButton::clicked, this, [this] { setShowingSSHProfile(true); });
    row->addWidget(addSSHButton_);
    deleteButton_ = button(QStringLiteral("Delete"), QStringLiteral("settings.deleteProfile"), page);
    connect(deleteButton_, &QPushButton::clicked, this, &SettingsView::deleteProfile);
    row->addWidget(deleteButton_);
    stack->addLayout(row);

    editorScroll_ = SettingsPageHost::makePageScroller(page);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The right margin keeps the form's controls away from the vertical scroll bar, which is
    // always shown.
    column->setContentsMargins(0, 0, 24, 0);
    column->setSpacing(16);

    auto *group = new QWidget(content);
    auto *groupStack = new QVBoxLayout(group);
    groupStack->setContentsMargins(0, 0, 0, 0);
    groupStack->setSpacing(0);
    advancedToggle_ = new QToolButton(group);
    advancedToggle_->setText(QStringLiteral("Advanced"));
    advancedToggle_->setAutoRaise(true);
    advancedToggle_->setAccessibleName(QStringLiteral("Advanced"));
    advancedToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle_->setArrowType(Qt::RightArrow);
    // The click only flips the view state; refresh then turns the arrow and shows or hides the
    // advanced section, so a call to setShowingAdvanced from code looks the same as a click.
    connect(advancedToggle_, &QToolButton::clicked, this, [this] { setShowingAdvanced(!showingAdvanced_); });
    groupStack->addWidget(advancedToggle_, 0, Qt::AlignLeft);

    // The group must exist before the editor, which receives it as an argument. The advanced
    // section comes back from the editor but is placed and hidden here, under the toggle.
    editor_ = new ProfileEditor(*this, group, content);
    advancedContent_ = editor_->advanced();
    groupStack->addWidget(advancedContent_);
    // The toggle was made before the form above it; Tab follows the page from top to bottom.
    QWidget::setTabOrder(editor_->defaultToggle(), advancedToggle_);

    column->addWidget(editor_);
    column->addWidget(group);
    column->addWidget(footnote(QStringLiteral("Choose another profile from File \u2192 New Tab with Profile. Splits "
                                              "inherit their tab's profile."),
                               content));
    // Takes up spare height, so a collapsed form stays at the top instead of spreading out.
    column->addStretch(1);
    editorScroll_->setWidget(content);
    stack->addWidget(editorScroll_, 1);
    return page;
}

// Created without a parent; adding it to the layout in pageFrame gives it one.
QWidget *SettingsView::makeShortcutsPage() { return new ShortcutsPage(*model_); }

QWidget *SettingsView::makeBottomBar() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    status_ = footnote(QString(), bar);
    // The limit is measured with the label's own small font: at a line spacing of 14 pixels the
    // status may grow to 42, and a longer message cannot push the pages upwards.
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * statusLines);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(status_, 1);
    revertButton_ = button(QStringLiteral("Revert"), QStringLiteral("settings.revert"), bar);
    connect(revertButton_, &QPushButton::clicked, this, &SettingsView::revert);
    row->addWidget(revertButton_);
    saveButton_ = button(QStringLiteral("Save"), QStringLiteral("settings.save"), bar);
    // The prominent style: filled with the accent colour.
    QPalette prominent = saveButton_->palette();
    // Fill and text are taken from the palette as a matching pair, so changing one role alone
    // could make the title hard to read.
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    saveButton_->setPalette(prominent);
    connect(saveButton_, &QPushButton::clicked, this, &SettingsView::save);
    row->addWidget(saveButton_);
    return bar;
}

// The id is not checked against the draft. With an unknown id, profile() falls back to the default
// profile, setProfile drops its write and the picker shows no entry.
void SettingsView::setSelected(const UUID &id) {
    if (id == selected_) return;
    selected_ = id;
    emit stateChanged();
}

void SettingsView::setShowingSSHProfile(bool showing) {
    if (showing == showingSSHProfile_) return;
    // Set before the sheet is touched, so a nested call with the same value returns at the guard
    // above.
    showingSSHProfile_ = showing;
    if (showing) presentSSHSheet();
    else dismissSSHSheet();
    emit stateChanged();
}

void SettingsView::setShowingAdvanced(bool showing) {
    if (showing == showingAdvanced_) return;
    showingAdvanced_ = showing;
    emit stateChanged();
}

// Returns a copy, so a caller can edit it freely; nothing reaches the draft until setProfile is
// called.
TerminalProfile SettingsView::profile() const {
    const TerminalPreferences &draft = model_->draft();
    for (const TerminalProfile &profile : draft.profiles)
        if (profile.id == selected_) return profile;
    return draft.defaultProfile();
}

// The target is found by the selected id, not by the id inside the argument. This matters when
// profile() has fallen back to the default: the edited copy is then dropped rather than written
// over the default profile.
void SettingsView::setProfile(TerminalProfile profile) {
    TerminalPreferences draft = model_->draft();
    auto it = std::find_if(draft.profiles.begin(), draft.profiles.end(),
                           [this](const TerminalProfile &candidate) { return candidate.id == selected_; });
    if (it == draft.profiles.end()) return;
    *it = std::move(profile);
    model_->setDraft(std::move(draft));
}

ProfileShellChoice SettingsView::shellChoice() const {
    // An empty optional equals no id, so without a remembered choice the path decides. If Custom
    // is picked on profile A, selecting B shows the choice for B's path, and returning to A shows
    // Custom again unless a choice made on B has replaced or cleared the memory.
    if (customShellProfileID_ == selected_) return ProfileShellChoice::custom;
    return shellChoiceForPath(profile().shell);
}

void SettingsView::setShellChoice(ProfileShellChoice choice) {
    if (choice == ProfileShellChoice::custom) customShellProfileID_ = selected_;
    else customShellProfileID_.reset();
    TerminalProfile edited = profile();
    // A choice that has no path leaves the profile's shell text as it is.
    if (const auto path = shellPath(choice)) edited.shell = std::string(*path);
    // Written back in every case, so a custom choice on an unchanged path still refreshes.
    setProfile(std::move(edited));
    // The remembered custom choice is not part of the draft, so its change is announced
    // separately.
    emit stateChanged();
}

bool SettingsView::isDefaultProfile() const { return model_->draft().defaultProfileID == selected_; }

void SettingsView::setDefaultProfile(bool on) {
    // There must be a default, so it is moved by switching another profile on, not by switching
    // this one off.
    if (!on) return;
    TerminalPreferences draft = model_->draft();
    // Only a profile of the draft can be the default.
    if (std::none_of(draft.profiles.begin(), draft.profiles.end(),
                     [this](const TerminalProfile &profile) { return profile.id == selected_; }))
        return;
    draft.defaultProfileID = selected_;
    model_->setDraft(std::move(draft));
}

void SettingsView::addProfile() {
    TerminalPreferences draft = model_->draft();
    if (draft.profiles.size() >= TerminalPreferences::maximumProfiles) return;
    // Fixed values, not the default profile's.
    TerminalProfile added;
    added.id = UUID::random();
    // With three profiles in the draft the new one is called "Profile 4". The name is only a
    // label; lookups go by id.
    added.name = "Profile " + std::to_string(draft.profiles.size() + 1);
    added.arguments = {"-l"};
    added.fontSize = 14.0;
    added.theme = TerminalTheme::dark;
    added.renderer = TerminalRendererPreference::metal;
    // Selected before setDraft, so that a refresh set off by the new draft already shows the added
    // profile, and before the move below gives the profile away.
    selected_ = added.id;
    draft.profiles.push_back(std::move(added));
    model_->setDraft(std::move(draft));
    emit stateChanged();
}

void SettingsView::deleteProfile() {
    TerminalPreferences draft = model_->draft();
    // The draft always keeps one profile.
    if (draft.profiles.size() < 2) return;
    // If the selected id is not in the draft nothing is erased, but the selection still moves to
    // the first profile.
    std::erase_if(draft.profiles, [this](const TerminalProfile &profile) { return profile.id == selected_; });
    selected_ = draft.profiles.front().id;
    // Checked after the erase, so it catches the case where the default itself was deleted. With A
    // as default followed by B and C, deleting A selects B and makes it the default; deleting C
    // selects A and leaves the default alone.
    if (std::none_of(draft.profiles.begin(), draft.profiles.end(),
                     [&draft](const TerminalProfile &profile) { return profile.id == draft.defaultProfileID; }))
        draft.defaultProfileID = selected_;
    model_->setDraft(std::move(draft));
    emit stateChanged();
}

void SettingsView::sshProfileAdded(TerminalProfile profile) {
    TerminalPreferences draft = model_->draft();
    if (draft.profiles.size() >= TerminalPreferences::maximumProfiles) return;
    // The id is read before the profile is moved into the draft.
    selected_ = profile.id;
    draft.profiles.push_back(std::move(profile));
    model_->setDraft(std::move(draft));
    model_->setMessage(std::string(sshAddedMessage));
    // This usually runs inside a callback from the sheet, which works because dismissSSHSheet
    // defers the deletion. The signal after it also covers a call made while no sheet was showing,
    // when this line does nothing.
    setShowingSSHProfile(false);
    emit stateChanged();
}

// Copies the stored preferences over the draft and also resets what the draft does not hold: the
// selection returns to the stored default, and the custom shell choice and status text are
// cleared. Whether Advanced is open stays as it was.
void SettingsView::revert() {
    TerminalPreferences stored = model_->store().value();
    selected_ = stored.defaultProfileID;
    customShellProfileID_.reset();
    model_->setDraft(std::move(stored));
    model_->setMessage(std::string());
    emit stateChanged();
}

void SettingsView::presentSSHSheet() {
    dismissSSHSheet();
    auto *sheet = new QDialog(window(), Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(QStringLiteral("New SSH Profile"));
    // Closing must not delete the dialog, because dismissSSHSheet and the destructor decide when
    // it goes.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSizeConstraint(QLayout::SetFixedSize);
    // The callbacks hold a guarded pointer, as the sheet belongs to the window and may briefly
    // outlast this view.
    QPointer<SettingsView> self(this);
    const auto cancel = [self] {
        if (self) self->setShowingSSHProfile(false);
    };
    // Each presentation starts empty, with the appearance of the draft's default profile.
    stack->addWidget(new SSHProfileView(
        model_->draft().defaultProfile(),
        [self](TerminalProfile profile) {
            if (self) self->sshProfileAdded(std::move(profile));
        },
        cancel, sheet));
    // The window's close button cancels too.
    connect(sheet, &QDialog::rejected, this, cancel);
    sshSheet_ = sheet;
    // Unlike exec, open returns at once, so the outcome arrives only through the callbacks.
    sheet->open();
}

void SettingsView::dismissSSHSheet() {
    if (!sshSheet_) return;
    QDialog *sheet = sshSheet_;
    // Cleared first, so a nested dismissal finds nothing to do.
    sshSheet_ = nullptr;
    // Cut before hiding: a late rejection from this sheet would otherwise run cancel and could
    // close a newer sheet.
    sheet->disconnect(this);
    sheet->hide();
    // Deferred because the call may come from a button or callback inside the sheet, which must
    // survive until that code returns.
    sheet->deleteLater();
}

// Rebuilds the list only when an id, a name or the order differs. Changing a font size leaves the
// entries alone, while renaming a profile refills them all.
void SettingsView::refreshProfilePicker() {
    const TerminalPreferences &draft = model_->draft();
    bool same = profilePicker_->count() == static_cast<int>(draft.profiles.size());
    for (int i = 0; same && i < profilePicker_->count(); ++i) {
        const TerminalProfile &profile = draft.profiles[static_cast<std::size_t>(i)];
        same = profilePicker_->itemData(i).toString().toStdString() == profile.id.string() &&
               profilePicker_->itemText(i).toStdString() == profile.name;
    }
    // Clearing, filling and setting the index would otherwise emit change signals as if the
    // selection had moved.
    const QSignalBlocker blocker(profilePicker_);
    if (!same) {
        profilePicker_->clear();
        for (const TerminalProfile &profile : draft.profiles)
            profilePicker_->addItem(QString::fromStdString(profile.name), QString::fromStdString(profile.id.string()));
    }
    // A selection outside the draft shows no entry.
    profilePicker_->setCurrentIndex(profilePicker_->findData(QString::fromStdString(selected_.string())));
}

// May run twice for one action, once for the draft and once for the view state, so it must give
// the same result when repeated.
void SettingsView::refresh() {
    refreshProfilePicker();
    const std::size_t count = model_->draft().profiles.size();
    // These limits mirror the early returns in addProfile, sshProfileAdded and deleteProfile,
    // which hold even when the methods are called directly; change both together.
    addButton_->setEnabled(count < TerminalPreferences::maximumProfiles);
    addSSHButton_->setEnabled(count < TerminalPreferences::maximumProfiles);
    deleteButton_->setEnabled(count >= 2);
    advancedToggle_->setArrowType(showingAdvanced_ ? Qt::DownArrow : Qt::RightArrow);
    advancedContent_->setVisible(showingAdvanced_);
    editor_->refresh();
}

void SettingsView::refreshMessage() { status_->setText(QString::fromStdString(model_->message())); }

} // namespace vesk
