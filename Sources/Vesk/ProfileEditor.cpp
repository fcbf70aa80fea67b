/*
 * Edits the selected profile of a SettingsView through a form and a separate advanced panel. The
 * view holds the data: an edit takes a fresh copy of the profile, changes its own field and hands
 * the whole copy back with `setProfile`, while `refresh` carries the view's values into the
 * widgets. The handlers listen to signals that only user actions raise, and `refresh` blocks
 * signals while it writes, so showing a value does not count as an edit. Text fields skip the
 * refresh after a keystroke; pickers and check boxes run it to show what the view kept.
 */
#include "Vesk/ProfileEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "Vesk/PanelText.h"
#include "Vesk/SettingsView.h"
#include "Vesk/StartupArgumentsEditor.h"

namespace vesk {

namespace {

constexpr int footnotePixels = 11;

QLabel *footnote(const QString &text, QWidget *parent) {
    return panel_text::label(text, parent, {.pixelSize = footnotePixels, .secondary = true, .wraps = true});
}

// The form's help texts are one line each: a wrapping label in a form row is sized for its
// narrowest width and leaves a gap under the text.
QLabel *formFootnote(const QString &text, QWidget *parent) {
    return panel_text::label(text, parent, {.pixelSize = footnotePixels, .secondary = true});
}

QLineEdit *textField(const QString &identifier, const QString &placeholder, QWidget *parent) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(identifier);
    field->setPlaceholderText(placeholder);
    return field;
}

// The form scrolls: a pop-up under a passing pointer must not take the wheel and change the
// profile unasked. It changes only when opened or used from the keyboard; the wheel scrolls on.
class FormPicker final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

QComboBox *picker(const QString &identifier, const QString &label, QWidget *parent) {
    auto *result = new FormPicker(parent);
    result->setObjectName(identifier);
    result->setAccessibleName(label);
    result->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return result;
}

// A field's text changes only when it differs, so typing keeps its cursor and selection.
void showText(QLineEdit *field, const std::string &text) {
    const QString wanted = QString::fromStdString(text);
    if (field->text() == wanted) return;
    const QSignalBlocker blocker(field);
    field->setText(wanted);
}

// An index of -1 is allowed and leaves the box with nothing selected.
void select(QComboBox *box, int index) {
    if (box->currentIndex() == index) return;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

} // namespace

// Lists the 19 whole sizes from 10 to 28. A current size of 13.5 is appended after 28, giving 20
// entries, so the list is not sorted in that case.
std::vector<double> ProfileEditor::fontSizes(double current) {
    std::vector<double> sizes;
    for (int size = 10; size <= 28; ++size) sizes.push_back(size);
    // A stored fractional size stays selectable and visible.
    if (std::round(current) != current) sizes.push_back(current);
    return sizes;
}

ProfileEditor::ProfileEditor(SettingsView &view, QWidget *advancedParent, QWidget *parent)
    : QWidget(parent), view_(view) {
    form_ = new QFormLayout(this);
    form_->setContentsMargins(0, 0, 0, 0);
    form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form_->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    name_ = textField(QStringLiteral("profile.name"), QString(), this);
    name_->setAccessibleName(QStringLiteral("Name"));
    bindText(name_, &TerminalProfile::name);
    form_->addRow(QStringLiteral("Name"), name_);

    shellChoice_ = picker(QStringLiteral("profile.shellChoice"), QStringLiteral("Shell"), this);
    for (ProfileShellChoice choice : allProfileShellChoices)
        shellChoice_->addItem(QString::fromUtf8(title(choice).data(), static_cast<qsizetype>(title(choice).size())),
                              QString::fromUtf8(rawValue(choice).data(), static_cast<qsizetype>(rawValue(choice).size())));
    // Entries were added in the order of `allProfileShellChoices`, so the picker's index is also
    // the index into that array.
    connect(shellChoice_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(allProfileShellChoices.size()))
            view_.setShellChoice(allProfileShellChoices[static_cast<std::size_t>(index)]);
        refresh();
    });
    form_->addRow(QStringLiteral("Shell"), shellChoice_);

    shell_ = textField(QStringLiteral("profile.shell"), QStringLiteral("/path/to/shell or program"), this);
    shell_->setAccessibleName(QStringLiteral("Executable path"));
    bindText(shell_, &TerminalProfile::shell);
    form_->addRow(QStringLiteral("Executable path"), shell_);

    loginShell_ = new QCheckBox(QStringLiteral("Load login settings"), this);
    loginShell_->setObjectName(QStringLiteral("profile.loginShell"));
    connect(loginShell_, &QCheckBox::clicked, this, [this](bool on) {
        setLoginShell(on);
        refresh();
    });
    form_->addRow(QString(), loginShell_);
    loginHelp_ = formFootnote(
        QStringLiteral("Loads your shell's login startup files. Recommended for a standard terminal session."), this);
    form_->addRow(QString(), loginHelp_);
    customArgumentsNote_ =
        formFootnote(QStringLiteral("This profile uses custom startup arguments. You can edit them in Advanced."), this);
    form_->addRow(QString(), customArgumentsNote_);

    directory_ = textField(QStringLiteral("profile.directory"), QStringLiteral("Home folder"), this);
    directory_->setAccessibleName(QStringLiteral("Start in folder"));
    bindText(directory_, &TerminalProfile::directory);
    form_->addRow(QStringLiteral("Start in folder"), directory_);

    fontSize_ = picker(QStringLiteral("profile.fontSize"), QStringLiteral("Font size"), this);
    bindPicker(fontSize_, [this](TerminalProfile &profile, int index) {
        // Takes the number stored with the entry, since its visible text carries a unit and may
        // use the locale's decimal sign.
        profile.fontSize = fontSize_->itemData(index).toDouble();
    });
    form_->addRow(QStringLiteral("Font size"), fontSize_);

    theme_ = picker(QStringLiteral("profile.theme"), QStringLiteral("Theme"), this);
    theme_->addItem(QStringLiteral("Dark"));
    theme_->addItem(QStringLiteral("Light"));
    bindPicker(theme_, [](TerminalProfile &profile, int index) {
        profile.theme = index == 0 ? TerminalTheme::dark : TerminalTheme::light;
    });
    form_->addRow(QStringLiteral("Theme"), theme_);

    default_ = new QCheckBox(QStringLiteral("Use as default for new windows and tabs"), this);
    default_->setObjectName(QStringLiteral("profile.default"));
    connect(default_, &QCheckBox::clicked, this, [this](bool on) {
        view_.setDefaultProfile(on);
        // Switching off is refused: the box goes back on.
        refresh();
    });
    form_->addRow(QString(), default_);

    // Must come before `refresh`, which writes to the arguments editor and the renderer picker
    // created there.
    advanced_ = makeAdvanced(advancedParent);
    refresh();
}

