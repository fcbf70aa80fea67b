// Walking the page list: runs of rows per page, rows, cells and prompt rows.

#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using namespace detail;

namespace {

using Chunk = PageList::PageIterator::Chunk;
using LimitTag = PageList::PageIterator::Limit::Tag;

// Walks a region of the list in either direction through layered iterators: pages give half-open
// runs of rows, rows step through those runs, and cells step through the columns of each row. Each
// layer holds its next position ahead of time, so an empty optional means the walk is over. Start
// and end name the top and bottom whichever way the walk goes. The prompt search stands apart: it
// moves a pin row by row and reads semantic marks.
struct Ends {
    Pin start;
    Pin end;
};

// The first and last positions an iterator covers; none for an empty region (the history of a
// list without history).
std::optional<Ends> iteratorEnds(const PageList &list, point::Point start, std::optional<point::Point> end) {
    std::optional<Pin> end_pin;
    if (end) {
        end_pin = list.pin(*end);
        QUORVEL_ASSERT(end_pin.has_value());
    } else {
        // Looked up before the start, so that an empty region returns early instead of reaching
        // the assertion on the start pin.
        end_pin = list.getBottomRight(start.tag);
        if (!end_pin) return std::nullopt;
    }
    const std::optional<Pin> start_pin = list.pin(start);
    QUORVEL_ASSERT(start_pin.has_value());
    return Ends{*start_pin, *end_pin};
}

PageList::PageIterator makePageIterator(const std::optional<Ends> &ends, Direction dir) {
    PageList::PageIterator it;
    it.direction = dir;
    // The row stays unset, so the first next() returns nothing.
    if (!ends) return it;
    // Going up, the walk begins at the bottom end and the top end becomes the limit.
    it.row = dir == Direction::right_down ? ends->start : ends->end;
    it.limit.tag = LimitTag::row;
    it.limit.row = dir == Direction::right_down ? ends->end : ends->start;
    return it;
}

// Prompt results name a row, so the column of the pin a search began from must not leak into them.
Pin atColumn0(Pin p) {
    p.x = 0;
    p.garbage = false;
    return p;
}

} // namespace

PageList::PageIterator PageList::pageIterator(Direction dir, point::Point start, std::optional<point::Point> end) const {
    return makePageIterator(iteratorEnds(*this, start, end), dir);
}

std::optional<Chunk> PageList::PageIterator::next() {
    if (!row) return std::nullopt;
    Node *n = row->node;
    const std::uint16_t y = row->y;
    const std::uint16_t used = usedRows(n);

    if (direction == Direction::right_down) {
        switch (limit.tag) {
        case LimitTag::row:
            if (limit.row.node == n) {
                row.reset();
                if (y > limit.row.y) return std::nullopt;
                // The limit row is included but a chunk's end is not: y 2 with the limit on row 5
                // gives 2 to 6, four rows.
                return Chunk{n, y, static_cast<std::uint16_t>(limit.row.y + 1)};
            }
            // The limit lies in another page, so this one is taken to its last used row.
            [[fallthrough]];
        case LimitTag::none:
            if (n->next)
                row = Pin{n->next, 0, 0, false};
            else
                row.reset();
            return Chunk{n, y, used};
        case LimitTag::count: {
            QUORVEL_ASSERT(limit.count > 0);
            // With 24 used rows, y 20 and a count of 10, this takes 4, returns 20 to 24 and leaves
            // 6 for the next page. If the list ends first, down() gives no pin and the walk stops
            // early.
            const std::uint64_t take = std::min<std::uint64_t>(used - y, limit.count);
            limit.count -= take;
            if (limit.count == 0)
                row.reset();
            else
                row = row->down(take);
            return Chunk{n, y, static_cast<std::uint16_t>(y + take)};
        }
        }
    } else {
        switch (limit.tag) {
        case LimitTag::row:
            if (limit.row.node == n) {
                row.reset();
                if (y < limit.row.y) return std::nullopt;
                return Chunk{n, limit.row.y, static_cast<std::uint16_t>(y + 1)};
            }
            [[fallthrough]];
        case LimitTag::none: {
            // Pages without used rows are passed over, since the last row index computed below
            // would wrap to 65535 for them.
            Node *prev = n->prev;
            while (prev && usedRows(prev) == 0) prev = prev->prev;
            if (prev)
                row = Pin{prev, static_cast<std::uint16_t>(usedRows(prev) - 1), 0, false};
            else
                row.reset();
            return Chunk{n, 0, static_cast<std::uint16_t>(y + 1)};
        }
        case LimitTag::count: {
            QUORVEL_ASSERT(limit.count > 0);
            // Row y itself counts, hence the + 1: y 9 with a count of 4 returns 6 to 10 and ends
            // the walk.
            const std::uint64_t take = std::min<std::uint64_t>(std::uint64_t{y} + 1, limit.count);
            limit.count -= take;
            if (limit.count == 0)
                row.reset();
            else
                row = row->up(take);
            return Chunk{n, static_cast<std::uint16_t>(y + 1 - take), static_cast<std::uint16_t>(y + 1)};
        }
        }
    }
    return std::nullopt;
}

PageList::RowIterator PageList::rowIterator(Direction dir, point::Point start, std::optional<point::Point> end) const {
    RowIterator it;
    it.page_it = pageIterator(dir, start, end);
    it.chunk = it.page_it.next();
    if (it.chunk) it.offset = dir == Direction::right_down ? it.chunk->start : static_cast<std::uint16_t>(it.chunk->end - 1);
    return it;
}

