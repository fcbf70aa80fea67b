// Printing at the cursor: character sets, widths, grapheme clusters, wide characters at the
// margin, soft wrap and insert mode. print is the reference; printSlice writes runs of plain
// text a row at a time and must give exactly the pages print gives.

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lib/log.h"
#include "lib/panic.h"
#include "simd/vt.h"
#include "terminal/sgr.h"
#include "terminal/terminal.h"
#include "unicode/grapheme.h"
#include "unicode/properties.h"
#include "unicode/tables.h"

namespace quorvel::terminal {

namespace {

constexpr std::string_view log_scope = "terminal";

#if defined(__x86_64__)
// Long runs of cell writes take twice the width where the CPU allows.
const bool has_avx2 = simd::vt::avx2Supported();
#endif

using modes::Mode;
using page::Cell;
using page::Row;
using page::Wide;
using screen::Charset;

constexpr std::uint32_t vs15 = 0xFE0E; // text presentation
constexpr std::uint32_t vs16 = 0xFE0F; // emoji presentation
// Decoding never yields more; a caller's u32 might, and 21 cell bits would turn it into some
// other character.
constexpr std::uint32_t replacement = 0xFFFD;
// A cluster whose first cell moves to the next row takes this many codepoints with it: all
// the grapheme storage keeps.
constexpr std::size_t max_cluster_copy = page::grapheme_max_extra;

using CharsetTable = std::array<std::uint16_t, 256>;

constexpr CharsetTable identityTable() {
    CharsetTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint16_t>(i);
    return t;
}

constexpr CharsetTable britishTable() {
    CharsetTable t = identityTable();
    t[0x23] = 0x00A3;
    return t;
}

// DEC Special Graphics: 0x60 to 0x7E become line drawing and symbols.
constexpr CharsetTable decSpecialTable() {
    CharsetTable t = identityTable();
    constexpr std::uint16_t graphics[] = {0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
                                          0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
                                          0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
                                          0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
    static_assert(std::size(graphics) == 0x7F - 0x60);
    for (std::size_t i = 0; i < std::size(graphics); ++i) t[0x60 + i] = graphics[i];
    return t;
}

constexpr CharsetTable british_table = britishTable();
constexpr CharsetTable dec_special_table = decSpecialTable();

// The table of a set that maps, or null for utf8 and ascii.
const CharsetTable *charsetTable(Charset set) {
    switch (set) {
    case Charset::british: return &british_table;
    case Charset::dec_special: return &dec_special_table;
    case Charset::utf8:
    case Charset::ascii: break;
    }
    return nullptr;
}

// Printing asks for modes per codepoint. The bit is fixed at compile time here: looked up
// through ModeState::get, the switch from mode to bit is not always folded on this path.
template <Mode mode>
bool on(const Terminal &t) {
    constexpr std::uint64_t bit = std::uint64_t{1} << modes::bitOf(mode);
    return (t.modes.values.bits() & bit) != 0;
}

// graphemeBreak on classes already looked up: printing has each codepoint's record at hand,
// and the cluster walks keep their predecessor's class. Same table, same index, same state.
bool breakStep(unicode::BreakClass first, unicode::BreakClass second, unicode::grapheme::BreakState &state) {
    const std::uint8_t entry =
        unicode::tables::grapheme_break[static_cast<unsigned>(second) * 256 + static_cast<unsigned>(first) * 8 +
                                        (state & 0x7)];
    state = entry >> 1;
    return entry & 1;
}

// The same from state 0: a boundary between a cluster of one codepoint and the next.
bool boundary(unicode::BreakClass first, unicode::BreakClass second) {
    unicode::grapheme::BreakState state = 0;
    return breakStep(first, second, state);
}

// Printing stops at the right margin only for a cursor inside it.
std::uint16_t rightLimit(const Terminal &t) {
    const std::uint16_t x = t.screen().cursor.x;
    return x <= t.scrolling_region.right ? static_cast<std::uint16_t>(t.scrolling_region.right + 1) : t.cols;
}

page::Page &cursorPage(Screen &s) { return s.cursor.pin->node->page(); }

Cell *rowCells(Screen &s) { return cursorPage(s).getCells(*s.cursor.row).data(); }

// Advance after writing the cursor cell: onto the next column, or a pending wrap at the limit.
void advance(Terminal &t) {
    Screen::Cursor &c = t.screen().cursor;
    if (c.x == rightLimit(t) - 1) {
        c.pending_wrap = true;
    } else {
        t.screen().cursorRight(1);
    }
}

// A wide character at the start of this row may have been wrapped from the row above, which
// then ends in a spacer head; once the character goes, the head stands for nothing.
void releaseSpacerHeadAbove(Screen &s) {
    if (s.cursor.y == 0 || s.cursor.x > 1) return;
    Cell *last = s.cursorCellEndOfPrev();
    if (last->wide() == Wide::spacer_head) last->setWide(Wide::narrow);
}

void clearRowGraphemeFlagIfNone(page::Page &page, Row &row) {
    const auto cells = page.getCells(row);
    if (std::none_of(cells.begin(), cells.end(), [](const Cell &c) { return c.hasGrapheme(); }))
        row.setGrapheme(false);
}

void clearRowHyperlinkFlagIfNone(page::Page &page, Row &row) {
    const auto cells = page.getCells(row);
    if (std::none_of(cells.begin(), cells.end(), [](const Cell &c) { return c.hyperlink(); }))
        row.setHyperlink(false);
}

// The cell word the cursor's pen gives a codepoint of a width; the hyperlink bit is the
// caller's.
std::uint64_t penWord(const Screen::Cursor &c, std::uint32_t cp, Wide width) {
    return std::uint64_t(page::ContentTag::codepoint) | (std::uint64_t(cp & 0x1FFFFF) << Cell::content_shift) |
           (std::uint64_t(c.style_id) << Cell::style_id_shift) | (std::uint64_t(width) << Cell::wide_shift) |
           (c.protected_ ? Cell::protected_bit : 0) |
           (std::uint64_t(c.semantic_content) << Cell::semantic_content_shift);
}

// Writes the cursor cell: what it held is given back, then the codepoint with the cursor's
// style, protection, semantic content and link.
void cellWrite(Screen &s, std::uint32_t cp, Wide width) {
    Screen::Cursor &c = s.cursor;
    page::Page &page = cursorPage(s);
    std::byte *base = page.memory.data();
    Cell &cell = *c.cell;
    Row &row = *c.row;

    if (cell.hasGrapheme()) {
        page.clearGrapheme(cell);
        clearRowGraphemeFlagIfNone(page, row);
    }
    const style::Id old_style = cell.styleId();
    if (old_style != c.style_id && old_style != style::default_id) page.styles.release(base, old_style);
    const bool had_link = cell.hyperlink();
    cell.raw = penWord(c, cp, width) | (cell.raw & Cell::hyperlink_bit);
    if (old_style != c.style_id && c.style_id != style::default_id) {
        page.styles.use(base, c.style_id);
        row.setStyled(true);
    }
    if (cp == page::placeholder_codepoint) row.setPlaceholder(true);

    if (c.hyperlink_id != 0) {
        if (auto r = s.cursorSetHyperlink(); !r) {
            log::warn(log_scope, "error reallocating for more hyperlink space, ignoring hyperlink err=", r.error());
            // The page may have been rebuilt: look the cell up again. It must not keep a link
            // it had before.
            Cell &now = *s.cursor.cell;
            if (now.hyperlink()) {
                cursorPage(s).clearHyperlink(now);
                clearRowHyperlinkFlagIfNone(cursorPage(s), *s.cursor.row);
            }
        }
    } else if (had_link) {
        page.clearHyperlink(cell);
        clearRowHyperlinkFlagIfNone(page, row);
    }
}

bool isVariationSelector(std::uint32_t cp) { return cp == vs15 || cp == vs16; }

// Whether printing `cp` with clustering on would attach it to the cluster before the cursor
// instead of starting a cell. May answer true when print would find a boundary after all
// (print then decides); never false when print would join.
bool mayJoinBefore(Screen &s, unicode::Properties props) {
    const Screen::Cursor &c = s.cursor;
    if (c.pending_wrap) return true;
    if (c.x == 0) return false;
    const Cell *prev = c.cell - 1;
    if (prev->wide() == Wide::spacer_tail) --prev;
    if (prev->hasGrapheme()) return true;
    if (!prev->hasText()) return false;
    return !boundary(unicode::breakClass(prev->codepoint()), props.breakClass());
}

// --- single codepoints ---

enum class JoinOutcome { boundary, done };

struct Join {
    JoinOutcome outcome;
    Result<void> result;
};

Result<void> printZeroWidth(Terminal &t, std::uint32_t cp) {
    Screen &s = t.screen();
    const Screen::Cursor &c = s.cursor;
    // Clustering on: a mark that joins nothing has no cell to go to.
    if (on<Mode::grapheme_clustering>(t)) return {};

    // After the last column the cursor still stands on the cell just printed. That holds with
    // auto-wrap off too, where the pending wrap is never carried out.
    const std::uint16_t offset = c.pending_wrap ? 0 : 1;
    if (c.x == 0 && offset == 1) {
        log::warn(log_scope, "zero-width character with no prior character, ignoring");
        return {};
    }
    Cell *target = c.cell - offset;
    if (target->wide() == Wide::spacer_tail && c.x - offset > 0) --target;
    if (!target->hasText()) {
        log::warn(log_scope, "zero-width character with no prior character, ignoring");
        return {};
    }
    if (isVariationSelector(cp) &&
        unicode::breakClass(target->codepoint()) != unicode::BreakClass::extended_pictographic)
        return {};
    return s.appendGrapheme(target, cp);
}

// Moves the cluster in the last cell before the limit to the start of the next row as a wide
// character. The cursor is on the cluster cell.
Result<void> wrapClusterWide(Terminal &t) {
    Screen &s = t.screen();
    const bool at_edge = rightLimit(t) == t.cols;
    if (at_edge) s.cursor.row->setWrap(true);
    Cell &cell = *s.cursor.cell;
    const std::uint32_t cp = cell.codepoint();
    std::array<std::uint32_t, max_cluster_copy> extra;
    std::size_t extra_len = 0;
    if (cell.hasGrapheme()) {
        const auto g = cursorPage(s).lookupGrapheme(cell);
        QUORVEL_ASSERT(g.has_value());
        extra_len = std::min(g->size(), extra.size());
        std::copy_n(g->begin(), extra_len, extra.begin());
    }
    t.writeCell(0, at_edge ? Wide::spacer_head : Wide::narrow);
    if (auto r = t.printWrap(); !r) return r;
    t.writeCell(cp, Wide::wide);
    if (extra_len > 0) return s.setGraphemes(s.cursor.cell, std::span(extra.data(), extra_len));
    return {};
}

// Makes the cluster in column x - offset wide (it takes the next cell as its spacer tail) and
// leaves the cursor after it; `cluster_x` becomes the cluster's column. False when the
// codepoint that widens it must be dropped.
Result<bool> widenCluster(Terminal &t, std::uint16_t offset, std::uint16_t &cluster_x) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    cluster_x = static_cast<std::uint16_t>(c.x - offset);
    if (c.cell[-static_cast<std::ptrdiff_t>(offset)].wide() == Wide::wide) return true;
    // A region narrower than two columns has no room for a wide cell: the cluster stays
    // narrow rather than leaving its spacer tail outside the screen.
    if (rightLimit(t) - t.scrolling_region.left < 2) return true;

    s.cursorLeft(offset);
    if (c.x == rightLimit(t) - 1) {
        if (!on<Mode::auto_wrap>(t)) return false;
        if (auto r = wrapClusterWide(t); !r) return std::unexpected(r.error());
    } else {
        c.cell->setWide(Wide::wide);
    }
    cluster_x = c.x;
    s.cursorRight(1);
    t.writeCell(0, Wide::spacer_tail);
    advance(t);
    return true;
}

Result<void> appendToCluster(Screen &s, std::uint16_t cluster_x, std::uint32_t cp) {
    s.cursor.row->setDirty(true);
    return s.appendGrapheme(&rowCells(s)[cluster_x], cp);
}

// Grapheme clustering: joins `cp` to the cluster before the cursor when the break rules find
// no boundary between them.
Join tryJoin(Terminal &t, std::uint32_t cp, unicode::Properties props) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    std::uint16_t offset;
    if (on<Mode::auto_wrap>(t)) {
        offset = c.pending_wrap ? 0 : 1;
    } else {
        offset = c.x == rightLimit(t) - 1 && c.cell->hasText() ? 0 : 1;
    }
    if (c.cell[-static_cast<std::ptrdiff_t>(offset)].wide() == Wide::spacer_tail && c.x > offset) ++offset;
    const Cell &cluster = c.cell[-static_cast<std::ptrdiff_t>(offset)];
    if (!cluster.hasText()) return {JoinOutcome::boundary, {}};

