#pragma once

// The per-frame snapshot of one terminal's viewport that a host draws from: the visible rows
// with their cells, resolved styles, grapheme codepoints and selected columns, the default
// colours and palette, the cursor, and dirty marks saying what changed since the host last
// cleaned the state. An update rebuilds only the rows whose page row or page is marked dirty,
// unless something forces a full rebuild (screen switch, resize, colours, viewport movement).
// The terminal is only read, apart from the dirty marks the update consumes.

#include <cstdint>
#include <optional>

#include "datastruct/list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/color.h"
#include "terminal/page.h"
#include "terminal/page_list.h"
#include "terminal/screen.h"
#include "terminal/selection.h"
#include "terminal/style.h"

namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::render {

using page_list::PageList;
using Pin = PageList::Pin;

enum class Dirty : std::uint32_t { clean = 0, partial = 1, full = 2 };

struct Span {
    std::uint16_t start = 0;
    std::uint16_t end = 0; // included
};

struct Margin {
    std::uint16_t above = 0;
    std::uint16_t below = 0;
    friend bool operator==(const Margin &, const Margin &) = default;
};

// Where a grapheme cell's further codepoints lie in its row's arena.
struct GraphemeRef {
    std::uint32_t offset = 0;
    std::uint32_t len = 0;
};

// Cells [start, end) of entry y share one style.
struct StyleRun {
    style::Style style;
    std::uint16_t y = 0;
    std::uint16_t start = 0;
    std::uint16_t end = 0;

    bool sameAs(const StyleRun &o) const { return start == o.start && end == o.end && style::Style::eql(style, o.style); }
};

// One entry of the snapshot. Its cells are three parallel lists of `cols` entries once built:
// the raw words stay contiguous, so the host can read a row's words as one array.
struct Row {
    // Grapheme codepoints of the row's cells; emptied, keeping its capacity, on every rebuild.
    datastruct::List<std::uint32_t> arena;
    Pin pin; // the source row, column 0
    std::uint64_t serial = 0;
    page::Row raw;
    datastruct::List<page::Cell> cells;
    datastruct::List<GraphemeRef> graphemes; // meaningful for grapheme cells only
    // Resolved styles, meaningful only where the raw word carries a style id: cells with the
    // default style may keep an older value.
    datastruct::List<style::Style> styles;
    // The runs written into the styles by the last endUpdate, kept to skip rewriting them.
    datastruct::List<StyleRun> style_runs;
    std::optional<Span> selection;
    bool dirty = true;

    std::span<const std::uint32_t> grapheme(std::size_t x) const {
        return {arena.items + graphemes[x].offset, graphemes[x].len};
    }
    void deinit(lib::Allocator alloc) {
        arena.deinit(alloc);
        cells.deinit(alloc);
        graphemes.deinit(alloc);
        styles.deinit(alloc);
        style_runs.deinit(alloc);
    }
};

struct Cursor {
    struct Viewport {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        bool wide_tail = false; // the cell left of the cursor is a wide character
    };
    std::optional<Viewport> viewport; // present when the cursor's row is a viewport row
    screen::CursorStyle visual_style = screen::CursorStyle::block;
    bool flag = false; // a bit of the terminal's flag word that no operation sets
    bool visible = true;
    bool blinking = false;
};

struct RenderState {
    struct SelectionCache {
        selection::Selection selection; // untracked copy of the screen's selection
        Pin top_left;
        Pin bottom_right;
    };

    Cursor cursor;
    datastruct::List<Row> rows;
    std::optional<Pin> viewport_pin;
    std::optional<SelectionCache> selection_cache;
    datastruct::List<StyleRun> style_runs; // gathered by the update in progress
    // Drawn while the terminal lacks a background or a foreground (no override, no default).
    static constexpr color::RGB unset_background{0, 0, 0};
    static constexpr color::RGB unset_foreground{255, 255, 255};

    color::RGB background = unset_background;
    color::RGB foreground = unset_foreground;
    std::optional<color::RGB> cursor_color;
    color::Palette palette = color::builtin_palette;
    Dirty dirty = Dirty::clean;
    screen::ScreenSet::Key screen_key = screen::ScreenSet::Key::primary;
    std::uint16_t rows_count = 0; // the viewport size at the last update
    std::uint16_t cols = 0;
    Margin margin_request;
    Margin margin;
    // An update that ran out of memory may have consumed row dirty bits without writing those
    // rows' styles: the next update rebuilds everything.
    bool rebuild_pending = false;

    // The snapshot walk; fails only when memory runs out, leaving the terminal's dirty marks
    // set so the next update repeats what was due.
    Result<void> beginUpdate(lib::Allocator alloc, terminal::Terminal &t);
    // Writes the gathered style runs into the cells; cannot fail.
    void endUpdate();
    void clean();
    void deinit(lib::Allocator alloc);

    // The entries that are built and iterated.
    std::size_t builtBegin() const { return margin_request.above - margin.above; }
    std::size_t builtEnd() const { return std::size_t{margin_request.above} + rows_count + margin.below; }
    std::span<const Row> builtRows() const {
        return rows.len == 0 ? std::span<const Row>() : rows.span().subspan(builtBegin(), builtEnd() - builtBegin());
    }
};

} // namespace quorvel::render
