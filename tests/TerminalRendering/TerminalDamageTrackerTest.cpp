/*
 * Checks which rows the damage tracker asks to have redrawn when one scene follows another. Each
 * table entry edits a fresh default scene twice, giving the scene to commit and the one that comes
 * after it. The tracker is asked for damage before a commit, after committing the first scene and
 * after a reset. The middle answer must match an exact list of rows or be full damage, while the
 * other two must be full.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TerminalRendering/TerminalDamageTracker.h"

using namespace vesk;

namespace {

struct SceneSpec {
    long columns = 10, rows = 24;
    long cursorColumn = 0, cursorRow = 0;
    bool cursorVisible = true, cursorBlinking = false;
    std::uint32_t background = 0x181B21;
    std::vector<TerminalCell> extra; // replaces the cell at its position
    std::string composition;
    bool focused = true, blinkVisible = true;
    double width = 100;
};

TerminalRenderScene sceneOf(const SceneSpec &spec) {
    std::vector<TerminalCell> cells;
    for (long row = 0; row < spec.rows; ++row) {
        for (long column = 0; column < spec.columns; ++column) {
            cells.emplace_back(column, row, "a", 1, 0xDCE0E8, spec.background, 0);
        }
    }
    // The grid was filled row by row, so a cell's index is row times columns plus column: column 4
    // of row 9 in a 10 column grid is cell 94. The index is not checked, so an extra cell has to
    // lie inside the spec's grid.
    for (const TerminalCell &cell : spec.extra) cells[static_cast<std::size_t>(cell.row * spec.columns + cell.column)] = cell;
    TerminalFrame frame(TerminalSize(spec.columns, spec.rows), std::move(cells), spec.cursorColumn, spec.cursorRow,
                        spec.cursorVisible, 1, 0xDCE0E8, spec.background, spec.cursorBlinking);
    return TerminalRenderScene(std::move(frame), QSizeF(spec.width, 400), 2.0, TerminalFont::resolve(14, std::nullopt),
                               QSizeF(8, 16), 10, QString::fromStdString(spec.composition), spec.focused, spec.blinkVisible);
}

// Differs from the cells sceneOf fills in only by its text, "b" instead of "a", and by the flags
// passed. Its background is the default one of SceneSpec, so it does not follow a spec that
// changes the background.
TerminalCell marked(long column, long row, std::uint16_t flags = 0) {
    return TerminalCell(column, row, "b", 1, 0xDCE0E8, 0x181B21, flags);
}

} // namespace

TEST(TerminalDamageTracker, ComparesWithTheCommittedScene) {
    using Edit = std::function<void(SceneSpec &)>;
    struct Case {
        const char *name;
        Edit before, after;
        // An empty list is still a value and means that no row is damaged; only a missing list
        // stands for full damage.
        std::optional<std::vector<long>> rows; // none: full
    };
    const Edit nothing = [](SceneSpec &) {};
    const auto changedRows = [](long count) {
        return [count](SceneSpec &s) {
            for (long row = 0; row < count; ++row) s.extra.push_back(marked(0, row));
        };
    };
    // The row counts pin the point where a list turns into full damage: 12 of 24 rows is still a
    // list, 13 of 24 and 2 of 2 are full. A grid with a single row is the exception, since its one
    // changed row stays a list.
    const Case cases[] = {
        {"same scene", nothing, nothing, std::vector<long>{}},
        {"one cell", nothing, [](SceneSpec &s) { s.extra = {marked(4, 9)}; }, std::vector<long>{9}},
        {"cursor 3 to 5", [](SceneSpec &s) { s.cursorRow = 3; }, [](SceneSpec &s) { s.cursorRow = 5; },
         std::vector<long>{3, 5}},
        {"hidden cursor moves",
         [](SceneSpec &s) { s.cursorRow = 3, s.cursorVisible = false; },
         [](SceneSpec &s) { s.cursorRow = 5, s.cursorVisible = false; }, std::vector<long>{}},
        {"blinking cursor in its off phase moves",
         [](SceneSpec &s) { s.cursorRow = 3, s.cursorBlinking = true, s.blinkVisible = false; },
         [](SceneSpec &s) { s.cursorRow = 5, s.cursorBlinking = true, s.blinkVisible = false; }, std::vector<long>{}},
        {"hidden cursor gains a composition", [](SceneSpec &s) { s.cursorRow = 3, s.cursorVisible = false; },
         [](SceneSpec &s) { s.cursorRow = 3, s.cursorVisible = false, s.composition = "ka"; }, std::vector<long>{3}},
        {"12 of 24 rows", nothing, changedRows(12),
         std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"13 of 24 rows", nothing, changedRows(13), std::nullopt},
        {"2 of 2 rows", [](SceneSpec &s) { s.rows = 2; }, [](SceneSpec &s) { s.rows = 2, s.extra = {marked(0, 0), marked(0, 1)}; },
         std::nullopt},
        {"1 of 1 row", [](SceneSpec &s) { s.rows = 1; }, [](SceneSpec &s) { s.rows = 1, s.extra = {marked(0, 0)}; },
         std::vector<long>{0}},
        {"blink phase with a blinking cell",
         [](SceneSpec &s) { s.extra = {marked(2, 7, TerminalCell::blink)}; },
         [](SceneSpec &s) { s.extra = {marked(2, 7, TerminalCell::blink)}, s.blinkVisible = false; },
         std::vector<long>{7}},
        {"blink phase with an invisible blinking cell",
         [](SceneSpec &s) { s.extra = {marked(2, 7, TerminalCell::blink | TerminalCell::invisible)}; },
         [](SceneSpec &s) {
             s.extra = {marked(2, 7, TerminalCell::blink | TerminalCell::invisible)}, s.blinkVisible = false;
         },
         std::vector<long>{}},
        {"focus", nothing, [](SceneSpec &s) { s.focused = false; }, std::nullopt},
        {"default background", nothing, [](SceneSpec &s) { s.background = 0x000000; }, std::nullopt},
        {"surface size", nothing, [](SceneSpec &s) { s.width = 101; }, std::nullopt},
        {"grid size", nothing, [](SceneSpec &s) { s.columns = 11; }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec before, after;
        c.before(before);
        // Applied to a second default scene and not on top of the first, so an edit has to repeat
        // whatever both scenes share, as the hidden cursor cases do with cursorVisible.
        c.after(after);
        TerminalDamageTracker tracker;
        EXPECT_TRUE(tracker.damage(sceneOf(before)).isFull()) << "nothing committed yet";
        tracker.commit(sceneOf(before));
        const TerminalRenderDamage damage = tracker.damage(sceneOf(after));
        if (c.rows) {
            EXPECT_EQ(damage, TerminalRenderDamage::rows(*c.rows));
        } else {
            EXPECT_TRUE(damage.isFull());
        }
        // Forgets the committed scene: the very scene that was committed gives full damage again,
        // as on a new tracker.
        tracker.reset();
        EXPECT_TRUE(tracker.damage(sceneOf(before)).isFull());
    }
}