// The member pointer lets one handler serve name, shell and directory. The profile is read anew at
// each keystroke, so changes made to other fields in the meantime are kept.
void ProfileEditor::bindText(QLineEdit *field, std::string TerminalProfile::*member) {
    // Every keystroke reaches the draft as typed: nothing is trimmed.
    connect(field, &QLineEdit::textEdited, this, [this, member](const QString &text) {
        TerminalProfile profile = view_.profile();
        profile.*member = text.toStdString();
        view_.setProfile(std::move(profile));
    });
}

// `write` sets just its own field on a fresh copy of the profile. An index below 0 means no entry
// and changes nothing.
void ProfileEditor::bindPicker(QComboBox *box, std::function<void(TerminalProfile &, int)> write) {
    connect(box, &QComboBox::activated, this, [this, write = std::move(write)](int index) {
        if (index < 0) return;
        TerminalProfile profile = view_.profile();
        write(profile, index);
        view_.setProfile(std::move(profile));
        refresh();
    });
}

// Builds the advanced panel under the given parent rather than under this form, so the two widget
// trees may be destroyed at different times. `refresh` still fills both, which ties the panel's
// lifetime to the editor's use.
QWidget *ProfileEditor::makeAdvanced(QWidget *parent) {
    auto *content = new QWidget(parent);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(8);

    auto *heading = panel_text::label(QStringLiteral("Startup arguments"), content);
    QFont font = heading->font();
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    stack->addWidget(heading);
    stack->addWidget(
        footnote(QStringLiteral("One argument per line. These values are passed directly to the selected program."),
                 content));
    arguments_ = new StartupArgumentsEditor(content);
    stack->addWidget(arguments_);
    stack->addWidget(
        footnote(QStringLiteral("-l is a lowercase L. For standard shells, it enables Load login settings above."),
                 content));

    auto *row = new QFormLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    renderer_ = picker(QStringLiteral("profile.renderer"), QStringLiteral("Renderer"), content);
    renderer_->addItem(QStringLiteral("OpenGL"));
    renderer_->addItem(QStringLiteral("Native"));
    bindPicker(renderer_, [](TerminalProfile &profile, int index) {
        // The first entry, shown as OpenGL, stores the value named `metal`. `refresh` maps it back
        // to index 0, so the entry order and both mappings must change together.
        profile.renderer = index == 0 ? TerminalRendererPreference::metal : TerminalRendererPreference::native;
    });
    row->addRow(QStringLiteral("Renderer"), renderer_);
    stack->addLayout(row);
    return content;
}

// When the arguments are custom there is no login answer, and the last one `refresh` saw stands in
// for it.
bool ProfileEditor::loginShellValue() const { return vesk::loginShell(view_.profile()).value_or(loginFallback_); }

