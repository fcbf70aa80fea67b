#pragma once

// The terminal view as one read-only text area for assistive technology: the cached text
// model of the visible screen, the selection assistive technology may set apart from the
// terminal's own, and the coalesced notifications that the text changed. Points and
// rectangles here are in view points; the accessibility interface maps them to the screen.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Vesk/TerminalAccessibleText.h"
#include "Vesk/TextRange.h"

namespace vesk {

class TerminalInputHost;

class TerminalAccessibility {
public:
    enum class Notification { valueChanged, selectedTextChanged };
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds notificationDelay{50};
    static constexpr std::size_t maximumSelectionRanges = 1024;
    static constexpr double inset = 10;

    explicit TerminalAccessibility(TerminalInputHost &host);
    ~TerminalAccessibility();
    TerminalAccessibility(const TerminalAccessibility &) = delete;
    TerminalAccessibility &operator=(const TerminalAccessibility &) = delete;

    // The model, rebuilt when the content changed; none when the engine's frame fails.
    const TerminalAccessibleText *accessibleDocument();
    // Every content invalidation of the view.
    void markDirty() { accessibleTextDirty_ = true; }
    void scheduleAccessibilityNotification();

    const std::optional<std::vector<TextRange>> &assistiveSelection() const { return assistiveSelection_; }
    void clearAssistiveSelection() { assistiveSelection_.reset(); }
    void setAssistiveSelection(const std::vector<TextRange> &ranges);

    std::optional<QString> value();
    long numberOfCharacters();
    TextRange visibleCharacterRange();
    std::optional<QString> stringForRange(TextRange range);
    TextRange rangeForLine(long line);
    long lineForIndex(long index);
    TextRange rangeForIndex(long index);
    long insertionPointLineNumber();
    TextRange selectedTextRange();
    std::optional<std::vector<TextRange>> selectedTextRanges();
    std::optional<QString> selectedText();
    TextRange rangeForPosition(QPointF viewPoint);
    QRectF frameForRange(TextRange range); // view points; the null rectangle when none
    void setSelectedTextRange(TextRange range);
    // None clears the assistive selection; more than 1024 ranges are ignored.
    void setSelectedTextRanges(const std::optional<std::vector<TextRange>> &ranges);
    void setInsertionPointLineNumber(long line);

    bool accessibilityQueried() const { return accessibilityQueried_; }
    bool notificationPending() const { return notificationPending_; }

    // Runs work after a delay on the main thread; the default is a timer of the view.
    Scheduler schedule;
    // Tells assistive technology; the default posts the accessibility events for the view.
    std::function<void(Notification)> post;

private:
    void postDefault(Notification notification);

    TerminalInputHost &host_;
    std::optional<TerminalAccessibleText> accessibleText_;
    bool accessibleTextDirty_ = true;
    std::optional<std::vector<TextRange>> assistiveSelection_;
    bool accessibilityQueried_ = false;
    bool notificationPending_ = false;
    // Scheduled work holds this weakly and does nothing once the view is gone.
    std::shared_ptr<TerminalAccessibility *> alive_;
};

} // namespace vesk