    unicode::grapheme::BreakState state = 0;
    // The codepoint a presentation selector would apply to: a selector after a selector
    // (U+2764 U+FE0F U+FE0E) changes the presentation of the same character again.
    std::uint32_t presented = cluster.codepoint();
    unicode::BreakClass last = unicode::breakClass(presented);
    if (cluster.hasGrapheme()) {
        const auto g = cursorPage(s).lookupGrapheme(cluster);
        QUORVEL_ASSERT(g.has_value());
        for (std::uint32_t next : *g) {
            const unicode::BreakClass next_class = unicode::breakClass(next);
            breakStep(last, next_class, state);
            last = next_class;
            if (!isVariationSelector(next)) presented = next;
        }
    }
    if (breakStep(last, props.breakClass(), state)) return {JoinOutcome::boundary, {}};

    // A presentation selector counts only after a codepoint that has such variations.
    if (isVariationSelector(cp) && !unicode::properties(presented).emojiVariation()) return {JoinOutcome::done, {}};

    std::uint16_t cluster_x = static_cast<std::uint16_t>(c.x - offset);
    if (cp == vs15) {
        Cell &cell = rowCells(s)[cluster_x];
        if (cell.wide() == Wide::wide) {
            cell.setWide(Wide::narrow);
            if (cluster_x < t.cols - 1) rowCells(s)[cluster_x + 1].setWide(Wide::narrow);
            c.pending_wrap = false;
            s.cursorHorizontalAbsolute(std::min<std::uint16_t>(cluster_x + 1, rightLimit(t) - 1));
        }
    } else if (cp == vs16 || (props.width() > 0 && !props.noWiden())) {
        auto widened = widenCluster(t, offset, cluster_x);
        if (!widened) return {JoinOutcome::done, std::unexpected(widened.error())};
        if (!*widened) return {JoinOutcome::done, {}};
    }
    return {JoinOutcome::done, appendToCluster(s, cluster_x, cp)};
}

// print with the codepoint's record looked up already (by printSlice, which needs it first).
Result<void> printCodepoint(Terminal &t, std::uint32_t c, unicode::Properties props) {
    if (t.status_display != StatusDisplay::main) return {};
    Screen &s = t.screen();
    Screen::Cursor &cur = s.cursor;

    screen::CharsetSlot slot = s.charsets.gl;
    if (s.charsets.single_shift) {
        slot = *s.charsets.single_shift;
        s.charsets.single_shift.reset(); // one codepoint only, whatever it turns out to be
    }
    const Charset set = s.charsets.sets[static_cast<std::size_t>(slot)];

    std::uint8_t width = 1;
    if (c > 0xFF) {
        if (on<Mode::grapheme_clustering>(t) && cur.x > 0) {
            Join join = tryJoin(t, c, props);
            if (join.outcome == JoinOutcome::done) return join.result;
        }
        width = props.width();
        if (width == 0) return printZeroWidth(t, c);
    }

    t.previous_char = c;
    if (cur.pending_wrap) {
        if (on<Mode::auto_wrap>(t)) {
            if (auto r = t.printWrap(); !r) return r;
        } else {
            cur.pending_wrap = false;
        }
    }
    if (on<Mode::insert_replace>(t) && std::uint32_t{cur.x} + width < t.cols) t.insertBlanks(width);

    if (width == 1) {
        cur.row->setDirty(true);
        if (c <= 0xFF) {
            if (const CharsetTable *table = charsetTable(set)) c = (*table)[c];
        }
        page::Page &page = cursorPage(s);
        Cell *cell = cur.cell;
        if (cell->wide() == Wide::wide && cur.x < t.cols - 1) {
            s.clearCells(page, *cur.row, cell + 1, 1);
            releaseSpacerHeadAbove(s);
        } else if (cell->wide() == Wide::spacer_tail && cur.x > 0) {
            s.clearCells(page, *cur.row, cell - 1, 1);
            releaseSpacerHeadAbove(s);
        }
        cellWrite(s, c, Wide::narrow);
        advance(t);
        return {};
    }

    // Width 2.
    const std::uint16_t limit = rightLimit(t);
    if (limit - t.scrolling_region.left < 2) {
        // No room for two cells anywhere on the line: the character is dropped.
        cur.row->setDirty(true);
        t.writeCell(0, Wide::narrow);
        advance(t);
        return {};
    }
    if (cur.x == limit - 1) {
        if (!on<Mode::auto_wrap>(t)) return {};
        if (limit == t.cols) {
            cur.row->setWrap(true);
            t.writeCell(0, Wide::spacer_head);
        } else {
            t.writeCell(0, Wide::narrow);
        }
        if (auto r = t.printWrap(); !r) return r;
    }
    cur.row->setDirty(true);
    if (cur.cell->wide() == Wide::spacer_tail && cur.x > 0) {
        s.clearCells(cursorPage(s), *cur.row, cur.cell - 1, 1);
        releaseSpacerHeadAbove(s);
    }
    cellWrite(s, c, Wide::wide);
    s.cursorRight(1);
    t.writeCell(0, Wide::spacer_tail);
    advance(t);
    return {};
}

} // namespace

Result<void> Terminal::print(std::uint32_t c) {
    if (c > unicode::max_codepoint) c = replacement;
    return printCodepoint(*this, c, c > 0xFF ? unicode::properties(c) : unicode::Properties{0});
}

Result<void> Terminal::printWrap() {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    // Only a row that reaches the screen's last column is soft-wrapped; a cursor that stops at
    // a right margin inside the screen starts a new line.
    const bool soft = c.x == cols - 1;
    if (soft) c.row->setWrap(true);
    const page::SemanticContent content = c.semantic_content;
    const bool clear_eol = c.semantic_clear_eol;
    if (auto r = index(); !r) return r;
    s.cursorHorizontalAbsolute(scrolling_region.left);
    // The text goes on: index must not end the prompt or input it is part of.
    c.semantic_content = content;
    c.semantic_clear_eol = clear_eol;
    if (content == page::SemanticContent::prompt) c.row->setSemanticPrompt(page::SemanticPrompt::prompt_continuation);
    if (soft) c.row->setWrapContinuation(true);
    return {};
}

void Terminal::writeCell(std::uint32_t c, Wide width) {
    Screen &s = screen();
    Screen::Cursor &cur = s.cursor;
    Cell *cell = cur.cell;
    if (cell->wide() != width) {
        if (cell->wide() == Wide::wide && cur.x < cols - 1) {
            s.clearCells(cursorPage(s), *cur.row, cell + 1, 1);
            releaseSpacerHeadAbove(s);
        } else if (cell->wide() == Wide::spacer_tail && cur.x > 0) {
            s.clearCells(cursorPage(s), *cur.row, cell - 1, 1);
            releaseSpacerHeadAbove(s);
        }
    }
    cellWrite(s, c, width);
}

// --- runs ---

