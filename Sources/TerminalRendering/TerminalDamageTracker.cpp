#include "TerminalDamageTracker.h"

#include <algorithm>
#include <set>

namespace vesk {

TerminalDamageTracker::Snapshot TerminalDamageTracker::snapshotOf(const TerminalRenderScene &scene) {
    const TerminalFrame &frame = scene.frame();
    const bool blinkHidden = frame.cursorVisible && scene.focused() && frame.cursorBlinking && !scene.blinkVisible();
    Snapshot snapshot{
        Geometry{frame.size, scene.size(), scene.scale(), scene.font()->fontName(), scene.font()->pointSize(),
                 scene.cellSize(), scene.inset(), frame.foreground, frame.background, scene.focused()},
        Cursor{frame.cursorColumn, frame.cursorRow, frame.cursorVisible && (!blinkHidden || !scene.composition().isEmpty()),
               frame.cursorStyle, scene.composition().toStdU16String()},
        std::vector<std::vector<TerminalCell>>(frame.size.rows),
        scene.blinkVisible(),
    };
    for (const TerminalCell &cell : frame.cells) {
        if (cell.row < 0 || cell.row >= frame.size.rows) continue;
        snapshot.rows[static_cast<std::size_t>(cell.row)].push_back(cell);
    }
    return snapshot;
}

TerminalRenderDamage TerminalDamageTracker::damage(const TerminalRenderScene &scene) const {
    Snapshot next = snapshotOf(scene);
    if (!previous_ || !(previous_->geometry == next.geometry)) return TerminalRenderDamage::full();

    const long rowCount = static_cast<long>(next.rows.size());
    std::set<long> changed;
    for (long row = 0; row < rowCount; ++row) {
        const auto index = static_cast<std::size_t>(row);
        if (index >= previous_->rows.size() || previous_->rows[index] != next.rows[index]) changed.insert(row);
    }
    if (previous_->blinkVisible != next.blinkVisible) {
        for (long row = 0; row < rowCount; ++row) {
            const auto &cells = next.rows[static_cast<std::size_t>(row)];
            if (std::any_of(cells.begin(), cells.end(), [](const TerminalCell &cell) {
                    return (cell.flags & TerminalCell::blink) != 0 && (cell.flags & TerminalCell::invisible) == 0;
                })) {
                changed.insert(row);
            }
        }
    }
    const Cursor &before = previous_->cursor;
    const Cursor &after = next.cursor;
    if (!(before == after) &&
        (before.visible || after.visible || !before.composition.empty() || !after.composition.empty())) {
        for (long row : {before.row, after.row}) {
            if (row >= 0 && row < rowCount) changed.insert(row);
        }
    }
    if (static_cast<long>(changed.size()) > std::max(rowCount / 2, 1L)) return TerminalRenderDamage::full();
    return TerminalRenderDamage::rows(std::vector<long>(changed.begin(), changed.end()));
}

} // namespace vesk
