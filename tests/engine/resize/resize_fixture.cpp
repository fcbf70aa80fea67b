/*
 * Turns text into terminal content and terminal content back into text. Codepoints are decoded one
 * at a time and printed, so the terminal itself decides where a row wraps. Reading walks the page
 * list from its first node and uses the wrap flags to undo that, which gives strings comparable
 * across widths.
 */
#include "resize_fixture.h"

#include "support/screen_text.h"

namespace vesk::test {

using namespace quorvel;
using page_list::PageList;

using screen_text::appendCellText;
using screen_text::nextCodepoint;

void type(terminal::Terminal &t, std::string_view utf8) {
    while (!utf8.empty()) {
        const std::uint32_t cp = nextCodepoint(utf8);
        if (cp == '\n') {
            // A row filled to its last column leaves a wrap pending; the newline takes its place.
            t.screen().cursor.pending_wrap = false;
            t.screen().cursorHorizontalAbsolute(0);
            ASSERT_TRUE(t.index().has_value());
            continue;
        }
        ASSERT_TRUE(t.print(cp).has_value());
    }
}

std::vector<std::string> logicalLines(const screen::Screen &s) {
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (const PageList::Node *n = s.page_list.first; n; n = n->next) {
        const page::Page &page = n->page();
        for (std::uint16_t y = 0; y < page.size.rows; ++y) {
            const page::Row &row = page.getRow(y);
            for (const page::Cell &c : page.getCells(row)) {
                if (c.wide() == page::Wide::spacer_tail || c.wide() == page::Wide::spacer_head) continue;
                appendCellText(current, page, c);
            }
            open = row.wrap();
            // Trimming waits for the end of the logical line: spaces at the end of a wrapped row
            // lie inside the text.
            if (!open) {
                while (!current.empty() && current.back() == ' ') current.pop_back();
                lines.push_back(current);
                current.clear();
            }
        }
    }
    // The last row may still claim a continuation; its text is kept, untrimmed.
    if (open) lines.push_back(current);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string cellText(PageList::Pin p) {
    const page::Page &page = p.node->page();
    auto cells = page.getCells(page.getRow(p.y));
    std::uint16_t x = p.x;
    if (cells[x].wide() == page::Wide::spacer_tail && x > 0) --x;
    std::string out;
    appendCellText(out, page, cells[x]);
    return out;
}

} // namespace vesk::test
