// Changing a page list's columns and rows: the entry that orders a reflow and a row change, and
// every change that keeps rows as they are (cut or widened in place, trimmed or grown).

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/page_list/resize_internal.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using namespace detail;

// --- PinSnapshot ---

Result<PinSnapshot> PinSnapshot::take(PageList &list) {
    PinSnapshot s;
    s.alloc_ = list.pool.alloc;
    const std::size_t n = list.tracked_pins.count();
    if (n > 0) {
        s.entries_ = s.alloc_.allocArray<Entry>(n);
        if (s.entries_.empty()) return fail(Error::OutOfMemory);
    }
    std::size_t i = 0;
    list.tracked_pins.forEach([&](Pin *p) { s.entries_[i++] = Entry{p, *p}; });
    QUORVEL_ASSERT(i == n);
    return s;
}

void PinSnapshot::restore() const {
    for (const Entry &e : entries_) *e.pin = e.value;
}

void PinSnapshot::release() {
    alloc_.freeArray(entries_);
    entries_ = {};
}

// --- shared helpers ---

Pin activeTopFrom(const PageList &list, std::uint16_t rows, std::uint64_t skip_bottom) {
    Pin end{list.last, static_cast<std::uint16_t>(usedRows(list.last) - 1), 0, false};
    return end.upOverflow(skip_bottom + rows - 1).pin;
}

bool rowHasTextWithin(const page::Page &p, const page::Row &row, std::uint16_t cols) {
    const auto cells = p.getCells(row);
    const std::size_t n = std::min<std::size_t>(cols, cells.size());
    for (std::size_t x = 0; x < n; ++x) {
        if (!cells[x].hasText()) continue;
        // A narrowing to `cols` clears a wide character in the last kept column.
        if (x + 1 == n && n < cells.size() && cells[x].wide() == page::Wide::wide) continue;
        return true;
    }
    return false;
}

page::Capacity capacityForReflow(const page::Capacity &cap, std::uint16_t cols, std::uint16_t used_rows) {
    if (auto adjusted = cap.adjust(cols)) return *adjusted;
    page::Capacity c = cap;
    c.cols = cols;
    c.rows = std::max<std::uint16_t>(1, std::min(cap.rows, used_rows));
    return c;
}

namespace {

bool rowHasPin(const PageList &list, const Node *n, std::uint16_t y) {
    bool found = false;
    list.tracked_pins.forEach([&](const Pin *p) { found = found || (p->node == n && p->y == y); });
    return found;
}

// Wrap links travel with a row even when the copy covers only the source's narrower columns.
void copyWrapFlags(page::Row &dst, const page::Row &src) {
    dst.setWrap(src.wrap());
    dst.setWrapContinuation(src.wrapContinuation());
}

} // namespace

std::uint64_t trimBottomRows(PageList &list, std::uint64_t max, std::uint16_t text_cols, bool force) {
    std::uint64_t removed = 0;
    const Node *renewed = nullptr;
    while (removed < max) {
        Node *n = list.last;
        page::Page &p = n->page();
        const auto y = static_cast<std::uint16_t>(p.size.rows - 1);
        if (!force && (rowHasTextWithin(p, p.getRow(y), text_cols) || rowHasPin(list, n, y))) break;
        if (p.size.rows >= 2 && n != renewed) {
            n->serial = list.page_serial++;
            renewed = n;
        }
        resetRow(p, y);
        --p.size.rows;
        ++removed;
        if (p.size.rows == 0) list.erasePage(n);
    }
    list.total_rows -= removed;
    return removed;
}

Result<RowGrowth> growRows(PageList &list, std::uint16_t rows, const PageList::Resize &request) {
    RowGrowth g{list.rows, 0, list.viewport};
    const bool pull = request.pull_history && (!request.cursor || request.cursor->y + 1 >= list.rows);
    const std::uint64_t need =
        pull ? (list.total_rows < rows ? rows - list.total_rows : 0) : std::uint64_t{rows} - list.rows;
    list.rows = rows;
    for (std::uint64_t i = 0; i < need; ++i) {
        if (auto grown = list.grow(); !grown) {
            undoRowGrowth(list, g);
            return fail(grown.error());
        }
        ++g.grown;
    }
    if (pull && list.viewport == PageList::Viewport::pin && list.pinIsActive(*list.viewport_pin))
        list.viewport = PageList::Viewport::active;
    return g;
}

