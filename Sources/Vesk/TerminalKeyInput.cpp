/*
 * Turns key presses into session input, directly or by way of the text interpreter. keyDown holds
 * the event while the interpreter calls back into insertText or doCommandBySelector, which use it
 * to tell a typed key from text of a composition. A key the session accepted is kept by its code
 * until keyUp or releaseAll sends the matching release. The marked text lives here as well, and
 * the range queries are answered from it in UTF-16 units.
 */
#include "Vesk/TerminalKeyInput.h"

#include <QList>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "Vesk/TerminalInputHost.h"

namespace vesk {

namespace {
// DEL counts too, because it is what a Backspace event carries as its characters; it must become a
// command, not inserted text.
bool hasControlCharacter(const QString &text) {
    for (const char32_t scalar : text.toUcs4())
        if (scalar < 0x20 || scalar == 0x7F) return true;
    return false;
}

// Counts code points, not QString units: an emoji stored as a surrogate pair has size 2 but counts
// as 1.
std::size_t scalarCount(const QString &text) { return static_cast<std::size_t>(text.toUcs4().size()); }
} // namespace

// An event without text, such as an arrow key, takes the command branch, so its key can still be
// sent by code.
void TerminalKeyInput::interpretKeyEvent(TerminalKeyInput &input, const TerminalKeyEvent &event) {
    const QString text = QString::fromStdString(event.characters);
    if (!text.isEmpty() && !hasControlCharacter(text)) {
        input.insertText(text);
    } else {
        input.doCommandBySelector();
    }
}

void TerminalKeyInput::keyDown(const TerminalKeyEvent &event) {
    host_.resetBlink();
    // A press with command held is left alone before any selection is cleared or key recorded, so
    // it owes no release.
    if (event.has(TerminalKey::command)) return;
    if (event.has(TerminalKey::control) && event.has(TerminalKey::option) && voiceOverEnabled && voiceOverEnabled())
        return;
    host_.clearAssistiveSelection();
    host_.inputSession().engine().clearSelection();

    interpretingEvent_ = event;
    // Remembered from before the interpreter runs: a commit empties marked_ halfway through, and
    // the rest of this press must still count as part of the composition.
    interpretingComposition_ = !marked_.isEmpty();
    // Marked text comes first, so even direct keys go to the interpreter: Backspace then edits the
    // composition instead of reaching the shell.
    if (!marked_.isEmpty()) {
        textInterpreter(*this, event);
    } else if (event.isDirect() || event.has(TerminalKey::control)) {
        send(event, std::nullopt);
    } else {
        textInterpreter(*this, event);
    }
    // Text committed after this point has no key behind it, and insertText passes it on as plain
    // text.
    interpretingEvent_.reset();
    interpretingComposition_ = false;
}

void TerminalKeyInput::send(const TerminalKeyEvent &event, std::optional<std::string_view> text) {
    TerminalSession &session = host_.inputSession();
    if (!session.isRunning()) return;
    TerminalKey key = makeTerminalKey(event, text);
    try {
        session.send(key);
    } catch (const std::exception &error) {
        host_.reportInputError(error);
        return;
    }
    // Reached only when the send did not throw, so a failed press owes no release. An auto-repeat
    // replaces the entry of the same code, leaving one release for the whole hold.
    encodedKeys_.insert_or_assign(event.code, std::move(key));
}

void TerminalKeyInput::keyUp(std::uint16_t code) {
    const auto entry = encodedKeys_.find(code);
    if (entry == encodedKeys_.end()) return;
    // The release reuses the recorded press, with the modifiers and text it was sent with,
    // whatever is held now. The entry goes before the send, so a stopped session or an error
    // leaves nothing owed.
    TerminalKey release = std::move(entry->second);
    encodedKeys_.erase(entry);
    TerminalSession &session = host_.inputSession();
    if (!session.isRunning()) return;
    release.isRepeat = false;
    release.isRelease = true;
    try {
        session.send(release);
    } catch (const std::exception &error) {
        host_.reportInputError(error);
    }
}

void TerminalKeyInput::releaseAll() {
    TerminalSession &session = host_.inputSession();
    for (auto &[code, key] : encodedKeys_) {
        key.isRepeat = false;
        key.isRelease = true;
        // Caught for each key, so one failure does not keep the remaining releases from being
        // tried.
        try {
            session.send(key);
        } catch (const std::exception &error) {
            host_.reportInputError(error);
        }
    }
    encodedKeys_.clear();
}

void TerminalKeyInput::insertText(const QString &text) {
    TerminalSession &session = host_.inputSession();
    session.engine().clearSelection();
    const std::string utf8 = text.toStdString();
    // A commit that ends a composition goes in as text, even a single character: the key that
    // confirmed it did not type it.
    if (interpretingComposition_) {
        unmarkText();
        session.insertText(utf8);
        return;
    }
    // Read before unmarkText empties marked_. One scalar typed by the current key is sent as that
    // key, so "a" keeps its code and modifiers and gets a release; "ab", or text without a key, is
    // inserted as text.
    const bool wasMarked = !marked_.isEmpty();
    unmarkText();
    if (!wasMarked && interpretingEvent_ && scalarCount(text) == 1) {
        send(*interpretingEvent_, utf8);
    } else {
        session.insertText(utf8);
    }
}

void TerminalKeyInput::doCommandBySelector() {
    // During a composition the command belongs to the input method, so no key is sent.
    if (interpretingEvent_ && !interpretingComposition_) send(*interpretingEvent_, std::nullopt);
}

void TerminalKeyInput::setMarkedText(const QString &text, TextRange selectedRange) {
    marked_ = text;
    // A press that starts a composition joins it at once, so a command later in the same press is
    // not sent as well. Empty text leaves the flag as it was.
    if (interpretingEvent_ && !marked_.isEmpty()) interpretingComposition_ = true;
    markedSelection_ = selectedRange;
    if (onMarkedTextChange) onMarkedTextChange(marked_);
    host_.invalidateContent();
}

void TerminalKeyInput::unmarkText() {
    marked_.clear();
    markedSelection_ = TextRange::missing();
    if (onMarkedTextChange) onMarkedTextChange(marked_);
    host_.invalidateContent();
}

TextRange TerminalKeyInput::markedRange() const {
    if (marked_.isEmpty()) return TextRange::missing();
    return {0, static_cast<long>(marked_.size())};
}

std::optional<QString> TerminalKeyInput::substringForProposedRange(TextRange proposed, TextRange *actual) const {
    if (marked_.isEmpty() || proposed.location == TextRange::notFound) return std::nullopt;
    const long length = marked_.size();
    const long start = std::clamp(proposed.location, 0L, length);
    // Clamped to the marked text: with 5 units, {3, 10} yields {3, 2}, and a start beyond the end
    // yields empty text, not nullopt.
    const long end = std::clamp(proposed.location + std::max(0L, proposed.length), start, length);
    if (actual != nullptr) *actual = {start, end - start};
    return marked_.mid(start, end - start);
}

TextRange TerminalKeyInput::selectedRange() const {
    if (marked_.isEmpty()) return {0, 0};
    return markedSelection_;
}

TextRange TerminalKeyInput::composedRange(TextRange requested) const {
    TextRange range = requested;
    if (range.location == TextRange::notFound) range = !marked_.isEmpty() ? markedSelection_ : TextRange{0, 0};
    // The stored selection can itself be missing, since setMarkedText takes any range.
    if (range.location == TextRange::notFound) range = {0, 0};
    const long length = marked_.size();
    range.location = std::clamp(range.location, 0L, length);
    range.length = std::clamp(range.length, 0L, length - range.location);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, marked_);
    const auto startOf = [&](long at) {
        graphemes.setPosition(static_cast<qsizetype>(at));
        if (graphemes.isAtBoundary()) return at;
        return static_cast<long>(graphemes.toPreviousBoundary());
    };
    const auto endOf = [&](long at) {
        graphemes.setPosition(static_cast<qsizetype>(at));
        if (graphemes.isAtBoundary()) return at;
        return static_cast<long>(graphemes.toNextBoundary());
    };
    // Both ends move outward to grapheme boundaries: for "e" plus a combining accent, {1, 1}
    // becomes {0, 2}. An empty range only moves back to the start of its character.
    if (range.length > 0) {
        const long start = startOf(range.location);
        const long end = endOf(range.end());
        range = {start, end - start};
    } else if (range.location < length) {
        range.location = startOf(range.location);
    }
    return range;
}

QRectF TerminalKeyInput::firstRectForCharacterRange(TextRange requested, TextRange *actual,
                                                    const std::function<double(QStringView)> &measure) const {
    const TextRange range = composedRange(requested);
    // Written before the early returns, so the caller gets the range even with a null rectangle.
    if (actual != nullptr) *actual = range;
    if (!host_.inputHasWindow()) return {};
    long column = 0, row = 0;
    try {
        const TerminalFrame frame = host_.inputSession().engine().frame();
        column = frame.cursorColumn;
        row = frame.cursorRow;
    } catch (const std::exception &) {
        return {};
    }
    const QStringView marked(marked_);
    const double before = measure(marked.left(static_cast<qsizetype>(range.location)));
    const double width = range.length > 0 ? measure(marked.mid(static_cast<qsizetype>(range.location),
                                                              static_cast<qsizetype>(range.length)))
                                          : 0;
    // Cursor column 4, cells 8 wide and 12 of text before the range give x = 32 + 10 + 12 = 54. An
    // empty range gives a rectangle of width 0.
    return {double(column) * host_.inputCellWidth() + 10 + before, double(row) * host_.inputCellHeight() + 10, width,
            host_.inputCellHeight()};
}

} // namespace vesk