std::optional<Pin> PageList::RowIterator::next() {
    if (!chunk) return std::nullopt;
    // Built before stepping, because fetching the next chunk replaces both the node and the
    // offset.
    const Pin result{chunk->node, offset, 0, false};
    if (page_it.direction == Direction::right_down) {
        ++offset;
        if (offset >= chunk->end) {
            chunk = page_it.next();
            if (chunk) offset = chunk->start;
        }
    } else if (offset == 0) {
        // Row 0 is tested ahead of the chunk start: the offset is unsigned and cannot go lower,
        // and the walk may continue in the page above.
        chunk = page_it.next();
        if (chunk) offset = static_cast<std::uint16_t>(chunk->end - 1);
    } else if (offset == chunk->start) {
        // A chunk that starts after row 0 was cut short by the limit, so no further page is asked
        // for.
        chunk.reset();
    } else {
        --offset;
    }
    return result;
}

PageList::CellIterator PageList::cellIterator(Direction dir, point::Point start, std::optional<point::Point> end) const {
    // The ends are resolved here instead of through rowIterator, because the starting column is
    // needed as well.
    const std::optional<Ends> ends = iteratorEnds(*this, start, end);
    CellIterator it;
    it.row_it.page_it = makePageIterator(ends, dir);
    it.row_it.chunk = it.row_it.page_it.next();
    if (!it.row_it.chunk) return it;
    it.row_it.offset =
        dir == Direction::right_down ? it.row_it.chunk->start : static_cast<std::uint16_t>(it.row_it.chunk->end - 1);
    if (auto first_row = it.row_it.next()) {
        // Only the first row starts at a given column. The far end's column is not consulted, so
        // the last row is walked in full. The ends are set here, since without them there would be
        // no chunk.
        first_row->x = dir == Direction::right_down ? ends->start.x : ends->end.x;
        it.cell = first_row;
    }
    return it;
}

std::optional<Pin> PageList::CellIterator::next() {
    if (!cell) return std::nullopt;
    const Pin result = *cell;
    if (row_it.page_it.direction == Direction::right_down) {
        if (cell->x + 1 < pageCols(cell->node)) {
            ++cell->x;
        } else {
            // Row pins arrive at column 0, which is where a row starts on the way down.
            cell = row_it.next();
        }
    } else if (cell->x == 0) {
        cell = row_it.next();
        // On the way up a row starts at its last column, measured by the width of its own page.
        if (cell) cell->x = static_cast<std::uint16_t>(pageCols(cell->node) - 1);
    } else {
        --cell->x;
    }
    return result;
}

// Here start is where the search begins, not the top of a region, so for an upward search it is
// the lower end.
PageList::PromptIterator PageList::promptIterator(Pin start, std::optional<Pin> limit, Direction dir) {
    return PromptIterator{start, limit, dir};
}

std::optional<Pin> PageList::PromptIterator::next() {
    if (!current) return std::nullopt;
    // The limit bounds rows: a row is at the limit whatever column either pin names.
    auto at_limit = [&](const Pin &p) { return limit && p.node == limit->node && p.y == limit->y; };
    Pin p = *current;

    if (direction == Direction::right_down) {
        // The limit row is still tested for a mark before the search gives up on it.
        while (semanticPrompt(p) == 0) {
            auto below = at_limit(p) ? std::nullopt : p.down(1);
            if (!below) {
                current.reset();
                return std::nullopt;
            }
            p = *below;
        }
        // Set where the next search starts: past this prompt's continuation rows.
        if (at_limit(p)) {
            current.reset();
        } else {
            // If a prompt begins on row 5, rows 6 and 7 continue it and row 8 is unmarked, row 5
            // is returned and the next search starts at 8. When continuations run up to the limit
            // or the end of the list, current stays empty.
            current.reset();
            for (auto below = p.down(1); below; below = below->down(1)) {
                if (semanticPrompt(*below) != 2) {
                    current = below;
                    break;
                }
                if (at_limit(*below)) break;
            }
        }
        return atColumn0(p);
    }

    while (true) {
        const std::uint8_t mark = semanticPrompt(p);
        if (mark == 1) {
            current = at_limit(p) ? std::nullopt : p.up(1);
            return atColumn0(p);
        }
        if (mark == 2) {
            // The row that begins this prompt would lie past the limit, so the continuation row
            // stands for it.
            if (at_limit(p)) {
                current.reset();
                return atColumn0(p);
            }
            // A continuation row: walk up to the row that begins this prompt.
            const Pin start = p;
            Pin top = p;
            while (true) {
                auto above = top.up(1);
                if (!above) {
                    current.reset();
                    return atColumn0(start);
                }
                // The mark is read before the limit is tested, so a prompt that begins on the
                // limit row is still found.
                const std::uint8_t above_mark = semanticPrompt(*above);
                if (above_mark == 1) {
                    current = at_limit(*above) ? std::nullopt : above->up(1);
                    return atColumn0(*above);
                }
                // No row begins this prompt, so its highest continuation row stands for it. With
                // continuations on rows 4 and 5 and row 3 unmarked, a search from 5 returns 4 and
                // resumes at 3.
                if (above_mark == 0) {
                    current = above;
                    return atColumn0(top);
                }
                if (at_limit(*above)) {
                    current.reset();
                    return atColumn0(start);
                }
                top = *above;
            }
        }
        // Reached only when the row has neither mark, as every path above returns.
        auto above = at_limit(p) ? std::nullopt : p.up(1);
        if (!above) {
            current.reset();
            return std::nullopt;
        }
        p = *above;
    }
}

} // namespace quorvel::page_list
