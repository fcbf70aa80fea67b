/*
 * Compares a scene with the one last passed to commit and reports the rows that need drawing
 * again. commit keeps a snapshot: the scene, its geometry and cursor, its cells grouped by row and
 * the blink phase. damage builds the same values for the new scene and marks rows whose cells,
 * blinking text or cursor differ. A changed geometry, a missing snapshot or too many marked rows
 * gives full damage instead.
 */
#include "TerminalDamageTracker.h"

#include <algorithm>

namespace vesk {

TerminalDamageTracker::Geometry TerminalDamageTracker::geometryOf(const TerminalRenderScene &scene) {
    const TerminalFrame &frame = scene.frame();
    return Geometry{frame.size,       scene.size(),     scene.scale(),    scene.font()->fontName(), scene.font()->pointSize(),
                    scene.cellSize(), scene.inset(),    frame.foreground, frame.background,         scene.focused()};
}

TerminalDamageTracker::Cursor TerminalDamageTracker::cursorOf(const TerminalRenderScene &scene) {
    const TerminalFrame &frame = scene.frame();
    // The renderer hides a blinking cursor of a focused view in the off phase, unless marked
    // text is shown at it.
    const bool blinkHidden = frame.cursorVisible && scene.focused() && frame.cursorBlinking && !scene.blinkVisible();
    return Cursor{frame.cursorColumn, frame.cursorRow,
                  frame.cursorVisible && (!blinkHidden || !scene.composition().isEmpty()), frame.cursorStyle,
                  scene.composition().toStdU16String()};
}

// A counting sort: count the cells of each row one slot ahead, add the counts up into start
// positions, then place the indices. With three rows, two cells in row 0 and one in row 2,
// rowStart becomes 0, 2, 2, 3.
TerminalDamageTracker::Rows TerminalDamageTracker::rowsOf(const TerminalFrame &frame) {
    const std::size_t rowCount = frame.size.rows;
    Rows rows;
    rows.rowStart.assign(rowCount + 1, 0);
    for (const TerminalCell &cell : frame.cells) {
        if (cell.row >= 0 && static_cast<std::size_t>(cell.row) < rowCount) ++rows.rowStart[static_cast<std::size_t>(cell.row) + 1];
    }
    for (std::size_t row = 0; row < rowCount; ++row) rows.rowStart[row + 1] += rows.rowStart[row];
    rows.order.resize(rows.rowStart[rowCount]);
    // A moving copy of the starts, one write position per row, because rowStart itself must stay
    // as it is for the readers.
    std::vector<std::uint32_t> next(rows.rowStart.begin(), rows.rowStart.end() - 1);
    for (std::size_t index = 0; index < frame.cells.size(); ++index) {
        const long row = frame.cells[index].row;
        if (row >= 0 && static_cast<std::size_t>(row) < rowCount) {
            rows.order[next[static_cast<std::size_t>(row)]++] = static_cast<std::uint32_t>(index);
        }
    }
    return rows;
}

void TerminalDamageTracker::commit(std::shared_ptr<const TerminalRenderScene> scene) {
    previous_ = Snapshot{geometryOf(*scene), cursorOf(*scene), scene, rowsOf(scene->frame()), scene->blinkVisible()};
}

TerminalRenderDamage TerminalDamageTracker::damage(const TerminalRenderScene &scene) const {
    if (!previous_ || !(previous_->geometry == geometryOf(scene))) return TerminalRenderDamage::full();

    const TerminalFrame &frame = scene.frame();
    const std::vector<TerminalCell> &before = previous_->scene->frame().cells;
    const Rows rows = rowsOf(frame);
    const long rowCount = frame.size.rows; // the geometries agree: the same for both
    std::vector<bool> changed(static_cast<std::size_t>(rowCount), false);
    for (std::size_t row = 0; row < static_cast<std::size_t>(rowCount); ++row) {
        const std::uint32_t start = rows.rowStart[row], end = rows.rowStart[row + 1];
        const std::uint32_t oldStart = previous_->rows.rowStart[row], oldEnd = previous_->rows.rowStart[row + 1];
        if (end - start != oldEnd - oldStart) {
            changed[row] = true;
            continue;
        }
        for (std::uint32_t i = 0; i < end - start; ++i) {
            // Compared through both index lists, since extra cells in an earlier row shift the
            // frame positions of unchanged cells behind them.
            if (!(frame.cells[rows.order[start + i]] == before[previous_->rows.order[oldStart + i]])) {
                changed[row] = true;
                break;
            }
        }
    }
    // The phase is not part of a cell, so equal cells can still look different. Invisible cells
    // show no text in either phase.
    if (previous_->blinkVisible != scene.blinkVisible()) {
        for (const TerminalCell &cell : frame.cells) {
            if (cell.row >= 0 && cell.row < rowCount && (cell.flags & TerminalCell::blink) != 0 &&
                (cell.flags & TerminalCell::invisible) == 0) {
                changed[static_cast<std::size_t>(cell.row)] = true;
            }
        }
    }
    const Cursor &oldCursor = previous_->cursor;
    const Cursor newCursor = cursorOf(scene);
    // A cursor that is neither drawn nor holding a composition before or after may move without
    // damage. Otherwise both rows count: the old one to erase it, the new one to draw it.
    if (!(oldCursor == newCursor) && (oldCursor.visible || newCursor.visible || !oldCursor.composition.empty() ||
                                      !newCursor.composition.empty())) {
        for (long row : {oldCursor.row, newCursor.row}) {
            if (row >= 0 && row < rowCount) changed[static_cast<std::size_t>(row)] = true;
        }
    }
    std::vector<long> list;
    for (long row = 0; row < rowCount; ++row) {
        if (changed[static_cast<std::size_t>(row)]) list.push_back(row);
    }
    // Of 24 rows, 12 are still listed and 13 become full damage. The lower bound of 1 lets a
    // one-row grid report its row.
    if (static_cast<long>(list.size()) > std::max(rowCount / 2, 1L)) return TerminalRenderDamage::full();
    return TerminalRenderDamage::rows(std::move(list));
}

} // namespace vesk
