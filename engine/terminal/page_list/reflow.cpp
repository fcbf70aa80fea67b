// Column reflow: every row is read from the top, soft-wrapped rows are rejoined into their
// lines, and the lines are written again at the new width into new pages, tracked pins carried
// along. The old pages are kept until the resize commits, so a failure restores them whole.

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/page_list/resize_internal.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using namespace detail;
using page::Cell;
using page::ContentTag;
using page::Wide;
using Field = PageList::IncreaseCapacity;

namespace {

// The write position in the chain of new pages. It always stands on the last used row of its
// page.
struct ReflowCursor {
    struct StyleCache {
        const page::Page *src = nullptr;
        style::Id src_id = 0;
        style::Id dst_id = 0;
    };
    struct CapacityCache {
        const page::Page *src = nullptr;
        page::Capacity cap;
        bool valid = false;
    };

    Node *node = nullptr;
    page::Page *page = nullptr;
    page::Row *row = nullptr;
    Cell *cell = nullptr;
    std::uint64_t deferred_rows = 0; // owed by finished or blank source rows
    std::uint64_t row_count = 0;     // destination rows so far
    StyleCache style_cache;
    CapacityCache capacity_cache;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool pending_wrap = false;

    void init(Node *n) {
        node = n;
        page = &n->page();
        x = y = 0;
        pending_wrap = false;
        deferred_rows = 0;
        style_cache = {};
        capacity_cache = {};
        row_count = page->size.rows;
        row = &page->getRow(0);
        cell = page->getCells(*row).data();
    }

    void cursorAbsolute(std::uint16_t nx, std::uint16_t ny) {
        QUORVEL_ASSERT(nx < page->size.cols && ny < page->size.rows);
        row = &page->getRow(ny);
        cell = page->getCells(*row).data() + nx;
        x = nx;
        y = ny;
        pending_wrap = false;
    }

    std::uint16_t cols() const { return page->size.cols; }

    // A new page after this one; the cursor moves to its row 0. The caller keeps row_count.
    Result<void> cursorNewPage(PageList &list, const page::Capacity &cap) {
        auto made = list.createNode(cap);
        if (!made) return fail(made.error());
        Node *n = *made;
        n->page().size.rows = 1;
        linkAfter(list, node, n);
        const std::uint64_t deferred = deferred_rows;
        init(n);
        deferred_rows = deferred;
        return {};
    }

    // `cap`: the capacity for a new page, derived from the source page being read.
    Result<void> advanceRow(PageList &list, const page::Capacity &cap) {
        ++row_count;
        if (y + 1 >= page->capacity.rows) {
            const std::uint64_t count = row_count;
            if (auto r = cursorNewPage(list, cap); !r) return r;
            row_count = count;
            return {};
        }
        ++page->size.rows;
        cursorAbsolute(0, static_cast<std::uint16_t>(y + 1));
        return {};
    }

    // After the page was rebuilt: the same place on the returned node.
    void reinit(Node *n) {
        const std::uint16_t ox = x, oy = y;
        const std::uint64_t count = row_count, deferred = deferred_rows;
        init(n);
        cursorAbsolute(ox, oy);
        row_count = count;
        deferred_rows = deferred;
    }

