// Index, scrolling inside the margins, cursor movement with origin mode and reverse wrap, and
// moving the viewport.

#include <algorithm>

#include "lib/panic.h"
#include "terminal/screen/line_feed.h"
#include "terminal/terminal.h"

namespace quorvel::terminal {

namespace {

using modes::Mode;
using ScrollMargins = kitty::graphics_storage::ImageStorage::ScrollMargins;

bool scrollsIntoHistory(const Terminal &t, std::uint16_t bottom_limit) {
    const ScrollingRegion &r = t.scrolling_region;
    return t.isFullWidth() && r.top == 0 && (!t.screen().no_scrollback || r.bottom == bottom_limit);
}

void endMargins(ScrollMargins &margins) {
    if (margins.active) margins.end();
}

// The cursor row of a region one row high has nothing to scroll into: it only empties. DECSTBM
// never makes such a region below the top, so this is a guard, not a path.
void blankCursorRow(Screen &s) {
    page::Page &page = s.cursor.pin->node->page();
    s.clearCells(page, *s.cursor.row, page.getCells(*s.cursor.row).data(), page.size.cols);
    s.cursor.row->setDirty(true);
}

// The full-width scrolls of index when placements must move with the text: into the history
// (the region starts at the top), or out of the region.
Result<void> indexScrollWithImages(Terminal &t, bool region_only) {
    Screen &s = t.screen();
    ScrollMargins margins = t.kittyScrollMarginsBegin(-1, region_only);
    const ScrollingRegion &r = t.scrolling_region;
    Result<void> result =
        region_only ? s.cursorScrollRegionUp(static_cast<std::uint16_t>(r.bottom - r.top)) : s.cursorScrollAbove();
    endMargins(margins);
    return result;
}

// After a line feed: input that ends with its line goes back to output; a prompt or input that
// goes on marks its next row as a continuation.
void endSemanticLine(Screen::Cursor &c) {
    if (c.semantic_content == page::SemanticContent::output) return;
    if (c.semantic_clear_eol) {
        c.semantic_content = page::SemanticContent::output;
        c.semantic_clear_eol = false;
    } else {
        c.row->setSemanticPrompt(page::SemanticPrompt::prompt_continuation);
    }
}

} // namespace

Result<void> Terminal::index() {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    const ScrollingRegion &r = scrolling_region;
    c.pending_wrap = false;

    Result<void> result;
    if (c.y < r.top || c.y > r.bottom || (c.y == r.bottom && (c.x < r.left || c.x > r.right))) {
        // Outside the region nothing scrolls; the last row of the screen is as far as it goes.
        if (c.y < rows - 1) s.cursorDown(1);
    } else if (c.y < r.bottom) {
        s.cursorDown(1);
    } else {
        s.images.image_generation += 1;
        if (!isFullWidth()) {
            result = scrollUp(1);
        } else if (r.top == 0 && (!s.no_scrollback || r.bottom == 0)) {
            result = s.images.hasPlacements() ? indexScrollWithImages(*this, false) : s.cursorScrollAbove();
        } else if (r.bottom == r.top) {
            blankCursorRow(s);
        } else if (s.images.hasPlacements()) {
            result = indexScrollWithImages(*this, true);
        } else {
            result = s.cursorScrollRegionUp(static_cast<std::uint16_t>(r.bottom - r.top));
        }
    }

    endSemanticLine(c); // after a failed scroll too
    return result;
}

Result<void> Terminal::carriageReturnIndex() {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    QUORVEL_ASSERT(lineEndScrollsFromTop());
    c.pending_wrap = false;
    s.cursorLeft(c.x);
    s.images.image_generation += 1;
    // Scrolling text: the row into the history without a call.
    const bool history = c.y + 1 == s.page_list.rows && !s.no_scrollback;
    if (c.semantic_content == page::SemanticContent::output)
        return history ? screen::lineFeedIntoHistory(s) : s.cursorScrollAbove();
    Result<void> result = s.cursorScrollAbove();
    endSemanticLine(c);
    return result;
}

Result<void> Terminal::scrollUp(std::uint16_t n) {
    Screen &s = screen();
    const ScrollingRegion r = scrolling_region;
    const std::uint16_t x = s.cursor.x;
    const std::uint16_t y = s.cursor.y;
    const bool pending_wrap = s.cursor.pending_wrap;
    const bool into_history = scrollsIntoHistory(*this, static_cast<std::uint16_t>(rows - 1));
    const std::uint32_t height = std::uint32_t{r.bottom} - r.top + 1;

    ScrollMargins margins;
    if (s.images.hasPlacements())
        margins = kittyScrollMarginsBegin(-static_cast<std::int32_t>(std::min<std::uint32_t>(n, height)), !into_history);

    Result<void> result;
    if (into_history) {
        s.images.image_generation += 1;
        s.cursorAbsolute(0, r.bottom);
        const std::uint32_t times = std::min<std::uint32_t>(n, std::uint32_t{r.bottom} + 1);
        for (std::uint32_t i = 0; i < times && result; ++i) result = s.cursorScrollAbove();
    } else {
        s.cursorAbsolute(r.left, r.top);
        deleteLines(n);
    }
    endMargins(margins);

    s.cursorAbsolute(x, y);
    s.cursor.pending_wrap = pending_wrap;
    return result;
}

void Terminal::scrollDown(std::uint16_t n) {
    Screen &s = screen();
    const ScrollingRegion r = scrolling_region;
    const std::uint16_t x = s.cursor.x;
    const std::uint16_t y = s.cursor.y;
    const bool pending_wrap = s.cursor.pending_wrap;

    ScrollMargins margins;
    if (s.images.hasPlacements()) {
        const std::uint32_t height = std::uint32_t{r.bottom} - r.top + 1;
        margins = kittyScrollMarginsBegin(static_cast<std::int32_t>(std::min<std::uint32_t>(n, height)), true);
    }
    s.cursorAbsolute(r.left, r.top);
    insertLines(n);
    endMargins(margins);

    s.cursorAbsolute(x, y);
    s.cursor.pending_wrap = pending_wrap;
}

void Terminal::cursorUp(std::uint16_t n) {
    Screen &s = screen();
    s.cursor.pending_wrap = false;
    const std::uint16_t limit = s.cursor.y >= scrolling_region.top ? scrolling_region.top : 0;
    const std::uint16_t count = std::min<std::uint16_t>(std::max<std::uint16_t>(n, 1), s.cursor.y - limit);
    s.cursorAbsolute(s.cursor.x, static_cast<std::uint16_t>(s.cursor.y - count));
}

namespace {

// cursorLeft with reverse wrap on.
[[gnu::noinline]] void cursorLeftWrapping(Terminal &t, std::uint16_t count) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    const ScrollingRegion r = t.scrolling_region;
    std::uint32_t n = std::max<std::uint16_t>(count, 1);
    auto leftLimit = [&] { return c.x >= r.left ? r.left : std::uint16_t{0}; };
    const bool extended = t.modes.get(Mode::extended_reverse_autowrap);

