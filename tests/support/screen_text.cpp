/*
 * Writes strings into a screen through its own cursor and reads rows back as strings. Writing
 * steps the cursor from column to column, fills each cell with the cursor's pen and then puts the
 * cursor back; reading goes through pins to the page's cells and changes nothing. Active and
 * history rows share one reader, so blanks are trimmed alike in both. The soundness check runs the
 * general screen check first and looks at wide character pairs only if that passes.
 */
#include "support/screen_text.h"

#include <optional>
#include <set>
#include <sstream>

#include "support/page_checker.h"
#include "support/screen_checker.h"
#include "terminal/point.h"
#include "unicode/properties.h"
#include "unicode/utf8.h"

namespace vesk::test::screen_text {

using namespace quorvel;
using screen::Node;
using screen::Pin;

namespace {

// encode returns how many of the four bytes it filled, and just those are appended.
void appendUtf8(std::string &out, std::uint32_t cp) {
    char bytes[4];
    out.append(bytes, unicode::utf8::encode(cp, bytes));
}

// The cell under the cursor becomes `cp` with the given width and the cursor's pen.
void writeCursorCell(screen::Screen &s, std::uint32_t cp, page::Wide wide) {
    page::Page &page = s.cursor.pin->node->page();
    // The old content goes through clearCells first, since the plain assignment below overwrites
    // the cell without any bookkeeping for what it held.
    s.clearCells(page, *s.cursor.row, s.cursor.cell, 1);
    page::Cell cell = page::Cell::withCodepoint(cp);
    cell.setWide(wide);
    cell.setProtected(s.cursor.protected_);
    cell.setSemanticContent(s.cursor.semantic_content);
    if (s.cursor.style_id != style::default_id) {
        cell.setStyleId(s.cursor.style_id);
        // The cell becomes one more user of the style beside the cursor, so the page's reference
        // count has to grow with it.
        page.styles.use(page.memory.data(), s.cursor.style_id);
        s.cursor.row->setStyled(true);
    }
    *s.cursor.cell = cell;
    // Comes after the cell is stored: the assignment above would wipe a link set on the cell
    // earlier.
    if (s.cursor.hyperlink_id != 0) {
        ASSERT_TRUE(s.cursorSetHyperlink().has_value());
    }
}

// Reads the whole row whatever the pin's x. Written spaces at the end are trimmed just like empty
// cells, so "ab  " reads back as "ab".
std::string pinRowText(const Pin &at) {
    const page::Page &page = at.node->page();
    const page::Row &r = page.getRow(at.y);
    std::string out;
    for (const page::Cell &c : page.getCells(r)) {
        const auto wide = c.wide();
        if (wide == page::Wide::spacer_tail || wide == page::Wide::spacer_head) continue;
        appendCellText(out, page, c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Tests each pair from both sides: a wide cell looks right for its tail, a tail looks left for its
// wide cell. The edge of the row is tested first in each condition, which keeps the neighbour's
// index inside the row.
void checkWide(const screen::Screen &s, std::ostringstream &why) {
    std::size_t index = 0;
    for (const Node *n = s.page_list.first; n; n = n->next, ++index) {
        const auto &p = n->page();
        for (std::uint16_t y = 0; y < p.size.rows; ++y) {
            const auto cells = p.getCells(p.getRow(y));
            for (std::size_t x = 0; x < cells.size(); ++x) {
                const auto wide = cells[x].wide();
                const bool last = x + 1 == cells.size();
                if (wide == page::Wide::wide && (last || cells[x + 1].wide() != page::Wide::spacer_tail))
                    why << "node " << index << " row " << y << ": wide cell " << x << " without its spacer tail; ";
                if (wide == page::Wide::spacer_tail && (x == 0 || cells[x - 1].wide() != page::Wide::wide))
                    why << "node " << index << " row " << y << ": spacer tail " << x << " without its wide cell; ";
                if (wide == page::Wide::spacer_head && !last)
                    why << "node " << index << " row " << y << ": spacer head in column " << x << "; ";
            }
        }
    }
}

} // namespace

// The first byte gives the length and the top bits, each further byte adds six bits. For C3 A9 the
// length is 2, cp starts as 3, and (3 << 6) | 0x29 gives 0xE9. The text must not be empty, as its
// first byte is read unchecked.
std::uint32_t nextCodepoint(std::string_view &text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    text.remove_prefix(len);
    return cp;
}

void appendCellText(std::string &out, const page::Page &page, const page::Cell &c) {
    if (!c.hasText()) {
        out.push_back(' ');
        return;
    }
    appendUtf8(out, c.codepoint());
    if (auto extra = page.lookupGrapheme(c))
        for (std::uint32_t cp : *extra) appendUtf8(out, cp);
}

void setRow(screen::Screen &s, std::uint32_t y, std::string_view utf8, std::uint16_t x) {
    const std::uint16_t old_x = s.cursor.x;
    const std::uint16_t old_y = s.cursor.y;
    // On the row's page the cursor's pen is registered where the cells are written.
    s.cursorAbsolute(x, static_cast<std::uint16_t>(y));
    // For "a漢b" from column 0, the letter goes to column 0, the wide cell to 1, its tail to 2 and
    // the last letter to 3, leaving col at 4.
    std::uint16_t col = x;
    std::optional<std::uint16_t> previous; // column of the last cell written
    while (!utf8.empty()) {
        const std::uint32_t cp = nextCodepoint(utf8);
        // Everything below 0x100 takes one column without asking the width table, control codes
        // included.
        const unsigned width = cp < 0x100 ? 1 : unicode::width(cp);
        if (width == 0) {
            ASSERT_TRUE(previous.has_value()) << "a combining mark needs a cell before it";
            // Looked up again each time: a grapheme that does not fit rebuilds the page.
            page::Cell *cell = &s.cursor.pin->node->page().getCells(*s.cursor.row)[*previous];
            ASSERT_TRUE(s.appendGrapheme(cell, cp).has_value());
            continue;
        }
        // Counts the full width before anything is written: in a row of 10 columns a wide
        // character at column 9 would need 11 and fails.
        ASSERT_LE(col + width, s.page_list.cols) << "text does not fit in the row";
        s.cursorHorizontalAbsolute(col);
        writeCursorCell(s, cp, width == 2 ? page::Wide::wide : page::Wide::narrow);
        previous = col;
        if (width == 2) {
            // The tail holds codepoint 0 but takes the same pen. `previous` stays on the wide
            // cell, so a combining mark that follows joins the character and not its tail.
            s.cursorHorizontalAbsolute(static_cast<std::uint16_t>(col + 1));
            writeCursorCell(s, 0, page::Wide::spacer_tail);
        }
        col = static_cast<std::uint16_t>(col + width);
    }
    // The cells were written directly, so the row is marked as changed by hand, while the cursor
    // still points at it.
    s.cursor.row->setDirty(true);
    s.cursorAbsolute(old_x, old_y);
}

void setRows(screen::Screen &s, std::initializer_list<std::string_view> rows, std::uint32_t first) {
    std::uint32_t y = first;
    for (std::string_view r : rows) setRow(s, y++, r);
}

std::string row(const screen::Screen &s, std::uint32_t y) {
    const auto at = s.page_list.pin(point::Point::active(0, y));
    // A marker of its own keeps a row that does not exist from passing for a blank one, which
    // reads as "".
    if (!at) return "<no row>";
    return pinRowText(*at);
}

std::vector<std::string> active(const screen::Screen &s) {
    std::vector<std::string> out;
    for (std::uint32_t y = 0; y < s.page_list.rows; ++y) out.push_back(row(s, y));
    return out;
}

std::vector<std::string> history(const screen::Screen &s) {
    std::vector<std::string> out;
    const auto bottom = s.page_list.getBottomRight(point::Tag::history);
    if (!bottom) return out;
    for (std::uint32_t y = 0;; ++y) {
        const auto at = s.page_list.pin(point::Point::history(0, y));
        if (!at) break;
        out.push_back(pinRowText(*at));
        // Node and y are both compared, since y starts again from 0 in each page.
        if (at->node == bottom->node && at->y == bottom->y) break;
    }
    return out;
}

// Blank rows between others stay as empty lines: "a", "", "b", "" becomes "a\n\nb".
std::string joined(const screen::Screen &s) {
    std::vector<std::string> rows = active(s);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out.push_back('\n');
        out += rows[i];
    }
    return out;
}

::testing::AssertionResult sound(const screen::Screen &s) {
    if (auto valid = screenIsValid(s); !valid) return valid;
    std::ostringstream why;
    checkWide(s, why);
    const std::string text = why.str();
    if (text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text;
}

} // namespace vesk::test::screen_text
