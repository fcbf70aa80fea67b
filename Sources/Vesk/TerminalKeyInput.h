#pragma once

// The keyboard side of the terminal view: which keys go straight to the session and which
// pass the input method first, the marked text of a composition, and the releases owed for
// presses that reached the session. The toolkit's input method filters keys before the view
// sees them; what it composes arrives as marked and committed text.

#include <QRectF>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "TerminalCore/TerminalKey.h"
#include "Vesk/TerminalKeyEvent.h"
#include "Vesk/TextRange.h"

namespace vesk {

class TerminalInputHost;

class TerminalKeyInput {
public:
    // Hands a key event to the text-input system. The default: text without control
    // characters is committed text, anything else an editing command.
    using TextInterpreter = std::function<void(TerminalKeyInput &, const TerminalKeyEvent &)>;
    static void interpretKeyEvent(TerminalKeyInput &input, const TerminalKeyEvent &event);

    explicit TerminalKeyInput(TerminalInputHost &host) : host_(host) {}

    void keyDown(const TerminalKeyEvent &event);
    void keyUp(std::uint16_t code);
    void insertText(const QString &text);
    void doCommandBySelector();
    void setMarkedText(const QString &text, TextRange selectedRange);
    void unmarkText();
    // Losing focus: every owed release is sent, then none is owed.
    void releaseAll();

    // Where the input method's candidate window goes: the marked text's range (its
    // selection when none is asked for), widened to whole characters, at the cursor; view
    // points. The null rectangle without a window or a frame. `measure` gives a text's width.
    QRectF firstRectForCharacterRange(TextRange requested, TextRange *actual,
                                      const std::function<double(QStringView)> &measure) const;
    TextRange composedRange(TextRange requested) const;

    // The part of the marked text in the proposed range (written to `actual`); none without
    // marked text or for a range of nothing.
    std::optional<QString> substringForProposedRange(TextRange proposed, TextRange *actual) const;
    // Committed text has no characters the input method may address.
    long characterIndexForPoint() const { return 0; }

    bool hasMarkedText() const { return !marked_.isEmpty(); }
    const QString &marked() const { return marked_; }
    TextRange markedRange() const;
    TextRange selectedRange() const;
    TextRange markedSelection() const { return markedSelection_; }
    bool interpretingComposition() const { return interpretingComposition_; }
    const std::unordered_map<std::uint16_t, TerminalKey> &encodedKeys() const { return encodedKeys_; }

    TextInterpreter textInterpreter = interpretKeyEvent;
    // The marked text changed (the view draws it at the cursor).
    std::function<void(const QString &marked)> onMarkedTextChange;
    // No screen reader on Linux claims Control+Alt.
    std::function<bool()> voiceOverEnabled = [] { return false; };

private:
    void send(const TerminalKeyEvent &event, std::optional<std::string_view> text);

    TerminalInputHost &host_;
    QString marked_;
    TextRange markedSelection_;
    std::optional<TerminalKeyEvent> interpretingEvent_;
    bool interpretingComposition_ = false;
    std::unordered_map<std::uint16_t, TerminalKey> encodedKeys_;
};

} // namespace vesk