void ProfileEditor::setLoginShell(bool on) {
    TerminalProfile profile = view_.profile();
    // Tests whether an answer exists, not whether it is true: standard arguments are replaced by
    // "-l" or by none, while custom arguments stay untouched.
    if (vesk::loginShell(profile)) profile.arguments = on ? std::vector<std::string>{"-l"} : std::vector<std::string>{};
    view_.setProfile(std::move(profile));
}

// Joins the arguments with newlines, the reverse of `setArgumentsText`: "-l" and "a b" become two
// lines, with the space kept inside the second. A newline within an argument would come back as a
// split.
std::string ProfileEditor::argumentsText() const {
    std::string text;
    const TerminalProfile profile = view_.profile();
    for (std::size_t i = 0; i < profile.arguments.size(); ++i) {
        if (i > 0) text += '\n';
        text += profile.arguments[i];
    }
    return text;
}

// Splits on every newline and keeps empty lines as empty arguments. For "-l" followed by a
// newline, the first round stores "-l" and moves `start` to 3; the second finds no newline and
// stores the empty rest, giving two arguments. Empty text gives none, so a list holding a single
// empty argument does not survive the round trip.
void ProfileEditor::setArgumentsText(const std::string &text) {
    TerminalProfile profile = view_.profile();
    profile.arguments.clear();
    if (!text.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                profile.arguments.push_back(text.substr(start));
                break;
            }
            profile.arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    view_.setProfile(std::move(profile));
}

bool ProfileEditor::rowVisible(QWidget *field) const {
    // Stays -1 when the widget is not in the form, which then counts as not visible.
    int row = -1;
    QFormLayout::ItemRole role;
    form_->getWidgetPosition(field, &row, &role);
    return row >= 0 && form_->isRowVisible(row);
}

// Copies the view's state into every control and may run at any time after construction. Controls
// are written only when they differ, which spares the cursor in a field being typed in.
void ProfileEditor::refresh() {
    const TerminalProfile profile = view_.profile();
    showText(name_, profile.name);

    const ProfileShellChoice choice = view_.shellChoice();
    // Uses the enum's numeric value as the index, so its order must match that of
    // `allProfileShellChoices`.
    select(shellChoice_, static_cast<int>(choice));
    form_->setRowVisible(shell_, choice == ProfileShellChoice::custom);
    showText(shell_, profile.shell);

    const std::optional<bool> login = vesk::loginShell(profile);
    // Remembered before `loginShellValue` is called below, and kept while the arguments are
    // custom, so the hidden check box holds its last known state.
    if (login) loginFallback_ = *login;
    form_->setRowVisible(loginShell_, login.has_value());
    form_->setRowVisible(loginHelp_, login.has_value());
    form_->setRowVisible(customArgumentsNote_, !login.has_value());
    if (loginShell_->isChecked() != loginShellValue()) {
        const QSignalBlocker blocker(loginShell_);
        loginShell_->setChecked(loginShellValue());
    }

    showText(directory_, profile.directory);

    const std::vector<double> sizes = fontSizes(profile.fontSize);
    // The count is compared first, so the loop cannot index past `sizes`. Going from 13 to 13.5
    // changes it from 19 to 20 and forces a rebuild; going from 13 to 14 leaves the entries alone.
    bool sameEntries = fontSize_->count() == static_cast<int>(sizes.size());
    for (int i = 0; sameEntries && i < fontSize_->count(); ++i)
        sameEntries = fontSize_->itemData(i).toDouble() == sizes[static_cast<std::size_t>(i)];
    if (!sameEntries) {
        const QSignalBlocker blocker(fontSize_);
        fontSize_->clear();
        for (double size : sizes) {
            // Whole sizes read "13 pt"; fractional ones follow the locale, so 13.5 may read "13,5
            // pt".
            const QString number =
                std::round(size) == size ? QString::number(static_cast<int>(size)) : QLocale().toString(size);
            fontSize_->addItem(number + QStringLiteral(" pt"), size);
        }
    }
    // Found after any rebuild, since clearing the list also loses the selection. Exact comparison
    // works because a fractional entry is the stored value itself.
    int sizeIndex = -1;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == profile.fontSize) sizeIndex = static_cast<int>(i);
    select(fontSize_, sizeIndex);

    select(theme_, profile.theme == TerminalTheme::dark ? 0 : 1);
    if (default_->isChecked() != view_.isDefaultProfile()) {
        const QSignalBlocker blocker(default_);
        default_->setChecked(view_.isDefaultProfile());
    }

    // The arguments editor sits in the advanced panel and keeps these callbacks, so they hold a
    // guarded pointer: once this form is gone, reading gives empty text and writing does nothing.
    QPointer<ProfileEditor> self(this);
    arguments_->update(view_.selected(),
                       {[self] { return self ? self->argumentsText() : std::string(); },
                        [self](const std::string &text) {
                            if (self) self->setArgumentsText(text);
                        }});
    select(renderer_, profile.renderer == TerminalRendererPreference::metal ? 0 : 1);
}

} // namespace vesk