    // A pending wrap stands for one column beyond the last: leaving it is the first step.
    if (c.pending_wrap) {
        c.pending_wrap = false;
        if (--n == 0) return;
    }
    if (!extended && c.x == leftLimit() && c.y <= r.top) {
        s.cursorAbsolute(c.x, r.top);
        return;
    }
    for (;;) {
        const std::uint32_t step = std::min<std::uint32_t>(c.x - leftLimit(), n);
        s.cursorLeft(static_cast<std::uint16_t>(step));
        n -= step;
        if (n == 0) return;
        if (c.y == r.top) {
            if (!extended) return;
            s.cursorAbsolute(r.right, r.bottom);
            --n;
            continue;
        }
        if (c.y == 0) return;
        // Plain reverse wrap only goes back over soft wraps.
        if (!extended) {
            const auto above = c.pin->up(1);
            QUORVEL_ASSERT(above.has_value());
            if (!above->node->page().getRow(above->y).wrap()) return;
        }
        s.cursorAbsolute(r.right, static_cast<std::uint16_t>(c.y - 1));
        --n;
    }
}

} // namespace

void Terminal::cursorLeft(std::uint16_t count) {
    // Without reverse wrap the move stays on the row: that part takes no frame of its own.
    const bool reverse = modes.get(Mode::reverse_autowrap) || modes.get(Mode::extended_reverse_autowrap);
    if (!modes.get(Mode::auto_wrap) || !reverse) {
        Screen &s = screen();
        Screen::Cursor &c = s.cursor;
        const std::uint16_t left = c.x >= scrolling_region.left ? scrolling_region.left : std::uint16_t{0};
        s.cursorLeft(static_cast<std::uint16_t>(std::min<std::uint32_t>(std::max<std::uint16_t>(count, 1), c.x - left)));
        c.pending_wrap = false;
        return;
    }
    cursorLeftWrapping(*this, count);
}