namespace {

// How far from `i` the codepoints stay within 0x10..0xFF: text that needs no table lookup.
std::size_t latin1RunEnd(std::span<const std::uint32_t> cps, std::size_t i) {
    const std::size_t n = cps.size();
#if defined(__SSE2__)
    // (cp - 0x10) < 0xF0 unsigned, 8 at a time: SSE2 compares signed, so both sides are
    // shifted by 2^31.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u - 0x10u));
    const __m128i bound = _mm_set1_epi32(static_cast<int>(0x80000000u + 0xF0u));
    while (i + 8 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cps.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cps.data() + i + 4));
        const __m128i in_a = _mm_cmplt_epi32(_mm_add_epi32(a, bias), bound);
        const __m128i in_b = _mm_cmplt_epi32(_mm_add_epi32(b, bias), bound);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(in_a))) |
                              (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(in_b))) << 4);
        if (mask != 0xFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
        i += 8;
    }
#endif
    while (i < n && cps[i] - 0x10u < 0xF0u) ++i;
    return i;
}

struct RunContext {
    bool clustering;
    bool wide_ok; // codepoints above 0xFF may be written in runs
    bool insert;  // insert mode: room is made before the run's cells on each row
    const CharsetTable *table;
    // A page whose link map was full and could not grow, at the entry count it had then: until
    // that changes every cell print writes there gets no link, so runs write them without one
    // instead of trying to grow the map for each.
    struct LinksRefused {
        const std::byte *base = nullptr;
        std::uint32_t count = 0;
    };
    mutable LinksRefused links_refused;
};

// How many cells a run may write with the cursor's link before its page's link map is full;
// SIZE_MAX when the cells get no link (none is open, or the page refused it).
std::size_t linkRoom(Screen &s, const RunContext &ctx) {
    if (s.cursor.hyperlink_id == 0) return SIZE_MAX;
    const page::Page &page = cursorPage(s);
    const auto map = page.hyperlink_map.map(page.memory.data());
    if (ctx.links_refused.base == page.memory.data() && ctx.links_refused.count == map.count()) return SIZE_MAX;
    return map.maxLoad() - map.count();
}

// The cursor's link on cells a run has just written over cells without links.
void linkWritten(Screen &s, std::size_t room, Cell *first, std::size_t n) {
    if (room != SIZE_MAX) cursorPage(s).setHyperlinks(*s.cursor.row, first, n, s.cursor.hyperlink_id);
}

// One character through print when the link map has no room: print grows the map, or finds
// that it cannot and writes the cell without the link; the run then stops asking. (A cell that
// has a link already keeps its entry and needs no room, so it tells nothing.)
Result<void> printIntoFullLinkMap(Terminal &t, const RunContext &ctx, std::uint32_t cp) {
    Screen &s = t.screen();
    const bool needed_entry = !s.cursor.cell->hyperlink();
    if (auto r = t.print(cp); !r) return r;
    const page::Page &page = cursorPage(s);
    const auto map = page.hyperlink_map.map(page.memory.data());
    if (needed_entry && s.cursor.hyperlink_id != 0 && map.full())
        ctx.links_refused = {page.memory.data(), map.count()};
    return {};
}

// Insert mode makes room for a run's `cells` on the cursor's row with one shift instead of one
// per character. Printing them one by one inserts `width` blanks before each character except
// one that ends on the screen's last column; so the shift is by all of the cells, or all but
// the last character's when the run reaches that column. Every cell of the room is blank, so
// the run writes it without falling back to print, which would insert again.
void makeRoom(Terminal &t, std::size_t cells, std::uint8_t width) {
    const std::size_t count = t.screen().cursor.x + cells < t.cols ? cells : cells - width;
    if (count > 0) t.insertBlanks(static_cast<std::uint16_t>(count));
}

// Shifting re-keys a row's grapheme and link entries, and their maps' layout depends on the
// order of that; such rows keep the character-by-character shifts so that the page stays the
// same byte for byte. Only the row the run starts on can hold them: the rows it wraps onto are
// its own. Left of the left margin nothing shifts, so characters there overwrite while those
// from the margin on insert: up to the margin they go one by one too.
bool insertsOneByOne(const Terminal &t, const RunContext &ctx, const Screen::Cursor &c) {
    return ctx.insert && (c.row->grapheme() || c.row->hyperlink() || c.x < t.scrolling_region.left);
}

// Whether an old cell can be overwritten by a run: it holds no grapheme data, no link and is
// narrow. (Background-only cells qualify: overwriting them releases nothing either.)
constexpr std::uint64_t plain_mask = Cell::wide_mask | Cell::hyperlink_bit;

bool plain(Cell cell) {
    return (cell.raw & plain_mask) == 0 && cell.contentTag() != page::ContentTag::codepoint_grapheme;
}

// Old cells that a run overwrites without touching any reference count: plain codepoint cells
// that already have the pen's style (a fresh row is all zero and matches the default pen).
constexpr std::uint64_t same_mask = Cell::content_tag_mask | Cell::style_id_mask | plain_mask;

constexpr std::uint64_t sameKey(style::Id pen_style) { return std::uint64_t(pen_style) << Cell::style_id_shift; }

#if defined(__x86_64__)
// Eight source codepoints, or printable ASCII bytes, widened to the content of eight cells.
struct Widened8 {
    __m256i lo, hi;
};
template <typename Cp>
__attribute__((target("avx2"), always_inline)) inline Widened8 widen8(const Cp *src) {
    if constexpr (sizeof(Cp) == 1) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src));
        return {_mm256_cvtepu8_epi64(bytes), _mm256_cvtepu8_epi64(_mm_srli_si128(bytes, 4))};
    } else {
        const __m256i cps = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        return {_mm256_cvtepu32_epi64(_mm256_castsi256_si128(cps)), _mm256_cvtepu32_epi64(_mm256_extracti128_si256(cps, 1))};
    }
}

// Long text runs take eight cells a step where the CPU has AVX2, with the compare and widening
// of the four-cell steps below; those and the cell loop take what is left, and decide where a
// run of matching old cells ends.
template <typename Cp>
__attribute__((target("avx2"))) std::size_t writeSameStyleNarrow8(Cell *cells, const Cp *src, std::size_t n,
                                                                   std::uint64_t pen, std::uint64_t key) {
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(same_mask));
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(key));
    const __m256i pen_v = _mm256_set1_epi64x(static_cast<long long>(pen));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        auto *dst = reinterpret_cast<__m256i *>(cells + k);
        const __m256i o0 = _mm256_xor_si256(_mm256_and_si256(_mm256_loadu_si256(dst), mask), want);
        const __m256i o1 = _mm256_xor_si256(_mm256_and_si256(_mm256_loadu_si256(dst + 1), mask), want);
        const __m256i any = _mm256_or_si256(o0, o1);
        if (!_mm256_testz_si256(any, any)) break;
        const auto [lo, hi] = widen8(src + k);
        _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_slli_epi64(lo, Cell::content_shift), pen_v));
        _mm256_storeu_si256(dst + 1, _mm256_or_si256(_mm256_slli_epi64(hi, Cell::content_shift), pen_v));
    }
    return k;
}
#endif

#if defined(__x86_64__)
const bool has_avx512bw = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0;
}();

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Printable ASCII bytes sixteen cells a step, the last step under a mask: no tail loop whose
// exit mispredicts on every line.
__attribute__((target("avx512f,avx512bw,avx512vl"))) std::size_t
writeSameStyleNarrowBytes16(Cell *cells, const std::uint8_t *src, std::size_t n, std::uint64_t pen, std::uint64_t key) {
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(same_mask));
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(key));
    const __m512i pen_v = _mm512_set1_epi64(static_cast<long long>(pen));
    std::size_t k = 0;
    while (k < n) {
        const std::size_t left = n - k;
        const auto in = static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1);
        const auto in_lo = static_cast<__mmask8>(in), in_hi = static_cast<__mmask8>(in >> 8);
        const __m512i old_lo = _mm512_maskz_loadu_epi64(in_lo, cells + k);
        const __m512i old_hi = _mm512_maskz_loadu_epi64(in_hi, cells + k + 8);
        const unsigned same =
            _mm512_mask_cmpeq_epi64_mask(in_lo, _mm512_and_si512(old_lo, mask), want) |
            unsigned{_mm512_mask_cmpeq_epi64_mask(in_hi, _mm512_and_si512(old_hi, mask), want)} << 8;
        const __m128i bytes = _mm_maskz_loadu_epi8(in, src + k);
        const __m512i lo = _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu8_epi64(bytes), Cell::content_shift), pen_v);
        const __m512i hi = _mm512_or_si512(
            _mm512_slli_epi64(_mm512_cvtepu8_epi64(_mm_srli_si128(bytes, 8)), Cell::content_shift), pen_v);
        // Only the cells before the first old cell that needs more than its word are written.
        const unsigned out = same == in ? in : (1u << std::countr_zero(~same)) - 1;
        _mm512_mask_storeu_epi64(cells + k, static_cast<__mmask8>(out), lo);
        _mm512_mask_storeu_epi64(cells + k + 8, static_cast<__mmask8>(out >> 8), hi);
        k += static_cast<std::size_t>(std::popcount(out));
        if (out != in) break;
    }
    return k;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Writes narrow cells over the old cells that need no reference change, from the start, and
// returns how many it wrote (it stops at the first other old cell). `pen` is the cell word
// without codepoint. The source is codepoints, or printable ASCII as its bytes.
template <typename Cp>
std::size_t writeSameStyleNarrow(Cell *cells, const Cp *src, std::size_t n, std::uint64_t pen, std::uint64_t key) {
    std::size_t k = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(Cp) == 1) {
        if (has_avx512bw) return writeSameStyleNarrowBytes16(cells, src, n, pen, key);
    }
    if (n >= 16 && has_avx2) k = writeSameStyleNarrow8(cells, src, n, pen, key);
