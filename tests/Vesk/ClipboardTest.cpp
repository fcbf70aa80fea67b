// Copy, paste with the unsafe-paste question, select all and their validation; the primary
// selection.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

#include "InputTestHost.h"
#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalClipboard.h"

namespace vesk::test {
namespace {

using EditAction = TerminalClipboard::EditAction;

// Joins a clipboard to a test host and replaces the paste question with a counter and a preset
// answer. The callback captures this, so an instance must stay where it was constructed.
struct ClipboardView {
    explicit ClipboardView(bool running = true) : host(TerminalSize(20, 3), running) {
        clipboard.confirmer = [this](QWidget *) {
            ++questions;
            return answer;
        };
    }
    // The accessibility object is marked dirty along with each feed, since copying consults its
    // selection and must not see a stale screen.
    void feed(std::string_view bytes) {
        host.engine->feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
        accessibility.markDirty();
    }
    // Declaration order matters: the accessibility object refers to the host, and the clipboard to
    // both.
    InputTestHost host;
    TerminalAccessibility accessibility{host};
    TerminalClipboard clipboard{host, accessibility};
    int questions = 0;
    bool answer = false;
};

void setClipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

TEST(Clipboard, AcceptedTextPastesWithoutAQuestion) {
    ClipboardView view;
    setClipboardText("echo hi");
    view.clipboard.paste();
    EXPECT_EQ(view.questions, 0);
    ASSERT_EQ(view.host.engine->pastes.size(), 1u);
    // The flag recorded with each paste is false on the first attempt and true only on the one
    // made after the user has agreed.
    EXPECT_EQ(view.host.engine->pastes[0], (std::pair<std::string, bool>{"echo hi", false}));
}

TEST(Clipboard, RefusedTextIsPastedOnlyWhenTheUserSaysSo) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "Paste" : "Cancel");
        ClipboardView view;
        // Text is selected first so that clearing the selection can be observed for both answers.
        view.feed("selected");
        view.host.engine->selectAll();
        view.answer = answer;
        setClipboardText("rm -rf x\nls\n");
        view.clipboard.paste();
        EXPECT_EQ(view.questions, 1);
        EXPECT_FALSE(view.host.engine->hasSelection()); // cleared even when cancelled
        const auto &pastes = view.host.engine->pastes;
        // The engine records the attempt it refuses, so Cancel leaves one entry. Agreeing adds a
        // second with the same text and the flag set.
        ASSERT_EQ(pastes.size(), answer ? 2u : 1u);
        if (answer) {
            EXPECT_EQ(pastes[1], (std::pair<std::string, bool>{"rm -rf x\nls\n", true}));
        }
    }
}

TEST(Clipboard, AnImageOnlyClipboardPastesNothing) {
    ClipboardView view;
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    auto *data = new QMimeData;
    data->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(data);
    view.clipboard.paste();
    EXPECT_TRUE(view.host.engine->pastes.empty());
    // Without text the paste ends before it reaches the selection, which stays as it was.
    EXPECT_EQ(view.host.engine->clearSelectionCount, 0);
}

TEST(Clipboard, CopyTakesTheAssistiveSelectionBeforeTheTerminals) {
    ClipboardView view;
    view.feed("hello world");
    setClipboardText("before");
    EXPECT_FALSE(view.clipboard.validate(EditAction::copy));
    // With nothing selected, copying must leave the clipboard's earlier contents alone instead of
    // emptying it.
    view.clipboard.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    view.clipboard.selectAll();
    EXPECT_EQ(view.host.invalidations, 1);
    EXPECT_TRUE(view.clipboard.validate(EditAction::copy));
    view.clipboard.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello world"));

    // Both selections exist now: the terminal's covers everything, the assistive one covers
    // offsets 6 to 11, and the latter wins.
    view.accessibility.setSelectedTextRange({6, 5});
    view.clipboard.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    // Selecting all drops the assistive selection, as it would otherwise still take precedence in
    // the next copy.
    view.clipboard.selectAll();
    EXPECT_FALSE(view.accessibility.assistiveSelection());
}

TEST(Clipboard, PasteIsDisabledOnceTheShellHasExited) {
    ClipboardView running;
    EXPECT_TRUE(running.clipboard.validate(EditAction::paste));
    EXPECT_TRUE(running.clipboard.validate(EditAction::selectAll));
    ClipboardView exited(false);
    EXPECT_FALSE(exited.clipboard.validate(EditAction::paste));
    EXPECT_TRUE(exited.clipboard.validate(EditAction::other));
    // Arriving anyway, the paste is taken without being sent, so no question.
    setClipboardText("a\nb");
    exited.clipboard.paste();
    EXPECT_EQ(exited.questions, 0);
}

TEST(Clipboard, AViewDeletedDuringTheQuestionIsLeftAlone) {
    auto view = std::make_unique<ClipboardView>();
    // The callback resets the unique_ptr while paste() is still running, so the calls below go
    // through a raw pointer.
    ClipboardView *raw = view.get();
    // This extra reference keeps the session alive after the view is destroyed, so that its state
    // can be checked at the end.
    std::shared_ptr<TerminalSession> session = raw->host.session;
    raw->clipboard.confirmer = [&](QWidget *) {
        view.reset();
        // Agreeing after the view is gone is the hard case: paste() must notice the deletion
        // before it acts on the answer.
        return true;
    };
    setClipboardText("a\nb");
    raw->clipboard.paste();
    EXPECT_FALSE(view);
    EXPECT_FALSE(session->isRunning());
}

} // namespace
} // namespace vesk::test
