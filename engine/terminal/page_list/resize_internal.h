#pragma once

// The pieces of a resize that can be undone: a failed resize puts the list back as it was, so
// no tracked pin is left on a page that went away and the screen keeps its old size.

#include <cstdint>
#include <optional>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page_list.h"

namespace quorvel::page_list {

using Node = PageList::Node;
using Pin = PageList::Pin;

// Every tracked pin's position, so a failed resize can put each back. Pins must neither be
// tracked nor untracked between take and restore.
class PinSnapshot {
public:
    static Result<PinSnapshot> take(PageList &list);
    void restore() const;
    void release();

private:
    struct Entry {
        Pin *pin;
        Pin value;
    };
    lib::Allocator alloc_;
    std::span<Entry> entries_;
};

// A column reflow whose old pages are kept until it is committed, so a failure afterwards (in
// the reflow itself or in the row change that follows it) restores the list exactly.
struct ColumnReflow {
    PageList *list = nullptr;
    Node *old_first = nullptr;
    Node *old_last = nullptr;
    std::uint64_t old_total_rows = 0;
    std::uint16_t old_cols = 0;
    std::uint16_t old_rows = 0;
    PageList::Viewport old_viewport = PageList::Viewport::active;
    PinSnapshot pins;
    Pin *anchor = nullptr;     // tracked here; the old top row of the active area
    Pin *own_cursor = nullptr; // tracked here when the request had no pin

    // Reflows the list to `cols` with an active area of `rows` rows, leaving out the last
    // `skip_bottom` rows of the list (blank rows a row shrink trims). Nothing changes on error.
    static Result<ColumnReflow> run(PageList &list, std::uint16_t cols, const PageList::Resize &request,
                                    std::uint64_t skip_bottom, std::uint16_t rows);
    void commit();
    void rollback();

private:
    void releaseOwnPins();
};

// What a row growth added, so it can be taken back without allocating.
struct RowGrowth {
    std::uint16_t old_rows = 0;
    std::uint64_t grown = 0; // rows appended at the bottom
    PageList::Viewport old_viewport = PageList::Viewport::active;
};

// The active area's top row when the list ends `skip_bottom` rows early.
Pin activeTopFrom(const PageList &list, std::uint16_t rows, std::uint64_t skip_bottom);

// Whether a row shows text in its first `cols` columns, a wide character in the last of them
// not counting (a narrowing cuts it).
bool rowHasTextWithin(const page::Page &p, const page::Row &row, std::uint16_t cols);

// Capacity for a page of `cols` columns made from a page of capacity `cap` with `used_rows`
// rows: the same page size when a row fits, else the old shape with the new columns.
page::Capacity capacityForReflow(const page::Capacity &cap, std::uint16_t cols, std::uint16_t used_rows);

// Removes up to `max` rows from the bottom, stopping at a row with text or a tracked pin
// unless `force`. The result is how many went.
std::uint64_t trimBottomRows(PageList &list, std::uint64_t max, std::uint16_t text_cols, bool force);

// The rows part of a resize to more rows; undone by undoRowGrowth.
Result<RowGrowth> growRows(PageList &list, std::uint16_t rows, const PageList::Resize &request);
void undoRowGrowth(PageList &list, const RowGrowth &g);

} // namespace quorvel::page_list
