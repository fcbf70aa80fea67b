/*
 * Answers text, range, selection and geometry queries from a cached model of the terminal frame.
 * Nearly every query starts in accessibleDocument(), which rebuilds the model if markDirty() was
 * called since the last successful build, so a plain getter can replace the cache and drop the
 * assistive selection. That selection is an overlay with its own range list: while set, it takes
 * precedence over the terminal's selection and cursor in the answers. Changes are announced
 * through the replaceable `schedule` and `post` hooks, and delayed work rechecks that the object
 * and its window still exist before it posts.
 */
#include "Vesk/TerminalAccessibility.h"

#include <QAccessible>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "Vesk/TerminalInputHost.h"

namespace vesk {

TerminalAccessibility::TerminalAccessibility(TerminalInputHost &host)
    : host_(host), alive_(std::make_shared<TerminalAccessibility *>(this)) {
    // The widget is the timer's context object, so Qt drops work still queued when the widget is
    // destroyed.
    schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, &host_.inputWidget(), std::move(work));
    };
    post = [this](Notification notification) { postDefault(notification); };
}

// alive_ is released here, which expires the weak pointers held by work that is still scheduled.
TerminalAccessibility::~TerminalAccessibility() = default;

// The returned pointer leads into the cache and goes stale at the next rebuild, so don't keep it
// across calls that may mark the content dirty. Calling this also sets accessibilityQueried_,
// which is what enables change notifications.
const TerminalAccessibleText *TerminalAccessibility::accessibleDocument() {
    accessibilityQueried_ = true;
    if (!accessibleTextDirty_ && accessibleText_) return &*accessibleText_;
    // Built in a local so that a throwing frame() leaves the old model, the selection and the
    // dirty flag untouched; the next call then tries again.
    std::optional<TerminalAccessibleText> rebuilt;
    try {
        rebuilt.emplace(host_.inputSession().engine().frame());
    } catch (const std::exception &) {
        return nullptr;
    }
    // Assistive ranges are offsets into the old text and would point at other characters once the
    // content differs. A rebuild that yields the same content keeps them.
    if (accessibleText_ && !accessibleText_->sameContent(*rebuilt)) assistiveSelection_.reset();
    accessibleText_ = std::move(rebuilt);
    accessibleTextDirty_ = false;
    return &*accessibleText_;
}

// Until something has queried the text, no notification is scheduled. While one is pending,
// further calls are absorbed by it: ten changes within 50 ms lead to one valueChanged and one
// selectedTextChanged.
void TerminalAccessibility::scheduleAccessibilityNotification() {
    if (!accessibilityQueried_ || notificationPending_ || !host_.inputHasWindow()) return;
    notificationPending_ = true;
    std::weak_ptr<TerminalAccessibility *> weak = alive_;
    schedule(notificationDelay, [weak] {
        const auto alive = weak.lock();
        if (!alive) return;
        TerminalAccessibility &self = **alive;
        // Cleared before the window check and the posts. Otherwise a view that lost its window
        // would stay pending and never notify again, and a change made while posting would be
        // swallowed.
        self.notificationPending_ = false;
        if (!self.host_.inputHasWindow()) return;
        // The value goes first: postDefault() takes the old text from the cache, and the selection
        // notification would already have rebuilt it.
        self.post(Notification::valueChanged);
        self.post(Notification::selectedTextChanged);
    });
}

// Takes all ranges or none: one invalid range leaves the current selection as it was, and so does
// an empty list. Fetching the document first also discards a selection made for older content
// before the comparison with `ranges`.
void TerminalAccessibility::setAssistiveSelection(const std::vector<TextRange> &ranges) {
    const TerminalAccessibleText *document = accessibleDocument();
    if (ranges.empty() || document == nullptr) return;
    for (const TextRange &range : ranges)
        if (!document->isValid(range)) return;
    if (assistiveSelection_ == ranges) return;
    assistiveSelection_ = ranges;
    if (!host_.inputHasWindow()) return;
    std::weak_ptr<TerminalAccessibility *> weak = alive_;
    // Posts from the event loop rather than inside the caller's request. The captured copy is
    // compared again, so if A is replaced by B before the loop runs, only B is announced.
    schedule(std::chrono::milliseconds(0), [weak, ranges] {
        const auto alive = weak.lock();
        if (!alive) return;
        TerminalAccessibility &self = **alive;
        if (self.host_.inputHasWindow() && self.assistiveSelection_ == ranges)
            self.post(Notification::selectedTextChanged);
    });
}

