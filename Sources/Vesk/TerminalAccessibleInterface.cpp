/*
 * Translates Qt's text-interface calls, which use int offsets and -1 for "none", into TextRange
 * calls on the view's TerminalAccessibility. Qt obtains the object through the installed factory
 * and reaches the text functions through interface_cast(). Reads see the effective selection,
 * whether assistive or the terminal's own, while edits build on the assistive one alone and hand
 * back a complete new list. The text before, at and after an offset all rest on unitAt(), which
 * finds the unit around that offset.
 */
#include "Vesk/TerminalAccessibleInterface.h"

#include <QTextBoundaryFinder>
#include <QWidget>

#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalInputHost.h"

namespace vesk {

namespace {
// Returning null lets Qt go on to its other factories, so ordinary widgets keep their usual
// interface. The dynamic_cast is needed because the host type is reached sideways from QObject.
QAccessibleInterface *terminalFactory(const QString &, QObject *object) {
    auto *host = dynamic_cast<TerminalInputHost *>(object);
    auto *widget = qobject_cast<QWidget *>(object);
    if (host == nullptr || widget == nullptr || host->inputAccessibility() == nullptr) return nullptr;
    return new TerminalAccessibleInterface(widget, *host->inputAccessibility());
}

// Qt expects -1 where TextRange uses notFound.
int clampedInt(long value) { return value == TextRange::notFound ? -1 : static_cast<int>(value); }
} // namespace

TerminalAccessibleInterface::TerminalAccessibleInterface(QWidget *view, TerminalAccessibility &accessibility)
    : QAccessibleWidget(view, QAccessible::EditableText, QStringLiteral("Terminal")), accessibility_(accessibility) {}

// The static initialiser runs once, so repeated calls don't register the factory again.
void TerminalAccessibleInterface::installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(terminalFactory);
        return true;
    }();
    (void)installed;
}

QString TerminalAccessibleInterface::text(QAccessible::Text type) const {
    switch (type) {
    case QAccessible::Name:
        return QStringLiteral("Terminal");
    case QAccessible::Value:
        return accessibility_.value().value_or(QString());
    default:
        return QAccessibleWidget::text(type);
    }
}

// The role given to the base class is EditableText, so the flags have to say that the text can be
// selected but not edited.
QAccessible::State TerminalAccessibleInterface::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.editable = false;
    state.selectableText = true;
    return state;
}

void *TerminalAccessibleInterface::interface_cast(QAccessible::InterfaceType type) {
    // The cast is required: the text interface is a second base class with its own address inside
    // the object, and the caller gets it back through a void pointer.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

namespace {
// Drops carets. With nothing selected, selectedTextRanges() returns the empty range at the cursor,
// which would otherwise be counted as a selection.
std::vector<TextRange> nonEmpty(const std::optional<std::vector<TextRange>> &ranges) {
    std::vector<TextRange> result;
    if (ranges)
        for (const TextRange &range : *ranges)
            if (range.length > 0) result.push_back(range);
    return result;
}
} // namespace

// The index counts non-empty ranges only, the same list selectionCount() measures. Both offsets
// stay -1 for an index outside it.
void TerminalAccessibleInterface::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    const std::vector<TextRange> ranges = nonEmpty(accessibility_.selectedTextRanges());
    *startOffset = *endOffset = -1;
    if (selectionIndex < 0 || selectionIndex >= static_cast<int>(ranges.size())) return;
    *startOffset = static_cast<int>(ranges[std::size_t(selectionIndex)].location);
    *endOffset = static_cast<int>(ranges[std::size_t(selectionIndex)].end());
}

int TerminalAccessibleInterface::selectionCount() const {
    return static_cast<int>(nonEmpty(accessibility_.selectedTextRanges()).size());
}

// Starts from the assistive ranges, so the first added range hides the terminal's own selection
// instead of extending it. Offsets may come in either order: (9, 4) becomes location 4, length 5.
// If the new range is invalid, the whole list is refused and the old selection stays.
void TerminalAccessibleInterface::addSelection(int startOffset, int endOffset) {
    std::vector<TextRange> ranges = nonEmpty(accessibility_.assistiveSelection());
    ranges.push_back({std::min(startOffset, endOffset), std::abs(endOffset - startOffset)});
    accessibility_.setSelectedTextRanges(ranges);
}

// The index refers to the assistive ranges. While only the terminal's own selection is shown, that
// list is empty and the call does nothing.
void TerminalAccessibleInterface::removeSelection(int selectionIndex) {
    std::vector<TextRange> ranges = nonEmpty(accessibility_.assistiveSelection());
    if (selectionIndex < 0 || selectionIndex >= static_cast<int>(ranges.size())) return;
    ranges.erase(ranges.begin() + selectionIndex);
    // An empty list would be ignored and the last range would survive; only a missing value clears
    // the selection.
    if (ranges.empty()) {
        accessibility_.setSelectedTextRanges(std::nullopt);
    } else {
        accessibility_.setSelectedTextRanges(ranges);
    }
}

