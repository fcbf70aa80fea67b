#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "support/page_checker.h"
#include "terminal/page.h"

namespace vesk::test {

using namespace quorvel;
using page::Capacity;
using page::Cell;
using page::Page;
using page::Row;

// A page on the heap for the length of a test.
struct TestPage {
    Page page;
    lib::Allocator alloc;

    explicit TestPage(const Capacity &cap = page::std_capacity, lib::Allocator a = {}) : alloc(a) {
        auto p = Page::init(alloc, cap);
        QUORVEL_ASSERT(p.has_value());
        page = *p;
    }
    ~TestPage() { page.deinit(alloc); }
    TestPage(const TestPage &) = delete;
    TestPage &operator=(const TestPage &) = delete;

    Page *operator->() { return &page; }
    Row &row(std::size_t y) { return page.getRow(y); }
    Cell &cell(std::size_t x, std::size_t y) { return *page.getRowAndCell(x, y).cell; }
};

// Writes ASCII text into row y from column x.
inline void writeText(Page &page, std::size_t y, std::size_t x, std::string_view text) {
    for (char c : text) *page.getRowAndCell(x++, y).cell = Cell::withCodepoint(static_cast<unsigned char>(c));
}

// Gives cells [x_start, x_end) of row y the style, with one reference each.
inline Result<style::Id> styleCells(Page &page, std::size_t y, std::size_t x_start, std::size_t x_end,
                                    const style::Style &s) {
    auto id = page.styles.add(page.memory.data(), s);
    if (!id) return id;
    Row &row = page.getRow(y);
    for (std::size_t x = x_start; x < x_end; ++x) {
        Cell &c = page.getCells(row)[x];
        if (c.hasStyling()) page.styles.release(page.memory.data(), c.styleId());
        page.styles.use(page.memory.data(), *id);
        c.setStyleId(*id);
    }
    row.setStyled(true);
    page.styles.release(page.memory.data(), *id);
    return id;
}

// Stores a link in the page (strings first, then the set entry), as a screen does; the id comes
// back with one reference that the caller owns. OutOfMemory when string memory is full.
inline Result<hyperlink::Id> addLink(Page &page, std::string_view uri, std::optional<std::string_view> explicit_id,
                                     std::uint32_t implicit_id = 0) {
    std::byte *base = page.memory.data();
    auto store = [&](std::string_view s) -> Result<size::Slice<std::uint8_t>> {
        auto room = page.string_alloc.alloc<std::uint8_t>(base, s.size());
        if (room) std::memcpy(base + room->offset, s.data(), s.size());
        return room;
    };
    hyperlink::PageEntry entry;
    auto u = store(uri);
    if (!u) return fail(u.error());
    entry.uri = *u;
    if (explicit_id) {
        auto i = store(*explicit_id);
        if (!i) {
            page.string_alloc.free(base, entry.uri);
            return fail(i.error());
        }
        entry.id_kind = hyperlink::IdKind::explicit_id;
        entry.explicit_id = *i;
    } else {
        entry.implicit_id = implicit_id;
    }
    auto id = page.hyperlink_set.add(base, entry, hyperlink::Set{&page});
    if (!id) entry.free(page);
    return id;
}

// Links cells [x_start, x_end) of row y to a new or existing link.
inline hyperlink::Id linkCells(Page &page, std::size_t y, std::size_t x_start, std::size_t x_end,
                               std::string_view uri, std::optional<std::string_view> explicit_id = std::nullopt) {
    auto id = addLink(page, uri, explicit_id);
    QUORVEL_ASSERT(id.has_value());
    Row &row = page.getRow(y);
    for (std::size_t x = x_start; x < x_end; ++x) QUORVEL_ASSERT(page.setHyperlink(row, page.getCells(row)[x], *id));
    page.hyperlink_set.release(page.memory.data(), *id);
    return *id;
}

} // namespace vesk::test
