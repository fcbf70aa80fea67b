#pragma once

// Which rows of a scene differ from the scene of the last frame that reached the screen:
// nothing, a list of rows, or everything.

#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TerminalCore/TerminalCell.h"
#include "TerminalCore/TerminalSize.h"
#include "TerminalRenderScene.h"

namespace vesk {

class TerminalRenderDamage {
public:
    enum class Kind { rows, full };

    static TerminalRenderDamage full() { return TerminalRenderDamage(Kind::full, {}); }
    // Ascending, without duplicates.
    static TerminalRenderDamage rows(std::vector<long> rows) { return TerminalRenderDamage(Kind::rows, std::move(rows)); }

    Kind kind() const { return kind_; }
    bool isFull() const { return kind_ == Kind::full; }
    const std::vector<long> &rowList() const { return rows_; }
    bool isEmpty() const { return kind_ == Kind::rows && rows_.empty(); }

    friend bool operator==(const TerminalRenderDamage &, const TerminalRenderDamage &) = default;

private:
    TerminalRenderDamage(Kind kind, std::vector<long> rows) : kind_(kind), rows_(std::move(rows)) {}
    Kind kind_;
    std::vector<long> rows_;
};

class TerminalDamageTracker {
public:
    TerminalRenderDamage damage(const TerminalRenderScene &scene) const;
    void commit(const TerminalRenderScene &scene) { commit(std::make_shared<const TerminalRenderScene>(scene)); }
    // Keeps the scene itself, which the frame cache already holds: no second copy of its cells.
    void commit(std::shared_ptr<const TerminalRenderScene> scene);
    void reset() { previous_.reset(); }

private:
    struct Geometry {
        TerminalSize grid;
        QSizeF size;
        double scale;
        std::string fontName;
        double fontSize;
        QSizeF cell;
        double inset;
        std::uint32_t foreground;
        std::uint32_t background;
        bool focused;
        friend bool operator==(const Geometry &, const Geometry &) = default;
    };
    struct Cursor {
        long column;
        long row;
        bool visible; // as drawn: a blinking cursor in its off phase counts only with a composition
        std::uint8_t style;
        std::u16string composition;
        friend bool operator==(const Cursor &, const Cursor &) = default;
    };
    // A row's cells are the frame's cells of that row in frame order; they are kept as indices
    // into the scene's cells, grouped by row (`order`, with row r at rowStart[r] up to
    // rowStart[r + 1]); cells outside the grid's rows are left out.
    struct Rows {
        std::vector<std::uint32_t> order;
        std::vector<std::uint32_t> rowStart;
    };
    struct Snapshot {
        Geometry geometry;
        Cursor cursor;
        std::shared_ptr<const TerminalRenderScene> scene;
        Rows rows;
        bool blinkVisible;
    };
    static Geometry geometryOf(const TerminalRenderScene &scene);
    static Cursor cursorOf(const TerminalRenderScene &scene);
    static Rows rowsOf(const TerminalFrame &frame);

    std::optional<Snapshot> previous_;
};

} // namespace vesk
