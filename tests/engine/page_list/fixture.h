#pragma once

// Small helpers for the page list tests: lists whose every byte comes from a tracking
// allocator, and rows labelled with an id so a test can tell which content a pin is on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <optional>
#include <vector>

#include "support/failing_allocator.h"
#include "support/page_list_checker.h"
#include "terminal/page_list.h"

namespace vesk::test {

using quorvel::Error;
using quorvel::page_list::Direction;
using quorvel::page_list::LimitKind;
using quorvel::page_list::PageList;
using quorvel::page_list::std_page_size;
using quorvel::point::Point;
using quorvel::point::Tag;
using Node = PageList::Node;
using Pin = PageList::Pin;
using Viewport = PageList::Viewport;
using Scroll = PageList::Scroll;

// Column counts with known rows per standard page.
constexpr std::uint16_t cols_215_rows = 217; // adjusted capacity: 215 rows
constexpr std::uint16_t cols_80 = 80;        // 578 rows

// A list whose general and page memory both come from `alloc`.
inline PageList makeList(FailingAllocator &alloc, std::uint16_t cols, std::uint16_t rows,
                         std::optional<std::uint64_t> max_bytes = std::nullopt,
                         std::optional<std::uint64_t> max_rows = std::nullopt) {
    auto list = PageList::init(alloc.allocator(), cols, rows, max_bytes, max_rows, alloc.allocator());
    EXPECT_TRUE(list.has_value());
    return std::move(*list);
}

inline std::vector<std::uint16_t> pageRows(const PageList &list) {
    std::vector<std::uint16_t> out;
    for (const Node *n = list.first; n; n = n->next) out.push_back(n->page().size.rows);
    return out;
}

inline std::size_t pageCount(const PageList &list) { return pageRows(list).size(); }

inline Node *nthNode(const PageList &list, std::size_t i) {
    Node *n = list.first;
    while (i-- > 0 && n) n = n->next;
    return n;
}

// A row's label lives in the codepoint of its first cell (ids stay below 2^21).
inline void setRowId(Pin row, std::uint32_t id) {
    auto &p = row.node->page();
    p.getCells(p.getRow(row.y))[0].setCodepoint(id);
}
inline std::uint32_t rowId(Pin row) {
    const auto &p = row.node->page();
    return p.getCells(p.getRow(row.y))[0].codepoint();
}
inline std::uint32_t rowId(const PageList &list, Point pt) { return rowId(*list.pin(pt)); }

// Labels every row of the list 1, 2, 3, ... from the top.
inline std::uint32_t labelRows(PageList &list) {
    std::uint32_t id = 0;
    for (Node *n = list.first; n; n = n->next)
        for (std::uint16_t y = 0; y < n->page().size.rows; ++y) setRowId(Pin{n, y, 0}, ++id);
    return id;
}

// Grows the list by one row and labels the new last row.
inline void growLabelled(PageList &list, std::uint32_t id) {
    auto grown = list.grow();
    ASSERT_TRUE(grown.has_value());
    setRowId(*list.getBottomRight(Tag::screen), id);
}

// --- page content ---

inline quorvel::style::Style paletteStyle(unsigned n) {
    quorvel::style::Style s;
    s.fg_color = quorvel::style::Color::fromPalette(static_cast<std::uint8_t>(n));
    s.bg_color = quorvel::style::Color::fromPalette(static_cast<std::uint8_t>(n >> 8));
    return s;
}

// Gives a cell a style (one reference, held by the cell).
inline void styleCell(quorvel::page::Page &page, std::uint16_t y, std::uint16_t x, const quorvel::style::Style &s) {
    auto id = page.styles.add(page.memory.data(), s);
    ASSERT_TRUE(id.has_value());
    quorvel::page::Row &row = page.getRow(y);
    quorvel::page::Cell &c = page.getCells(row)[x];
    ASSERT_FALSE(c.hasStyling());
    c.setStyleId(*id);
    row.setStyled(true);
}

// Links a cell to a URI (strings and entry made in the page, one reference held by the cell).
inline void linkCell(quorvel::page::Page &page, std::uint16_t y, std::uint16_t x, std::string_view uri) {
    std::byte *base = page.memory.data();
    auto room = page.string_alloc.alloc<std::uint8_t>(base, uri.size());
    ASSERT_TRUE(room.has_value());
    std::memcpy(base + room->offset, uri.data(), uri.size());
    quorvel::hyperlink::PageEntry entry;
    entry.uri = *room;
    entry.implicit_id = 1000u + x;
    auto id = page.hyperlink_set.add(base, entry, quorvel::hyperlink::Set{&page});
    ASSERT_TRUE(id.has_value());
    quorvel::page::Row &row = page.getRow(y);
    ASSERT_TRUE(page.setHyperlink(row, page.getCells(row)[x], *id).has_value());
    page.hyperlink_set.release(base, *id);
}

inline void textCell(quorvel::page::Page &page, std::uint16_t y, std::uint16_t x, std::uint32_t cp) {
    page.getCells(page.getRow(y))[x] = quorvel::page::Cell::withCodepoint(cp);
}

inline void setPrompt(Pin row, std::uint8_t mark) {
    row.node->page().getRow(row.y).setSemanticPrompt(static_cast<quorvel::page::SemanticPrompt>(mark));
}

} // namespace vesk::test