    void advanceCell() {
        if (x + 1 >= cols()) {
            pending_wrap = true;
        } else {
            ++x;
            ++cell;
        }
    }
};

enum class Grow : std::uint8_t { ok, out_of_memory, out_of_space };

Grow increase(ReflowCursor &c, PageList &list, std::optional<Field> field) {
    auto r = list.increaseCapacity(c.node, field);
    if (!r) return r.error() == Error::OutOfMemory ? Grow::out_of_memory : Grow::out_of_space;
    c.reinit(*r);
    return Grow::ok;
}

void movePins(PageList &list, const Node *from, std::uint16_t y, std::uint16_t x, const ReflowCursor &c) {
    list.tracked_pins.forEach([&](Pin *p) {
        if (p->node != from || p->y != y || p->x != x) return;
        p->node = c.node;
        p->y = c.y;
        p->x = c.x;
    });
}

// The row the cursor is on moves to a new page of its own: its full page cannot grow further.
Result<void> moveLastRowToNewPage(ReflowCursor &c, PageList &list) {
    QUORVEL_ASSERT(c.y + 1 == c.page->size.rows && !c.pending_wrap);
    Node *old = c.node;
    page::Page &op = *c.page;
    const std::uint16_t oy = c.y, ox = c.x;
    const std::uint64_t count = c.row_count;
    const page::Capacity cap = c.capacity_cache.valid ? c.capacity_cache.cap : op.capacity;
    if (auto r = c.cursorNewPage(list, cap); !r) return r;
    c.row_count = count;
    if (auto e = cloneRow(*c.page, op, 0, op.getRow(oy), 0, c.cols())) {
        // One row always fits some page: grow the new one until it does.
        auto grown = list.cloneRowGrowCapacity(c.node, 0, op, op.getRow(oy));
        if (!grown) return fail(Error::OutOfMemory);
        c.reinit(*grown);
        c.row_count = count;
    }
    c.cursorAbsolute(ox, 0);
    list.tracked_pins.forEach([&](Pin *p) {
        if (p->node != old || p->y != oy) return;
        p->node = c.node;
        p->y = 0;
    });
    resetRow(op, oy);
    if (--op.size.rows == 0) {
        unlink(list, old);
        list.destroyNodeExt(old, &list.page_size);
    }
    return {};
}

// What writing one source cell came to.
enum class Step : std::uint8_t { done, again, out_of_memory };

// A failed increase: OutOfSpace moves the row to a new page (the cell is then written again),
// or, on a page's first row, keeps what the cell has so far.
Step onGrowFailure(Grow g, ReflowCursor &c, PageList &list, bool &keep_as_is) {
    if (g == Grow::out_of_memory) return Step::out_of_memory;
    if (c.y > 0) return moveLastRowToNewPage(c, list) ? Step::again : Step::out_of_memory;
    log::warn(log_scope, "reflowRow OutOfSpace on first row, discarding cell managed memory");
    keep_as_is = true;
    return Step::done;
}

[[noreturn]] void stopAfterIncrease(std::string_view what, Error e) {
    log::err(log_scope, what, e);
    lib::panic("reflow copy failed after its capacity increase");
}

// The cell with everything it refers to; the cursor is not advanced.
Step ordinaryCopy(ReflowCursor &c, PageList &list, const page::Page &src, const Cell &sc) {
    Cell plain = sc;
    plain.setStyleId(style::default_id);
    plain.setHyperlink(false);
    if (plain.hasGrapheme()) plain.setContentTag(ContentTag::codepoint);
    *c.cell = plain;
    if (sc.isPlaceholder()) c.row->setPlaceholder(true);
    bool keep = false;

    if (sc.hasGrapheme()) {
        const auto cps = src.lookupGrapheme(sc);
        QUORVEL_ASSERT(cps.has_value());
        const std::size_t n = std::min(cps->size(), page::grapheme_max_extra);
        while (n > 0) {
            std::byte *base = c.page->memory.data();
            if (c.page->grapheme_map.map(base).full()) {
                if (auto g = increase(c, list, Field::grapheme_bytes); g != Grow::ok) {
                    const Step s = onGrowFailure(g, c, list, keep);
                    if (keep || s != Step::done) return s;
                }
                continue;
            }
            auto room = c.page->grapheme_alloc.alloc<std::uint32_t>(base, n);
            if (!room) {
                if (auto g = increase(c, list, Field::grapheme_bytes); g != Grow::ok) {
                    const Step s = onGrowFailure(g, c, list, keep);
                    if (keep || s != Step::done) return s;
                }
                continue;
            }
            std::memcpy(base + room->offset, cps->data(), n * sizeof(std::uint32_t));
            if (!c.page->grapheme_map.map(base).putNoClobber(c.page->offsetOf(c.cell), *room))
                stopAfterIncrease("setGraphemes failed after capacity increase err=", Error::OutOfMemory);
            c.cell->setContentTag(ContentTag::codepoint_grapheme);
            c.row->setGrapheme(true);
            break;
        }
    }

    if (sc.hyperlink()) {
        const auto src_id = src.lookupHyperlink(sc);
        QUORVEL_ASSERT(src_id.has_value());
        const hyperlink::PageEntry &entry = src.hyperlink_set.get(src.memory.data(), *src_id);
        hyperlink::Id id = 0;
        bool rehashed = false; // a second rehash in a row grows the set instead
        while (true) {
            std::byte *base = c.page->memory.data();
            const auto map = c.page->hyperlink_map.map(base);
            std::optional<Field> grow_field;
            std::optional<hyperlink::PageEntry> copy;
            if (map.capacity() == 0 || std::uint64_t{map.count()} >= std::uint64_t{map.capacity()} * 80 / 100) {
                grow_field = Field::hyperlink_bytes;
            } else if (auto d = entry.dupe(src, *c.page); !d) {
                grow_field = Field::string_bytes;
            } else {
                copy = *d;
                auto added = c.page->hyperlink_set.addWithId(base, *copy, *src_id, hyperlink::Set{c.page});
                if (added) {
                    id = added->value_or(*src_id);
                    break;
                }
                copy->free(*c.page);
                if (added.error() != Error::NeedsRehash || rehashed) grow_field = Field::hyperlink_bytes;
            }
            rehashed = !grow_field;
            if (auto g = increase(c, list, grow_field); g != Grow::ok) {
                const Step s = onGrowFailure(g, c, list, keep);
                if (keep || s != Step::done) return s;
            }
        }
        std::byte *base = c.page->memory.data();
        auto gop = c.page->hyperlink_map.map(base).getOrPut(c.page->offsetOf(c.cell));
        if (!gop) stopAfterIncrease("setHyperlink failed after capacity increase err=", gop.error());
        if (gop->found_existing) c.page->hyperlink_set.release(base, *gop->value_ptr);
        *gop->value_ptr = id;
        c.cell->setHyperlink(true);
        c.row->setHyperlink(true);
    }

    if (sc.hasStyling()) {
        const style::Id sid = sc.styleId();
        auto &cache = c.style_cache;
        if (cache.src == &src && cache.src_id == sid && cache.dst_id != 0) {
            c.page->styles.use(c.page->memory.data(), cache.dst_id);
        } else {
            bool rehashed = false;
            while (true) {
                std::byte *base = c.page->memory.data();
                auto added = c.page->styles.addWithId(base, src.styles.get(src.memory.data(), sid), sid);
                if (added) {
                    cache = {&src, sid, added->value_or(sid)};
                    break;
                }
                const std::optional<Field> f = added.error() == Error::NeedsRehash && !rehashed
                                                   ? std::nullopt
                                                   : std::optional<Field>(Field::styles);
                rehashed = !f;
                if (auto g = increase(c, list, f); g != Grow::ok) {
                    const Step s = onGrowFailure(g, c, list, keep);
                    if (keep || s != Step::done) return s;
                }
            }
        }
        c.cell->setStyleId(cache.dst_id);
        c.row->setStyled(true);
    }
    return Step::done;
}

// Plain cells copied as one block: the length of the run that starts at source column sx, or 0
// when the cell must go the slow way.
std::uint16_t fastRun(ReflowCursor &c, const page::Page &src, std::span<const Cell> cells, std::uint16_t sx,
                      std::uint16_t len) {
    const Cell &first = cells[sx];
    const ContentTag tag = first.contentTag();
    const bool colour_only = tag == ContentTag::bg_palette || tag == ContentTag::bg_rgb;
    if (first.hyperlink()) return 0;
    if (tag == ContentTag::codepoint) {
        if (first.codepoint() == page::placeholder_codepoint) return 0;
        if (first.wide() != Wide::narrow && first.wide() != Wide::wide) return 0;
    } else if (!colour_only || first.hasStyling()) {
        return 0;
    }
    const std::uint16_t copy_len = std::min<std::uint16_t>(len - sx, c.cols() - c.x);
    const style::Id sid = first.styleId();
    auto same = [&](const Cell &k) { return k.contentTag() == tag && k.styleId() == sid && !k.hyperlink(); };
    std::uint16_t n = 0;
    while (n < copy_len) {
        const Cell &k = cells[sx + n];
        if (!same(k)) break;
        if (tag == ContentTag::codepoint && k.codepoint() == page::placeholder_codepoint) break;
        if (k.wide() == Wide::narrow) {
            ++n;
        } else if (k.wide() == Wide::wide && n + 1 < copy_len && cells[sx + n + 1].wide() == Wide::spacer_tail &&
                   cells[sx + n + 1].styleId() == sid && !cells[sx + n + 1].hyperlink()) {
            n += 2;
        } else {
            break;
        }
    }
    if (n == 0) return 0;

    style::Id dst_id = 0;
    if (sid != 0) {
        std::byte *base = c.page->memory.data();
        auto &cache = c.style_cache;
        if (cache.src == &src && cache.src_id == sid && cache.dst_id != 0) {
            c.page->styles.useMultiple(base, cache.dst_id, n);
        } else {
            auto added = c.page->styles.addWithId(base, src.styles.get(src.memory.data(), sid), sid);
            if (!added) return 0; // the slow path grows the page
            cache = {&src, sid, added->value_or(sid)};
            if (n > 1) c.page->styles.useMultiple(base, cache.dst_id, static_cast<std::uint16_t>(n - 1));
        }
        dst_id = cache.dst_id;
    }
    std::memcpy(static_cast<void *>(c.cell), &cells[sx], n * sizeof(Cell));
    if (dst_id != sid)
        for (std::uint16_t i = 0; i < n; ++i) c.cell[i].setStyleId(dst_id);
    if (dst_id != 0) c.row->setStyled(true);
    if (c.x + n >= c.cols()) {
        c.cell += c.cols() - 1 - c.x;
        c.x = static_cast<std::uint16_t>(c.cols() - 1);
        c.pending_wrap = true;
    } else {
        c.x = static_cast<std::uint16_t>(c.x + n);
        c.cell += n;
    }
    return n;
}

// A prompt row split over several rows begins the prompt only on the first of them; the rows
// it wraps onto continue it, as printing marks them. Otherwise the prompt iterator would take
// each piece for a prompt of its own and a redraw clear would keep all pieces but the last.
page::SemanticPrompt continuedMark(page::SemanticPrompt mark) {
    return mark == page::SemanticPrompt::none ? mark : page::SemanticPrompt::prompt_continuation;
}

// A row joined onto the row before keeps the stronger mark of the two: a prompt that begins in
// either part begins on the joined row, else one that goes on in either goes on there.
page::SemanticPrompt joinedMark(page::SemanticPrompt first, page::SemanticPrompt joined) {
    using page::SemanticPrompt;
    if (first == SemanticPrompt::prompt || joined == SemanticPrompt::prompt) return SemanticPrompt::prompt;
    return first == SemanticPrompt::none ? joined : first;
}

bool emptyForLength(const Cell &k) {
    const ContentTag tag = k.contentTag();
    if (tag == ContentTag::bg_palette || tag == ContentTag::bg_rgb) return false;
    return k.codepoint() == 0 && k.wide() == Wide::narrow;
}

// One source row written at the cursor.
Result<void> reflowRow(ReflowCursor &c, PageList &list, Pin src_pin, const Pin *cursor_pin) {
    const page::Page &src = src_pin.node->page();
    const page::Row &src_row = src.getRow(src_pin.y);
    const auto cells = src.getCells(src_row);

    // 1. Length: trailing empty cells of an unwrapped row are not copied.
    std::uint16_t len = src.size.cols;
    if (!src_row.wrap())
        while (len > 0 && emptyForLength(cells[len - 1])) --len;
    if (len == 0 && src_row.semanticPrompt() != page::SemanticPrompt::none) len = 1;

    // 2-3. Pins in the trailing blanks keep their blanks up to them.
    const std::uint16_t start_x = c.pending_wrap || c.deferred_rows != 0 ? 0 : c.x;
    const std::uint16_t dst_cols = list.cols;
    bool has_pins = false;
    list.tracked_pins.forEach([&](Pin *p) {
        if (p->node != src_pin.node || p->y != src_pin.y) return;
        has_pins = true;
        if (p != cursor_pin && p->x >= len)
            p->x = std::min<std::uint16_t>(p->x, static_cast<std::uint16_t>(dst_cols - 1 - start_x));
        len = std::max<std::uint16_t>(len, static_cast<std::uint16_t>(p->x + 1));
    });

    // 4. A blank row is owed, not written: trailing blank rows of the list never are.
    if (len == 0) {
        if (!src_row.wrapContinuation()) ++c.deferred_rows;
        return {};
    }

    // 5. The capacity new pages get while this source page is read.
    if (!c.capacity_cache.valid || c.capacity_cache.src != &src)
        c.capacity_cache = {&src, capacityForReflow(src.capacity, dst_cols, src.size.rows), true};
    // Kept here too: a page rebuilt or opened on the way clears the cursor's caches.
    const page::Capacity new_page_cap = c.capacity_cache.cap;

    // 6-7.
    for (; c.deferred_rows > 0; --c.deferred_rows)
        if (auto r = c.advanceRow(list, new_page_cap); !r) return r;
    // A row written from its start takes the source row's mark, one this row is joined onto
    // the stronger of both. With a pending wrap the first cell opens the next row instead.
    const page::SemanticPrompt mark = src_row.semanticPrompt();
    bool marked = !c.pending_wrap;
    if (marked) c.row->setSemanticPrompt(c.x == 0 ? mark : joinedMark(c.row->semanticPrompt(), mark));

    // 8.
    std::optional<std::uint16_t> pins_moved_at;
    for (std::uint16_t sx = 0; sx < len;) {
        if (c.pending_wrap) {
            c.row->setWrap(true);
            if (auto r = c.advanceRow(list, new_page_cap); !r) return r;
            c.row->setSemanticPrompt(marked ? continuedMark(mark) : mark);
            marked = true;
            c.row->setWrapContinuation(true);
        }
        // A pin on a wide character pushed to the next row stays on the spacer head left
        // behind: pins move at a cell's first visit only.
        if (has_pins && pins_moved_at != sx) {
            movePins(list, src_pin.node, src_pin.y, sx, c);
            pins_moved_at = sx;
        }
        if (!has_pins) {
            if (const std::uint16_t n = fastRun(c, src, cells, sx, len)) {
                sx = static_cast<std::uint16_t>(sx + n);
                continue;
            }
        }

        const Cell &sc = cells[sx];
        const ContentTag tag = sc.contentTag();
        if ((tag == ContentTag::bg_palette || tag == ContentTag::bg_rgb) && !sc.hasStyling() && !sc.hyperlink()) {
            *c.cell = sc;
            c.advanceCell();
            ++sx;
            continue;
        }
        switch (sc.wide()) {
        case Wide::spacer_head: ++sx; continue;
        case Wide::spacer_tail:
            if (dst_cols == 1) {
                ++sx;
                continue;
            }
            break;
        case Wide::wide:
            if (dst_cols == 1) {
                *c.cell = Cell{};
                if (has_pins && sx + 1 < len) movePins(list, src_pin.node, src_pin.y, static_cast<std::uint16_t>(sx + 1), c);
                c.advanceCell();
                sx = static_cast<std::uint16_t>(sx + (sx + 1 < len && cells[sx + 1].wide() == Wide::spacer_tail ? 2 : 1));
                continue;
            }
            if (c.x + 1 == dst_cols) {
                Cell head;
                head.setWide(Wide::spacer_head);
                *c.cell = head;
                c.pending_wrap = true;
                continue; // the same cell again, on the next row
            }
            break;
        case Wide::narrow: break;
        }

        const Step s = ordinaryCopy(c, list, src, sc);
        if (s == Step::out_of_memory) return fail(Error::OutOfMemory);
        if (s == Step::again) {
            // The row moved to a new page with what the cell had so far; write it afresh.
            c.page->clearCellRange(*c.row, c.x, c.x + 1);
            continue;
        }
        c.advanceCell();
        ++sx;
    }

    // 9.
    if (!src_row.wrap()) ++c.deferred_rows;
    return {};
}

std::uint64_t continuationsBetween(Pin top, Pin bottom) {
    // Rows from bottom up to top, both included, with the wrap-continuation flag.
    std::uint64_t n = 0;
    Pin p = bottom;
    while (true) {
        if (p.node->page().getRow(p.y).wrapContinuation()) ++n;
        if (p.node == top.node && p.y == top.y) break;
        auto up = p.up(1);
        if (!up) break;
        p = *up;
    }
    return n;
}

// Whether `p` lies at or below `top`; the rows between when it does.
std::optional<std::uint64_t> rowsBelow(Pin top, Pin p) {
    if (p.node == top.node) {
        if (p.y < top.y) return std::nullopt;
        return p.y - top.y;
    }
    std::uint64_t d = usedRows(top.node) - top.y;
    for (const Node *n = top.node->next; n; n = n->next) {
        if (n == p.node) return d + p.y;
        d += usedRows(n);
    }
    return std::nullopt;
}

} // namespace

