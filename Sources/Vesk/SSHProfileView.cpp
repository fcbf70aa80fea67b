/*
 * Lays out the form for a new SSH profile and turns its four text fields into a profile on
 * request. The button and the Return key both lead to add, which parses the port, builds an
 * SSHConnection, asks it for a profile and passes that to the callback. A PreferencesError on the
 * way goes to the message line instead, and the form stays as typed. Text is read from the fields
 * at that moment, so no parsed copy has to be kept in step with them.
 */
#include "Vesk/SSHProfileView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "TerminalCore/PreferencesError.h"
#include "Vesk/PanelText.h"

namespace vesk {

namespace {

constexpr int sheetWidth = 510;
constexpr int footnotePixels = 11;

// Where long has only 32 bits, the cast at the end of parsedPort could cut a large number down to
// a different port; the build stops there instead.
static_assert(sizeof(long) >= sizeof(std::int64_t), "a port that fits 64 bits must fit the connection's port");

// Spaces and tabs, not line breaks: what a user pastes around a port number.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Only the ends are trimmed: " 22 " becomes "22", but "2 2" keeps its inner space and then fails
// as a port. Text made only of blanks comes back empty, since the second loop stops where the
// first one ended.
QString trimmingBlanks(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Marked noreturn because it always throws, so parsedPort needs no return after calling it.
[[noreturn]] void failPort() { throw PreferencesError::invalid("Port must be between 1 and 65535."); }

// Plain ASCII digits that fit a signed 64-bit number; the range 1 to 65535 is the
// connection's to check, with the same message.
std::optional<long> parsedPort(const QString &typed) {
    const QString text = trimmingBlanks(typed);
    // A blank field means that no port was given. That differs from a typed 0, which is returned
    // as a number.
    if (text.isEmpty()) return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : text) {
        // Compares with the ASCII range instead of asking for any Unicode digit, because the
        // subtraction below gives the right value only for these ten characters. Signs and decimal
        // points fail here too.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) failPort();
        const int digit = c.unicode() - '0';
        // Tests before multiplying, as signed overflow is undefined. With value at
        // 922337203685477580, a digit 7 still passes and gives exactly the 64-bit maximum, while
        // for a digit 8 the limit drops to 922337203685477579 and the number is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) failPort();
        value = value * 10 + digit;
    }
    return static_cast<long>(value);
}

QLabel *footnote(const QString &text, QWidget *parent) {
    return panel_text::label(text, parent, {footnotePixels, false, true, true});
}

// Adds one row to the form, so the order of the calls is the order of the rows. The label text
// also serves as the accessible name of the field.
QLineEdit *field(const QString &label, const QString &prompt, const char *identifier, QFormLayout *form,
                 QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(prompt);
    edit->setObjectName(QString::fromLatin1(identifier));
    edit->setAccessibleName(label);
    form->addRow(panel_text::label(label, parent), edit);
    return edit;
}

} // namespace

SSHProfileView::SSHProfileView(TerminalProfile appearance, std::function<void(TerminalProfile)> addProfile,
                               std::function<void()> cancel, QWidget *parent)
    : QWidget(parent), appearance_(std::move(appearance)), addProfile_(std::move(addProfile)),
      cancel_(std::move(cancel)) {
    setFixedWidth(sheetWidth);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    stack->addWidget(panel_text::label(QStringLiteral("New SSH Profile"), this, {14, true, false, false}));

    auto *form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name_ = field(QStringLiteral("Profile name"), QStringLiteral("SSH host"), "ssh.name", form, this);
    host_ = field(QStringLiteral("Host or SSH config alias"), QStringLiteral("example.com or production"), "ssh.host",
                  form, this);
    user_ = field(QStringLiteral("User"), QStringLiteral("Use SSH config"), "ssh.user", form, this);
    port_ = field(QStringLiteral("Port"), QStringLiteral("Use SSH config, otherwise 22"), "ssh.port", form, this);
    stack->addLayout(form);

    stack->addWidget(footnote(QStringLiteral("Uses the system's OpenSSH client with your SSH config, keys, and agent. "
                                             "Authentication and host-key prompts appear in the terminal."),
                              this));
    stack->addWidget(footnote(QStringLiteral("After saving, choose File \u2192 New Tab with Profile to connect."), this));

    error_ = panel_text::label(QString(), this, {footnotePixels, false, false, true});
    error_->setObjectName(QStringLiteral("ssh.error"));
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
    error_->setPalette(red);
    // A hidden label takes no room in the layout; setMessage shows it once there is text.
    error_->hide();
    stack->addWidget(error_);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("ssh.cancel"));
    cancelButton_->setAutoDefault(false);
    addButton_ = new QPushButton(QStringLiteral("Add Profile"), this);
    addButton_->setObjectName(QStringLiteral("ssh.add"));
    addButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);
    stack->addLayout(buttons);

    connect(addButton_, &QPushButton::clicked, this, &SSHProfileView::add);
    connect(cancelButton_, &QPushButton::clicked, this, &SSHProfileView::cancel);

    // The name row stands first, but typing starts in the host field.
    host_->setFocus(Qt::OtherFocusReason);
}

SSHConnection SSHProfileView::connection() const {
    // Parsed before the connection is built, so a malformed port such as "22x" is reported ahead
    // of any error that profile finds in the other fields.
    const std::optional<long> port = parsedPort(port_->text());
    return SSHConnection{host_->text().toStdString(), user_->text().toStdString(), port};
}

void SSHProfileView::add() {
    // Declared outside the try block so that the callback can run outside it as well: only errors
    // from building the profile become the message, not one thrown by addProfile_.
    TerminalProfile made;
    try {
        made = connection().profile(name_->text().toStdString(), appearance_);
    } catch (const PreferencesError &error) {
        setMessage(error.message());
        return;
    }
    if (addProfile_) addProfile_(std::move(made));
}

void SSHProfileView::cancel() {
    if (cancel_) cancel_();
}

void SSHProfileView::setMessage(std::string message) {
    message_ = std::move(message);
    // Reads the member, because the parameter has been moved from by now.
    error_->setText(QString::fromStdString(message_));
    error_->setVisible(!message_.empty());
}

// Returning without the base class leaves the event accepted, which ends its way up the parents.
// Other keys go to QWidget, which ignores them so that the parent gets its turn.
void SSHProfileView::keyPressEvent(QKeyEvent *event) {
    // The fields pass Return and Escape on; they reach the sheet's default and cancel actions
    // here, before a surrounding dialog would accept or reject on its own.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        add();
        return;
    case Qt::Key_Escape:
        cancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace vesk