#endif
#if defined(__SSE2__)
    // Four cells a step: two compares of two old words, then four codepoints widened to cell
    // words in place.
    const __m128i mask = _mm_set1_epi64x(static_cast<long long>(same_mask));
    const __m128i want = _mm_set1_epi64x(static_cast<long long>(key));
    const __m128i pen_v = _mm_set1_epi64x(static_cast<long long>(pen));
    const __m128i zero = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        auto *dst = reinterpret_cast<__m128i *>(cells + k);
        const __m128i o0 = _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(dst), mask), want);
        const __m128i o1 = _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(dst + 1), mask), want);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(o0, o1), zero)) != 0xFFFF) break;
        __m128i cps;
        if constexpr (sizeof(Cp) == 1) {
            std::int32_t four;
            std::memcpy(&four, src + k, 4);
            cps = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        } else {
            cps = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
        }
        const __m128i lo = _mm_slli_epi64(_mm_unpacklo_epi32(cps, zero), Cell::content_shift);
        const __m128i hi = _mm_slli_epi64(_mm_unpackhi_epi32(cps, zero), Cell::content_shift);
        _mm_storeu_si128(dst, _mm_or_si128(lo, pen_v));
        _mm_storeu_si128(dst + 1, _mm_or_si128(hi, pen_v));
    }
#endif
    for (; k < n && (cells[k].raw & same_mask) == key; ++k)
        cells[k].raw = pen | (std::uint64_t(src[k]) << Cell::content_shift);
    return k;
}

// The same for wide cells with their spacer tails: n pairs at most, 2n cells.
std::size_t writeSameStyleWide(Cell *cells, const std::uint32_t *src, std::size_t n, std::uint64_t wide,
                               std::uint64_t tail, std::uint64_t key) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi64x(static_cast<long long>(same_mask));
    const __m128i want = _mm_set1_epi64x(static_cast<long long>(key));
    const __m128i zero = _mm_setzero_si128();
    for (; k < n; ++k) {
        auto *dst = reinterpret_cast<__m128i *>(cells + 2 * k);
        const __m128i old = _mm_xor_si128(_mm_and_si128(_mm_loadu_si128(dst), mask), want);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(old, zero)) != 0xFFFF) break;
        const long long head = static_cast<long long>(wide | (std::uint64_t(src[k]) << Cell::content_shift));
        _mm_storeu_si128(dst, _mm_set_epi64x(static_cast<long long>(tail), head));
    }
#else
    for (; k < n && (cells[2 * k].raw & same_mask) == key && (cells[2 * k + 1].raw & same_mask) == key; ++k) {
        cells[2 * k].raw = wide | (std::uint64_t(src[k]) << Cell::content_shift);
        cells[2 * k + 1].raw = tail;
    }
#endif
    return k;
}

// How many cells from the start are plain, whatever their style.
std::size_t plainCount(const Cell *cells, std::size_t n) {
    std::size_t k = 0;
    while (k < n && plain(cells[k])) ++k;
    return k;
}

// The style references of n plain old cells go over to the pen's style, one step per group
// of equal ids.
void takeOverStyles(page::Page &page, const Cell *first, std::size_t n, style::Id pen_style) {
    std::byte *base = page.memory.data();
    for (std::size_t k = 0; k < n;) {
        const style::Id id = first[k].styleId();
        std::size_t end = k + 1;
        while (end < n && first[end].styleId() == id) ++end;
        if (id != pen_style) {
            const auto count = static_cast<std::uint16_t>(end - k);
            if (id != style::default_id) page.styles.releaseMultiple(base, id, count);
            if (pen_style != style::default_id) page.styles.useMultiple(base, pen_style, count);
        }
        k = end;
    }
}

// Moves the cursor over `n` freshly written cells: to the cell after them, or onto the last
// one with a pending wrap when they end at the limit.
[[gnu::always_inline]] inline void advanceBy(Terminal &t, std::uint16_t limit, std::size_t n) {
    Screen &s = t.screen();
    if (s.cursor.x + n == limit) {
        s.cursorRight(static_cast<std::uint16_t>(n - 1));
        s.cursor.pending_wrap = true;
    } else {
        s.cursorRight(static_cast<std::uint16_t>(n));
    }
}

// Codepoints of one cell each, from 0x10 to 0xFF or narrow above; or printable ASCII as its
// bytes.
template <typename Cp>
Result<void> writeNarrowRun(Terminal &t, const RunContext &ctx, std::span<const Cp> run) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    std::size_t k = 0;
    while (k < run.size()) {
        if (c.pending_wrap) {
            if (auto r = t.printWrap(); !r) return r;
        }
        if (insertsOneByOne(t, ctx, c)) {
            if (auto r = t.print(run[k]); !r) return r;
            ++k;
            continue;
        }
        const std::uint16_t limit = rightLimit(t);
        const std::size_t room = linkRoom(s, ctx);
        if (room == 0) {
            if (auto r = printIntoFullLinkMap(t, ctx, run[k]); !r) return r;
            ++k;
            continue;
        }
        const std::size_t n = std::min({std::size_t{limit} - c.x, run.size() - k, room});
        if (ctx.insert) makeRoom(t, n, 1);
        Cell *cells = c.cell;
        const Cp *src = run.data() + k;
        const std::uint64_t pen = penWord(c, 0, Wide::narrow);
        std::size_t w = 0;
        if (!ctx.table) w = writeSameStyleNarrow(cells, src, n, pen, sameKey(c.style_id));
        if (w < n) {
            // Plain cells with other styles (or any, when the set maps): their references move
            // to the pen's style in one step per group.
            const std::size_t m = plainCount(cells + w, n - w);
            takeOverStyles(cursorPage(s), cells + w, m, c.style_id);
            for (std::size_t i = w; i < w + m; ++i) {
                const std::uint32_t cp = ctx.table ? (*ctx.table)[src[i]] : src[i];
                cells[i].raw = pen | (std::uint64_t(cp) << Cell::content_shift);
            }
            w += m;
        }
        if (w == 0) {
            // An old cell that holds more than its word (wide, spacer, grapheme, link).
            if (auto r = t.print(run[k]); !r) return r;
            ++k;
            continue;
        }
        linkWritten(s, room, cells, w);
        c.row->setDirty(true);
        if (c.style_id != style::default_id) c.row->setStyled(true);
        t.previous_char = src[w - 1];
        advanceBy(t, limit, w);
        k += w;
    }
    return {};
}

// Codepoints of width 2, written as wide cell and spacer tail pairs.
Result<void> writeWideRun(Terminal &t, const RunContext &ctx, std::span<const std::uint32_t> run) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    std::size_t k = 0;
    while (k < run.size()) {
        if (c.pending_wrap) {
            if (auto r = t.printWrap(); !r) return r;
        }
        const std::uint16_t limit = rightLimit(t);
        if (limit - c.x < 2 || limit - t.scrolling_region.left < 2 || insertsOneByOne(t, ctx, c)) {
            // One cell left (a spacer head, then the next row) or no room at all: print knows.
            if (auto r = t.print(run[k]); !r) return r;
            ++k;
            continue;
        }
        const std::size_t room = linkRoom(s, ctx);
        if (room < 2) {
            if (auto r = printIntoFullLinkMap(t, ctx, run[k]); !r) return r;
            ++k;
            continue;
        }
        const std::size_t pairs = std::min({static_cast<std::size_t>(limit - c.x) / 2, run.size() - k, room / 2});
        if (ctx.insert) makeRoom(t, 2 * pairs, 2);
        Cell *cells = c.cell;
        const std::uint32_t *src = run.data() + k;
        const std::uint64_t wide = penWord(c, 0, Wide::wide);
        const std::uint64_t tail = penWord(c, 0, Wide::spacer_tail);
        std::size_t w = writeSameStyleWide(cells, src, pairs, wide, tail, sameKey(c.style_id));
        if (w < pairs) {
            const std::size_t m = plainCount(cells + 2 * w, 2 * (pairs - w)) / 2;
            takeOverStyles(cursorPage(s), cells + 2 * w, 2 * m, c.style_id);
            for (std::size_t i = w; i < w + m; ++i) {
                cells[2 * i].raw = wide | (std::uint64_t(src[i]) << Cell::content_shift);
                cells[2 * i + 1].raw = tail;
            }
            w += m;
        }
        if (w == 0) {
            // An old cell of the pair holds more than its word.
            if (auto r = t.print(run[k]); !r) return r;
            ++k;
            continue;
        }
        linkWritten(s, room, cells, 2 * w);
        c.row->setDirty(true);
        if (c.style_id != style::default_id) c.row->setStyled(true);
        t.previous_char = src[w - 1];
        advanceBy(t, limit, 2 * w);
        k += w;
    }
    return {};
}

// Codepoints that always go through print on their own: controls, values beyond Unicode and
// the graphics placeholder, which marks its row.
bool standsAlone(std::uint32_t cp) {
    return cp < 0x10 || cp > unicode::max_codepoint || cp == page::placeholder_codepoint;
}

// Where a run of `width` cells per codepoint that starts at `i` ends: codepoints above 0xFF of
// that width that start a cluster of their own (with clustering), and for narrow runs the
// codepoints from 0x10 to 0xFF in between.
std::size_t runEnd(const RunContext &ctx, std::span<const std::uint32_t> cps, std::size_t i, std::uint8_t width) {
    const std::size_t n = cps.size();
    std::size_t j = i + 1;
    // The class of cps[j - 1] when it is above 0xFF (looked up here already); after a stretch
    // of 0x10..0xFF it is looked up again.
    unicode::BreakClass prev = unicode::BreakClass::other;
    bool prev_known = false;
    for (;;) {
        if (width == 1) {
            const std::size_t k = latin1RunEnd(cps, j);
            if (k != j) prev_known = false;
            j = k;
        }
        if (j == n || !ctx.wide_ok) return j;
        const std::uint32_t cp = cps[j];
        if (cp <= 0xFF || standsAlone(cp)) return j;
        const unicode::Properties props = unicode::properties(cp);
        if (props.width() != width) return j;
        if (ctx.clustering) {
            const unicode::BreakClass before = prev_known ? prev : unicode::breakClass(cps[j - 1]);
            if (!boundary(before, props.breakClass())) return j;
            prev = props.breakClass();
            prev_known = true;
        }
        ++j;
    }
}