void ColumnReflow::releaseOwnPins() {
    if (anchor) list->untrackPin(std::exchange(anchor, nullptr));
    if (own_cursor) list->untrackPin(std::exchange(own_cursor, nullptr));
}

Result<ColumnReflow> ColumnReflow::run(PageList &list, std::uint16_t cols, const PageList::Resize &request,
                                       std::uint64_t skip_bottom, std::uint16_t rows) {
    QUORVEL_ASSERT(cols != list.cols && cols > 0);
    ColumnReflow t;
    t.list = &list;
    t.old_first = list.first;
    t.old_last = list.last;
    t.old_total_rows = list.total_rows;
    t.old_cols = list.cols;
    t.old_rows = list.rows;
    t.old_viewport = list.viewport;

    const Pin old_top = activeTopFrom(list, rows, skip_bottom);
    Pin last_row{list.last, static_cast<std::uint16_t>(usedRows(list.last) - 1), 0, false};
    if (skip_bottom > 0) last_row = last_row.upOverflow(skip_bottom).pin;

    // 1. The anchor keeps the user's view when history must stay history.
    if (!request.pull_history) {
        auto a = list.trackPin(old_top);
        if (!a) return fail(a.error());
        t.anchor = *a;
    }

    // 2. The preserved cursor, still at the old width.
    const Pin *cursor_pin = nullptr;
    std::uint64_t wraps_before = 0, rows_below = 0;
    if (request.cursor) {
        std::optional<Pin> pos;
        if (request.cursor->pin) {
            pos = *request.cursor->pin;
        } else if (request.cursor->x < list.cols) {
            if (auto p = old_top.down(request.cursor->y); p && rowsBelow(*p, last_row)) {
                pos = *p;
                pos->x = request.cursor->x;
            }
        }
        if (pos) {
            if (rowsBelow(old_top, *pos)) wraps_before = continuationsBetween(old_top, *pos);
            if (request.cursor->pin) {
                cursor_pin = request.cursor->pin;
            } else {
                auto p = list.trackPin(*pos);
                if (!p) {
                    t.releaseOwnPins();
                    return fail(p.error());
                }
                t.own_cursor = *p;
                cursor_pin = *p;
            }
            rows_below = rows > request.cursor->y + 1u ? rows - (request.cursor->y + 1u) : 0;
        }
    }

    auto snap = PinSnapshot::take(list);
    if (!snap) {
        t.releaseOwnPins();
        return fail(snap.error());
    }
    t.pins = *snap;

    // 3-5. The first new page, then the list holds only new pages; the old ones are reached
    // by the walk and stay out of the byte count until the commit frees them.
    list.cols = cols;
    const page::Page &first_old = list.first->page();
    auto made = list.createNode(capacityForReflow(first_old.capacity, cols, first_old.size.rows));
    if (!made) {
        list.cols = t.old_cols;
        t.pins.release();
        t.releaseOwnPins();
        return fail(made.error());
    }
    std::uint64_t old_bytes = 0;
    for (Node *n = t.old_first; n; n = n->next) old_bytes += n->own_memory ? n->page().memory.size() : std_page_size;
    list.page_size -= old_bytes;
    Node *fresh = *made;
    fresh->page().size.rows = 1;
    list.first = list.last = fresh;
    list.rows = rows;
    ReflowCursor cursor;
    cursor.init(fresh);

    auto failed = [&](Error e) -> Result<ColumnReflow> {
        t.rollback();
        return fail(e);
    };

    // 6. Every old row, top to bottom.
    for (Node *n = t.old_first; n; n = n->next) {
        const std::uint16_t used = n->page().size.rows;
        bool end = false;
        for (std::uint16_t y = 0; y < used; ++y) {
            if (auto r = reflowRow(cursor, list, Pin{n, y, 0, false}, cursor_pin); !r) return failed(r.error());
            if (n == last_row.node && y == last_row.y) {
                end = true;
                break;
            }
        }
        if (end) break;
    }

    // 7. Owed trailing blank rows are dropped; growth refills the active area.
    list.total_rows = cursor.row_count;
    while (list.total_rows < list.rows)
        if (auto g = list.grow(); !g) return failed(g.error());

    // 8.
    if (list.viewport == PageList::Viewport::pin && list.pinIsActive(*list.viewport_pin))
        list.viewport = PageList::Viewport::active;

    // 9. Keep the user's view.
    const Pin new_top = activeTopFrom(list, list.rows, 0);
    std::uint64_t grow_by = 0;
    if (t.anchor) {
        if (auto d = rowsBelow(new_top, *t.anchor)) grow_by = *d;
    } else if (cursor_pin) {
        if (auto ay = rowsBelow(new_top, *cursor_pin)) {
            const std::uint64_t wraps_after = continuationsBetween(new_top, *cursor_pin);
            const std::uint64_t extra = wraps_after > wraps_before ? wraps_after - wraps_before : 0;
            const std::uint64_t required = rows_below > extra ? rows_below - extra : 0;
            const std::uint64_t current = list.rows > *ay + 1 ? list.rows - (*ay + 1) : 0;
            if (required > current) grow_by = required - current;
        }
    }
    for (std::uint64_t i = 0; i < grow_by; ++i)
        if (auto g = list.grow(); !g) return failed(g.error());
    return t;
}

void ColumnReflow::commit() {
    for (Node *n = old_first; n;) {
        Node *next = n->next;
        list->destroyNodeExt(n, nullptr);
        n = next;
    }
    old_first = old_last = nullptr;
    if (list->spare_node) list->destroyNodeExt(std::exchange(list->spare_node, nullptr), nullptr);
    list->dropSpareOwn();
    pins.release();
    releaseOwnPins();
}

void ColumnReflow::rollback() {
    PageList &l = *list;
    for (Node *n = l.first; n;) {
        Node *next = n->next;
        l.destroyNodeExt(n, nullptr);
        n = next;
    }
    std::uint64_t bytes = 0;
    for (Node *n = old_first; n; n = n->next) bytes += n->own_memory ? n->page().memory.size() : std_page_size;
    l.page_size = bytes;
    l.first = old_first;
    l.last = old_last;
    l.total_rows = old_total_rows;
    l.cols = old_cols;
    l.rows = old_rows;
    l.viewport = old_viewport;
    pins.restore();
    pins.release();
    releaseOwnPins();
}

} // namespace quorvel::page_list
