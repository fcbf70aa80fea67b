#include "resize_fixture.h"

#include "unicode/utf8.h"

namespace vesk::test {

using namespace quorvel;
using page_list::PageList;

namespace {

std::uint32_t nextCodepoint(std::string_view &text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    text.remove_prefix(len);
    return cp;
}

void appendUtf8(std::string &out, std::uint32_t cp) {
    char bytes[4];
    out.append(bytes, unicode::utf8::encode(cp, bytes));
}

void appendCell(std::string &out, const page::Page &page, const page::Cell &c) {
    if (!c.hasText()) {
        out.push_back(' ');
        return;
    }
    appendUtf8(out, c.codepoint());
    if (auto extra = page.lookupGrapheme(c))
        for (std::uint32_t cp : *extra) appendUtf8(out, cp);
}

} // namespace

void type(terminal::Terminal &t, std::string_view utf8) {
    while (!utf8.empty()) {
        const std::uint32_t cp = nextCodepoint(utf8);
        if (cp == '\n') {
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
                appendCell(current, page, c);
            }
            open = row.wrap();
            if (!open) {
                while (!current.empty() && current.back() == ' ') current.pop_back();
                lines.push_back(current);
                current.clear();
            }
        }
    }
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
    appendCell(out, page, cells[x]);
    return out;
}

} // namespace vesk::test