// Whether the cursor, modes and charsets let text from 0x10 to 0xFF go straight into cells at
// the cursor: no pending wrap, link, insert mode, status line, single shift or mapping set,
// and auto-wrap on, so that a run that fits is its cells' words and the cursor's advance.
[[gnu::always_inline]] inline bool printsPlain(const Terminal &t) {
    const Screen &s = t.screen();
    const Screen::Cursor &c = s.cursor;
    if (c.pending_wrap || c.hyperlink_id != 0 || on<Mode::insert_replace>(t)) return false;
    if (t.status_display != StatusDisplay::main || !on<Mode::auto_wrap>(t) || s.charsets.single_shift) return false;
    return charsetTable(s.charsets.sets[static_cast<std::size_t>(s.charsets.gl)]) == nullptr;
}

// One cell's reference goes over to the pen, as takeOverStyles does for a run of them.
[[gnu::always_inline]] inline void moveCellStyleToPen(Screen &s, style::Id old_id) {
    page::Page &page = cursorPage(s);
    if (old_id != style::default_id) page.styles.release(page.memory.data(), old_id);
    if (s.cursor.style_id != style::default_id) page.styles.use(page.memory.data(), s.cursor.style_id);
}

// Out of line and last in printLoneNarrow: text mostly goes over cells in the pen's style
// already, and the lone cell's path then keeps nothing across a call.
[[gnu::noinline]] bool takeOverCellStyle(Screen &s, style::Id old_id) {
    moveCellStyleToPen(s, old_id);
    return true;
}

// A narrow cell written with the pen at the cursor, the cursor moved on: the lone cell's write
// once its checks have passed (the cell's style reference is the caller's).
[[gnu::always_inline]] inline void writeLoneCell(Terminal &t, Cell *cell, std::uint32_t cp) {
    Screen::Cursor &c = t.screen().cursor;
    cell->raw = penWord(c, 0, Wide::narrow) | (std::uint64_t(cp) << Cell::content_shift);
    // Dirty, and styled with a styled pen: one write of the row word.
    c.row->raw |= page::Row::dirty_bit | (c.style_id != style::default_id ? page::Row::styled_bit : 0);
    t.previous_char = cp;
    advanceBy(t, rightLimit(t), 1);
}

// A lone codepoint from 0x10 to 0xFF over a plain old cell, with a pen and charset that
// change nothing: the cell write of a one-codepoint narrow run without the run's set-up. Between
// sequences (a cursor move or an SGR, then one character) text often is that one character.
// A cell that takes a link goes through the run, which links it.
// Returns false, having changed nothing, when the run path must decide.
bool printLoneNarrow(Terminal &t, std::uint32_t cp) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    if (cp - 0x10u >= 0xF0u || !printsPlain(t)) return false;
    Cell *cell = c.cell;
    if (!plain(*cell)) return false;
    const style::Id old_id = cell->styleId();
    writeLoneCell(t, cell, cp);
    if (old_id != c.style_id) [[unlikely]]
        return takeOverCellStyle(s, old_id);
    return true;
}


// Text between sequences is mostly a few plain characters on the cursor's row over cells that
// need no reference change. This writes the longest such prefix of codepoints from 0x10 to
// 0xFF in one pass, checking and writing each cell together, and returns its length; 0 means
// nothing was written and the run path decides everything. Longer slices go to the run path
// at once: its compares take four cells a step.
constexpr std::size_t plain_prefix_max = 16;

#if defined(__x86_64__)
const bool has_avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

// gcc 12's AVX-512 intrinsics start from an undefined vector that its own -Wuninitialized
// then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// All of the (at most 16) codepoints and old cells checked at once and the prefix's cells
// written under a mask: the cell loop mispredicts its exit at every slice, whose lengths
// between sequences are as random as the text. Masked loads and stores touch nothing past
// the n codepoints and cells.
__attribute__((target("avx512f"))) std::size_t writePlainPrefix16(Cell *cells, const std::uint32_t *src,
                                                                  std::size_t n, std::uint64_t pen, std::uint64_t key) {
    const __mmask16 in = static_cast<__mmask16>((1u << n) - 1);
    const __m512i cps = _mm512_maskz_loadu_epi32(in, src);
    // cp - 0x10 < 0xF0, unsigned
    __mmask16 ok = _mm512_mask_cmplt_epu32_mask(in, _mm512_sub_epi32(cps, _mm512_set1_epi32(0x10)),
                                                 _mm512_set1_epi32(0xF0));
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(same_mask));
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(key));
    const __m512i old_lo = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in), cells);
    const __m512i old_hi = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in >> 8), cells + 8);
    const unsigned same = _mm512_cmpeq_epi64_mask(_mm512_and_si512(old_lo, mask), want) |
                          unsigned{_mm512_cmpeq_epi64_mask(_mm512_and_si512(old_hi, mask), want)} << 8;
    ok &= static_cast<__mmask16>(same);
    const auto written = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(~ok)));
    const unsigned out = (1u << written) - 1;
    const __m512i pen_v = _mm512_set1_epi64(static_cast<long long>(pen));
    const __m512i lo =
        _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(cps)), Cell::content_shift), pen_v);
    const __m512i hi = _mm512_or_si512(
        _mm512_slli_epi64(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(cps, 1)), Cell::content_shift), pen_v);
    _mm512_mask_storeu_epi64(cells, static_cast<__mmask8>(out), lo);
    _mm512_mask_storeu_epi64(cells + 8, static_cast<__mmask8>(out >> 8), hi);
    return written;
}

// The same from printable ASCII bytes, which need no range check: one masked byte load
// instead of codepoints widened, stored and loaded again.
__attribute__((target("avx512f,avx512bw,avx512vl"))) std::size_t
writePlainPrefixBytes16(Cell *cells, const std::uint8_t *src, std::size_t n, std::uint64_t pen, std::uint64_t key) {
    const __mmask16 in = static_cast<__mmask16>((1u << n) - 1);
    const __m128i bytes = _mm_maskz_loadu_epi8(in, src);
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(same_mask));
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(key));
    const __m512i old_lo = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in), cells);
    const __m512i old_hi = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(in >> 8), cells + 8);
    const unsigned same = _mm512_mask_cmpeq_epi64_mask(static_cast<__mmask8>(in), _mm512_and_si512(old_lo, mask), want) |
                          unsigned{_mm512_mask_cmpeq_epi64_mask(static_cast<__mmask8>(in >> 8),
                                                                _mm512_and_si512(old_hi, mask), want)}
                              << 8;
    const __m512i pen_v = _mm512_set1_epi64(static_cast<long long>(pen));
    const __m512i lo = _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu8_epi64(bytes), Cell::content_shift), pen_v);
    const __m512i hi = _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu8_epi64(_mm_srli_si128(bytes, 8)), Cell::content_shift), pen_v);
    // Almost always every old cell matches: a branch on that, not the count worked out from the
    // compare, so that the cursor's advance (and the next sequence's work from there) does not
    // wait for the old cells to be loaded and compared.
    if (same == in) [[likely]] {
        _mm512_mask_storeu_epi64(cells, static_cast<__mmask8>(in), lo);
        _mm512_mask_storeu_epi64(cells + 8, static_cast<__mmask8>(in >> 8), hi);
        return n;
    }
    const auto written = static_cast<unsigned>(std::countr_zero(~same));
    const unsigned out = (1u << written) - 1;
    _mm512_mask_storeu_epi64(cells, static_cast<__mmask8>(out), lo);
    _mm512_mask_storeu_epi64(cells + 8, static_cast<__mmask8>(out >> 8), hi);
    return written;
}

Result<void> printAsciiRest(Terminal &t, std::span<const std::uint8_t> text);

