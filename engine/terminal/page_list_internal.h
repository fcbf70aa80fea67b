#pragma once

// Helpers shared by the page list's source files; not part of its interface.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <string_view>

#include "lib/panic.h"
#include "terminal/page_list.h"

namespace quorvel::page_list::detail {

using Node = PageList::Node;
using Pin = PageList::Pin;
using PinMove = PageList::PinMove;


constexpr std::string_view log_scope = "page_list";
constexpr std::uint64_t u32_max = 0xFFFF'FFFFull;

constexpr std::uint64_t alignUp(std::uint64_t x, std::uint64_t a) { return (x + a - 1) / a * a; }

inline std::uint64_t magnitude(std::int64_t d) {
    return d < 0 ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
}

// --- page access: everything the list needs from a page goes through these ---

// The page size for a capacity, a multiple of 4096, in 64 bits so that an oversized capacity can
// be measured and refused rather than laid out.
inline std::uint64_t layoutBytes(const page::Capacity &cap) { return page::Page::Layout::init(cap).total_size; }

inline std::uint16_t usedRows(const Node *n) { return n->page().size.rows; }
inline std::uint16_t pageCols(const Node *n) { return n->page().size.cols; }

inline std::uint8_t semanticPrompt(const Pin &p) {
    const auto mark = static_cast<std::uint8_t>(p.node->page().getRow(p.y).semanticPrompt());
    QUORVEL_ASSERT(mark <= 2);
    return mark;
}

inline void markRowDirty(page::Row &row) { row.setDirty(true); }

// Exchanges two row words: each row keeps its own cells, reached from the other position.
inline void swapRows(page::Page &p, std::uint16_t a, std::uint16_t b) { std::swap(p.getRow(a), p.getRow(b)); }

// Releases what the row's cells hold (grapheme data, links, style references), zeroes them and
// leaves the row word blank but dirty.
inline void resetRow(page::Page &p, std::uint16_t y) {
    page::Row &row = p.getRow(y);
    auto cells = p.getCells(row);
    if (row.mayHoldReferences()) {
        for (page::Cell &c : cells) {
            if (c.hasGrapheme()) p.clearGrapheme(c);
            if (c.hyperlink()) p.clearHyperlink(c);
            if (c.hasStyling()) p.styles.release(p.memory.data(), c.styleId());
        }
    }
    std::memset(static_cast<void *>(cells.data()), 0, cells.size_bytes());
    row.raw = row.cells();
    row.setDirty(true);
}

// Whether a row shows anything within the first `cols` columns: text, a background colour or
// part of a wide character; a style alone shows nothing.
inline bool rowHasContent(const page::Page &p, const page::Row &row, std::uint16_t cols) {
    auto cells = p.getCells(row);
    const std::size_t n = std::min<std::size_t>(cols, cells.size());
    for (std::size_t x = 0; x < n; ++x) {
        const page::Cell &c = cells[x];
        const auto tag = c.contentTag();
        if (tag == page::ContentTag::bg_palette || tag == page::ContentTag::bg_rgb) return true;
        if (c.codepoint() != 0 || c.wide() != page::Wide::narrow) return true;
    }
    return false;
}

inline std::uint64_t stylesInUse(const page::Page &p) { return p.styles.count(); }
inline std::uint64_t graphemeChunksInUse(const page::Page &p) { return p.grapheme_alloc.usedChunks(p.memory.data()); }
inline std::uint64_t linkedCellsInUse(const page::Page &p) { return p.hyperlink_map.map(p.memory.data()).count(); }
inline std::uint64_t linksInUse(const page::Page &p) { return p.hyperlink_set.count(); }
inline std::uint64_t stringChunksInUse(const page::Page &p) { return p.string_alloc.usedChunks(p.memory.data()); }

// A full-width copy of a source row over row y; the error when the destination lacks room.
inline std::optional<page::CloneError> cloneRow(page::Page &dst, const page::Page &src, std::uint16_t y,
                                                const page::Row &src_row, std::uint16_t x0, std::uint16_t x1) {
    auto copied = dst.clonePartialRowFrom(src, dst.getRow(y), src_row, x0, x1);
    if (copied) return std::nullopt;
    return copied.error();
}

// --- list structure ---

inline void linkAfter(PageList &list, Node *after, Node *n) {
    n->prev = after;
    n->next = after ? after->next : list.first;
    if (n->next)
        n->next->prev = n;
    else
        list.last = n;
    if (after)
        after->next = n;
    else
        list.first = n;
}

inline void unlink(PageList &list, Node *n) {
    if (n->prev)
        n->prev->next = n->next;
    else
        list.first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        list.last = n->prev;
    n->prev = n->next = nullptr;
}

} // namespace quorvel::page_list::detail
