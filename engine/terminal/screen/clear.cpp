// Giving cell content back: releasing what cells refer to and filling them with the blank
// cell, for runs of cells, whole rows and the prompt a shell redraws.

#include <algorithm>

#include "lib/log.h"
#include "terminal/screen.h"
#include "terminal/screen_internal.h"

namespace quorvel::screen {

using namespace detail;

// Blanks cells while returning the graphemes, hyperlinks and styles they hold to their page. Every
// clear ends in clearCellsWith, which releases first and fills last; clearCells hands it the pen's
// blank, a default cell that keeps only a palette or RGB background. clearRows,
// clearPromptForRedraw and splitCellBoundary pick the runs. Row flags say whether anything in a
// row needs releasing, so a flag must be set while any cell carries that kind of content.
page::Cell Screen::blankCell() const {
    if (cursor.style_id == style::default_id) return page::Cell{};
    const style::Color &bg = cursor.style.bg_color;
    switch (bg.kind) {
    case style::Color::Kind::palette: return page::Cell::withBgPalette(bg.palette);
    case style::Color::Kind::rgb: return page::Cell::withBgRgb(bg.rgb);
    case style::Color::Kind::none: break;
    }
    return page::Cell{};
}

// Takes its fill from the cursor's current style; callers that must not paint a background call
// clearCellsWith with their own blank.
void Screen::clearCells(page::Page &page, page::Row &row, page::Cell *first, std::uint16_t count) {
    clearCellsWith(page, row, first, count, blankCell());
}

// The run must lie within this row of this page, because references are released through that
// page.
void Screen::clearCellsWith(page::Page &page, page::Row &row, page::Cell *first, std::uint16_t count,
                            page::Cell blank) {
    if (count == 0) return;
    std::byte *base = page.memory.data();
    const auto row_cells = page.getCells(row);
    QUORVEL_ASSERT(first >= row_cells.data() && first + count <= row_cells.data() + row_cells.size());
    const std::span<page::Cell> run(first, count);
    const bool whole = count == page.size.cols;
    // Scans the entire row, not just the run, since cells outside it may still need the flag. A
    // whole-row clear skips the scan.
    auto noneLeft = [&](auto has) { return whole || std::none_of(row_cells.begin(), row_cells.end(), has); };

    if (row.grapheme()) {
        for (page::Cell &c : run)
            if (c.hasGrapheme()) page.clearGrapheme(c);
        if (noneLeft([](const page::Cell &c) { return c.hasGrapheme(); })) row.setGrapheme(false);
    }
    if (row.hyperlink()) {
        for (page::Cell &c : run)
            if (c.hyperlink()) page.clearHyperlink(c);
        if (noneLeft([](const page::Cell &c) { return c.hyperlink(); })) row.setHyperlink(false);
    }
    if (row.styled()) {
        // One release per run of equal ids: a row painted with one style costs one step.
        for (std::size_t i = 0; i < run.size();) {
            // Ids 5, 5, default, 7 give a release of 5 with count 2, nothing for the default, then
            // a release of 7 with count 1.
            const style::Id id = run[i].styleId();
            std::size_t j = i + 1;
            while (j < run.size() && run[j].styleId() == id) ++j;
            if (id != style::default_id) {
                page.styles.releaseMultiple(base, id, static_cast<std::uint16_t>(j - i));
                // Resetting the ids here lets the scan below see these cells as unstyled before
                // they are filled.
                for (std::size_t k = i; k < j; ++k) run[k].setStyleId(style::default_id);
            }
            i = j;
        }
        if (noneLeft([](const page::Cell &c) { return c.hasStyling(); })) row.setStyled(false);
    }
    // A partial clear leaves this flag alone, without checking whether any placeholder remains.
    if (whole) row.setPlaceholder(false);
    // Filling earlier would overwrite the ids and flags that the releases above read.
    page::fillCells(first, count, blank);
}

void Screen::clearRows(point::Point top_left, std::optional<point::Point> bottom_right, bool protected_) {
    auto it = page_list.pageIterator(page_list::Direction::right_down, top_left, bottom_right);
    while (const auto chunk = it.next()) {
        page::Page &page = chunk->node->page();
        // The chunk's links all at once, for less than one map removal each.
        if (!protected_) page.clearHyperlinks(chunk->start, chunk->end, 0, page.size.cols);
        for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
            page::Row &row = page.getRow(y);
            const auto cells = page.getCells(row);
            if (!protected_) {
                clearCells(page, row, cells.data(), page.size.cols);
                // Comes after clearCells, which still needs the row's flags to know what to
                // release.
                resetRowWord(row);
                continue;
            }
            // Protected cells keep their content; each run between them is cleared.
            for (std::size_t x = 0; x < cells.size();) {
                // With ten columns and columns 3 and 4 protected, the runs cleared are 0 to 2 and
                // 5 to 9.
                if (cells[x].isProtected()) {
                    ++x;
                    continue;
                }
                std::size_t end = x + 1;
                while (end < cells.size() && !cells[end].isProtected()) ++end;
                clearCells(page, row, &cells[x], static_cast<std::uint16_t>(end - x));
                x = end;
            }
            row.setDirty(true);
        }
    }
}