// Text between sequences: a few ASCII bytes that fit before the limit on the cursor's row, over
// old cells that all take them as they are, with nothing in the modes or the pen that printing
// has to look at more closely. All of it in one place without a call, or nothing and
// printAsciiRest decides (a tail call: printAscii then keeps nothing across a call). The cursor
// moves by the text's length, known before the old cells are loaded, so what comes next does
// not wait for their compare.
__attribute__((target("avx512f,avx512bw,avx512vl"))) Result<void>
printShortAscii512(Terminal &t, std::span<const std::uint8_t> text) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    const std::size_t n = text.size();
    if (n == 0 || n > plain_prefix_max || !printsPlain(t)) return printAsciiRest(t, text);
    const std::uint16_t limit = rightLimit(t);
    if (n > std::size_t{limit} - c.x) return printAsciiRest(t, text); // it wraps
    Cell *cells = c.cell;
    const unsigned in = (1u << n) - 1;
    const auto in_lo = static_cast<__mmask8>(in), in_hi = static_cast<__mmask8>(in >> 8);
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(same_mask));
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(sameKey(c.style_id)));
    // Lanes past the text are loaded as zero and compared too; only the text's lanes count.
    const __m512i old_lo = _mm512_maskz_loadu_epi64(in_lo, cells);
    const __m512i old_hi = _mm512_maskz_loadu_epi64(in_hi, cells + 8);
    const unsigned same = unsigned{_mm512_cmpeq_epi64_mask(_mm512_and_si512(old_lo, mask), want)} |
                          unsigned{_mm512_cmpeq_epi64_mask(_mm512_and_si512(old_hi, mask), want)} << 8;
    if ((same & in) != in) [[unlikely]]
        return printAsciiRest(t, text);
    const __m128i bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>(in), text.data());
    const __m512i pen = _mm512_set1_epi64(static_cast<long long>(penWord(c, 0, Wide::narrow)));
    _mm512_mask_storeu_epi64(cells, in_lo,
                             _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu8_epi64(bytes), Cell::content_shift), pen));
    _mm512_mask_storeu_epi64(
        cells + 8, in_hi,
        _mm512_or_si512(_mm512_slli_epi64(_mm512_cvtepu8_epi64(_mm_srli_si128(bytes, 8)), Cell::content_shift), pen));
    c.row->setDirty(true);
    if (c.style_id != style::default_id) c.row->setStyled(true);
    t.previous_char = text[n - 1];
    advanceBy(t, limit, n);
    return {};
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#if defined(__x86_64__)
// printShortAscii512's decision on CPUs with AVX2 only, whose masked stores cost several times
// a plain one: the 16 cells from the cursor, or the row's last 16 when fewer are left, are
// loaded whole, the text's lanes checked and blended in, and all 16 stored back, the others as
// they were. The text is loaded as 16 bytes, which `readable` must allow.
__attribute__((target("avx2"))) Result<void> printShortAscii256(Terminal &t, std::span<const std::uint8_t> text,
                                                                std::size_t readable) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    const std::size_t n = text.size();
    const std::size_t cols = s.page_list.cols;
    if (n == 0 || n > plain_prefix_max || readable < 16 || cols < 16 || !printsPlain(t))
        return printAsciiRest(t, text);
    const std::uint16_t limit = rightLimit(t);
    if (n > std::size_t{limit} - c.x) return printAsciiRest(t, text); // it wraps
    // The cursor's lane: 0, or more near the row's end.
    const std::size_t lane = c.x - std::min<std::size_t>(c.x, cols - 16);
    auto *cells = reinterpret_cast<__m256i *>(c.cell - lane);
    const __m256i first = _mm256_set1_epi64x(static_cast<long long>(lane));
    const __m256i end = _mm256_set1_epi64x(static_cast<long long>(lane + n));
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(same_mask));
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(sameKey(c.style_id)));
    // Lanes first <= index < end are the text's. Four steps written out: as a loop over
    // arrays, gcc keeps the vectors on the stack.
    const auto inText = [&](long long from) __attribute__((target("avx2"), always_inline)) {
        const __m256i index = _mm256_setr_epi64x(from, from + 1, from + 2, from + 3);
        return _mm256_andnot_si256(_mm256_cmpgt_epi64(first, index), _mm256_cmpgt_epi64(end, index));
    };
    const __m256i in0 = inText(0), in1 = inText(4), in2 = inText(8), in3 = inText(12);
    const __m256i old0 = _mm256_loadu_si256(cells), old1 = _mm256_loadu_si256(cells + 1);
    const __m256i old2 = _mm256_loadu_si256(cells + 2), old3 = _mm256_loadu_si256(cells + 3);
    const auto other = [&](__m256i old, __m256i in) __attribute__((target("avx2"), always_inline)) {
        return _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(old, mask), want), in);
    };
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(other(old0, in0), other(old1, in1)),
                                        _mm256_or_si256(other(old2, in2), other(old3, in3)));
    if (!_mm256_testz_si256(bad, bad)) [[unlikely]]
        return printAsciiRest(t, text);
    // The text moved up to the cursor's lane: a shuffle whose control is read `lane` bytes
    // before the identity.
    static constexpr std::array<std::int8_t, 32> slide = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                         0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15};
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data())),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(slide.data() + 16 - lane)));
    const __m256i pen = _mm256_set1_epi64x(static_cast<long long>(penWord(c, 0, Wide::narrow)));
    const auto store = [&](__m256i *to, __m128i part, __m256i old, __m256i in)
                           __attribute__((target("avx2"), always_inline)) {
        const __m256i word = _mm256_or_si256(_mm256_slli_epi64(_mm256_cvtepu8_epi64(part), Cell::content_shift), pen);
        _mm256_storeu_si256(to, _mm256_blendv_epi8(old, word, in));
    };
    store(cells, bytes, old0, in0);
    store(cells + 1, _mm_srli_si128(bytes, 4), old1, in1);
    store(cells + 2, _mm_srli_si128(bytes, 8), old2, in2);
    store(cells + 3, _mm_srli_si128(bytes, 12), old3, in3);
    c.row->setDirty(true);
    if (c.style_id != style::default_id) c.row->setStyled(true);
    t.previous_char = text[n - 1];
    advanceBy(t, limit, n);
    return {};
}
#endif

// Codepoints, or printable ASCII as its bytes.
template <typename Cp>
std::size_t printPlainPrefix(Terminal &t, std::span<const Cp> cps) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    if (!printsPlain(t)) return 0;
    const std::uint16_t limit = rightLimit(t);
    const std::size_t n = std::min<std::size_t>(cps.size(), std::size_t{limit} - c.x);
    Cell *cells = c.cell;
    const std::uint64_t pen = penWord(c, 0, Wide::narrow);
    const std::uint64_t key = sameKey(c.style_id);
    std::size_t k = 0;
    const auto byCell = [&] {
        for (; k < n; ++k) {
            const std::uint32_t cp = cps[k];
            if (cp - 0x10u >= 0xF0u || (cells[k].raw & same_mask) != key) break;
            cells[k].raw = pen | (std::uint64_t(cp) << Cell::content_shift);
        }
    };
#if defined(__x86_64__)
    if constexpr (sizeof(Cp) == 1) {
        if (has_avx512bw) k = writePlainPrefixBytes16(cells, cps.data(), n, pen, key);
        else byCell();
    } else {
        if (has_avx512) k = writePlainPrefix16(cells, cps.data(), n, pen, key);
        else byCell();
    }
#else
    byCell();
#endif
    if (k == 0) return 0;
    c.row->setDirty(true);
    if (c.style_id != style::default_id) c.row->setStyled(true);
    t.previous_char = cps[k - 1];
    advanceBy(t, limit, k);
    return k;
}
} // namespace

namespace {

// The repeat sequence prints from a buffer of this many copies at a time.
constexpr std::size_t repeat_batch = 4096;

Result<void> printCopies(Terminal &t, std::uint32_t cp, std::size_t count) {
    std::array<std::uint32_t, repeat_batch> buffer;
    std::fill_n(buffer.begin(), std::min(count, buffer.size()), cp);
    while (count > 0) {
        const std::size_t n = std::min(count, buffer.size());
        if (auto r = t.printSlice(std::span<const std::uint32_t>(buffer.data(), n)); !r) return r;
        count -= n;
    }
    return {};
}

// The wrap flags of rows [top, bottom), kept where the rows do not move with the region.
struct RowFlags {
    std::bitset<65536> wrap;
    std::bitset<65536> continuation;
};

page::Row &activeRow(Screen &s, std::uint16_t y) {
    const auto pin = *s.page_list.pin(point::Point::active(0, y));
    return pin.node->page().getRow(pin.y);
}

// The page list just after a repeat filled its last page, when every page it holds is one the
// repeat filled from its first row, all of one layout: those pages then hold the same cells.
// The next page's worth of lines drops, adds and reuses pages by nothing but what is pictured
// here, so once two such moments look alike, every later one does too.
struct FilledList {
    std::uint64_t page_size = 0;
    std::uint64_t total_rows = 0;
    std::size_t buffers_made = 0;
    page::Capacity capacity;
    std::size_t memory = 0;
    bool own_memory = false;
    bool spare = false;
    std::size_t spare_own = 0;
    std::size_t viewport_page = 0; // counted from the last page
    std::uint16_t viewport_y = 0, viewport_x = 0;
    bool viewport_garbage = false;

    friend bool operator==(const FilledList &, const FilledList &) = default;
};

// `since`: the first serial a page the repeat filled can have; `filled`: how many it filled.
std::optional<FilledList> filledList(const screen::PageList &pl, std::uint64_t since, std::size_t filled) {
    const screen::PageList::Node &last = *pl.last;
    FilledList f{.page_size = pl.page_size,
                 .total_rows = pl.total_rows,
                 .buffers_made = pl.pool.pages.created(),
                 .capacity = last.data.capacity,
                 .memory = last.data.memory.size(),
                 .own_memory = last.own_memory,
                 .spare = pl.spare_node != nullptr,
                 .spare_own = pl.spare_own_node ? pl.spare_own_node->data.memory.size() : 0,
                 .viewport_y = pl.viewport_pin->y,
                 .viewport_x = pl.viewport_pin->x,
                 .viewport_garbage = pl.viewport_pin->garbage};
    // More rows than the filled pages hold: an older page is left (and the walk is spared).
    if (pl.total_rows > std::uint64_t{filled} * f.capacity.rows) return std::nullopt;
    std::size_t pages = 0;
    for (const screen::PageList::Node *n = &last; n; n = n->prev) {
        if (++pages > filled) return std::nullopt;
        if (n->storage_tag != screen::PageList::StorageTag::resident || n->serial < since) return std::nullopt;
        const page::Page &p = n->data;
        if (p.capacity != f.capacity || p.memory.size() != f.memory || n->own_memory != f.own_memory ||
            p.size.rows != p.capacity.rows)
            return std::nullopt;
        if (pl.viewport_pin->node == n) f.viewport_page = pages;
    }
    return f;
}

// Copies of one codepoint that take `cells` cells each and never join one another, counted in
// lines of a `width`-cell region. Wide copies fill an odd width but for its last cell, which
// the next copy fills with a spacer or blank before it wraps: a line then ends with the
// cursor on that cell, not waiting to wrap.
struct Copies {
    std::uint8_t cells = 1;
    bool odd = false;