void undoRowGrowth(PageList &list, const RowGrowth &g) {
    trimBottomRows(list, g.grown, list.cols, true);
    list.rows = g.old_rows;
    list.viewport = g.old_viewport;
}

namespace {

// Narrowing in place: cannot fail.
void narrowCols(PageList &list, std::uint16_t cols) {
    for (Node *n = list.first; n; n = n->next) {
        page::Page &p = n->page();
        for (std::uint16_t y = 0; y < p.size.rows; ++y) {
            page::Row &row = p.getRow(y);
            const auto cells = p.getCells(row);
            // A wide character in the last kept column would lose its spacer tail.
            const std::uint16_t start = cells[cols - 1].wide() == page::Wide::wide ? cols - 1 : cols;
            p.clearCellRange(row, start, p.size.cols);
        }
        p.size.cols = cols;
    }
    list.tracked_pins.forEach([&](Pin *pin) {
        if (pin->x >= cols) pin->x = static_cast<std::uint16_t>(cols - 1);
    });
    list.cols = cols;
}

// Widening without reflow. Pages whose capacity has the columns widen in place; the others are
// rebuilt into new pages, and the pages they replace are kept until commit so that a failure
// later in the resize puts everything back.
struct WidenJournal {
    struct Original {
        Node *node;
        std::uint16_t rows;
        bool replaced;
    };

    PageList *list = nullptr;
    std::uint16_t old_cols = 0;
    std::uint64_t first_new_serial = 0;
    PinSnapshot pins;
    std::span<Original> originals;