void TerminalAccessibleInterface::setSelection(int selectionIndex, int startOffset, int endOffset) {
    std::vector<TextRange> ranges = nonEmpty(accessibility_.assistiveSelection());
    const TextRange range{std::min(startOffset, endOffset), std::abs(endOffset - startOffset)};
    if (selectionIndex < 0 || selectionIndex > static_cast<int>(ranges.size())) return;
    // An index one past the end appends, so index 0 works even when no assistive range exists yet.
    if (selectionIndex == static_cast<int>(ranges.size())) {
        ranges.push_back(range);
    } else {
        ranges[std::size_t(selectionIndex)] = range;
    }
    accessibility_.setSelectedTextRanges(ranges);
}

// Reports the start of the first assistive range, otherwise the terminal's cursor, or -1 when that
// isn't shown. The terminal's own selection plays no part, unlike in selectedTextRange().
int TerminalAccessibleInterface::cursorPosition() const {
    if (const auto &assistive = accessibility_.assistiveSelection(); assistive && !assistive->empty())
        return clampedInt(assistive->front().location);
    const TerminalAccessibleText *document = accessibility_.accessibleDocument();
    return document != nullptr ? clampedInt(document->insertionRange.location) : -1;
}

// Stores an empty assistive range, replacing any assistive selection.
void TerminalAccessibleInterface::setCursorPosition(int position) {
    accessibility_.setSelectedTextRange({position, 0});
}

// Reversed offsets make a negative length, which fails the validity check and yields an empty
// string.
QString TerminalAccessibleInterface::text(int startOffset, int endOffset) const {
    return accessibility_.stringForRange({startOffset, endOffset - startOffset}).value_or(QString());
}

// An offset equal to the count is let through because the end of the text still belongs to the
// last line; as a character it has no unit and gives false.
bool TerminalAccessibleInterface::unitAt(int offset, QAccessible::TextBoundaryType type, int *start,
                                         int *end) const {
    const int count = characterCount();
    if (offset < 0 || offset > count) return false;
    switch (type) {
    case QAccessible::CharBoundary: {
        const TextRange range = accessibility_.rangeForIndex(offset);
        if (range == TextRange::missing()) return false;
        *start = static_cast<int>(range.location);
        *end = static_cast<int>(range.end());
        return true;
    }
    // Screen rows are the only line breaks in the model, so a paragraph is the same as a line,
    // including its newline.
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
        const TextRange range = accessibility_.rangeForLine(accessibility_.lineForIndex(offset));
        if (range == TextRange::missing()) return false;
        *start = static_cast<int>(range.location);
        *end = static_cast<int>(range.end());
        return true;
    }
    case QAccessible::NoBoundary:
        *start = 0;
        *end = count;
        return true;
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const QString all = accessibility_.value().value_or(QString());
        QTextBoundaryFinder finder(
            type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, all);
        // In "ls foo", offset 4 is not a boundary, so the start moves back to 3 and the end
        // forward to 6. An offset already on a boundary starts its own unit. The position is set a
        // second time because searching backwards moves the finder.
        finder.setPosition(offset);
        *start = finder.isAtBoundary() ? offset : static_cast<int>(finder.toPreviousBoundary());
        finder.setPosition(offset);
        *end = static_cast<int>(finder.toNextBoundary());
        // The finder returns -1 when there is no further boundary; the text's own ends stand in
        // for it.
        if (*start < 0) *start = 0;
        if (*end < 0) *end = count;
        // An empty unit counts as none.
        return *start < *end;
    }
    }
    return false;
}

QString TerminalAccessibleInterface::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                  int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = -1;
    int start = 0, end = 0;
    if (!unitAt(offset, boundaryType, &start, &end)) return {};
    *startOffset = start;
    *endOffset = end;
    return text(start, end);
}

// The previous unit is the one holding the character just before this unit's start. For words in
// "ls foo", offset 4 lies in [3, 6), so the result is the space at 2, not "ls".
QString TerminalAccessibleInterface::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                      int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = -1;
    int start = 0, end = 0;
    if (!unitAt(offset, boundaryType, &start, &end) || start == 0) return {};
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString TerminalAccessibleInterface::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                     int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = -1;
    int start = 0, end = 0;
    // `end` is exclusive and therefore the first offset of the next unit; at the end of the text
    // there is none.
    if (!unitAt(offset, boundaryType, &start, &end) || end >= characterCount()) return {};
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

int TerminalAccessibleInterface::characterCount() const {
    return static_cast<int>(accessibility_.numberOfCharacters());
}

QRect TerminalAccessibleInterface::characterRect(int offset) const {
    // At the end of the text a length of 1 is out of range, so the result is the empty rectangle
    // rather than a caret.
    const QRectF rect = accessibility_.frameForRange({offset, 1});
    if (rect.isNull()) return {};
    const QWidget *view = widget();
    // Rounds outward, so a cell with fractional size is covered completely.
    return QRectF(view->mapToGlobal(rect.topLeft()), rect.size()).toAlignedRect();
}

// Gives the first offset of the glyph under the point, or -1 outside the text grid.
int TerminalAccessibleInterface::offsetAtPoint(const QPoint &point) const {
    const TextRange range = accessibility_.rangeForPosition(widget()->mapFromGlobal(QPointF(point)));
    return clampedInt(range.location);
}

// The text carries no attributes, so a single run spans all of it.
QString TerminalAccessibleInterface::attributes(int offset, int *startOffset, int *endOffset) const {
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace vesk