    std::size_t perLine(std::size_t width) const { return cells == 2 ? width / 2 : width; }
    // The cursor stands where the last copy of a line leaves it (on the region's last column).
    bool lineEnds(const Screen::Cursor &c) const { return odd ? !c.pending_wrap : c.pending_wrap; }
    // Copies from the cursor to the end of a line: where a line-end state can next be reached
    // (more would only print some lines one at a time, never differently).
    std::size_t toLineEnd(const Terminal &t, std::size_t width) const {
        const Screen::Cursor &c = t.screen().cursor;
        if (c.pending_wrap) return perLine(width);
        const std::size_t room = std::size_t{rightLimit(t)} - c.x;
        if (cells == 1) return room;
        return room >= 2 ? room / 2 : perLine(width);
    }
};

// A repeat scrolling a full screen into the history: the history keeps only its last pages,
// so once the list is steady (see FilledList) whole pages' worth of lines are left out; the
// pages that stay are printed as they would be.
Result<void> printIntoHistory(Terminal &t, std::uint32_t cp, const Copies &k, std::size_t count) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    const screen::PageList &pl = s.page_list;
    const std::size_t per_line = k.perLine(t.cols);
    const auto at_end = [&] { return k.lineEnds(c) && c.y + 1 == t.rows && c.x + 1 == t.cols; };
    for (std::size_t line = 0; line <= t.rows && count > 0 && !at_end(); ++line) {
        const std::size_t n = std::min(count, k.toLineEnd(t, t.cols));
        if (auto done = printCopies(t, cp, n); !done) return done;
        count -= n;
    }

    std::optional<std::uint64_t> since;
    std::size_t filled = 0;
    std::optional<FilledList> before;
    while (count > 0) {
        // Only ever at the end of a line on the last row of the last page; anything else (a
        // page split, say) prints the rest as it comes.
        if (!at_end() || c.pin->node != pl.last || c.pin->y + 1 != pl.last->data.size.rows)
            return printCopies(t, cp, count);
        const page::Page &page = pl.last->data;
        std::size_t lines = std::size_t{page.capacity.rows} - page.size.rows;
        if (lines == 0) {
            // The next character starts a page.
            if (since)
                ++filled;
            else
                since = pl.page_serial;
            const auto now = filledList(pl, *since, filled);
            if (now && before && *now == *before) {
                const std::size_t period = std::size_t{page.capacity.rows} * per_line;
                count %= period;
                if (count == 0) break;
            }
            before = now;
            lines = 1;
        }
        const std::size_t n = std::min(count, lines * per_line);
        if (auto done = printCopies(t, cp, n); !done) return done;
        count -= n;
    }
    return {};
}

} // namespace

Result<void> Terminal::printRepeat(std::uint32_t cp, std::size_t count) {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    const ScrollingRegion r = scrolling_region;
    // A single shift applies to the first copy alone, which may be one of the lines left out.
    if (s.charsets.single_shift && count > 0) {
        if (auto done = printCopies(*this, cp, 1); !done) return done;
        --count;
    }
    // Up to 0xFF every codepoint takes one cell and joins nothing, whatever the charset; above,
    // a codepoint of one or two cells that starts a cluster after a copy of itself. Each line
    // wraps, scrolls the region and fills its last row, so rows that scroll out of a region
    // vanish unless the region starts at the top of a full-width screen with a history (they
    // go into it, and it keeps only so many); placements and tracked positions (the cursor's
    // and the viewport's own aside) would move with every line.
    Copies k;
    bool alone = cp <= 0xFF;
    const bool clustering = on<Mode::grapheme_clustering>(*this);
    if (!alone && !standsAlone(cp)) {
        const unicode::Properties props = unicode::properties(cp);
        k.cells = props.width();
        // After a wrap to a left margin a copy could join the cell left of it.
        alone = (k.cells == 1 || k.cells == 2) &&
                (!clustering || (r.left == 0 && boundary(props.breakClass(), props.breakClass())));
    }
    const bool line_by_line = alone && status_display == StatusDisplay::main && on<Mode::auto_wrap>(*this) &&
                              !s.images.hasPlacements() && s.page_list.viewport == screen::PageList::Viewport::active &&
                              s.page_list.tracked_pins.count() <= 2;
    if (!line_by_line) return printCopies(*this, cp, count);
    const std::size_t width = std::size_t{r.right} - r.left + 1;
    if (k.perLine(width) == 0) return printCopies(*this, cp, count);
    k.odd = k.cells == 2 && width % 2 == 1;
    if (isFullWidth() && r.top == 0 && !s.no_scrollback) {
        const bool whole_screen = r.bottom + 1 == rows;
        return whole_screen ? printIntoHistory(*this, cp, k, count) : printCopies(*this, cp, count);
    }
    const std::size_t height = std::size_t{r.bottom} - r.top + 1;
    const std::size_t per_line = k.perLine(width);

    // The cluster the next copy would be tried against, when clustering: a copy on its own, as
    // in the emptied region (where there is none), never one the first copy joined.
    const auto lone_copy = [&] {
        if (cp <= 0xFF || !clustering) return true;
        const Cell *last = c.cell - (k.odd ? 2 : k.cells == 2 ? 1 : 0);
        return last->codepoint() == cp && !last->hasGrapheme();
    };
    // A line at a time until the cursor stands where a line ends at the end of the region's
    // last row (a wrap goes on at the left margin); a cursor that never gets there (below the
    // region) gives up after a screen's worth of lines.
    const auto at_region_end = [&] { return k.lineEnds(c) && c.y == r.bottom && c.x == r.right && lone_copy(); };
    for (std::size_t line = 0; line <= rows && count > 0 && !at_region_end(); ++line) {
        const std::size_t n = std::min(count, k.toLineEnd(*this, width));
        if (auto done = printCopies(*this, cp, n); !done) return done;
        count -= n;
    }
    if (!at_region_end() || count / per_line <= height) return printCopies(*this, cp, count);

    // From there the last `height` whole lines replace every row of the region, so the lines
    // before them are never seen.
    count -= ((count / per_line) - height) * per_line;

    // Those lines, printed from the end of the region's first row into an emptied region, fill
    // its other rows without scrolling and scroll once for the last: the same cells, for two
    // scrolls instead of one per line. Full-width rows carry their wrap flags when they scroll;
    // other rows keep theirs, which printing from the first row would set, so they are put back.
    const bool rows_move = isFullWidth();
    RowFlags kept;
    if (!rows_move) {
        for (std::uint16_t y = r.top; y < r.bottom; ++y) {
            const page::Row &row = activeRow(s, y);
            kept.wrap[y] = row.wrap();
            kept.continuation[y] = row.wrapContinuation();
        }
    }
    if (auto scrolled = scrollUp(static_cast<std::uint16_t>(height)); !scrolled) return scrolled;
    s.cursorAbsolute(r.right, r.top);
    c.pending_wrap = !k.odd;
    auto printed = printCopies(*this, cp, count);
    if (!rows_move) {
        for (std::uint16_t y = r.top; y < r.bottom; ++y) {
            page::Row &row = activeRow(s, y);
            row.setWrap(kept.wrap[y]);
            row.setWrapContinuation(kept.continuation[y]);
        }
    }
    return printed;
}

namespace {

// Text above 0xFF, as CJK and emoji output mostly comes: narrow and wide characters and the
// marks on them, mixed. The run writers stop at every change of width and print takes each
// mark, and between them a line of such text is a few codepoints per call. This writes them
// in one pass along the cursor's row while each old cell (both of a wide character's) is one
// the runs overwrite without a reference change, and puts each mark on the cell just written
// as print would: without clustering every width-0 codepoint; with clustering every codepoint
// the break rules join to that cell's cluster, when print would only append it (a narrow
// cluster that a joining codepoint widens is print's). It stops, having written everything
// before, at the limit, at what does not fit before it, at a codepoint or old cell the others
// must handle (selectors included), and at a mark the page has no grapheme room for; the
// caller gives it no open link, no insert mode and no mapping charset. Returns how many
// codepoints it took.
template <bool clustering>
[[gnu::noinline]] std::size_t writeMixedRow(Terminal &t, std::span<const std::uint32_t> cps) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    if (c.pending_wrap) return 0;
    const std::size_t limit = rightLimit(t);
    if constexpr (clustering) {
        // The first codepoint may join the cluster before the cursor: print decides. A cursor
        // left on column 0 tries no join at all.
        if (limit < 2) return 0;
        if (c.x > 0 && cps[0] > 0xFF && mayJoinBefore(s, unicode::properties(cps[0]))) return 0;
    }
    page::Page &page = cursorPage(s);
    Row &row = *c.row;
    Cell *cells = c.cell - c.x;
    // Where a wide character may end at most; a region narrower than two columns drops wide
    // characters (print does that), so none may.
    const std::size_t wide_limit = limit - t.scrolling_region.left >= 2 ? limit : 0;
    const std::uint64_t narrow = penWord(c, 0, Wide::narrow);
    const std::uint64_t key = sameKey(c.style_id);
    std::size_t x = c.x;
    std::size_t head = SIZE_MAX; // the cell of the last character written
    // With clustering: the break class of the cluster's last codepoint and the break state
    // after it, as print works them out from the cluster's cell.
    unicode::BreakClass last = unicode::BreakClass::other;
    unicode::grapheme::BreakState state = 0;
    std::size_t k = 0;
    for (; k < cps.size(); ++k) {
        const std::uint32_t cp = cps[k];
        if (cp - 0x10u < 0xF0u) {
            // Print joins nothing up to 0xFF.
            if (x >= limit || (cells[x].raw & same_mask) != key) break;
            cells[x].raw = narrow | (std::uint64_t(cp) << Cell::content_shift);
            head = x++;
            if constexpr (clustering) {
                last = unicode::breakClass(cp);
                state = 0;
            }
            continue;
        }
        if (standsAlone(cp) || isVariationSelector(cp)) break;
        const unicode::Properties props = unicode::properties(cp);
        const std::uint8_t width = props.width();
        if constexpr (clustering) {
            if (head != SIZE_MAX && !breakStep(last, props.breakClass(), state)) {
                const bool widens = width > 0 && !props.noWiden() && cells[head].wide() != Wide::wide;
                if (widens || !page.appendGrapheme(row, cells[head], cp)) break;
                last = props.breakClass();
                continue;
            }
            // A mark that starts no cluster is dropped by print.
            if (width == 0) break;
            last = props.breakClass();
            state = 0;
        }
        if (width == 1) {
            if (x >= limit || (cells[x].raw & same_mask) != key) break;
            cells[x].raw = narrow | (std::uint64_t(cp) << Cell::content_shift);
            head = x++;
        } else if (width == 2) {
            if (x + 2 > wide_limit || (((cells[x].raw & same_mask) ^ key) | ((cells[x + 1].raw & same_mask) ^ key)) != 0)
                break;
            cells[x].raw = narrow | (std::uint64_t(Wide::wide) << Cell::wide_shift) |
                           (std::uint64_t(cp) << Cell::content_shift);
            cells[x + 1].raw = narrow | (std::uint64_t(Wide::spacer_tail) << Cell::wide_shift);
            head = x;
            x += 2;
        } else if (head == SIZE_MAX || !page.appendGrapheme(row, cells[head], cp)) {
            break;
        }
    }
    if (head == SIZE_MAX) return 0;
    row.setDirty(true);
    if (c.style_id != style::default_id) row.setStyled(true);
    t.previous_char = cells[head].codepoint();
    advanceBy(t, static_cast<std::uint16_t>(limit), x - c.x);
    return k;
}