std::optional<QString> TerminalAccessibility::value() {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return std::nullopt;
    return document->text;
}

long TerminalAccessibility::numberOfCharacters() {
    const TerminalAccessibleText *document = accessibleDocument();
    return document != nullptr ? document->length : 0;
}

// The model holds just the frame's rows, so the whole text counts as visible.
TextRange TerminalAccessibility::visibleCharacterRange() {
    const TerminalAccessibleText *document = accessibleDocument();
    return document != nullptr ? TextRange{0, document->length} : TextRange{0, 0};
}

std::optional<QString> TerminalAccessibility::stringForRange(TextRange range) {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr || !document->isValid(range)) return std::nullopt;
    return document->substring(range);
}

// The range includes the row's trailing newline, except on the last row, which has none.
TextRange TerminalAccessibility::rangeForLine(long line) {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr || line < 0 || line >= static_cast<long>(document->lines.size()))
        return TextRange::missing();
    return document->lines[static_cast<std::size_t>(line)];
}

long TerminalAccessibility::lineForIndex(long index) {
    const TerminalAccessibleText *document = accessibleDocument();
    return document != nullptr ? document->line(index) : TextRange::notFound;
}

// Returns the glyph's full range, so an index in the middle of a surrogate pair yields both
// halves. An index equal to the length has no glyph.
TextRange TerminalAccessibility::rangeForIndex(long index) {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return TextRange::missing();
    const auto glyph = document->glyph(index);
    return glyph ? glyph->range : TextRange::missing();
}

long TerminalAccessibility::insertionPointLineNumber() {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return TextRange::notFound;
    if (assistiveSelection_ && !assistiveSelection_->empty())
        return document->line(assistiveSelection_->front().location);
    return document->insertionLine;
}

// Precedence is the first assistive range, then the terminal's first selected range, then the
// empty range at the cursor, which is missing when the cursor isn't shown.
TextRange TerminalAccessibility::selectedTextRange() {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return TextRange::missing();
    if (assistiveSelection_ && !assistiveSelection_->empty()) return assistiveSelection_->front();
    if (!document->selectedRanges.empty()) return document->selectedRanges.front();
    return document->insertionRange;
}

// No value means the frame failed; an empty list means there is neither a selection nor a shown
// cursor.
std::optional<std::vector<TextRange>> TerminalAccessibility::selectedTextRanges() {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return std::nullopt;
    if (assistiveSelection_) return *assistiveSelection_;
    if (!document->selectedRanges.empty()) return document->selectedRanges;
    if (document->insertionRange.location != TextRange::notFound)
        return std::vector<TextRange>{document->insertionRange};
    return std::vector<TextRange>{};
}

std::optional<QString> TerminalAccessibility::selectedText() {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return std::nullopt;
    // The cursor's empty range is not a fallback here, so without a selection the result is an
    // empty string. The model splits the terminal's selection by row, and joining with newlines
    // restores the row breaks.
    const std::vector<TextRange> &ranges = assistiveSelection_ ? *assistiveSelection_ : document->selectedRanges;
    QStringList pieces;
    for (const TextRange &range : ranges)
        if (document->isValid(range)) pieces << document->substring(range);
    return pieces.join(QLatin1Char('\n'));
}

TextRange TerminalAccessibility::rangeForPosition(QPointF point) {
    if (!host_.inputHasWindow()) return TextRange::missing();
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr || !std::isfinite(point.x()) || !std::isfinite(point.y())) return TextRange::missing();
    const double cellWidth = host_.inputCellWidth();
    const double cellHeight = host_.inputCellHeight();
    const auto lineCount = static_cast<double>(document->lines.size());
    // Checked before the casts, which truncate toward zero: a point just left of the inset would
    // otherwise land in column 0. A zero cell size also ends here, before the division.
    if (point.x() < inset || point.y() < inset || point.x() >= double(document->columns) * cellWidth + inset ||
        point.y() >= lineCount * cellHeight + inset)
        return TextRange::missing();
    // With 8 by 16 cells and the inset of 10, point (30, 50) gives column 20 / 8 = 2 and row 40 /
    // 16 = 2.
    const auto column = static_cast<long>((point.x() - inset) / cellWidth);
    const auto row = static_cast<long>((point.y() - inset) / cellHeight);
    const auto glyph = document->glyph(column, row);
    return glyph ? glyph->range : TextRange::missing();
}

