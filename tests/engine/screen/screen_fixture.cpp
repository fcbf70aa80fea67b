/*
 * Writes cells through the screen's own registrations and reads rows back as text. write() places
 * the cursor, registers the pen's style and link, then passes each character to writeCell(), which
 * takes the cell's references. The readers reach rows through pins or the page list's nodes, so
 * the rows may lie in different pages.
 */
#include "screen_fixture.h"

namespace vesk::test {

using namespace quorvel;

bool writeCell(screen::Screen &s, std::uint32_t cp) {
    page::Page &page = s.cursor.pin->node->page();
    // The old cell is cleared before it is overwritten, while its word still tells which
    // references it holds.
    s.clearCells(page, *s.cursor.row, s.cursor.cell, 1);
    page::Cell cell = page::Cell::withCodepoint(cp);
    if (s.cursor.style_id != 0) {
        cell.setStyleId(s.cursor.style_id);
        // Each styled cell holds one reference of its own, besides the cursor's, and its row must
        // be flagged as styled.
        page.styles.use(page.memory.data(), s.cursor.style_id);
        s.cursor.row->setStyled(true);
    }
    *s.cursor.cell = cell;
    if (s.cursor.hyperlink_id != 0) return s.cursorSetHyperlink().has_value();
    return true;
}

void write(screen::Screen &s, std::uint16_t x, std::uint16_t y, std::string_view text, const Pen &pen) {
    s.cursorAbsolute(x, y);
    s.cursor.style = pen.style;
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    if (pen.link) {
        ASSERT_TRUE(s.startHyperlink(*pen.link, pen.link_id).has_value());
    } else {
        s.endHyperlink();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_TRUE(writeCell(s, static_cast<unsigned char>(text[i])));
        // The cursor stays on the last character written. With 10 columns, "abc" from x 8 leaves a
        // in column 8 and c in column 9, over b.
        if (i + 1 < text.size() && s.cursor.x + 1 < s.page_list.cols) s.cursorRight(1);
    }
}

std::string rowText(const screen::Screen &s, const screen::Pin &row) {
    (void)s;
    const page::Page &page = row.node->page();
    std::string out;
    // One character per cell keeps string index and column equal, so a codepoint beyond ASCII
    // becomes a single '?'.
    for (const page::Cell &c : page.getCells(page.getRow(row.y)))
        out.push_back(c.hasText() ? static_cast<char>(c.codepoint() < 128 ? c.codepoint() : '?') : ' ');
    return out;
}

std::vector<std::string> activeText(const screen::Screen &s) {
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < s.page_list.rows; ++y) rows.push_back(trimRight(rowText(s, activePin(s, 0, y))));
    return rows;
}

std::vector<std::string> screenText(const screen::Screen &s) {
    std::vector<std::string> rows;
    for (const screen::Node *n = s.page_list.first; n; n = n->next)
        for (std::uint16_t y = 0; y < n->page().size.rows; ++y)
            rows.push_back(trimRight(rowText(s, screen::Pin{const_cast<screen::Node *>(n), y, 0, false})));
    return rows;
}

screen::Pin activePin(const screen::Screen &s, std::uint16_t x, std::uint32_t y) {
    const auto p = s.page_list.pin(point::Point::active(x, y));
    EXPECT_TRUE(p.has_value());
    return *p;
}

page::Row &activeRow(screen::Screen &s, std::uint32_t y) {
    const auto p = activePin(s, 0, y);
    return p.node->page().getRow(p.y);
}

page::Cell &activeCell(screen::Screen &s, std::uint16_t x, std::uint32_t y) {
    const auto p = activePin(s, x, y);
    page::Page &page = p.node->page();
    return page.getCells(page.getRow(p.y))[x];
}

std::uint16_t styleRefs(const page::Page &page, style::Id id) {
    // Id 0 stands for no style, and ids from itemCount() on lie outside the table, so neither is
    // looked up.
    if (id == 0 || id >= page.styles.itemCount()) return 0;
    return page.styles.itemAt(page.memory.data(), id).ref;
}

} // namespace vesk::test
