/*
 * Flattens a terminal frame into one string with a newline between rows, together with tables that
 * map between string offsets and grid cells. The constructor fills everything in one pass; the
 * lookups are binary searches that rely on the order it creates. Offsets count UTF-16 units, not
 * columns, so the two can differ within a row.
 */
#include "Vesk/TerminalAccessibleText.h"

#include <algorithm>

namespace vesk {

TerminalAccessibleText::TerminalAccessibleText(const TerminalFrame &frame) {
    const long columnCount = frame.size.columns;
    const long rowCount = frame.size.rows;
    const std::vector<TerminalCell> &cells = frame.cells;
    glyphs.reserve(cells.size() + static_cast<std::size_t>(rowCount));
    text.reserve(static_cast<qsizetype>(cells.size()) + rowCount);
    const bool cursorShown = frame.cursorVisible;

    std::size_t index = 0;
    // Skips cells the walk has already passed, such as one at column 5 after a double-width cell
    // at column 4. The single forward index relies on cells being sorted by row, then column.
    const auto before = [](const TerminalCell &cell, long row, long column) {
        return cell.row < row || (cell.row == row && cell.column < column);
    };
    for (long row = 0; row < rowCount; ++row) {
        const long lineStart = length;
        bool runOpen = false;
        long runStart = 0;
        long column = 0;
        while (column < columnCount) {
            while (index < cells.size() && before(cells[index], row, column)) ++index;
            const long start = length;
            long span = 1;
            // A position without a cell becomes a space, so gaps keep their place in the row.
            QString piece = QStringLiteral(" ");
            bool selected = false;
            bool consumed = false;
            if (index < cells.size() && cells[index].row == row && cells[index].column == column) {
                const TerminalCell &cell = cells[index];
                // Width 0 is raised to 1 so the walk always advances, and a double-width cell in
                // the last column is cut to 1.
                span = std::clamp(cell.width, 1L, columnCount - column);
                if (cell.flags & TerminalCell::invisible) {
                    // One space per column keeps the layout without exposing the hidden text.
                    piece = QString(span, QLatin1Char(' '));
                } else if (!cell.text.empty() && cell.width != 0) {
                    piece = QString::fromStdString(cell.text);
                }
                selected = (cell.flags & TerminalCell::selected) != 0;
                consumed = true;
            }
            // Neighbouring selected cells merge into one range, which ends where the first
            // unselected cell starts.
            if (selected && !runOpen) {
                runOpen = true;
                runStart = start;
            } else if (!selected && runOpen) {
                runOpen = false;
                selectedRanges.push_back({runStart, start - runStart});
            }
            // A cursor on either half of a wide cell maps to the start of its text.
            if (cursorShown && frame.cursorRow == row && column <= frame.cursorColumn &&
                frame.cursorColumn < column + span)
                insertionRange = {start, 0};
            const long pieceLength = piece.size();
            glyphs.push_back({{start, pieceLength}, row, column, span});
            text += piece;
            length += pieceLength;
            column += span;
            if (consumed) ++index;
        }
        // Closed before the newline is added, so a selection over several rows gives one range per
        // row, without the line breaks.
        if (runOpen) selectedRanges.push_back({runStart, length - runStart});
        if (cursorShown && frame.cursorRow == row && frame.cursorColumn >= columnCount) insertionRange = {length, 0};
        if (row < rowCount - 1) {
            // The newline gets a glyph of width 0 past the last column, so glyph ranges cover the
            // text without gaps while no column lookup can hit it.
            glyphs.push_back({{length, 1}, row, columnCount, 0});
            text += QLatin1Char('\n');
            length += 1;
        }
        // Lines include their newline: two rows of three ASCII columns give {0, 4} and {4, 3}.
        lines.push_back({lineStart, length - lineStart});
    }
    insertionLine = insertionRange != TextRange::missing() ? frame.cursorRow : TextRange::notFound;
    columns = columnCount;
}

long TerminalAccessibleText::line(long index) const {
    if (index < 0 || index > length || lines.empty()) return TextRange::notFound;
    const auto found =
        std::upper_bound(lines.begin(), lines.end(), index, [](long i, const TextRange &l) { return i < l.end(); });
    if (found == lines.end()) return static_cast<long>(lines.size()) - 1;
    return static_cast<long>(found - lines.begin());
}

std::optional<TerminalAccessibleText::Glyph> TerminalAccessibleText::glyph(long index) const {
    if (index < 0 || index >= length) return std::nullopt;
    // Glyph ranges tile the text in order: the first whose end lies beyond the index holds it.
    const auto found =
        std::upper_bound(glyphs.begin(), glyphs.end(), index, [](long i, const Glyph &g) { return i < g.range.end(); });
    if (found == glyphs.end() || found->range.location > index) return std::nullopt;
    return *found;
}

std::optional<TerminalAccessibleText::Glyph> TerminalAccessibleText::glyph(long column, long row) const {
    // Finds the first glyph whose right edge lies beyond the column, so either column of a wide
    // glyph finds that glyph.
    const auto found = std::lower_bound(glyphs.begin(), glyphs.end(), std::pair{row, column},
                                        [](const Glyph &g, const std::pair<long, long> &at) {
                                            return g.row < at.first || (g.row == at.first && g.column + g.width <= at.second);
                                        });
    for (auto it = found; it != glyphs.end() && it->row == row; ++it) {
        if (it->width > 0 && it->column <= column && column < it->column + it->width) return *it;
        if (it->column > column) break;
    }
    return std::nullopt;
}

// A range may be empty, even at the very end, but neither edge may fall between the halves of a
// surrogate pair, since the substring would then hold a broken character.
bool TerminalAccessibleText::isValid(TextRange range) const {
    if (range.location < 0 || range.location > length) return false;
    if (range.length < 0 || range.length > length - range.location) return false;
    const auto splits = [this](long at) {
        return at > 0 && at < length && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate();
    };
    return !splits(range.location) && !splits(range.end());
}

} // namespace vesk
