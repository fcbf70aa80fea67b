/*
 * Copies a terminal's viewport rows, plus requested margin rows, into buffers the state owns, in
 * two phases. beginUpdate reads the terminal: it chooses between a full and a partial rebuild,
 * walks the pages, has RowBuilder copy the rows that need it, then works out the selection spans.
 * RowBuilder writes cells and graphemes straight into the entry but leaves styles as runs in the
 * shared style_runs list, which endUpdate spreads over the cells without reading the terminal.
 * Call endUpdate after each successful beginUpdate, because a partial update appends to that list
 * without emptying it first.
 */
#include "terminal/render/render_state.h"

#include <algorithm>

#include "lib/panic.h"
#include "terminal/terminal.h"

namespace quorvel::render {

namespace {

using page::Cell;
using page::ContentTag;

// One update's view of what it writes: the state's rows and pending runs.
struct RowBuilder {
    lib::Allocator alloc;
    RenderState &state;

    Result<void> row(const page::Page &page, page::Row &page_row, std::size_t i);
};

// Rebuilds entry i from one page row. Cells are copied in bulk first; the cell-by-cell pass runs
// only for rows whose flags ask for it. A failure can leave the entry half written, so the caller
// must schedule a full rebuild.
Result<void> RowBuilder::row(const page::Page &page, page::Row &page_row, std::size_t i) {
    Row &entry = state.rows[i];
    if (!entry.cells.empty()) {
        entry.arena.clearRetainingCapacity();
        entry.selection.reset();
    }
    entry.dirty = true;
    entry.raw = page_row;
    const std::size_t cols = state.cols;
    // All three lengths are tested because an earlier resize may have failed partway, leaving the
    // lists unequal.
    if (entry.cells.len != cols || entry.graphemes.len != cols || entry.styles.len != cols) {
        // style_runs records what the styles list holds, and endUpdate skips writing when the two
        // agree. Resizing breaks that agreement, so the record goes first.
        entry.style_runs.clearRetainingCapacity();
        if (auto r = entry.cells.resize(alloc, cols); !r) return r;
        if (auto r = entry.graphemes.resize(alloc, cols); !r) return r;
        if (auto r = entry.styles.resize(alloc, cols); !r) return r;
    }
    const std::span<const Cell> src = page.getCells(page_row);
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(cols), entry.cells.items);
    constexpr std::uint64_t needs_pass = page::Row::reference_flags | page::Row::placeholder_bit;
    if ((page_row.raw & needs_pass) == 0) return {};

    const std::size_t runs_before = state.style_runs.len;
    const auto y = static_cast<std::uint16_t>(i);
    const std::byte *base = page.memory.data();
    for (std::size_t x = 0; x < cols;) {
        const Cell c = src[x];
        const ContentTag tag = c.contentTag();
        if (tag == ContentTag::codepoint && c.styleId() == style::default_id) {
            ++x;
            continue;
        }
        // Each case below may push end further right; starting at x + 1 guarantees that the loop
        // advances.
        std::size_t end = x + 1;
        switch (tag) {
        case ContentTag::codepoint: {
            // Neighbours with the same style id merge into one run. Ids 5 5 5 0 5 give [0, 3) and
            // [4, 5): the default cell at 3 is skipped and ends the first run.
            while (end < cols && src[end].contentTag() == ContentTag::codepoint && src[end].styleId() == c.styleId())
                ++end;
            const StyleRun run{page.styles.get(base, c.styleId()), y, static_cast<std::uint16_t>(x),
                               static_cast<std::uint16_t>(end)};
            if (auto r = state.style_runs.append(alloc, run); !r) return r;
            break;
        }
        case ContentTag::codepoint_grapheme: {
            // A grapheme cell gets a run of its own, one cell wide, and does not join neighbours
            // of the same style.
            if (c.styleId() != style::default_id) {
                const StyleRun run{page.styles.get(base, c.styleId()), y, static_cast<std::uint16_t>(x),
                                   static_cast<std::uint16_t>(end)};
                if (auto r = state.style_runs.append(alloc, run); !r) return r;
            }
            GraphemeRef &ref = entry.graphemes[x];
            // An offset, not a pointer, since the arena may move as it grows. Two cells with 2 and
            // 1 further codepoints get {0, 2} and {2, 1}. The length stays 0 if the lookup finds
            // nothing, so grapheme(x) is then an empty span.
            ref = {static_cast<std::uint32_t>(entry.arena.len), 0};
            if (const auto cps = page.lookupGrapheme(src[x])) {
                if (auto r = entry.arena.appendSlice(alloc, *cps); !r) return r;
                ref.len = static_cast<std::uint32_t>(cps->size());
            }
            break;
        }
        case ContentTag::bg_palette:
        case ContentTag::bg_rgb: {
            while (end < cols && src[end] == c) ++end;
            // These cells carry their colour in the cell itself, so a style is made up here with
            // just the background set. Equal cells share one run.
            style::Style bg;
            bg.bg_color = tag == ContentTag::bg_palette ? style::Color::fromPalette(c.bgPalette())
                                                        : style::Color::fromRgb(c.bgRgb());
            const StyleRun run{bg, y, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(end)};
            if (auto r = state.style_runs.append(alloc, run); !r) return r;
            break;
        }
        }
        x = end;
    }
    // endUpdate copies this row's runs into the entry and must not fail.
    return entry.style_runs.reserve(alloc, state.style_runs.len - runs_before);
}

// The viewport's top-left, column 0.
Pin viewportTopLeft(const PageList &list) { return list.getTopLeft(point::Tag::viewport); }

// Compares with a default-built value, so a flag added to the struct later counts without a change
// here.
bool anyDirty(const terminal::Flags::Dirty &d) { return d != terminal::Flags::Dirty{}; }

} // namespace