    static Result<WidenJournal> run(PageList &list, std::uint16_t cols);
    void commit();
    void rollback();

private:
    Result<void> rebuild(Original &o, std::uint16_t cols);
};

Result<WidenJournal> WidenJournal::run(PageList &list, std::uint16_t cols) {
    std::size_t count = 0;
    for (Node *n = list.first; n; n = n->next) ++count;
    WidenJournal j;
    j.list = &list;
    j.old_cols = list.cols;
    j.first_new_serial = list.page_serial;
    j.originals = list.pool.alloc.allocArray<Original>(count);
    if (j.originals.empty()) return fail(Error::OutOfMemory);
    auto snap = PinSnapshot::take(list);
    if (!snap) {
        list.pool.alloc.freeArray(j.originals);
        return fail(snap.error());
    }
    j.pins = *snap;
    std::size_t i = 0;
    for (Node *n = list.first; n; n = n->next) j.originals[i++] = Original{n, n->page().size.rows, false};

    for (Original &o : j.originals) {
        page::Page &p = o.node->page();
        bool head_at_edge = false;
        if (p.capacity.cols >= cols) {
            for (std::uint16_t y = 0; y < p.size.rows && !head_at_edge; ++y)
                head_at_edge = p.getCells(p.getRow(y))[j.old_cols - 1].wide() == page::Wide::spacer_head;
            if (!head_at_edge) {
                p.size.cols = cols;
                continue;
            }
        }
        if (auto r = j.rebuild(o, cols); !r) {
            j.rollback();
            return fail(r.error());
        }
    }
    list.cols = cols;
    return j;
}

Result<void> WidenJournal::rebuild(Original &o, std::uint16_t cols) {
    PageList &l = *list;
    Node *n = o.node;
    page::Page &p = n->page();
    const page::Capacity cap = capacityForReflow(p.capacity, cols, p.size.rows);
    const std::uint16_t used = p.size.rows;
    std::uint16_t src_y = 0;

    // Top up the previous page first, so a long history is not left with a partly filled page
    // behind every rebuilt one.
    if (Node *prev = n->prev) {
        page::Page &pp = prev->page();
        const std::uint16_t base = pp.size.rows;
        const std::uint16_t room = static_cast<std::uint16_t>(pp.capacity.rows - pp.size.rows);
        const std::uint16_t k = std::min(room, used);
        for (std::uint16_t i = 0; i < k; ++i) {
            ++pp.size.rows;
            const auto dy = static_cast<std::uint16_t>(pp.size.rows - 1);
            if (cloneRow(pp, p, dy, p.getRow(src_y), 0, pp.size.cols)) {
                resetRow(pp, dy);
                --pp.size.rows;
                break;
            }
            copyWrapFlags(pp.getRow(dy), p.getRow(src_y));
            ++src_y;
        }
        const std::uint16_t moved = src_y;
        l.tracked_pins.forEach([&](Pin *pin) {
            if (pin->node != n || pin->y >= moved) return;
            pin->node = prev;
            pin->y = static_cast<std::uint16_t>(pin->y + base);
        });
    }

    while (src_y < used) {
        auto made = l.createNode(cap);
        if (!made) return fail(made.error());
        Node *nn = *made;
        linkAfter(l, n->prev, nn);
        nn->page().size.rows = 0;
        const std::uint16_t first_copied = src_y;
        while (src_y < used && nn->page().size.rows < cap.rows) {
            page::Page &np = nn->page();
            ++np.size.rows;
            const auto dy = static_cast<std::uint16_t>(np.size.rows - 1);
            if (auto e = cloneRow(np, p, dy, p.getRow(src_y), 0, np.size.cols)) {
                if (dy > 0) {
                    log::warn(log_scope, "unexpected cloneRowFrom failure during resizeWithoutReflowGrowCols: ",
                              page::errorName(*e));
                    resetRow(np, dy);
                    --np.size.rows;
                    break;
                }
                // The row alone does not fit a fresh page: it must go somewhere, so this page
                // grows until it does.
                auto grown = l.cloneRowGrowCapacity(nn, dy, p, p.getRow(src_y));
                if (!grown) return fail(Error::OutOfMemory);
                nn = *grown;
            }
            copyWrapFlags(nn->page().getRow(dy), p.getRow(src_y));
            ++src_y;
        }
        const std::uint16_t end = src_y;
        l.tracked_pins.forEach([&](Pin *pin) {
            if (pin->node != n || pin->y < first_copied || pin->y >= end) return;
            pin->node = nn;
            pin->y = static_cast<std::uint16_t>(pin->y - first_copied);
        });
    }
    unlink(l, n);
    // Kept for a rollback, but no longer the list's.
    l.page_size -= n->own_memory ? p.memory.size() : std_page_size;
    o.replaced = true;
    return {};
}

void WidenJournal::commit() {
    for (Original &o : originals)
        if (o.replaced) list->destroyNodeExt(o.node, nullptr);
    list->pool.alloc.freeArray(originals);
    originals = {};
    pins.release();
}

void WidenJournal::rollback() {
    PageList &l = *list;
    for (Node *n = l.first; n;) {
        Node *next = n->next;
        if (n->serial >= first_new_serial) {
            unlink(l, n);
            l.destroyNodeExt(n, &l.page_size);
        }
        n = next;
    }
    Node *prev = nullptr;
    for (Original &o : originals) {
        page::Page &p = o.node->page();
        if (o.replaced) {
            l.page_size += o.node->own_memory ? p.memory.size() : std_page_size;
        } else {
            // Rows a rebuilt page after it moved up into this one go away again.
            while (p.size.rows > o.rows) {
                resetRow(p, static_cast<std::uint16_t>(p.size.rows - 1));
                --p.size.rows;
            }
            p.size.cols = old_cols;
        }
        o.node->prev = prev;
        o.node->next = nullptr;
        if (prev)
            prev->next = o.node;
        else
            l.first = o.node;
        prev = o.node;
    }
    l.last = prev;
    l.cols = old_cols;
    pins.restore();
    pins.release();
    l.pool.alloc.freeArray(originals);
    originals = {};
}

// Scrollback limits stay out of a resize until it has succeeded: pruning in the middle would
// destroy pages a rollback needs.
struct SuspendedLimits {
    PageList &list;
    PageList::Limits saved;
    explicit SuspendedLimits(PageList &l) : list(l), saved(l.limits) {
        list.limits.max_bytes = PageList::Limits::unlimited;
        list.limits.max_rows = PageList::Limits::unlimited;
    }
    // Restores the limits with the minimums for the new size, or as they were.
    void finish(bool ok, std::optional<PageList::Limits> target) {
        list.limits = ok && target ? *target : saved;
        if (ok) {
            PageList::Limits::enforce(list, LimitKind::rows);
            PageList::Limits::enforce(list, LimitKind::bytes);
        }
    }
};

PageList::Limits limitsFor(const PageList::Limits &old, std::uint16_t cols, std::uint16_t rows) {
    PageList::Limits l = old;
    l.resize(cols, rows);
    return l;
}

// The part of resizeWithoutReflow under suspended limits.
Result<void> resizeInPlace(PageList &list, const PageList::Resize &req) {
    const bool narrowing = req.cols && *req.cols < list.cols;
    const bool widening = req.cols && *req.cols > list.cols;
    std::optional<WidenJournal> journal;
    if (widening) {
        auto j = WidenJournal::run(list, *req.cols);
        if (!j) return fail(j.error());
        journal = std::move(*j);
    }
    QUORVEL_ASSERT(list.total_rows == [&] {
        std::uint64_t t = 0;
        for (Node *n = list.first; n; n = n->next) t += usedRows(n);
        return t;
    }());
    if (req.rows && *req.rows != list.rows) {
        if (*req.rows < list.rows) {
            // Rows are trimmed as the narrowing will leave them, so the row change can come
            // first and the narrowing, which cannot fail, last.
            trimBottomRows(list, list.rows - *req.rows, narrowing ? *req.cols : list.cols, false);
            list.rows = *req.rows;
        } else if (auto g = growRows(list, *req.rows, req); !g) {
            if (journal) journal->rollback();
            return fail(g.error());
        }
    }
    if (narrowing) narrowCols(list, *req.cols);
    if (journal) journal->commit();
    return {};
}

void settleViewportAfterResize(PageList &list) {
    if (list.viewport == PageList::Viewport::pin && list.pinIsActive(*list.viewport_pin))
        list.viewport = PageList::Viewport::active;
}

} // namespace

