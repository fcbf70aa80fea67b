#pragma once

// The visible screen as assistive technology reads it: one line per row, one character per
// cell, spaces where cells are blank or concealed, a line feed between rows. Positions are
// UTF-16 units of `text`, as the accessibility interfaces count them.

#include <QString>
#include <optional>
#include <vector>

#include "TerminalCore/TerminalFrame.h"
#include "Vesk/TextRange.h"

namespace vesk {

struct TerminalAccessibleText {
    struct Glyph {
        TextRange range;
        long row = 0;
        long column = 0; // the cell where it starts
        long width = 0;  // cells covered; 0 for a line feed
        friend bool operator==(const Glyph &, const Glyph &) = default;
    };

    explicit TerminalAccessibleText(const TerminalFrame &frame);

    QString text;
    std::vector<TextRange> lines; // one per row, with its line feed
    std::vector<Glyph> glyphs;    // one per cell shown, plus one per line feed
    std::vector<TextRange> selectedRanges;
    TextRange insertionRange = TextRange::missing();
    long insertionLine = TextRange::notFound;
    long columns = 0;
    long length = 0;

    // TextRange::notFound for an index outside 0 ... length; `length` itself is on the last line.
    long line(long index) const;
    std::optional<Glyph> glyph(long index) const;
    std::optional<Glyph> glyph(long column, long row) const;

    // The range lies within the text and splits no character's UTF-16 encoding.
    bool isValid(TextRange range) const;
    QString substring(TextRange range) const { return text.mid(range.location, range.length); }
    // What a rebuilt model must keep for an assistive selection to stand.
    bool sameContent(const TerminalAccessibleText &other) const {
        return text == other.text && columns == other.columns && insertionRange == other.insertionRange &&
               selectedRanges == other.selectedRanges;
    }
};

} // namespace vesk