QRectF TerminalAccessibility::frameForRange(TextRange range) {
    if (!host_.inputHasWindow()) return {};
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr) return {};
    const long length = document->length;
    // Compares with the remaining length instead of adding location and length, which could
    // overflow. Unlike isValid(), this accepts a range that splits a surrogate pair; the glyph's
    // whole cell is then used.
    if (range.location < 0 || range.location > length || range.length < 0 || range.length > length - range.location)
        return {};
    const double cellWidth = host_.inputCellWidth();
    const double cellHeight = host_.inputCellHeight();
    // An empty range becomes a caret one point wide at the glyph's left edge.
    if (range.length == 0) {
        if (const auto glyph = document->glyph(range.location))
            return {double(glyph->column) * cellWidth + inset, double(glyph->row) * cellHeight + inset, 1, cellHeight};
        // The end of the text has no glyph, so the caret goes after the last column of the last
        // row: 80 columns of width 8 put it at x = 80 * 8 + 10 = 650.
        if (range.location == length)
            return {double(document->columns) * cellWidth + inset,
                    double(static_cast<long>(document->lines.size()) - 1) * cellHeight + inset, 1, cellHeight};
        return {};
    }
    QRectF united;
    // Glyphs are in text order, so the scan can stop at the first one past the range. A range that
    // wraps onto a second row gives one box around both parts, usually wider than the text itself.
    for (const auto &glyph : document->glyphs) {
        if (glyph.range.end() <= range.location) continue;
        if (glyph.range.location >= range.end()) break;
        // The newline glyph covers no columns and is given a width of one point so that it still
        // has a rectangle.
        const double width = glyph.width > 0 ? double(glyph.width) * cellWidth : 1;
        const QRectF rect(double(glyph.column) * cellWidth + inset, double(glyph.row) * cellHeight + inset, width,
                          cellHeight);
        united = united.isNull() ? rect : united.united(rect);
    }
    return united;
}

void TerminalAccessibility::setSelectedTextRange(TextRange range) { setAssistiveSelection({range}); }

// Only a missing value clears; an empty list passes through to setAssistiveSelection(), which
// ignores it. Clearing posts no notification.
void TerminalAccessibility::setSelectedTextRanges(const std::optional<std::vector<TextRange>> &ranges) {
    if (!ranges) {
        assistiveSelection_.reset();
        return;
    }
    if (ranges->size() > maximumSelectionRanges) return;
    setAssistiveSelection(*ranges);
}

void TerminalAccessibility::setInsertionPointLineNumber(long line) {
    const TerminalAccessibleText *document = accessibleDocument();
    if (document == nullptr || line < 0 || line >= static_cast<long>(document->lines.size())) return;
    // An empty range at the start of the line acts as an assistive caret; the terminal's own
    // cursor is not touched.
    setAssistiveSelection({{document->lines[static_cast<std::size_t>(line)].location, 0}});
}

void TerminalAccessibility::postDefault(Notification notification) {
    QWidget &widget = host_.inputWidget();
    if (notification == Notification::valueChanged) {
        // Must be read before value(), which may rebuild the cache and replace the old text.
        const QString oldText = accessibleText_ ? accessibleText_->text : QString();
        const std::optional<QString> newText = value();
        QAccessibleTextUpdateEvent event(&widget, 0, oldText, newText.value_or(QString()));
        QAccessible::updateAccessibility(&event);
        return;
    }
    // A missing range is reported to Qt as -1 for both ends.
    const TextRange range = selectedTextRange();
    const int start = range.location == TextRange::notFound ? -1 : static_cast<int>(range.location);
    const int end = range.location == TextRange::notFound ? -1 : static_cast<int>(range.end());
    QAccessibleTextSelectionEvent event(&widget, start, end);
    if (start >= 0) event.setCursorPosition(end);
    QAccessible::updateAccessibility(&event);
}

} // namespace vesk
