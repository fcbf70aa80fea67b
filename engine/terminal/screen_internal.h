#pragma once

// Helpers shared by the screen's source files; not part of its interface.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lib/panic.h"
#include "terminal/screen.h"

namespace quorvel::screen::detail {

constexpr std::string_view log_scope = "screen";

inline page::Page &pageOf(Node *node) { return node->page(); }
inline page::Page &pageOf(const Pin &pin) { return pin.node->page(); }

// The row words of a page as one array, whatever its used row count.
inline page::Row *rowWords(page::Page &page) { return size::at<page::Row>(page.memory.data(), page.rows); }

inline page::Row &lastRow(page::Page &page) { return page.getRow(page.size.rows - 1); }

// Slots a..b (inclusive): b moves to a, the others down one. Rows keep their cells. The words
// between move as one block: std::rotate swaps them one by one, a Row not being trivial.
inline void rotateDown(page::Page &page, std::size_t a, std::size_t b) {
    QUORVEL_ASSERT(a <= b && b < page.size.rows);
    page::Row *rows = rowWords(page);
    const page::Row last = rows[b];
    std::copy_backward(rows + a, rows + b, rows + b + 1);
    rows[a] = last;
}

// Slots a..b (inclusive): a moves to b, the others up one.
inline void rotateUp(page::Page &page, std::size_t a, std::size_t b) {
    QUORVEL_ASSERT(a <= b && b < page.size.rows);
    page::Row *rows = rowWords(page);
    const page::Row first = rows[a];
    std::copy(rows + a + 1, rows + b + 1, rows + a);
    rows[b] = first;
}

// The row word a row gets when its content is gone: its cells and the dirty bit only.
inline void resetRowWord(page::Row &row) {
    page::Row blank;
    blank.setCells(row.cells());
    blank.setDirty(true);
    row = blank;
}

inline void renewSerial(PageList &list, Node *node) { node->serial = list.page_serial++; }

// Calls f(pin) for every tracked pin on `node` except the cursor's, which the scroll operations
// keep on its screen row while the content around it moves.
template <typename F>
void forPinsOn(PageList &list, const Node *node, const Pin *cursor_pin, F &&f) {
    list.tracked_pins.forEach([&](Pin *p) {
        if (p != cursor_pin && p->node == node) f(*p);
    });
}

} // namespace quorvel::screen::detail