void Terminal::setCursorPos(std::uint16_t row, std::uint16_t col) {
    Screen &s = screen();
    // Without origin mode the bounds are the screen's, and the region is not read at all.
    std::uint32_t row_bound = rows, col_bound = cols, top = 0, left = 0;
    if (modes.get(Mode::origin_relative)) [[unlikely]] {
        const ScrollingRegion r = scrolling_region;
        row_bound = std::uint32_t{r.bottom} + 1;
        col_bound = std::uint32_t{r.right} + 1;
        top = r.top;
        left = r.left;
    }

    const auto y = static_cast<std::uint16_t>(std::min(row_bound, top + std::max<std::uint16_t>(row, 1)) - 1);
    const auto x = static_cast<std::uint16_t>(std::min(col_bound, left + std::max<std::uint16_t>(col, 1)) - 1);
    s.cursor.pending_wrap = false;
    s.cursorTo(x, y);
}

void Terminal::cursorBy(std::uint8_t final, std::uint16_t count) {
    QUORVEL_ASSERT(final >= 'A' && final <= 'D');
    const unsigned kind = final - 'A';
    const bool vertical = kind < 2;
    const bool back = kind == 0 || kind == 3; // up or left
    // Back over the row's start with reverse wrap: the walk, as cursorLeft takes it. The modes
    // first: a branch on the kind first would mispredict.
    const bool reverse = modes.get(Mode::reverse_autowrap) || modes.get(Mode::extended_reverse_autowrap);
    if (reverse && modes.get(Mode::auto_wrap) && kind == 3) [[unlikely]]
        return cursorLeftWrapping(*this, count);
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    const ScrollingRegion r = scrolling_region;
    // The axis as data: a mask the compiler cannot turn back into a branch.
    std::int32_t v = -std::int32_t{vertical};
    asm("" : "+r"(v));
    const auto pick = [v](std::int32_t ifv, std::int32_t ifh) { return (ifv & v) | (ifh & ~v); };
    const std::int32_t x = c.x, y = c.y;
    const std::int32_t at = pick(y, x);
    const std::int32_t low = pick(r.top, r.left), high = pick(r.bottom, r.right), size = pick(rows, cols);
    // A cursor inside the margins stops at them, one outside at the screen's edge.
    const std::int32_t lo = at >= low ? low : 0;
    const std::int32_t hi = at <= high ? high : size - 1;
    const std::int32_t n = std::max<std::int32_t>(count, 1);
    const std::int32_t to = std::min(std::max(back ? at - n : at + n, lo), hi);
    c.pending_wrap = false;
    s.cursorTo(static_cast<std::uint16_t>(pick(x, to)), static_cast<std::uint16_t>(pick(to, y)));
}

void Terminal::scrollViewport(ScrollViewport behavior) {
    Screen &s = screen();
    s.images.image_generation += 1;
    using Scroll = screen::PageList::Scroll;
    switch (behavior.tag) {
    case ScrollViewport::Tag::top: s.page_list.scroll(Scroll::toTop()); break;
    case ScrollViewport::Tag::bottom: s.page_list.scroll(Scroll::toActive()); break;
    case ScrollViewport::Tag::delta_row: s.page_list.scroll(Scroll::deltaRow(behavior.signedValue())); break;
    case ScrollViewport::Tag::row: s.page_list.scroll(Scroll::toRow(behavior.value)); break;
    case ScrollViewport::Tag::delta_prompt: s.page_list.scroll(Scroll::deltaPrompt(behavior.signedValue())); break;
    }
}

void Terminal::scrollViewport(screen::Pin target) {
    Screen &s = screen();
    s.images.image_generation += 1;
    s.page_list.scroll(screen::PageList::Scroll::toPin(target));
}

ScrollMargins Terminal::kittyScrollMarginsBegin(std::int32_t delta, bool region_only) {
    return kitty::graphics_storage::ImageStorage::beginScrollMargins(*this, delta, region_only);
}

} // namespace quorvel::terminal
