// One page run of the formatter: the row and cell walk shared by the three formats, the
// buffered run writer with the cell-by-cell walk as its reference, and what vt and html add
// (prologue, styles, links, blank steps, epilogue).

#include "terminal/formatter/page_formatter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "lib/byte_sinks.h"
#include "lib/panic.h"
#include "simd/utf8_dfa.h"
#include "terminal/formatter/digits.h"
#include "terminal/formatter/style_writers.h"
#include "unicode/utf8.h"

namespace quorvel::formatter {
namespace {

using digits::appendDecimal;
using digits::appendHex2;
using page::Cell;
using page::ContentTag;
using page::Page;
using page::Row;
using page::Wide;
using point::Coordinate;

// The id of a style that came from a background-colour cell: it has none in the page and is
// compared by value.
constexpr std::uint32_t no_style_id = 0xFFFF'FFFF;

// An OSC 8 sequence with no parameters and no URI ends the open link.
constexpr std::string_view osc8_close = "\x1b]8;;\x1b\\";

// Both walks pass over a spacer without writing it or counting it as a blank, because the wide
// character it belongs to already accounts for the column.
bool isSpacer(Cell c) { return c.wide() == Wide::spacer_tail || c.wide() == Wide::spacer_head; }
bool isBgCell(Cell c) { return c.contentTag() == ContentTag::bg_palette || c.contentTag() == ContentTag::bg_rgb; }

// Exported pages are opened in browsers: only these schemes become live anchors, so a link a
// program printed (javascript: and the like) never turns into script in the page.
bool liveScheme(std::string_view uri) {
    // Each entry is in lower case and ends in its colon, so a longer scheme that merely starts
    // with the same letters does not match. The loop below relies on the lower case, because it
    // folds the URI's side alone.
    static constexpr std::string_view schemes[] = {"http:", "https:", "ftp:", "file:", "mailto:"};
    for (std::string_view s : schemes) {
        if (uri.size() < s.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i) {
            char c = uri[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == s[i];
        }
        if (same) return true;
    }
    return false;
}

// The escaped form of one codepoint; room for 16 bytes.
std::size_t htmlEscape(std::uint32_t cp, char *out) {
    // Stays empty for a codepoint without a named form; the default branch returns by itself, so
    // the copy at the end runs for the five named ones.
    std::string_view named;
    switch (cp) {
    case '"': named = "&quot;"; break;
    case '&': named = "&amp;"; break;
    case '\'': named = "&#39;"; break;
    case '<': named = "&lt;"; break;
    case '>': named = "&gt;"; break;
    default:
        if (cp < 0x80) {
            out[0] = static_cast<char>(cp);
            return 1;
        }
        // Anything above ASCII becomes a decimal reference, so the html bytes are pure ASCII
        // whatever charset the reader assumes. U+00E9 gives "&#233;", 6 bytes. A 32-bit value has
        // at most 10 digits, so the longest form is 2 + 10 + 1 = 13 bytes and to_chars cannot run
        // out of its 12 characters.
        out[0] = '&';
        out[1] = '#';
        char *end = std::to_chars(out + 2, out + 14, cp).ptr;
        *end++ = ';';
        return static_cast<std::size_t>(end - out);
    }
    std::memcpy(out, named.data(), named.size());
    return named.size();
}

template <Format F>
std::size_t encodeCodepoint(std::uint32_t cp, char *out) {
    // A compile-time choice, so the plain and vt instances contain no escaping code and get UTF-8
    // instead.
    if constexpr (F == Format::html)
        return htmlEscape(cp, out);
    else
        return unicode::utf8::encodeOrReplacement(cp, out);
}

// Calls emit(cp) for each codepoint of a UTF-8 string; a broken part gives one U+FFFD.
template <typename Emit>
Result<void> decodeUtf8(std::string_view s, Emit &&emit) {
    std::uint8_t state = simd::utf8_dfa::accept;
    std::uint32_t cp = 0;
    Result<void> result;
    for (char byte : s) {
        // The first error from emit is kept: the check inside the callback stops a further emit
        // during the same feed, and the check after it ends the loop.
        simd::utf8_dfa::feed(state, cp, static_cast<std::uint8_t>(byte), [&](std::uint32_t c) {
            if (result) result = emit(c);
        });
        if (!result) return result;
    }
    // A string that ends in the middle of a sequence leaves the decoder waiting; the unfinished
    // part becomes one replacement character.
    if (state != simd::utf8_dfa::accept) return emit(simd::utf8_dfa::replacement);
    return result;
}

// A writer over a fixed buffer the caller sized for the longest text.
class FixedWriter final : public lib::Writer {
public:
    // The base writer gets the caller's buffer and a handler that panics, so running out of space
    // ends the program instead of returning an error. That is why formatStyleOpen can discard the
    // results of its writes.
    FixedWriter(char *buf, std::size_t cap)
        : lib::Writer(std::span(reinterpret_cast<std::uint8_t *>(buf), cap), &FixedWriter::overflow) {}
    std::string_view view() const {
        const auto b = buffered();
        return {reinterpret_cast<const char *>(b.data()), b.size()};
    }

private:
    static Result<std::size_t> overflow(lib::Writer &, std::span<const std::span<const std::uint8_t>>, std::size_t) {
        lib::panic("formatter: fixed buffer too small");
    }
};

// The state of one formatWithState call. Line ends and blank cells are counted rather than
// written, and reach the output when later content needs them; what is left at the end is returned
// as the TrailingState for the next page. Being a template on the format, it settles the
// differences between formats at compile time.
template <Format F>
class Run {
public:
    Run(const PageFormatter &f, lib::Writer &w) : f_(f), page_(*f.page), w_(w) {}

    Result<TrailingState> format() {
        const std::uint16_t cols = page_.size.cols;
        const std::uint16_t rows = page_.size.rows;
        // The state handed over describes what came directly before this page's first row, so it
        // is taken up only by a run that starts there. A run that starts lower begins with nothing
        // held back.
        if (f_.state && f_.start_y == 0) {
            rows_ = f_.state->rows;
            cells_ = f_.state->cells;
        }
        // An empty range returns the incoming counts before the prologue, so it writes nothing,
        // and blanks held back earlier still reach the page after it.
        const TrailingState unchanged{rows_, cells_};
        if (f_.start_x >= cols || f_.start_y >= rows || (f_.end_y && f_.start_y > *f_.end_y)) return unchanged;
        // Both ends are inclusive and clamped to the page: on 80 columns an end_x of 200 becomes
        // 79, as does a missing one.
        last_col_ = std::min<std::uint16_t>(f_.end_x.value_or(cols - 1), cols - 1);
        const std::uint16_t last_row = std::min<std::uint16_t>(f_.end_y.value_or(rows - 1), rows - 1);
        // A start column to the right of the end column is empty only when both fall on the same
        // row. Over several rows the first one runs to the page's edge, so the range is valid.
        if (f_.start_y == last_row && f_.start_x > last_col_) return unchanged;
        // Counted once per run. Without links the walk skips the link step and uses the cell run
        // that makes no link lookups.
        if constexpr (styled) links_ = page_.hyperlink_map.map(page_.memory.data()).count() > 0;
        if (auto r = prologue(); !r) return std::unexpected(r.error());
        for (std::uint32_t y = f_.start_y; y <= last_row; ++y)
            if (auto r = row(static_cast<std::uint16_t>(y), y == last_row); !r) return std::unexpected(r.error());
        if (auto r = epilogue(); !r) return std::unexpected(r.error());

        // Taken after the epilogue from the line ends still held back. For html one is dropped: 3
        // become 2, and 0 stays 0 instead of wrapping around.
        std::uint64_t rows_out = rows_;
        // Each page's html is a block of its own, which breaks the line by itself.
        if constexpr (F == Format::html) rows_out = rows_out > 0 ? rows_out - 1 : 0;
        return TrailingState{rows_out, cells_};
    }

private:
    static constexpr bool styled = F != Format::plain;

    // --- output and the point map ---

    bool mapping() const { return f_.point_map.has_value(); }
    // Requires mapping(); without a point map there is no list to return.
    datastruct::ArrayList<Coordinate> &coords() const { return *f_.point_map->map; }
    // What closing bytes and line ends take: the last entry this run appended, else (0, 0).
    Coordinate lastEntry() const {
        // The list may already hold entries from before this run. Those below start are not this
        // run's, so they do not serve as its last entry.
        if (!mapping() || coords().len <= f_.point_map->start) return {};
        return coords().back();
    }
    // One entry per output byte, which keeps the map and the text in step: the entry at start + k
    // belongs to byte k of this run. Anything written to w_ needs a matching call.
    Result<void> mapN(Coordinate c, std::size_t n) {
        if (!mapping() || n == 0) return {};
        return coords().appendNTimes(f_.point_map->allocator, c, n);
    }
    Result<void> put(std::string_view bytes, Coordinate c) {
        // The bytes go first, so a failed write adds no entries to the map.
        if (auto r = w_.writeAll(bytes); !r) return r;
        return mapN(c, bytes.size());
    }
    Result<void> putClosing(std::string_view bytes) { return put(bytes, lastEntry()); }

    // --- rows ---

    Result<void> row(std::uint16_t y, bool is_last_row) {
        const Row &r = page_.getRow(y);
        const std::span<const Cell> cells = page_.getCells(r);
        // One past the last column. Outside rectangle mode the end column limits only the last
        // row: with 80 columns and an end at column 9, the last row stops at 10 and those before
        // it at 80.
        const std::uint16_t end = is_last_row || f_.rectangle ? last_col_ + 1 : page_.size.cols;
        std::uint16_t start = (y == f_.start_y || f_.rectangle) && f_.start_x > 0 ? f_.start_x : 0;
        // A start on the second half of a wide character moves back one column, so the character
        // is written whole. A start on a spacer head leaves the row at once, without a line end,
        // since the character it makes room for stands on the next row.
        if (cells[start].wide() == Wide::spacer_tail && start > 0) --start;
        else if (cells[start].wide() == Wide::spacer_head) return {};

        // The search stops at the first hit. vt also counts a background-coloured cell, because it
        // erases that cell in its colour and so has something to write.
        bool content = false;
        for (std::uint16_t x = start; x < end && !content; ++x)
            content = cells[x].hasText() || (F == Format::vt && isBgCell(cells[x]));
        // A row without content adds one held-back line end and nothing else. Empty rows at the
        // end of the range are therefore not written but returned in the TrailingState.
        if (!content) {
            ++rows_;
            return {};
        }

        if (rows_ > 0) {
            // The style is closed before the line ends, so they are written in the default style.
            // Both fields are reset together: with the old id left in place, styleStep would take
            // the next cell of that style as already open and write nothing for it. An open link
            // stays open across rows.
            if constexpr (styled) {
                if (!style_.isDefault()) {
                    if (auto res = formatStyleClose(); !res) return res;
                    style_ = {};
                    style_id_ = 0;
                }
            }
            if (auto res = lineEnds(rows_); !res) return res;
            rows_ = 0;
        }
        // On a continuation row the blanks held back so far are still part of the line, so they
        // are marked as carried, together with the row they came from. On other rows they were
        // trailing blanks of a finished line and are dropped here.
        if (f_.options.unwrap && r.wrapContinuation()) {
            carried_ = cells_;
            carried_row_ = last_row_;
            carried_row_end_ = last_row_end_;
        } else {
            cells_ = 0;
            carried_ = 0;
        }

        // The buffered run goes as far as it can and returns 0 when the first cell needs a style
        // or link change. The slow step then writes that cell and makes the change, after which
        // the buffered run can resume. The slow step consumes at least one cell, so the loop ends.
        for (std::uint16_t x = start; x < end;) {
            if (fastRunAllowed()) {
                auto n = links_ ? writeCellRun<true>(cells, y, x, end) : writeCellRun<false>(cells, y, x, end);
                if (!n) return std::unexpected(n.error());
                if (*n > 0) {
                    x = static_cast<std::uint16_t>(x + *n);
                    continue;
                }
            }
            auto n = writeCellSlow(cells, y, x, end);
            if (!n) return std::unexpected(n.error());
            x = static_cast<std::uint16_t>(x + *n);
        }

        // Kept for a following continuation row, which needs them to find the cells its carried
        // blanks stand for.
        last_row_ = y;
        last_row_end_ = end;
        // With unwrap a soft-wrapped row leaves no line end, so the next row joins it directly.
        rows_ = f_.options.unwrap && r.wrap() ? 0 : 1;
        return {};
    }

    // The held-back line ends, written where the next content row begins.
    Result<void> lineEnds(std::uint64_t n) {
        constexpr std::string_view line_end = F == Format::vt ? "\r\n" : "\n";
        // Read before the loop, because the puts below append entries and would move it.
        const Coordinate first = lastEntry();
        for (std::uint64_t k = 0; k < n; ++k) {
            // The first line end belongs to the last cell written, the others to column 0 of the
            // rows below. With a last entry of (12, 3) and n = 3 the coordinates are (12, 3), (0,
            // 4) and (0, 5). In vt both bytes of "\r\n" share one.
            const Coordinate c = k == 0 ? first : Coordinate{0, static_cast<std::uint32_t>(first.y + k)};
            if (auto r = put(line_end, c); !r) return r;
        }
        return {};
    }

    // --- cells ---

    static bool isBlank(const PageFormatter &f, Cell c) {
        // In plain text a cell without text shows nothing, whatever its style. In vt and html it
        // can still show a background or a style or belong to a wide character, so it is held back
        // only when none of these applies. A written space is text there and is output as such.
        if constexpr (F == Format::plain)
            return !c.hasText() || (f.options.trim && c.codepoint() == 0x20);
        else
            return !c.hasText() && !isBgCell(c) && c.styleId() == style::default_id && c.wide() != Wide::wide;
    }

    bool fastRunAllowed() const {
        // The buffered run does not look at replacements, so with any present each cell takes the
        // slow step.
        if (!f_.fast_runs || !f_.options.replacements.empty()) return false;
        if constexpr (F == Format::plain) return true;
        // After a background-colour cell the style has to be compared by value, which styleStep
        // does; the buffered run compares ids alone.
        if (style_id_ == no_style_id) return false;
        // In vt, carried blanks must be painted in the default style and outside a link.
        // writeHeldBackBlanks does that, while the buffered run would step over them.
        return F != Format::vt || carried_ == 0;
    }

    // The cell that held-back blank i (of cells_, the carried ones first) stands for.
    Coordinate blankCoordinate(std::uint64_t i, std::uint16_t x, std::uint16_t y) const {
        // Counts back from the end of the row the blanks came from. With 3 carried and an end of
        // 80, i = 0 is column 77 and i = 2 is column 79. Blanks that span several rows can reach
        // further back than the row is wide; those get column 0.
        if (i < carried_) {
            // Carried from a row of another page: no cell of this page stands for it.
            if (!carried_row_) return {0, y};
            const std::uint64_t back = carried_ - i;
            const std::uint16_t cx = back > carried_row_end_ ? 0 : static_cast<std::uint16_t>(carried_row_end_ - back);
            return {cx, *carried_row_};
        }
        // The remaining blanks lie directly before x. With 5 held back, 3 of them carried, and x =
        // 2, i = 3 is column 0 and i = 4 is column 1.
        const std::uint64_t back = cells_ - i;
        return {back > x ? std::uint16_t{0} : static_cast<std::uint16_t>(x - back), y};
    }

    // The held-back blank cells before a cell that is written at x.
    Result<void> writeHeldBackBlanks(std::uint16_t x, std::uint16_t y) {
        if constexpr (F == Format::vt) {
            if (carried_ == 0) {
                if (auto r = writeBlankStep(x, y); !r) return r;
                cells_ = 0;
                return {};
            }
            // Blanks carried over a soft wrap are painted, so the replay wraps where this row did.
            if (!style_.isDefault()) {
                // Closing the style and the link first keeps the painted spaces from taking on a
                // colour, an underline or a link target. The cell that follows opens again what it
                // needs.
                if (auto r = formatStyleClose(); !r) return r;
                style_ = {};
                style_id_ = 0;
            }
            if (link_open_) {
                if (auto r = formatHyperlinkClose(); !r) return r;
                link_open_ = false;
            }
        }
        if (auto r = lib::splatByte(w_, ' ', cells_); !r) return r;
        if (mapping()) {
            // Each space is one byte and stands for a cell of its own, so each gets its own
            // coordinate.
            for (std::uint64_t i = 0; i < cells_; ++i)
                if (auto r = mapN(blankCoordinate(i, x, y), 1); !r) return r;
        }
        cells_ = 0;
        carried_ = 0;
        return {};
    }

    // ESC [ n C over blank cells of this row: they are stepped over, not painted.
    Result<void> writeBlankStep(std::uint16_t x, std::uint16_t y) {
        // The whole sequence maps to the first blank it steps over, since its bytes have no cells
        // of their own.
        char buf[32];
        const std::size_t n = blankStepInto(buf);
        return put(std::string_view(buf, n), blankCoordinate(0, x, y));
    }
    // Needs cells_ > 0. With 5 held back it gives ESC [ 5 C, 4 bytes; with the longest 20-digit
    // count it is 23, within the 32 that both callers provide.
    std::size_t blankStepInto(char *buf) const {
        buf[0] = '\x1b';
        buf[1] = '[';
        std::size_t n = 2 + appendDecimal(buf + 2, cells_);
        buf[n++] = 'C';
        return n;
    }

    // One step of the cell-by-cell walk; returns the cells it consumed.
    Result<std::uint16_t> writeCellSlow(std::span<const Cell> cells, std::uint16_t y, std::uint16_t x,
                                        std::uint16_t end) {
        const Cell &c = cells[x];
        if (isSpacer(c)) return 1;
        if (isBlank(f_, c)) {
            ++cells_;
            return 1;
        }
        // Held-back blanks go out before styleStep, because they stand before this cell and must
        // not take on its style.
        if (cells_ > 0)
            if (auto r = writeHeldBackBlanks(x, y); !r) return std::unexpected(r.error());
        if constexpr (styled) {
            if (auto r = styleStep(c, x, y); !r) return std::unexpected(r.error());
            if (links_)
                if (auto r = hyperlinkStep(c, x, y); !r) return std::unexpected(r.error());
        }
        if constexpr (F == Format::vt) {
            if (isBgCell(c)) {
                // Erase the run in the background colour step 4 set, then move over it.
                std::uint16_t n = 1;
                // Tag and content bits both have to match, so the run covers one colour; a palette
                // index and an RGB value do not mix. It stops at the end column as well.
                while (x + n < end && cells[x + n].contentTag() == c.contentTag() &&
                       (cells[x + n].raw & Cell::content_mask) == (c.raw & Cell::content_mask))
                    ++n;
                char buf[32];
                std::size_t len = 0;
                // X erases n cells in the current background without moving the cursor, so C has
                // to follow to step past them. Four equal cells give ESC [ 4 X ESC [ 4 C, and 4 is
                // returned.
                for (char final : {'X', 'C'}) {
                    buf[len++] = '\x1b';
                    buf[len++] = '[';
                    len += appendDecimal(buf + len, n);
                    buf[len++] = final;
                }
                if (auto r = put(std::string_view(buf, len), {x, y}); !r) return std::unexpected(r.error());
                return n;
            }
        }
        if (auto r = writeCell(c, {x, y}); !r) return std::unexpected(r.error());
        return 1;
    }

    Result<void> writeCell(const Cell &c, Coordinate at) {
        // A cell without text gets this far only when it is not blank, for example because it has
        // a style; a space makes that visible.
        if (!c.hasText()) return put(" ", at);
        if (auto r = writeCodepointWithReplacement(c.codepoint(), at); !r) return r;
        if (c.hasGrapheme()) return writeGraphemeCps(c, at);
        return {};
    }

    Result<void> writeGraphemeCps(const Cell &c, Coordinate at) {
        // The further codepoints of the cell map to the same coordinate as the first one, so every
        // byte of a cluster leads back to its cell.
        if (const auto cps = page_.lookupGrapheme(c))
            for (std::uint32_t cp : *cps)
                if (auto r = writeCodepointWithReplacement(cp, at); !r) return r;
        return {};
    }

    Result<void> writeCodepointWithReplacement(std::uint32_t cp, Coordinate at) {
        const auto &reps = f_.options.replacements;
        // Searched from the back, so the first match is the latest entry. What it yields goes
        // straight to writeCodepoint and is not looked up again: with A to B and B to A both
        // listed, the letters swap rather than loop.
        for (auto it = reps.rbegin(); it != reps.rend(); ++it) {
            if (cp < it->first || cp > it->last) continue;
            if (it->kind == CodepointReplacement::Kind::codepoint) return writeCodepoint(it->codepoint, at);
            // The string is decoded and written by codepoint so that html escapes it like cell
            // text: a replacement "<" comes out as "&lt;".
            return decodeUtf8(it->string, [&](std::uint32_t c) { return writeCodepoint(c, at); });
        }
        return writeCodepoint(cp, at);
    }

    Result<void> writeCodepoint(std::uint32_t cp, Coordinate at) {
        // Enough for either encoding: at most 13 bytes for an html reference and 4 for UTF-8.
        char buf[16];
        return put(std::string_view(buf, encodeCodepoint<F>(cp, buf)), at);
    }

    // --- the buffered run ---

    // Cells from x on while nothing but text and blanks changes: no background-colour cell,
    // no other style id and (on a page with links) no other link. Returns the cells consumed;
    // output and point map are those of the cell-by-cell walk.
    template <bool Links>
    Result<std::uint16_t> writeCellRun(std::span<const Cell> cells, std::uint16_t y, std::uint16_t x0,
                                       std::uint16_t end) {
        static constexpr std::size_t cap = 512;
        static constexpr std::size_t reserve = 16; // the longest escaped codepoint
        std::array<char, cap> buf;
        std::size_t len = 0;
        auto flush = [&]() -> Result<void> {
            if (len == 0) return {};
            const std::size_t n = len;
            // Cleared before the write, so room() finds an empty buffer after a flush.
            len = 0;
            return w_.writeAll(std::string_view(buf.data(), n));
        };
        // The need must not exceed cap, because an empty buffer is the most a flush can provide.
        // At len 500 a need of 16 does not fit in the remaining 12, so the 500 bytes are written
        // and the next text starts at 0.
        auto room = [&](std::size_t need) -> Result<void> {
            if (cap - len < need) return flush();
            return {};
        };

        std::uint16_t x = x0;
        for (; x < end; ++x) {
            const Cell &c = cells[x];
            if (isSpacer(c)) continue;
            // Blanks are only counted here. If the run stops or the row ends before another cell
            // is written, the count stays in cells_ for whichever step comes next.
            if (isBlank(f_, c)) {
                ++cells_;
                continue;
            }
            if constexpr (styled) {
                // The background test is needed in addition to the id: such a cell's colour is in
                // its content, so an equal style id does not mean an equal look.
                if (isBgCell(c) || c.styleId() != style_id_) break;
                if constexpr (Links)
                    if (linkOf(c) != currentLink()) break;
            }
            // Placed after the checks above, so a cell that ends the run leaves its preceding
            // blanks to the slow step, which writes them before changing the style.
            if (cells_ > 0) {
                if constexpr (F == Format::vt) {
                    if (auto r = room(32); !r) return std::unexpected(r.error());
                    const std::size_t n = blankStepInto(buf.data() + len);
                    len += n;
                    if (auto r = mapN(blankCoordinate(0, x, y), n); !r) return std::unexpected(r.error());
                } else {
                    // Space is requested for one blank at a time, because the count may include
                    // blanks from earlier rows or pages and exceed the whole buffer.
                    for (std::uint64_t i = 0; i < cells_; ++i) {
                        if (auto r = room(1); !r) return std::unexpected(r.error());
                        buf[len++] = ' ';
                        if (auto r = mapN(blankCoordinate(i, x, y), 1); !r) return std::unexpected(r.error());
                    }
                }
                cells_ = 0;
                carried_ = 0;
            }
            const Coordinate at{x, y};
            auto one = [&](std::uint32_t cp) -> Result<void> {
                if (auto r = room(reserve); !r) return r;
                std::size_t n;
                // ASCII is its own UTF-8 encoding and is stored directly. html cannot take this
                // path, since "<" or "&" has to be escaped.
                if (cp < 0x80 && F != Format::html) {
                    buf[len] = static_cast<char>(cp);
                    n = 1;
                } else {
                    n = encodeCodepoint<F>(cp, buf.data() + len);
                }
                len += n;
                return mapN(at, n);
            };
            if (!c.hasText()) {
                if (auto r = one(' '); !r) return std::unexpected(r.error());
                continue;
            }
            if (auto r = one(c.codepoint()); !r) return std::unexpected(r.error());
            if (c.hasGrapheme())
                if (const auto cps = page_.lookupGrapheme(c))
                    for (std::uint32_t cp : *cps)
                        if (auto r = one(cp); !r) return std::unexpected(r.error());
        }
        // The slow step writes to w_ directly, so the buffer has to be emptied before returning or
        // later cells would overtake the text in it.
        if (auto r = flush(); !r) return std::unexpected(r.error());
        // Skipped spacers and held-back blanks count as consumed. The cell that stopped the run
        // does not, so the caller handles it next.
        return static_cast<std::uint16_t>(x - x0);
    }

    // --- styles (vt, html) ---

    style::Style cellStyle(Cell c) const {
        // A background-colour cell has its colour in its content, so it gets a default style with
        // only the background set. The default id is answered without a lookup in the page's style
        // set.
        style::Style s;
        switch (c.contentTag()) {
        case ContentTag::bg_palette: s.bg_color = style::Color::fromPalette(c.bgPalette()); return s;
        case ContentTag::bg_rgb: s.bg_color = style::Color::fromRgb(c.bgRgb()); return s;
        default:
            if (c.styleId() == style::default_id) return s;
            return page_.styles.get(page_.memory.data(), c.styleId());
        }
    }

    Result<void> styleStep(Cell c, std::uint16_t x, std::uint16_t y) {
        const bool bg = isBgCell(c);
        // The common case: the same id as the previous cell means the style in force already fits.
        if (!bg && c.styleId() == style_id_) return {};
        const style::Style s = cellStyle(c);
        const std::uint32_t id = bg ? no_style_id : c.styleId();
        // When either side came from a background-colour cell the ids say nothing, so the values
        // decide. Text whose style is just a red background, following a cell of the same red,
        // writes no sequence and only takes over the new id.
        if ((id == no_style_id || style_id_ == no_style_id) && s == style_) {
            style_id_ = id;
            return {};
        }
        if constexpr (F == Format::vt) {
            // vt writes the reset only on the way to the default style. Between two other styles
            // it goes straight to the new sequence, so that text must not depend on the style
            // before it.
            if (!style_.isDefault() && s.isDefault())
                if (auto r = formatStyleClose(); !r) return r;
            style_ = s;
            style_id_ = id;
            if (s.isDefault()) return {};
            char buf[style::VTFormatter::buffer_size];
            return put(std::string_view(buf, style::VTFormatter::formatInto(s, f_.options.palette, buf)), {x, y});
        } else {
            // In html a style is an element, so the old one is closed before the next is opened;
            // otherwise the divs would nest deeper with each change.
            if (!style_.isDefault())
                if (auto r = formatStyleClose(); !r) return r;
            style_ = s;
            style_id_ = id;
            if (s.isDefault()) return {};
            return formatStyleOpen(s, {x, y});
        }
    }

    // Writes the bytes but leaves style_ and style_id_ as they are; a caller that goes on writing
    // cells has to update both.
    Result<void> formatStyleClose() { return putClosing(F == Format::vt ? "\x1b[0m" : "</div>"); }

    // <div style="display: inline;..."> for a style that is not the default one.
    Result<void> formatStyleOpen(const style::Style &s, Coordinate at) {
        char buf[512];
        FixedWriter out(buf, sizeof buf);
        const color::Palette *palette = f_.options.palette;
        (void)out.writeAll("<div style=\"display: inline;");
        (void)style::HtmlFormatter::formatColor(palette, out, "color", s.fg_color);
        (void)style::HtmlFormatter::formatColor(palette, out, "background-color", s.bg_color);
        (void)style::HtmlFormatter::formatColor(palette, out, "text-decoration-color", s.underline_color);
        const style::Underline ul = s.underline();
        const bool ul_on = ul != style::Underline::none;
        // The lines share one declaration, as in "text-decoration-line: underline overline;",
        // because a second declaration of the same property would replace the first.
        if (ul_on || s.has(style::Style::strikethrough) || s.has(style::Style::overline) ||
            s.has(style::Style::blink)) {
            (void)out.writeAll("text-decoration-line:");
            if (ul_on) (void)out.writeAll(" underline");
            if (s.has(style::Style::strikethrough)) (void)out.writeAll(" line-through");
            if (s.has(style::Style::overline)) (void)out.writeAll(" overline");
            if (s.has(style::Style::blink)) (void)out.writeAll(" blink");
            (void)out.writeAll(";");
        }
        switch (ul) {
        case style::Underline::none: break;
        case style::Underline::single: (void)out.writeAll("text-decoration-style: solid;"); break;
        case style::Underline::double_: (void)out.writeAll("text-decoration-style: double;"); break;
        case style::Underline::curly: (void)out.writeAll("text-decoration-style: wavy;"); break;
        case style::Underline::dotted: (void)out.writeAll("text-decoration-style: dotted;"); break;
        case style::Underline::dashed: (void)out.writeAll("text-decoration-style: dashed;"); break;
        }
        if (s.has(style::Style::bold)) (void)out.writeAll("font-weight: bold;");
        if (s.has(style::Style::italic)) (void)out.writeAll("font-style: italic;");
        if (s.has(style::Style::faint)) (void)out.writeAll("opacity: 0.5;");
        if (s.has(style::Style::invisible)) (void)out.writeAll("visibility: hidden;");
        if (s.has(style::Style::inverse)) (void)out.writeAll("filter: invert(100%);");
        (void)out.writeAll("\">");
        // The tag is assembled first and written in one piece, with all its bytes mapped to the
        // cell that opens the style.
        return put(out.view(), at);
    }

    // --- hyperlinks (vt, html) ---

    // The link a cell is written with; in html a link of a scheme that is not live is none.
    // The cell must be the page's own: links and graphemes are keyed by its offset.
    std::optional<hyperlink::Id> linkOf(const Cell &c) const {
        // hyperlinkStep and writeCellRun both ask here, so they agree on which links count. If the
        // run looked at the raw id instead, an html cell whose link is not live would stop it each
        // time.
        if (!c.hyperlink()) return std::nullopt;
        const auto id = page_.lookupHyperlink(c);
        if constexpr (F == Format::html)
            if (id && !liveScheme(entry(*id).uriIn(page_.memory.data()))) return std::nullopt;
        return id;
    }
    std::optional<hyperlink::Id> currentLink() const {
        // link_id_ keeps its old value after a close, so link_open_ decides whether it means
        // anything.
        return link_open_ ? std::optional<hyperlink::Id>(link_id_) : std::nullopt;
    }
    const hyperlink::PageEntry &entry(hyperlink::Id id) const {
        return page_.hyperlink_set.get(page_.memory.data(), id);
    }

    Result<void> hyperlinkStep(const Cell &c, std::uint16_t x, std::uint16_t y) {
        const std::optional<hyperlink::Id> id = linkOf(c);
        // Still inside the same link. With no link open the check fails, and a cell without a link
        // returns further down, having written nothing.
        if (link_open_ && id == link_id_) return {};
        if constexpr (F == Format::vt) {
            // A new link replaces the open one without closing it first.
            if (link_open_ && !id) {
                if (auto r = formatHyperlinkClose(); !r) return r;
                link_open_ = false;
            }
        } else {
            if (link_open_) {
                if (auto r = formatHyperlinkClose(); !r) return r;
                link_open_ = false;
            }
        }
        if (!id) return {};
        // The fields change only after the opening text has been written, so link_open_ is not set
        // for a link whose opening failed.
        if (auto r = formatHyperlinkOpen(entry(*id), {x, y}); !r) return r;
        link_open_ = true;
        link_id_ = *id;
        return {};
    }

    Result<void> formatHyperlinkClose() { return putClosing(F == Format::vt ? osc8_close : "</a>"); }

    Result<void> formatHyperlinkOpen(const hyperlink::PageEntry &link, Coordinate at) {
        const std::byte *memory = page_.memory.data();
        const std::string_view uri = link.uriIn(memory);
        if constexpr (F == Format::vt) {
            // An explicit id is written back as the id parameter, giving ESC ]8;id=ID;URI ESC \,
            // so a terminal can still tell which separated cells form one link. Other links leave
            // the parameter empty.
            if (link.id_kind == hyperlink::IdKind::explicit_id) {
                if (auto r = put("\x1b]8;id=", at); !r) return r;
                if (auto r = put(link.explicitIdIn(memory), at); !r) return r;
                if (auto r = put(";", at); !r) return r;
            } else {
                if (auto r = put("\x1b]8;;", at); !r) return r;
            }
            if (auto r = put(uri, at); !r) return r;
            return put("\x1b\\", at);
        } else {
            if (auto r = put("<a href=\"", at); !r) return r;
            // Escaping turns a quote in the URI into "&quot;", so it cannot end the href attribute
            // early.
            if (auto r = writeEscapedUri(uri, at); !r) return r;
            return put("\">", at);
        }
    }

    // The URI escaped per codepoint as cell text is; a byte that is not part of well-formed
    // UTF-8 is percent-encoded, which keeps the link's bytes.
    Result<void> writeEscapedUri(std::string_view uri, Coordinate at) {
        std::size_t i = 0;
        while (i < uri.size()) {
            std::uint8_t state = simd::utf8_dfa::accept;
            std::uint32_t cp = 0;
            std::size_t j = i;
            // Reads one sequence from i on and stops when it is complete, broken or cut off by the
            // end of the URI. At least one byte is read, since i is below the size here.
            do {
                simd::utf8_dfa::step(state, cp, static_cast<std::uint8_t>(uri[j++]));
            } while (state != simd::utf8_dfa::accept && state != simd::utf8_dfa::reject && j < uri.size());
            char buf[16];
            std::size_t n;
            if (state == simd::utf8_dfa::accept) {
                n = htmlEscape(cp, buf);
                i = j;
            } else {
                // Only the first byte is encoded and reading resumes right after it, because the
                // following bytes may be well-formed. C3 28 gives "%C3" and then "(", while a
                // cut-off E2 82 at the end gives "%E2%82".
                buf[0] = '%';
                static constexpr char digits[] = "0123456789ABCDEF";
                const auto b = static_cast<std::uint8_t>(uri[i]);
                buf[1] = digits[b >> 4];
                buf[2] = digits[b & 0xF];
                n = 3;
                ++i;
            }
            if (auto r = put(std::string_view(buf, n), at); !r) return r;
        }
        return {};
    }

    // --- prologue and epilogue ---

    Result<void> prologue() {
        if constexpr (F == Format::vt) {
            char buf[512];
            std::size_t n = 0;
            auto osc = [&](std::string_view head, color::RGB c) {
                std::memcpy(buf + n, head.data(), head.size());
                n += head.size();
                for (std::uint8_t v : {c.r, c.g, c.b}) {
                    appendHex2(buf + n, v);
                    n += 2;
                    buf[n++] = '/';
                }
                // The loop leaves a slash after each component; the last one is overwritten by the
                // ESC of the terminator. For 1d, 1f, 21 as the foreground the result is ESC
                // ]10;rgb:1d/1f/21 ESC \.
                buf[n - 1] = '\x1b';
                buf[n++] = '\\';
            };
            if (f_.options.foreground) osc("\x1b]10;rgb:", *f_.options.foreground);
            if (f_.options.background) osc("\x1b]11;rgb:", *f_.options.background);
            // No cell has been written yet, so the bytes map to (0, 0). With neither colour set n
            // is 0, and neither text nor map entries are added.
            return put(std::string_view(buf, n), {});
        } else if constexpr (F == Format::html) {
            char buf[1024];
            std::size_t n = 0;
            auto text = [&](std::string_view s) {
                std::memcpy(buf + n, s.data(), s.size());
                n += s.size();
            };
            auto hex = [&](color::RGB c) {
                for (std::uint8_t v : {c.r, c.g, c.b}) {
                    appendHex2(buf + n, v);
                    n += 2;
                }
            };
            // The pre setting makes a browser keep the line ends and runs of spaces that the rows
            // write. The epilogue closes this div last.
            text("<div style=\"font-family: monospace; white-space: pre;");
            if (f_.options.background) {
                text("background-color: #");
                hex(*f_.options.background);
                text(";");
            }
            if (f_.options.foreground) {
                text("color: #");
                hex(*f_.options.foreground);
                text(";");
            }
            text("\">");
            return put(std::string_view(buf, n), {});
        } else {
            return {};
        }
    }

    Result<void> epilogue() {
        if constexpr (styled) {
            // Closes whatever the last cell left open, so the output ends without a style or link
            // in force. Held-back line ends and blanks are not written here; format() returns
            // them.
            if (!style_.isDefault())
                if (auto r = formatStyleClose(); !r) return r;
            if (link_open_)
                if (auto r = formatHyperlinkClose(); !r) return r;
        }
        if constexpr (F == Format::html) return putClosing("</div>");
        return {};
    }

    // References are enough, because a Run lives within a single formatWithState call.
    const PageFormatter &f_;
    const Page &page_;
    lib::Writer &w_;
    // The clamped end column, inclusive. Outside rectangle mode only the last row uses it.
    std::uint16_t last_col_ = 0;

    std::uint64_t rows_ = 0;  // held-back line ends
    std::uint64_t cells_ = 0; // held-back blank cells
    // Of cells_, how many came over a soft wrap from an earlier row, and that row (none when
    // it is on an earlier page) with its end column.
    std::uint64_t carried_ = 0;
    // Stays empty while blanks come from an earlier page, because last_row_ has no value until
    // this run has written a row.
    std::optional<std::uint16_t> carried_row_;
    std::uint16_t carried_row_end_ = 0;
    std::optional<std::uint16_t> last_row_; // the last content row written, and its end
    std::uint16_t last_row_end_ = 0;

    bool links_ = false; // the page has linked cells
    // Changes together with style_id_; a cell is matched by id where it has one, and by this value
    // around background-colour cells.
    style::Style style_; // the style in force in the output
    std::uint32_t style_id_ = style::default_id;
    bool link_open_ = false;
    hyperlink::Id link_id_ = 0;
};

} // namespace

Result<TrailingState> PageFormatter::formatWithState(lib::Writer &writer) const {
    // The Run constructor dereferences the page, so it has to be set before the switch.
    QUORVEL_ASSERT(page != nullptr);
    switch (options.format) {
    case Format::plain: return Run<Format::plain>(*this, writer).format();
    case Format::vt: return Run<Format::vt>(*this, writer).format();
    case Format::html: return Run<Format::html>(*this, writer).format();
    }
    // Reached only by a value outside the three enumerators, for example one cast from an integer.
    lib::panic("formatter: format out of range");
}

} // namespace quorvel::formatter