// What runs are written with, or none where every codepoint goes through print.
std::optional<RunContext> runContext(Terminal &t) {
    Screen &s = t.screen();
    if (t.status_display != StatusDisplay::main || !on<Mode::auto_wrap>(t) || s.charsets.single_shift)
        return std::nullopt;
    const Charset gl = s.charsets.sets[static_cast<std::size_t>(s.charsets.gl)];
    RunContext ctx;
    ctx.clustering = on<Mode::grapheme_clustering>(t);
    ctx.insert = on<Mode::insert_replace>(t);
    ctx.table = charsetTable(gl);
    ctx.wide_ok = ctx.table == nullptr && (!ctx.clustering || t.scrolling_region.left == 0);
    return ctx;
}

// The whole slice: runs where the fast path applies, print for the rest. Out of line, so
// that a lone character costs none of its set-up.
[[gnu::noinline]] Result<void> printRuns(Terminal &t, std::span<const std::uint32_t> cps) {
    Screen &s = t.screen();
    const std::optional<RunContext> run_context = runContext(t);
    if (!run_context) {
        for (std::uint32_t cp : cps) {
            if (auto r = t.print(cp); !r) return r;
        }
        return {};
    }
    const RunContext &ctx = *run_context;
    const bool mixed = !ctx.insert && ctx.table == nullptr && s.cursor.hyperlink_id == 0;

    const std::size_t n = cps.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint32_t c = cps[i];
        if (c - 0x10u < 0xF0u) {
            const std::size_t j = runEnd(ctx, cps, i, 1);
            if (auto r = writeNarrowRun(t, ctx, cps.subspan(i, j - i)); !r) return r;
            i = j;
            continue;
        }
        if (standsAlone(c)) {
            if (auto r = t.print(c); !r) return r;
            ++i;
            continue;
        }
        if (mixed) {
            const auto rest = cps.subspan(i);
            if (const std::size_t k = ctx.clustering ? writeMixedRow<true>(t, rest) : writeMixedRow<false>(t, rest); k > 0) {
                i += k;
                continue;
            }
        }
        const unicode::Properties props = unicode::properties(c);
        const std::uint8_t width = ctx.wide_ok ? props.width() : 0;
        if (width == 0 || (ctx.clustering && mayJoinBefore(s, props))) {
            // Without clustering a mark goes where print's width-0 branch sends it, and none of
            // print's charset and join steps apply to it.
            const bool mark = !ctx.clustering && props.width() == 0;
            if (auto r = mark ? printZeroWidth(t, c) : printCodepoint(t, c, props); !r) return r;
            ++i;
            continue;
        }
        const std::size_t j = runEnd(ctx, cps, i, width);
        auto run = cps.subspan(i, j - i);
        if (auto r = width == 1 ? writeNarrowRun(t, ctx, run) : writeWideRun(t, ctx, run); !r) return r;
        i = j;
    }
    return {};
}

} // namespace

namespace {

// printSlice past the lone cell (a lone one it refused goes to the runs). Out of line, so that
// the lone cell's path saves no registers for the plain prefix and the runs.
[[gnu::noinline]] Result<void> printSliceRest(Terminal &t, std::span<const std::uint32_t> cps) {
    if (cps.size() != 1 && cps.size() <= plain_prefix_max) {
        const std::size_t k = printPlainPrefix(t, cps);
        if (k == cps.size()) return {};
        cps = cps.subspan(k);
    }
    return printRuns(t, cps);
}

} // namespace

Result<void> Terminal::printSlice(std::span<const std::uint32_t> cps) {
    if (cps.size() == 1 && printLoneNarrow(*this, cps[0])) return {};
    return printSliceRest(*this, cps);
}

namespace {

// The slow twin of the byte paths: the bytes widened and printed as printSlice prints them.
[[gnu::noinline]] Result<void> printAsciiWidened(Terminal &t, std::span<const std::uint8_t> text) {
    std::array<std::uint32_t, 256> cps;
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), cps.size());
        std::copy_n(text.begin(), n, cps.begin());
        if (auto r = t.printSlice(std::span<const std::uint32_t>(cps.data(), n)); !r) return r;
        text = text.subspan(n);
    }
    return {};
}

// printAscii past the lone cell, out of line for the same reason as printSliceRest.
[[gnu::noinline]] Result<void> printAsciiRest(Terminal &t, std::span<const std::uint8_t> text) {
    // Codepoints from 0x20 to 0x7F are one narrow run whatever the modes, so where printSlice
    // would write runs this one is written at once, without the scan for its end.
    if (text.size() > plain_prefix_max) {
        if (const std::optional<RunContext> ctx = runContext(t)) return writeNarrowRun(t, *ctx, text);
        return printAsciiWidened(t, text);
    }
    // Text between sequences: the plain prefix from the bytes, as printSlice would write it.
    // When a prefix stops at the limit with text left, that text wraps as the run writer would
    // wrap it (a prefix was written, so the modes are the run path's), and goes on from the
    // bytes on the next row.
    for (;;) {
        const std::size_t k = printPlainPrefix(t, text);
        text = text.subspan(k);
        if (text.empty()) return {};
        if (k == 0 || !t.screen().cursor.pending_wrap) break;
        if (auto r = t.printWrap(); !r) return r;
    }
    return printAsciiWidened(t, text);
}

} // namespace

namespace {

// printAscii's lone character, or the rest's decision as a tail call.
[[gnu::noinline]] Result<void> printLoneAscii(Terminal &t, std::span<const std::uint8_t> text) {
    if (printLoneNarrow(t, text[0])) return {};
    return printAsciiRest(t, text);
}

} // namespace

// Each writer goes on to printAsciiRest itself when it refuses: nothing is kept across a call.
Result<void> Terminal::printAscii(std::span<const std::uint8_t> text, std::size_t readable) {
    if (text.size() == 1) return printLoneAscii(*this, text);
#if defined(__x86_64__)
    if (has_avx512bw) return printShortAscii512(*this, text);
    if (has_avx2) return printShortAscii256(*this, text, readable);
#endif
    return printAsciiRest(*this, text);
}

namespace {

// printLoneNarrow's write once its checks have passed, for a styled cell after an SGR: there
// the cell's style nearly always changes, so the takeover of its reference is inline.
[[gnu::always_inline]] inline void writeStyledCell(Terminal &t, Cell *cell, std::uint32_t cp) {
    Screen &s = t.screen();
    if (const style::Id old_id = cell->styleId(); old_id != s.cursor.style_id) moveCellStyleToPen(s, old_id);
    writeLoneCell(t, cell, cp);
}

} // namespace

Terminal::SgrCells Terminal::printSgrCells(std::span<const std::uint8_t> bytes) {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    const std::size_t n = bytes.size();
    SgrCells result;
    // What printsPlain checks, once it held: in the run only the pending wrap can change.
    bool prints_plain = false;
    std::size_t list = 0; // the list's first byte (the first list has no ESC [ before it)
    // Equal pens hash alike, so a pen whose hash differs from the last one's has changed
    // without a compare: nearly every list here changes the pen.
    std::uint64_t pen_hash = style::Set::hash(c.style);
    for (;;) {
        // The pen is changed in place; the old one is kept to compare and to restore.
        std::memcpy(&result.old, &c.style, sizeof(style::Style));
        const std::size_t used = sgr::Parser::applyBytes(bytes.subspan(list), c.style);
        if (used == 0) {
            std::memcpy(&c.style, &result.old, sizeof(style::Style));
            return result;
        }
        const std::size_t end = list + used;
        if (const std::uint64_t hash = style::Set::hash(c.style); hash != pen_hash || !(c.style == result.old)) {
            if (!s.manualStyleUpdate(hash)) [[unlikely]] {
                result.taken = end;
                result.stop = SgrCells::Stop::pen_failed;
                result.list = list;
                return result;
            }
            pen_hash = hash;
        }
        // The reader's window leaves the three bytes after the m in the bytes: the character,
        // and the ESC [ of the next pair.
        std::uint32_t after;
        std::memcpy(&after, bytes.data() + end, 4);
        if (((after & 0xFFu) - 0x20u >= 0x60u) | ((after >> 8 & 0xFFu) != 0x1B)) {
            result.taken = end;
            return result;
        }
        // printAscii of the one byte; its lone-cell write without the checks that still hold.
        if ((prints_plain ? !c.pending_wrap : (prints_plain = printsPlain(*this))) && plain(*c.cell)) {
            writeStyledCell(*this, c.cell, after & 0xFFu);
        } else if (auto r = printAscii(bytes.subspan(end, 1)); !r) [[unlikely]] {
            result.taken = end + 1;
            result.stop = SgrCells::Stop::print_failed;
            result.error = r.error();
            return result;
        }
        result.taken = end + 1;
        if (n - (end + 1) < 2 + sgr::Parser::apply_bytes_window || (after >> 8 & 0xFFFFu) != ('[' << 8 | 0x1B))
            return result;
        list = end + 3;
    }
}

} // namespace quorvel::terminal