Result<void> RenderState::beginUpdate(lib::Allocator alloc, terminal::Terminal &t) {
    screen::Screen &s = t.screen();
    PageList &list = s.page_list;

    // 1-2. Where the snapshot starts, with the margins the history and the list allow.
    const Pin top_left = viewportTopLeft(list);
    Pin start = top_left;
    Margin new_margin;
    if (margin_request.above > 0) {
        // The request is cut to the rows that exist: asking for 10 above with 4 rows of history
        // leaves 6 remaining, so the margin is 4 and start lies 4 rows up.
        const PageList::PinMove up = top_left.upOverflow(margin_request.above);
        start = up.pin;
        new_margin.above = static_cast<std::uint16_t>(margin_request.above - up.remaining);
    }
    if (margin_request.below > 0) {
        // Steps to the last viewport row first, then counts the rows beneath it. If even that step
        // overflows, nothing lies below and the margin becomes 0.
        const PageList::PinMove bottom = top_left.downOverflow(list.rows - 1u);
        const std::uint64_t left =
            bottom.tag == PageList::PinMove::Tag::overflow ? margin_request.below : bottom.pin.downOverflow(margin_request.below).remaining;
        new_margin.below = static_cast<std::uint16_t>(margin_request.below - left);
    }
    // Sized by the request, not by the margin granted, so viewport row y stays at index
    // margin_request.above + y however much history there is.
    const std::size_t needed = std::size_t{margin_request.above} + list.rows + margin_request.below;

    // 3. A full rebuild when anything but single rows may have changed.
    const bool full = rebuild_pending || t.screens.active_key != screen_key || anyDirty(t.flags.dirty) || s.dirty.selection ||
                      s.dirty.hyperlink_hover || list.rows != rows_count || list.cols != cols || rows.len != needed ||
                      new_margin != margin || (viewport_pin && *viewport_pin != top_left);

    // 4-5. Size, viewport and cursor.
    rows_count = list.rows;
    cols = list.cols;
    // Stored only after full was computed, which compares against the previous values.
    viewport_pin = top_left;
    cursor.visual_style = s.cursor.visual_style;
    cursor.flag = false;
    cursor.visible = t.modes.get(modes::Mode::text_cursor_enable);
    cursor.blinking = t.modes.get(modes::Mode::blinking_cursor);
    // The walk sets this again if it meets the cursor's row inside the viewport; otherwise it
    // stays empty.
    cursor.viewport.reset();

    // 6. Colours: the program's override, else the host's default.
    cursor_color = t.colors.cursor.get();
    // Copied on full rebuilds only, so a palette change shows up here once a dirty flag or another
    // cause forces one.
    if (full) palette = t.colors.palette.current();
    const std::optional<color::RGB> bg = t.colors.background.get(), fg = t.colors.foreground.get();
    // The two colours are taken as a pair: if either is missing, both fall back.
    if (bg && fg) {
        const bool reverse = t.modes.get(modes::Mode::screen_reverse_video);
        background = reverse ? *fg : *bg;
        foreground = reverse ? *bg : *fg;
    } else {
        // Not the last pair seen: that may be an override the program has since removed, and
        // the frame would then depend on the terminal's past rather than its present.
        background = unset_background;
        foreground = unset_foreground;
    }

    // 7. The row list.
    if (rows.len > needed) {
        // Entries own their lists, so the surplus ones are freed before the length hides them.
        for (std::size_t i = needed; i < rows.len; ++i) rows[i].deinit(alloc);
        rows.len = needed;
    } else if (rows.len < needed) {
        if (auto r = rows.reserve(alloc, needed); !r) {
            // The size and viewport pin above already hold the new values, so the next comparison
            // would find no difference. This flag keeps the full rebuild due.
            rebuild_pending = true;
            return r;
        }
        // A slot past the length may still hold an entry freed by an earlier shrink; a fresh Row
        // has empty lists, which row() then sizes.
        for (std::size_t i = rows.len; i < needed; ++i) rows.items[i] = Row{};
        rows.len = needed;
    }
    // Drops runs left behind by an update that failed midway.
    if (full) style_runs.clearRetainingCapacity();

    // 8. The walk over the built range, page by page.
    RowBuilder builder{alloc, *this};
    // With 10 above requested and 4 granted, 24 rows and none below, begin is 6, the viewport
    // covers 10 to 33 and end is 34. Entries outside [begin, end) are not built.
    const std::size_t begin = std::size_t{margin_request.above} - new_margin.above;
    const std::size_t end = std::size_t{margin_request.above} + list.rows + new_margin.below;
    const std::size_t viewport_begin = margin_request.above, viewport_end = viewport_begin + list.rows;
    const Pin &cursor_pin = *s.cursor.pin;
    bool changed = false;
    PageList::PageIterator it;
    it.row = start;
    it.limit.tag = PageList::PageIterator::Limit::Tag::count;
    it.limit.count = end - begin;
    it.direction = page_list::Direction::right_down;
    std::size_t i = begin;
    while (i < end) {
        const std::optional<PageList::PageIterator::Chunk> chunk = it.next();
        QUORVEL_ASSERT(chunk.has_value()); // the list holds every row of the built range
        // The chunk may reach past the built range, so it is cut to the entries left.
        const std::size_t n = std::min<std::size_t>(chunk->end - chunk->start, end - i);
        if (!cursor.viewport && chunk->node == cursor_pin.node && cursor_pin.y >= chunk->start &&
            cursor_pin.y < chunk->start + n) {
            const std::size_t index = i + (cursor_pin.y - chunk->start);
            // The cursor can also sit in a margin row, which is not a viewport position. With i =
            // 6, chunk start 5 and the pin at row 9, index is 10, viewport row 0 in the example
            // above.
            if (index >= viewport_begin && index < viewport_end) {
                const std::uint16_t x = s.cursor.x;
                // The x > 0 test must come first: column 0 has no cell to its left in the row.
                const bool wide_tail = x > 0 && s.cursor.cell[-1].wide() == page::Wide::wide;
                cursor.viewport = Cursor::Viewport{x, static_cast<std::uint16_t>(index - viewport_begin), wide_tail};
            }
        }
        page::Page &page = chunk->node->restore();
        const bool page_dirty = page.dirty;
        page.dirty = false;
        // row() copies cols cells from each page row, so a narrower page would be read past its
        // end.
        QUORVEL_ASSERT(page.size.cols == cols);
        // Testing the two ends is enough: entries are stamped in list order, so if both ends match
        // this node and its row numbers, those between do too. The serial is compared as well as
        // the node pointer.
        const Row &first_entry = rows[i], &last_entry = rows[i + n - 1];
        if (!(first_entry.pin.node == chunk->node && first_entry.pin.y == chunk->start &&
              last_entry.pin.node == chunk->node && last_entry.pin.y == chunk->start + n - 1 &&
              first_entry.serial == chunk->node->serial && last_entry.serial == chunk->node->serial)) {
            for (std::size_t k = 0; k < n; ++k) {
                rows[i + k].pin = Pin{chunk->node, static_cast<std::uint16_t>(chunk->start + k), 0, false};
                rows[i + k].serial = chunk->node->serial;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            page::Row &page_row = page.getRow(chunk->start + k);
            if (!(full || page_dirty || page_row.dirty())) continue;
            // Cleared before row() runs, so that the copy kept in entry.raw does not carry the
            // mark.
            page_row.setDirty(false);
            if (auto r = builder.row(page, page_row, i + k); !r) {
                // The page's own dirty flag is already consumed, and it also covered rows of this
                // chunk not reached yet.
                rebuild_pending = true;
                return r;
            }
            changed = true;
        }
        i += n;
    }
    QUORVEL_ASSERT(i == end);

    // 9.
    margin = new_margin;

    // 11. Selection spans, while the screen has a selection.
    if (s.selection) {
        // A removed selection needs no branch of its own: Screen::clearSelection sets
        // dirty.selection, which forces a full rebuild, and row() resets the spans.
        const selection::Selection current = selection::Selection::init(s.selection->start(), s.selection->end(),
                                                                        s.selection->rectangle);
        // The corner pins are reused while the selection is equal and nothing forced a full
        // rebuild.
        const bool cached = selection_cache && !full && selection::Selection::eql(current, selection_cache->selection);
        if (!cached) {
            selection_cache = SelectionCache{current, current.topLeft(s), current.bottomRight(s)};
        }
        // Rebuilt rows lost their spans in row(), so the spans are worked out again even when the
        // selection itself is unchanged.
        if (!cached || changed) {
            const SelectionCache &c = *selection_cache;
            // A spacer head fills the last column when a wide character did not fit and wrapped. A
            // selection ending there is extended to the following cell, so the character is
            // included; rectangles keep their columns.
            Pin br = c.bottom_right;
            if (!current.rectangle && br.node->page().getCells(br.node->page().getRow(br.y))[br.x].wide() ==
                                          page::Wide::spacer_head)
                if (const auto wrapped = br.rightWrap()) br = *wrapped;
            const auto tl_point = list.pointFromPin(point::Tag::screen, c.top_left);
            const auto br_point = list.pointFromPin(point::Tag::screen, br);
            const auto first_point = list.pointFromPin(point::Tag::screen, rows[begin].pin);
            QUORVEL_ASSERT(tl_point && br_point && first_point);
            for (std::size_t k = begin; k < end; ++k) {
                Row &entry = rows[k];
                // The built rows are consecutive in the list, so one lookup for the first is
                // enough: if it is screen row 100, the entry 3 further on is row 103.
                const std::uint64_t row_abs = first_point->coord.y + (k - begin);
                const auto part = selection::Selection::containedRowCached(
                    current.rectangle, c.top_left, br, entry.pin, tl_point->coord.x, tl_point->coord.y,
                    br_point->coord.x, br_point->coord.y, row_abs);
                if (part) {
                    std::uint16_t from = part->start().x;
                    // A span starting on the right half of a wide character moves back one column:
                    // a start at 5, with the character at 4, becomes 4.
                    if (from > 0 && entry.cells[from].wide() == page::Wide::spacer_tail) --from;
                    entry.selection = Span{from, part->end().x};
                } else if (entry.selection) {
                    entry.selection.reset();
                    // This entry may not have been rebuilt in this update, so losing its span must
                    // mark it for redrawing.
                    entry.dirty = true;
                    changed = true;
                }
            }
        }
    }

    // 12. Dirty marks.
    rebuild_pending = false;
    // The mark only rises here: a partial update leaves an earlier full in place until clean() is
    // called.
    if (full) {
        dirty = Dirty::full;
        screen_key = t.screens.active_key;
    } else if (changed && dirty == Dirty::clean) {
        dirty = Dirty::partial;
    }
    // Reached only on success; the early returns above leave these flags set.
    t.flags.dirty = {};
    s.dirty = {};
    return {};
}

// Takes the pending runs one entry at a time. Runs of one entry lie next to each other because
// beginUpdate finishes a row before starting the next.
void RenderState::endUpdate() {
    const std::span<const StyleRun> pending = style_runs.span();
    for (std::size_t g = 0; g < pending.size();) {
        std::size_t g_end = g + 1;
        while (g_end < pending.size() && pending[g_end].y == pending[g].y) ++g_end;
        const std::span<const StyleRun> group = pending.subspan(g, g_end - g);
        g = g_end;
        if (group.front().y >= rows.len) continue;
        Row &entry = rows[group.front().y];
        // Equal runs mean the styles were already written by an earlier call, so a row whose text
        // alone changed costs just this comparison.
        const bool same = entry.style_runs.len == group.size() &&
                          std::equal(group.begin(), group.end(), entry.style_runs.items,
                                     [](const StyleRun &a, const StyleRun &b) { return a.sameAs(b); });
        if (same) continue;
        for (const StyleRun &run : group)
            for (std::size_t x = run.start; x < std::min<std::size_t>(run.end, entry.styles.len); ++x)
                entry.styles[x] = run.style;
        // Reserved by the row's rebuild.
        QUORVEL_ASSERT(entry.style_runs.capacity >= group.size());
        // Recorded after the styles are written, so the next call can compare against what the
        // cells hold.
        std::copy(group.begin(), group.end(), entry.style_runs.items);
        entry.style_runs.len = group.size();
    }
    style_runs.clearRetainingCapacity();
}

// For the host to call once it has drawn. Until then marks pile up across updates, since an update
// sets entry marks but does not clear them.
void RenderState::clean() {
    dirty = Dirty::clean;
    for (Row &r : rows.span()) r.dirty = false;
}

// Pass the allocator given to beginUpdate, which allocated these lists. The entries go first, as
// their lists are reached through rows.
void RenderState::deinit(lib::Allocator alloc) {
    for (Row &r : rows.span()) r.deinit(alloc);
    rows.deinit(alloc);
    style_runs.deinit(alloc);
}

} // namespace quorvel::render
