/*
 * Drives the About window and the Legal window it opens through real Qt widgets, checking labels,
 * window state and clipboard contents. An AboutWindowController gets one record to display and a
 * callback that supplies another when information is copied, so displayed and copied data can
 * differ. The Legal tests build notices from files in a temporary directory, then from the
 * licences bundled with the program. Both windows are closed and shown again through pointers
 * taken earlier, which holds only because the controller keeps the same panels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "Platform/Bundle.h"
#include "Vesk/AboutContentView.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/AboutWindowController.h"
#include "Vesk/LegalContentView.h"
#include "Vesk/Platform/ActionRouter.h"
#include "support/qt/Screenshots.h"

namespace vesk {
namespace {

// Fixes every field except version and renderer, so a test can call it again with the same two
// arguments and compare the result's copyText() with what reached the clipboard.
AboutAppInfo record(std::string version, std::string renderer) {
    AboutAppInfo info;
    info.version = std::move(version);
    info.build = "42";
    info.developer = "The Vesk developers";
    info.copyright = "Copyright 2026 The Vesk developers";
    info.systemVersion = "6.1.0 (Debian GNU/Linux 12)";
    info.chip = "Test CPU";
    info.architecture = "x86_64";
    info.renderer = std::move(renderer);
    return info;
}

TEST(AboutWindow, ShowsTheRecordAndCopiesFreshInformation) {
    std::string renderer = "Native";
    // The callback captures renderer by reference, while the first argument is a snapshot taken
    // now. Assigning renderer later therefore changes what the callback returns but not the record
    // passed in here.
    AboutWindowController about(record("1.0", renderer), [&] { return record("1.0", renderer); });
    AboutContentView &content = *about.content();
    EXPECT_EQ(content.name()->text(), "Vesk");
    EXPECT_EQ(content.tagline()->text(), "A native terminal for Linux.");
    EXPECT_EQ(content.version()->text(), "Version 1.0 (42)");
    EXPECT_EQ(content.developer()->text(), "Developed by The Vesk developers");
    EXPECT_EQ(content.copyright()->text(), "Copyright 2026 The Vesk developers");
    EXPECT_EQ(content.width(), 420);
    EXPECT_EQ(content.status()->height(), 16);
    // The ids are Qt object names, found at any depth below the content view. Streaming the id
    // names the missing widget when a lookup fails.
    for (const char *id : {"about.icon", "about.version", "about.developer", "about.copyright", "about.status",
                           "about.license", "about.copy"})
        EXPECT_TRUE(content.findChild<QWidget *>(id)) << id;

    about.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.window()));
    EXPECT_EQ(about.window()->windowTitle(), "About Vesk");
    const QImage shot = testing::keepScreenshot(*about.window(), "about-window");
    EXPECT_EQ(shot.width(), 420);
    EXPECT_EQ(content.width(), 420);
    // The developer line fits one line at 372 points; the status line keeps its 16 points.
    EXPECT_LT(content.developer()->height(), 2 * content.developer()->fontMetrics().height());

    // The copied text is taken at the moment of copying.
    renderer = "OpenGL";
    // By now renderer differs from the record given at construction, so a copy made from that
    // first record would contain "Native" and fail the comparison below.
    QTest::mouseClick(content.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), record("1.0", "OpenGL").copyText());
    EXPECT_EQ(content.status()->text(), "App info copied.");

    // Replacing onCopy with a callback that returns false takes the failure path without touching
    // the real clipboard. The earlier success message has to be overwritten.
    content.onCopy = [] { return false; };
    content.copyInfo();
    EXPECT_EQ(content.status()->text(), "Could not copy app info.");

    // Fallback texts reach the version label in the same form.
    content.update(AboutAppInfo::current(nlohmann::json::object(), "Native", {1, 0, 0}, {}));
    EXPECT_EQ(content.version()->text(), "Version Development (Unknown)");
    EXPECT_EQ(content.copyright()->text(), "");
    EXPECT_EQ(content.status()->text(), "Could not copy app info."); // the status stays
}

// Closing only hides the panel: the controller still owns it, so the pointer taken before the
// first close stays valid and must equal the one returned after showing again.
TEST(AboutWindow, EscapeAndClosePaneCloseTheSamePanelThatComesBack) {
    AboutWindowController about(record("1.0", "Native"), [] { return record("1.0", "Native"); });
    about.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.window()));
    AboutPanel *panel = about.window();
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());

    about.showWindow();
    EXPECT_EQ(about.window(), panel);
    EXPECT_TRUE(panel->isVisible());
    // The action starts at a button inside the content, not at the panel, so a handler has to be
    // found from a nested widget. The lookup is asserted first to separate a missing handler from
    // one that fails to close.
    ASSERT_TRUE(ActionRouter::target("closePane:", about.content()->copyButton()));
    EXPECT_TRUE(ActionRouter::send("closePane:", nullptr, about.content()->copyButton()));
    EXPECT_FALSE(panel->isVisible());
}

// Section 0 holds the program's own page and hides the component selector; section 1 shows it,
// with index 0 for the engine notice and index 1 for the updater notice.
TEST(LegalWindow, PagesNoticesAndFallbacks) {
    QTemporaryDir dir;
    {
        // Each stream is a temporary that is destroyed at the end of its statement, which flushes
        // and closes the file before the notices are read.
        std::ofstream(dir.filePath("Quorvel-LICENSE.txt").toStdString()) << "engine licence";
        std::ofstream(dir.filePath("Updater-LICENSE.txt").toStdString()) << "update licence \xE2\x9C\x93";
    }
    const Bundle bundle(dir.path().toStdString());
    LegalContentView view(LegalNotices::make("(c) 2026", bundle));
    EXPECT_EQ(view.text()->toPlainText(), "Vesk\n\n(c) 2026");
    EXPECT_TRUE(view.component()->isHidden());
    view.sections()->setCurrentIndex(1);
    EXPECT_FALSE(view.component()->isHidden());
    EXPECT_EQ(view.text()->toPlainText(), "engine licence");
    view.component()->setCurrentIndex(1);
    EXPECT_EQ(view.text()->toPlainText(), QString::fromUtf8("update licence \xE2\x9C\x93"));
    view.sections()->setCurrentIndex(0);
    EXPECT_TRUE(view.component()->isHidden());
    // Changing the text must also put the cursor back at the start, so a page opens at its top.
    EXPECT_EQ(view.text()->textCursor().position(), 0);

    const QString fallback = "This third-party notice could not be loaded.";
    {
        // Opening the stream again truncates the file. The bytes 0xFF and 0xFE can't occur in
        // valid UTF-8, so decoding has to fail instead of yielding replacement characters.
        std::ofstream(dir.filePath("Updater-LICENSE.txt").toStdString()) << "bad \xff\xfe utf-8";
    }
    // The same Bundle object is used as before the rewrite, so the notices must be read from disk
    // again. One unreadable notice must not affect the other.
    const LegalNotices broken = LegalNotices::make("", bundle);
    EXPECT_EQ(broken.terminalLicense, "engine licence");
    EXPECT_EQ(broken.updateLicense, fallback);
    const LegalNotices missing = LegalNotices::make("", Bundle(dir.filePath("nowhere").toStdString()));
    EXPECT_EQ(missing.terminalLicense, fallback);
    EXPECT_EQ(missing.updateLicense, fallback);
    EXPECT_EQ(LegalContentView(missing).text()->toPlainText(), "Vesk\n\n");
}

TEST(LegalWindow, OpensOnceFromAboutAndKeepsItsPage) {
    AboutWindowController about(record("1.0", "Native"), [] { return record("1.0", "Native"); });
    about.showWindow();
    QTest::mouseClick(about.content()->licenseButton(), Qt::LeftButton);
    AboutPanel *legal = about.licenseWindow();
    ASSERT_TRUE(legal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(legal));
    EXPECT_EQ(legal->windowTitle(), "Legal");
    EXPECT_GE(legal->minimumWidth(), 400);
    auto *view = legal->findChild<LegalContentView *>();
    ASSERT_TRUE(view);
    // The bundled licences are there.
    EXPECT_EQ(view->text()->toPlainText(), "Vesk\n\nCopyright 2026 The Vesk developers");
    view->sections()->setCurrentIndex(1);
    EXPECT_TRUE(view->text()->toPlainText().contains("MIT License"));
    testing::keepScreenshot(*legal, "legal-window");
    view->component()->setCurrentIndex(1);
    EXPECT_TRUE(view->text()->toPlainText().contains("ISC"));
    // The legal panel is closed and reopened without looking up its view again. The selected
    // section and component live in that view's widgets, so both still being 1 shows that the
    // panel was not rebuilt.
    legal->performClose();
    QTest::mouseClick(about.content()->licenseButton(), Qt::LeftButton);
    EXPECT_EQ(about.licenseWindow(), legal);
    EXPECT_TRUE(legal->isVisible());
    EXPECT_EQ(view->sections()->currentIndex(), 1);
    EXPECT_EQ(view->component()->currentIndex(), 1);
}

} // namespace
} // namespace vesk