// Mode last clears just the cursor's row; the remaining mode clears from the nearest prompt found
// going up from the cursor, with no lower bound.
void Screen::clearPromptForRedraw(PromptRedraw mode) {
    if (mode == PromptRedraw::none || cursor.semantic_content == page::SemanticContent::output) return;
    page::Page &cursor_page = pageOf(*cursor.pin);
    if (mode == PromptRedraw::last) {
        clearCells(cursor_page, *cursor.row, cursor_page.getCells(*cursor.row).data(), cursor_page.size.cols);
        return;
    }
    auto prompts = PageList::promptIterator(*cursor.pin, std::nullopt, page_list::Direction::left_up);
    const auto start = prompts.next();
    if (!start) {
        log::warn(log_scope, "cursor on prompt line but promptIterator found no prompt");
        return;
    }
    const auto from = page_list.pointFromPin(point::Tag::screen, *start);
    QUORVEL_ASSERT(from.has_value());
    auto it = page_list.pageIterator(page_list::Direction::right_down, *from, std::nullopt);
    while (const auto chunk = it.next()) {
        page::Page &page = chunk->node->page();
        for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
            page::Row &row = page.getRow(y);
            clearCells(page, row, page.getCells(row).data(), page.size.cols);
        }
    }
}

// Prepares a cut just left of column x, so that no wide character straddles it; x may equal the
// column count, meaning the right edge.
void Screen::splitCellBoundary(std::uint16_t x) {
    QUORVEL_ASSERT(x <= page_list.cols);
    page::Page &page = pageOf(*cursor.pin);
    page::Row &row = *cursor.row;
    const auto cells = page.getCells(row);
    const std::uint16_t cols = page.size.cols;

    // There is no cell at x here, so only a spacer head in the last column can matter.
    if (x == cols) {
        if (row.wrap() && cells[cols - 1].wide() == page::Wide::spacer_head)
            clearCells(page, row, &cells[cols - 1], 1);
        return;
    }
    if (x <= 1 && row.wrapContinuation() && cells[0].wide() == page::Wide::wide) {
        // The row above continues into this one; its spacer head goes with the wide character.
        if (const auto above = cursor.pin->up(1)) {
            // The row above may be on another page, so its cells are cleared through that page.
            page::Page &above_page = pageOf(*above);
            page::Row &above_row = above_page.getRow(above->y);
            page::Cell &last = above_page.getCells(above_row)[above_page.size.cols - 1];
            if (last.wide() == page::Wide::spacer_head) {
                clearCells(above_page, above_row, &last, 1);
                above_row.setDirty(true);
            }
        }
        if (x == 0) return;
    }
    // For x = 5, a wide character at column 4 also covers column 5, so both go; one starting at
    // column 5 stays whole. Since x is below the column count, the pair fits in the row.
    if (x > 0 && cells[x - 1].wide() == page::Wide::wide) clearCells(page, row, &cells[x - 1], 2);
}

} // namespace quorvel::screen