Result<void> PageList::resizeWithoutReflow(const Resize &request) {
    QUORVEL_ASSERT(!request.cols || *request.cols > 0);
    QUORVEL_ASSERT(!request.rows || *request.rows > 0);
    const Limits target = limitsFor(limits, request.cols.value_or(cols), request.rows.value_or(rows));
    SuspendedLimits suspended(*this);
    auto r = resizeInPlace(*this, request);
    suspended.finish(r.has_value(), request.reflow ? std::nullopt : std::optional<Limits>(target));
    return r;
}

Result<void> PageList::resize(const Resize &request) {
    viewport_pin_row_offset.reset();
    QUORVEL_ASSERT(!request.cols || *request.cols > 0);
    QUORVEL_ASSERT(!request.rows || *request.rows > 0);
    const std::uint16_t new_cols = request.cols.value_or(cols);
    const std::uint16_t new_rows = request.rows.value_or(rows);
    const Limits target = limitsFor(limits, new_cols, new_rows);
    SuspendedLimits suspended(*this);

    auto result = [&]() -> Result<void> {
        if (!request.reflow || new_cols == cols) return resizeInPlace(*this, request);
        Resize rows_only = request;
        rows_only.cols.reset();
        if (new_cols > cols) {
            // Reflow first, then the rows at the new, wider width; both undone together.
            auto reflow = ColumnReflow::run(*this, new_cols, request, 0, rows);
            if (!reflow) return fail(reflow.error());
            if (auto r = resizeInPlace(*this, rows_only); !r) {
                reflow->rollback();
                return r;
            }
            reflow->commit();
            return {};
        }
        // Narrower: the rows change at the old, wider width, then the reflow.
        if (new_rows < rows) {
            // The trimmed rows are blank and carry no pin: the reflow leaves them out, so the
            // old pages stay whole until it has succeeded.
            std::uint64_t trimmable = 0;
            {
                Pin p{last, static_cast<std::uint16_t>(usedRows(last) - 1), 0, false};
                const std::uint64_t max = rows - new_rows;
                while (trimmable < max && !rowHasTextWithin(p.node->page(), p.node->page().getRow(p.y), cols) &&
                       !rowHasPin(*this, p.node, p.y)) {
                    ++trimmable;
                    auto up = p.up(1);
                    if (!up) break;
                    p = *up;
                }
            }
            auto reflow = ColumnReflow::run(*this, new_cols, request, trimmable, new_rows);
            if (!reflow) return fail(reflow.error());
            reflow->commit();
            return {};
        }
        std::optional<RowGrowth> growth;
        if (new_rows > rows) {
            auto g = growRows(*this, new_rows, request);
            if (!g) return fail(g.error());
            growth = *g;
        }
        auto reflow = ColumnReflow::run(*this, new_cols, request, 0, rows);
        if (!reflow) {
            if (growth) undoRowGrowth(*this, *growth);
            return fail(reflow.error());
        }
        reflow->commit();
        return {};
    }();

    if (result) settleViewportAfterResize(*this);
    suspended.finish(result.has_value(), target);
    return result;
}

} // namespace quorvel::page_list
