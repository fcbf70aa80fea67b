/*
 * Builds the inputs of the search tests and turns their results back into text. A page can be made
 * directly from rows of text without a list, or a whole terminal can be driven through the C
 * interface by writing bytes to it. For checking, a match is read back cell by cell from the page
 * chunks it covers.
 */
#include "fixture.h"

#include <cstring>

#include "terminal/selection.h"

namespace vesk::test::search {

using namespace quorvel;

// The page has exactly as many rows as were given. Text beyond cols is cut off, as the loop stops
// at the last column.
FakePage::FakePage(std::initializer_list<std::string_view> rows, std::uint16_t cols, std::uint64_t serial) {
    page::Capacity cap = page::std_capacity;
    cap.cols = cols;
    cap.rows = static_cast<std::uint16_t>(rows.size());
    node_.data = page::Page::init(lib::Allocator::heap(), cap).value();
    node_.serial = serial;
    page::Page &p = node_.data;
    std::uint16_t y = 0;
    // Carries the wrap of one row over to the next, so both halves of a soft wrap are always set
    // together.
    bool continuation = false;
    for (std::string_view text : rows) {
        page::Row &row = p.getRow(y);
        const bool wrap = !text.empty() && text.back() == '\\';
        if (wrap) text.remove_suffix(1);
        auto cells = p.getCells(row);
        std::size_t x = 0;
        for (std::size_t i = 0; i < text.size() && x < cols; ++x) {
            // UTF-8, one cell per codepoint.
            const unsigned char b = static_cast<unsigned char>(text[i]);
            const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
            // For the bytes C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
            std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            cells[x] = page::Cell::withCodepoint(cp);
            i += len;
        }
        row.setWrap(wrap);
        row.setWrapContinuation(continuation);
        continuation = wrap;
        ++y;
    }
}

// Must name the same allocator as the init in the constructor.
FakePage::~FakePage() { node_.data.deinit(lib::Allocator::heap()); }

Term::Term(std::uint16_t cols, std::uint16_t rows, const QuorvelAllocator *alloc) {
    EXPECT_EQ(quorvel_terminal_new(alloc, &handle_, cols, rows), 0);
    // Unlimited history: the tests decide how much there is.
    EXPECT_EQ(quorvel_terminal_set(handle_, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr), 0);
}

Term::~Term() { free(); }

void Term::free() {
    quorvel_terminal_free(handle_);
    // Cleared so that the destructor, which also calls free, doesn't release the same terminal
    // twice.
    handle_ = nullptr;
}

void Term::write(std::string_view bytes) const {
    quorvel_terminal_vt_write(handle_, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

void Term::lines(std::initializer_list<std::string_view> text) const {
    for (std::string_view line : text) {
        write(line);
        write("\r\n");
    }
}

// The first row starts at top_x, the last ends at bot_x, and rows between them run the full width
// less their trailing blanks. A chunk's end row is exclusive.
std::string matchText(const Flattened &m) {
    std::string out;
    for (std::size_t c = 0; c < m.len; ++c) {
        const Flattened::Chunk &chunk = m.chunks[c];
        const page::Page &p = chunk.node->page();
        for (std::uint16_t y = chunk.start; y < chunk.end; ++y) {
            const bool first = c == 0 && y == chunk.start;
            const bool last = c + 1 == m.len && y + 1 == chunk.end;
            const page::Row &row = p.getRow(y);
            auto cells = p.getCells(row);
            const std::uint16_t from = first ? m.top_x : 0;
            std::uint16_t to = last ? m.bot_x : static_cast<std::uint16_t>(p.size.cols - 1);
            // The last row isn't trimmed, since bot_x is part of the match. Trimming stops at
            // from, so a blank row still yields one space.
            if (!last) {
                while (to > from && !cells[to].hasText()) --to;
            }
            for (std::uint16_t x = from; x <= to; ++x) {
                const std::uint32_t cp = cells[x].codepoint();
                // One char per cell, which suits ASCII text; an empty cell reads as a space.
                out += cp ? static_cast<char>(cp) : ' ';
            }
            if (!last && !row.wrap()) out += '\n';
        }
    }
    return out;
}

std::uint64_t screenRow(const PageList &list, const PageList::Pin &pin) {
    (void)list;
    // Worked out from the pin alone, by the same function selections use.
    return selection::absoluteRow(pin);
}

} // namespace vesk::test::search
