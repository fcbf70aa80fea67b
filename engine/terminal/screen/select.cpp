// Selections computed from the cells around a position: a word, a soft-wrapped line, the output
// of one shell command.

#include <algorithm>

#include "terminal/screen.h"
#include "terminal/selection.h"

namespace quorvel::screen {

using selection::Selection;

namespace {

// The column is not checked here: p.x must be below the page's column count.
const page::Cell &cellAt(const Pin &p) {
    const page::Page &page = p.node->page();
    return page.getCells(page.getRow(p.y))[p.x];
}
const page::Row &rowOf(const Pin &p) { return p.node->page().getRow(p.y); }
std::uint16_t lastCol(const Pin &p) { return static_cast<std::uint16_t>(p.node->page().size.cols - 1); }
bool sameRow(const Pin &a, const Pin &b) { return a.node == b.node && a.y == b.y; }

std::optional<Pin> nextCell(const Pin &p) { return p.rightWrap(); }
// Steps back in screen order. From column 0 it goes to the last column of the row above,
// soft-wrapped or not, so a caller that must stay within one line checks wrap() itself.
std::optional<Pin> prevCell(const Pin &p) {
    if (p.x > 0) return Pin{p.node, p.y, static_cast<std::uint16_t>(p.x - 1), false};
    auto up = p.up(1);
    if (!up) return std::nullopt;
    up->x = lastCol(*up);
    return up;
}

bool contains(std::span<const std::uint32_t> list, std::uint32_t cp) {
    return std::find(list.begin(), list.end(), cp) != list.end();
}

// Linear position in screen order, for walks between two pins.
std::uint64_t linear(const Pin &p, std::uint16_t cols) { return selection::absoluteRow(p) * cols + p.x; }

// A cell without text fails as well, so trimming removes blank cells along with the listed
// codepoints.
bool hasTextNotIn(const Pin &p, std::span<const std::uint32_t> list) {
    const page::Cell &c = cellAt(p);
    return c.hasText() && !contains(list, c.codepoint());
}

} // namespace

// Resolves the two spacer cells of a wide character to the character itself, so a word can be
// picked from either half. No value means there is no text to read, which ends a word in
// selectWord.
std::optional<std::uint32_t> Screen::selectWordCodepoint(Pin pin) {
    const page::Cell *c = &cellAt(pin);
    if (c->wide() == page::Wide::spacer_tail) {
        // The tail sits right of its wide character. At column 0 there is no such cell, and x - 1
        // would become 65535.
        if (pin.x == 0) return std::nullopt;
        c = &cellAt(Pin{pin.node, pin.y, static_cast<std::uint16_t>(pin.x - 1), false});
    } else if (c->wide() == page::Wide::spacer_head) {
        // The head fills the end of a row when a wide character went to the next one, so the
        // codepoint is read at column 0 below, where a wide cell must stand.
        auto below = pin.down(1);
        if (!below) return std::nullopt;
        below->x = 0;
        c = &cellAt(*below);
        if (c->wide() != page::Wide::wide) return std::nullopt;
    }
    if (!c->hasText()) return std::nullopt;
    return c->codepoint();
}

// Grows from the pin in both directions while the cells stay of one kind, boundary or not. With
// '(' as a boundary and the text foo((bar, a pin on an o selects foo and a pin on a parenthesis
// selects both parentheses.
std::optional<Selection> Screen::selectWord(Pin pin, std::span<const std::uint32_t> boundaries) const {
    const auto cp = selectWordCodepoint(pin);
    if (!cp) return std::nullopt;
    const bool kind = contains(boundaries, *cp);
    auto sameKind = [&](const Pin &p) {
        const auto c = selectWordCodepoint(p);
        return c && contains(boundaries, *c) == kind;
    };

    Pin end = pin;
    while (true) {
        // A row that is not soft-wrapped ends the word at its last column. This is tested before
        // nextCell, which may carry on into the next row.
        if (end.x == lastCol(end) && !rowOf(end).wrap()) break;
        auto next = nextCell(end);
        if (!next || !sameKind(*next)) break;
        end = *next;
    }
    Pin start = pin;
    while (true) {
        auto prev = prevCell(start);
        if (!prev) break;
        // The word does not continue from a row that is not soft-wrapped into this one.
        if (!sameRow(*prev, start) && !rowOf(*prev).wrap()) break;
        if (!sameKind(*prev)) break;
        start = *prev;
    }
    return Selection::init(start, end, false);
}

// Tries the cells from start towards end, in either direction, and returns the first word found.
// That word may reach past the end pin, since selectWord is not told about it.
std::optional<Selection> Screen::selectWordBetween(Pin start, Pin end, std::span<const std::uint32_t> boundaries) const {
    const std::uint16_t cols = page_list.cols;
    const std::uint64_t a = linear(start, cols), b = linear(end, cols);
    const bool forward = a < b;
    // With 80 columns, a start at row 2 column 5 is 165 and an end at row 1 column 70 is 150: 15
    // steps back, so up to 16 cells are tried. Equal pins give 0 steps and one try.
    const std::uint64_t steps = forward ? b - a : a - b;
    Pin p = start;
    for (std::uint64_t i = 0;; ++i) {
        if (auto word = selectWord(p, boundaries)) return word;
        if (i == steps) return std::nullopt; // the next cell lies beyond the end pin
        auto next = forward ? nextCell(p) : prevCell(p);
        if (!next) return std::nullopt;
        p = *next;
    }
}

std::optional<Selection> Screen::selectLine(const SelectLine &options) const {
    const Pin p = options.pin;
    std::optional<page::SemanticContent> state;
    if (options.semantic_prompt_boundary) state = cellAt(p).semanticContent();
    // Reads *state, so it may be called only while state is set.
    auto differs = [&](const Pin &q) { return cellAt(q).semanticContent() != *state; };

    // 1. The start.
    std::optional<Pin> start;
    if (state) {
        // The pin's own cell cannot differ from itself, so a hit lies at least one column to its
        // left and x + 1 stays in the row.
        for (int x = p.x; x >= 0 && !start; --x) {
            const Pin q{p.node, p.y, static_cast<std::uint16_t>(x), false};
            if (differs(q)) start = Pin{p.node, p.y, static_cast<std::uint16_t>(x + 1), false};
        }
    }
    if (!start) {
        // Column 0 of the topmost row accepted so far. It becomes the start once the row above
        // does not wrap into it.
        Pin reached{p.node, p.y, 0, false};
        while (!start) {
            auto up = reached.up(1);
            if (!up || !rowOf(*up).wrap()) {
                start = reached;
                break;
            }
            if (state) {
                Pin last = *up;
                last.x = lastCol(last);
                // Tested apart from the loop below: if the last cell differs, the start is column
                // 0 of the row underneath, while x + 1 would lie past the end of this row.
                if (differs(last)) {
                    start = reached;
                    break;
                }
                for (int x = lastCol(last) - 1; x >= 0 && !start; --x) {
                    const Pin q{up->node, up->y, static_cast<std::uint16_t>(x), false};
                    if (differs(q)) start = Pin{up->node, up->y, static_cast<std::uint16_t>(x + 1), false};
                }
                if (start) break;
            }
            reached = *up;
            reached.x = 0;
        }
    }

    // 2. The end.
    std::optional<Pin> end;
    Pin row{p.node, p.y, 0, false};
    bool first_row = true;
    while (!end) {
        if (state) {
            // On the pin's row the cells to its left were the start search's concern.
            const std::uint16_t from = first_row ? p.x : 0;
            for (std::uint16_t x = from; x <= lastCol(row) && !end; ++x) {
                const Pin q{row.node, row.y, x, false};
                if (!differs(q)) continue;
                // This cannot happen on the pin's row, where column 0 would have to be the pin's
                // own cell. The row was therefore entered from the one above, and above has a
                // value.
                if (x == 0) {
                    auto above = row.up(1);
                    end = *above;
                    end->x = lastCol(*end);
                } else {
                    end = Pin{row.node, row.y, static_cast<std::uint16_t>(x - 1), false};
                }
            }
            if (end) break;
        }
        if (!rowOf(row).wrap()) {
            end = Pin{row.node, row.y, lastCol(row), false};
            break;
        }
        auto below = row.down(1);
        if (!below) return std::nullopt; // soft-wrapped to the end of the screen
        row = *below;
        row.x = 0;
        first_row = false;
    }

    // 3. Trimming.
    if (!options.whitespace) return Selection::init(*start, *end, false);
    const auto ws = *options.whitespace;
    const std::uint16_t cols = page_list.cols;
    const std::uint64_t a = linear(*start, cols), b = linear(*end, cols);
    if (a > b) return std::nullopt;
    std::optional<Pin> first;
    Pin q = *start;
    // Both ends count, so up to b - a + 1 cells are tested.
    for (std::uint64_t i = 0; i <= b - a; ++i) {
        if (hasTextNotIn(q, ws)) {
            first = q;
            break;
        }
        if (auto n = nextCell(q)) q = *n;
    }
    if (!first) return std::nullopt;
    // The cell in first passes the test and lies at or before the end, so the walk back stops
    // there at the latest and prevCell has a value to give.
    Pin last = *end;
    while (!hasTextNotIn(last, ws)) last = *prevCell(last);
    return Selection::init(*first, last, false);
}

// Uses the prompts around an output cell as limits: the nearest one above, then the next one below
// that. With a prompt above, the result runs from the first output cell with text to the last,
// without blank cells at either end.
std::optional<Selection> Screen::selectOutput(Pin pin) const {
    using page::SemanticContent;
    if (cellAt(pin).semanticContent() != SemanticContent::output) return std::nullopt;
    auto up = PageList::promptIterator(pin, std::nullopt, page_list::Direction::left_up);
    if (const auto prompt = up.next()) {
        auto down = PageList::promptIterator(*prompt, std::nullopt, page_list::Direction::right_down);
        (void)down.next(); // the prompt row itself
        Pin bound;
        // The limit is the last cell above the next prompt, or the end of the screen when no
        // further prompt follows.
        if (const auto next_prompt = down.next()) {
            auto before = next_prompt->up(1);
            if (!before) return std::nullopt;
            bound = *before;
            bound.x = lastCol(bound);
        } else {
            bound = *page_list.getBottomRight(point::Tag::screen);
        }
        const std::uint16_t cols = page_list.cols;
        const std::uint64_t limit = linear(bound, cols);
        // The scan begins on the prompt row itself and passes over cells that are not output or
        // hold no text.
        Pin q = *prompt;
        q.x = 0;
        std::optional<Pin> start;
        while (linear(q, cols) <= limit) {
            const page::Cell &c = cellAt(q);
            if (c.semanticContent() == SemanticContent::output && c.hasText()) {
                start = q;
                break;
            }
            auto n = nextCell(q);
            if (!n) break;
            q = *n;
        }
        if (!start) return std::nullopt;
        Pin end = *start;
        q = *start;
        // Other content ends the output even before the limit. The end moves only onto cells with
        // text, so trailing blanks stay out.
        while (linear(q, cols) <= limit && cellAt(q).semanticContent() == SemanticContent::output) {
            if (cellAt(q).hasText()) end = q;
            auto n = nextCell(q);
            if (!n) break;
            q = *n;
        }
        return Selection::init(*start, end, false);
    }

    // With no prompt above, the output starts at the top of the screen and ends above the first
    // prompt below. Without that one either, nothing is selected.
    auto down = PageList::promptIterator(pin, std::nullopt, page_list::Direction::right_down);
    const auto below = down.next();
    if (!below) return std::nullopt;
    const Pin first = page_list.getTopLeft(point::Tag::screen);
    // Stays here, giving a selection of one cell, when the rows above the prompt hold no text or
    // the prompt is on the first row.
    Pin end = first;
    if (auto before = below->up(1)) {
        Pin q = *before;
        q.x = lastCol(q);
        while (true) {
            if (cellAt(q).hasText()) {
                end = q;
                break;
            }
            auto prev = prevCell(q);
            if (!prev) break;
            q = *prev;
        }
    }
    return Selection::init(first, end, false);
}

} // namespace quorvel::screen
