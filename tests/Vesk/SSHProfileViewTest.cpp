/*
 * Fills in an SSH profile form, submits or cancels it, and checks the profile it hands back or the
 * error it shows. Sheet owns the view and records what its two callbacks deliver, so a test reads
 * the outcome from added and cancelled. A table of inputs covers the accepted forms and which
 * error wins when several fields are wrong; the remaining tests cover the inherited appearance,
 * the lifetime of the message, the keys inside a dialog and the initial look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <vector>

#include "support/qt/Screenshots.h"
#include "Vesk/SSHProfileView.h"

namespace vesk {
namespace {

// The name, shell and directory here must not show up in the finished profile, while the font
// size, theme and renderer must, so the values are ones a test can tell apart.
TerminalProfile appearance() {
    TerminalProfile look = TerminalProfile::builtInDefault();
    look.id = UUID::random();
    look.name = "Look";
    look.shell = "/bin/bash";
    look.directory = "/tmp";
    look.fontSize = 17.5;
    look.theme = TerminalTheme::light;
    look.renderer = TerminalRendererPreference::native;
    return look;
}

// Both callbacks capture this, so a Sheet must stay where it was built: a copy or move would leave
// them writing to the old object. view is declared last, so the members the callbacks write to
// exist before it is built and outlive it.
struct Sheet {
    explicit Sheet(TerminalProfile look = appearance())
        : view(
              std::move(look), [this](TerminalProfile made) { added.push_back(std::move(made)); },
              [this] { ++cancelled; }) {}

    void fill(const QString &name, const QString &host, const QString &user, const QString &port) {
        view.nameField()->setText(name);
        view.hostField()->setText(host);
        view.userField()->setText(user);
        view.portField()->setText(port);
    }

    std::vector<TerminalProfile> added;
    int cancelled = 0;
    SSHProfileView view;
};

const std::string portMessage = "Port must be between 1 and 65535.";
const std::string hostMessage = "Enter a host or SSH config alias without spaces, options, or a username.";
const std::string userMessage = "User must contain only letters, numbers, dots, underscores, hyphens, or @.";

struct Case {
    QString name;
    QString host;
    QString user;
    QString port;
    std::string profileName; // empty when the attempt must fail
    std::vector<std::string> arguments;
    std::string message;
};

TEST(SSHProfileView, BuildsTheProfileOrShowsTheFirstError) {
    // With 130 characters the host goes whole into the arguments, while the profile name keeps
    // "SSH " and the first 120, 124 in all.
    const QString longHost = QString(130, QLatin1Char('h'));
    const std::vector<Case> cases = {
        {"", "production", "", "", "SSH production", {"--", "production"}, ""},
        {"   ", "production", "", "", "SSH production", {"--", "production"}, ""},
        {" Work ", "example.com", " alice ", " \t22\u00a0", "Work", {"-p", "22", "-l", "alice", "--", "example.com"}, ""},
        {"", "[fe80::1%eth0]", "", "", "SSH fe80::1%eth0", {"--", "fe80::1%eth0"}, ""},
        {"", longHost, "", "", "SSH " + longHost.left(120).toStdString(), {"--", longHost.toStdString()}, ""},
        {"", "host", "", "+22", "", {}, portMessage},
        {"", "host", "", "2a2", "", {}, portMessage},
        {"", "host", "", "2 2", "", {}, portMessage},
        {"", "host", "", "0", "", {}, portMessage},
        {"", "host", "", "65536", "", {}, portMessage},
        {"", "host", "", "1234567890123456789012345", "", {}, portMessage},
        {"", "host", "", "\n22", "", {}, portMessage},
        // The port's digits are checked before anything else, its range after the user.
        {"", "-oProxyCommand=x", "bad user", "x", "", {}, portMessage},
        {"", "-oProxyCommand=x", "", "22", "", {}, hostMessage},
        {"", "alice@example.com", "", "", "", {}, hostMessage},
        {"", "", "", "", "", {}, hostMessage},
        {"", "[example.com]", "", "", "", {}, "Brackets are only valid around an IPv6 address."},
        {"", "eth%0", "", "", "", {}, "An interface scope is only valid with an IPv6 address."},
        {"", "fe80::1%", "", "", "", {}, "IPv6 address or interface scope is invalid."},
        {"", "host", "al ice", "65536", "", {}, userMessage},
        {QString(161, QLatin1Char('n')), "host", "", "", "", {}, "Profile name and font size (10–28 pt) must be valid."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "host " << c.host.toStdString() << ", port " << c.port.toStdString());
        // A new form for each case, so no message or profile from an earlier row can leak into
        // this one.
        Sheet sheet;
        sheet.fill(c.name, c.host, c.user, c.port);
        sheet.view.add();
        if (c.profileName.empty()) {
            EXPECT_TRUE(sheet.added.empty());
            EXPECT_EQ(sheet.view.message(), c.message);
            EXPECT_EQ(sheet.view.errorLabel()->text().toStdString(), c.message);
            // isHidden reads the label's own flag; isVisible would be false here in any case,
            // because the form itself is not shown.
            EXPECT_FALSE(sheet.view.errorLabel()->isHidden());
            continue;
        }
        // ASSERT stops the test before added[0] is read from an empty vector.
        ASSERT_EQ(sheet.added.size(), 1u);
        EXPECT_EQ(sheet.view.message(), "");
        EXPECT_TRUE(sheet.view.errorLabel()->isHidden());
        EXPECT_EQ(sheet.added[0].name, c.profileName);
        EXPECT_EQ(sheet.added[0].arguments, c.arguments);
    }
}

TEST(SSHProfileView, TheProfileRunsTheClientWithTheAppearanceOfTheGivenProfile) {
    const TerminalProfile look = appearance();
    Sheet sheet(look);
    sheet.fill("", "production", "", "");
    sheet.view.add();
    ASSERT_EQ(sheet.added.size(), 1u);
    const TerminalProfile &made = sheet.added[0];
    // The profile gets an id of its own, neither that of the look it copies nor the
    // default-constructed one.
    EXPECT_NE(made.id, look.id);
    EXPECT_NE(made.id, UUID());
    EXPECT_EQ(made.shell, "/usr/bin/ssh");
    EXPECT_EQ(made.directory, "");
    EXPECT_EQ(made.fontSize, 17.5);
    EXPECT_EQ(made.theme, TerminalTheme::light);
    EXPECT_EQ(made.renderer, TerminalRendererPreference::native);

    // A size of 30 lies above the 28 pt limit and comes from the given profile, so good field
    // values cannot save the attempt.
    TerminalProfile huge = look;
    huge.fontSize = 30;
    Sheet refused(huge);
    refused.fill("", "production", "", "");
    refused.view.add();
    EXPECT_TRUE(refused.added.empty());
    EXPECT_EQ(refused.view.message(), "Profile name and font size (10–28 pt) must be valid.");
}

TEST(SSHProfileView, TheMessageStaysUntilTheNextAttempt) {
    Sheet sheet;
    sheet.fill("", "host", "", "x");
    sheet.view.add();
    ASSERT_EQ(sheet.view.message(), portMessage);

    // Typing does not clear it.
    QTest::keyClick(sheet.view.portField(), Qt::Key_Backspace);
    // The Backspace has emptied the port, which is allowed, and the host becomes "host!". The next
    // add() therefore gets past the port and fails on the host, which shows that the message is
    // worked out afresh.
    QTest::keyClicks(sheet.view.hostField(), "!");
    EXPECT_EQ(sheet.view.message(), portMessage);
    EXPECT_EQ(sheet.view.errorLabel()->text().toStdString(), portMessage);

    sheet.view.add();
    EXPECT_EQ(sheet.view.message(), hostMessage);
    EXPECT_TRUE(sheet.added.empty());
    EXPECT_EQ(sheet.cancelled, 0);
}

TEST(SSHProfileView, ReturnAddsAndEscapeOrCancelOnlyCancels) {
    // Inside a dialog, as the sheet shows it: the keys reach the view's actions, and the dialog
    // does not end on its own.
    QDialog dialog;
    // Must be declared after the dialog: the layout makes the dialog the view's parent, and the
    // view is a member, not a heap object. It has to be destroyed first, which takes it off the
    // dialog's child list; otherwise the dialog would delete it.
    Sheet sheet;
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&sheet.view);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    sheet.fill("", "production", "", "");

    QTest::keyClick(sheet.view.hostField(), Qt::Key_Escape);
    EXPECT_EQ(sheet.cancelled, 1);
    EXPECT_TRUE(sheet.added.empty());
    EXPECT_TRUE(dialog.isVisible());

    sheet.view.cancelButton()->click();
    EXPECT_EQ(sheet.cancelled, 2);
    EXPECT_TRUE(sheet.added.empty());
    EXPECT_EQ(sheet.view.message(), "");

    QTest::keyClick(sheet.view.portField(), Qt::Key_Return);
    EXPECT_EQ(sheet.added.size(), 1u);
    sheet.view.addButton()->click();
    EXPECT_EQ(sheet.added.size(), 2u);
    EXPECT_EQ(sheet.cancelled, 2);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(SSHProfileView, ShowsItsFieldsAndTheErrorLine) {
    Sheet sheet;
    const std::vector<std::pair<QString, QString>> fields = {
        {"ssh.name", "SSH host"},
        {"ssh.host", "example.com or production"},
        {"ssh.user", "Use SSH config"},
        {"ssh.port", "Use SSH config, otherwise 22"},
    };
    for (const auto &[identifier, prompt] : fields) {
        auto *field = sheet.view.findChild<QLineEdit *>(identifier);
        ASSERT_TRUE(field) << identifier.toStdString();
        EXPECT_EQ(field->placeholderText(), prompt);
        EXPECT_EQ(field->text(), "");
    }
    // Comparing pointers proves that the object name belongs to the very button the accessor
    // returns.
    EXPECT_EQ(sheet.view.findChild<QPushButton *>("ssh.add"), sheet.view.addButton());
    EXPECT_EQ(sheet.view.findChild<QPushButton *>("ssh.cancel"), sheet.view.cancelButton());
    EXPECT_EQ(sheet.view.width(), 510);

    sheet.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet.view));
    EXPECT_TRUE(sheet.view.errorLabel()->isHidden());
    testing::keepScreenshot(sheet.view, "ssh-profile-empty");

    // Brackets around a host name are refused, so this fills every field and still brings up the
    // error line.
    sheet.fill("Staging", "[example.com]", "deploy", "2222");
    sheet.view.add();
    // Lets the layout make room for the label before it is checked and the screenshot taken.
    QApplication::processEvents();
    EXPECT_TRUE(sheet.view.errorLabel()->isVisible());
    testing::keepScreenshot(sheet.view, "ssh-profile-error");
}

} // namespace
} // namespace vesk
