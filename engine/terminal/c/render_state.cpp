// The render state's exported functions: the snapshot handle with its update, get and clean,
// the row and row-cells iterators over it, and the decoder of packed cell words.

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/style_record.h"
#include "terminal/c/terminal.h"
#include "terminal/render/render_state.h"
#include "unicode/utf8.h"

using quorvel::lib::Allocator;
namespace render = quorvel::render;
namespace page = quorvel::page;

// Gives a host read access to a snapshot of a terminal, taken by an update and then read through
// numbered keys. The host makes a state, a row iterator and a cells iterator once, updates the
// state, has it fill the row iterator, and has each row fill the cells iterator. Both iterators
// start before their first element, so a step must succeed before a get. They borrow from the
// snapshot and have to be filled again after each update. The last function stands apart and
// decodes a single cell word without any handle.
struct QuorvelRenderState {
    // Kept in the handle so that updating and freeing use the allocator that created it.
    Allocator alloc;
    render::RenderState state;
};

// Views of the snapshot as of the fill; the next update of the state may move what they view.
struct QuorvelRowIterator {
    Allocator alloc;
    // Empty until the state fills the iterator, so stepping a fresh one simply returns false.
    std::span<const render::Row> rows;
    const quorvel::color::Palette *palette = nullptr;
    std::int32_t first_y = 0; // the viewport row of the first built row
    std::size_t pos = 0;      // 0 before the first row, k on row k - 1, past the end after it
};

// A cursor over the cells of one row, with pos counted as in the row iterator. It points at the
// snapshot's row and not at the iterator it was filled from, so stepping that iterator on leaves
// this one where it is.
struct QuorvelRowCells {
    Allocator alloc;
    const render::Row *row = nullptr;
    const quorvel::color::Palette *palette = nullptr;
    std::size_t count = 0;
    std::size_t pos = 0;
};

namespace {

constexpr std::string_view log_scope = "render_state_c";
// Each count includes key 0, so the highest accepted keys are 23, 7 and 9. Adding a key at the end
// of an enum needs its count raised as well, or the exported getter rejects it.
constexpr std::uint32_t render_key_count = 24;
constexpr std::uint32_t row_key_count = 8;
constexpr std::uint32_t cell_key_count = 10;

template <typename T>
T &outAs(void *out) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0);
    return *static_cast<T *>(out);
}

// T fixes the number of bytes stored, so a caller casts to the exact type the host expects for the
// key.
template <typename T>
QuorvelResult put(void *out, T value) {
    outAs<T>(out) = value;
    return QUORVEL_SUCCESS;
}

QuorvelRGB rgb(quorvel::color::RGB c) { return {c.r, c.g, c.b}; }

// A host record filled field by field, in offset order, while each field fits wholly in the
// host's size.
class SizedWriter {
public:
    SizedWriter(void *out, std::uint64_t size) : base_(static_cast<std::uint8_t *>(out)), size_(size) {}
    template <typename T>
    bool write(std::size_t offset, const T &value) {
        // A value that would cross the declared size is not written even in part.
        if (offset + sizeof(T) > size_) return false;
        // Copying bytes spares the field from having to be aligned for T within the host's buffer.
        std::memcpy(base_ + offset, &value, sizeof(T));
        return true;
    }
    bool fits(std::size_t offset, std::size_t len) const { return offset + len <= size_; }

private:
    std::uint8_t *base_;
    std::uint64_t size_;
};

// Writes as much of the cursor as the host's record can hold. The first field that does not fit
// ends the work with success, so a host with a shorter record still gets the leading fields and
// must judge by its own size which ones were filled.
QuorvelResult cursorRecord(const render::RenderState &s, void *out) {
    const std::uint64_t size = outAs<std::uint64_t>(out);
    // The size itself takes the first 8 bytes, so a smaller value cannot describe a valid record.
    if (size < 8) return QUORVEL_INVALID_VALUE;
    SizedWriter w(out, size);
    const auto &c = s.cursor;
    using R = QuorvelRenderCursor;
    if (!w.write(offsetof(R, in_viewport), c.viewport.has_value())) return QUORVEL_SUCCESS;
    if (c.viewport) {
        if (!w.write(offsetof(R, viewport_x), c.viewport->x)) return QUORVEL_SUCCESS;
        if (!w.write(offsetof(R, viewport_y), c.viewport->y)) return QUORVEL_SUCCESS;
        if (!w.write(offsetof(R, wide_tail), c.viewport->wide_tail)) return QUORVEL_SUCCESS;
    } else if (!w.fits(offsetof(R, wide_tail), 1)) {
        return QUORVEL_SUCCESS;
    }
    if (!w.write(offsetof(R, visible), c.visible)) return QUORVEL_SUCCESS;
    if (!w.write(offsetof(R, blinking), c.blinking)) return QUORVEL_SUCCESS;
    if (!w.write(offsetof(R, flag), c.flag)) return QUORVEL_SUCCESS;
    w.write(offsetof(R, visual_style), static_cast<std::uint32_t>(c.visual_style));
    return QUORVEL_SUCCESS;
}

QuorvelResult colorsRecord(const render::RenderState &s, void *out) {
    const std::uint64_t size = outAs<std::uint64_t>(out);
    if (size < 8) return QUORVEL_INVALID_VALUE;
    SizedWriter w(out, size);
    using R = QuorvelRenderColors;
    if (!w.write(offsetof(R, background), rgb(s.background))) return QUORVEL_SUCCESS;
    if (!w.write(offsetof(R, foreground), rgb(s.foreground))) return QUORVEL_SUCCESS;
    // Without a cursor color the color field is skipped and only cursor_set is written, as false.
    // The host has to look at cursor_set before using the color.
    if (s.cursor_color && !w.write(offsetof(R, cursor), rgb(*s.cursor_color))) return QUORVEL_SUCCESS;
    if (!w.write(offsetof(R, cursor_set), s.cursor_color.has_value())) return QUORVEL_SUCCESS;
    // The palette is written entry by entry, so a size that ends inside it yields the entries that
    // fit: room for 16 gives entries 0 to 15.
    for (std::size_t i = 0; i < s.palette.size(); ++i)
        if (!w.write(offsetof(R, palette) + i * sizeof(QuorvelRGB), rgb(s.palette[i]))) break;
    return QUORVEL_SUCCESS;
}

QuorvelResult renderGet(QuorvelRenderState &handle, std::uint32_t key, void *out) {
    const render::RenderState &s = handle.state;
    const auto &viewport = s.cursor.viewport;
    switch (static_cast<QuorvelRenderStateData>(key)) {
    case QUORVEL_RENDER_STATE_DATA_COLS: return put(out, std::uint16_t{s.cols});
    case QUORVEL_RENDER_STATE_DATA_ROWS: return put(out, std::uint16_t{s.rows_count});
    case QUORVEL_RENDER_STATE_DATA_DIRTY: return put(out, static_cast<std::uint32_t>(s.dirty));
    case QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR: {
        // Here out is the address of the host's iterator pointer, and the iterator must already
        // have been created. It is refilled in place and rewound, so one iterator serves any
        // number of updates.
        QuorvelRowIterator *it = outAs<QuorvelRowIterator *>(out);
        if (!it) return QUORVEL_INVALID_VALUE;
        it->rows = s.builtRows();
        it->palette = &s.palette;
        // Rows built above the viewport get negative numbers: a margin of 2 makes the first built
        // row -2 and the third one 0. The cast comes before the minus so that the negation is
        // signed.
        it->first_y = -static_cast<std::int32_t>(s.margin.above);
        it->pos = 0;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_RENDER_STATE_DATA_BACKGROUND: return put(out, rgb(s.background));
    case QUORVEL_RENDER_STATE_DATA_FOREGROUND: return put(out, rgb(s.foreground));
    case QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR:
        // An unset color gives the same result as an invalid key. The host can tell them apart by
        // asking for CURSOR_COLOR_SET.
        if (!s.cursor_color) return QUORVEL_INVALID_VALUE;
        return put(out, rgb(*s.cursor_color));
    case QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR_SET: return put(out, s.cursor_color.has_value());
    case QUORVEL_RENDER_STATE_DATA_PALETTE: {
        // The host provides an array with room for the whole palette, as no size is passed for
        // this key.
        auto *entries = static_cast<QuorvelRGB *>(out);
        for (std::size_t i = 0; i < s.palette.size(); ++i) entries[i] = rgb(s.palette[i]);
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE:
        return put(out, static_cast<std::uint32_t>(s.cursor.visual_style));
    case QUORVEL_RENDER_STATE_DATA_CURSOR_VISIBLE: return put(out, s.cursor.visible);
    case QUORVEL_RENDER_STATE_DATA_CURSOR_BLINKING: return put(out, s.cursor.blinking);
    case QUORVEL_RENDER_STATE_DATA_CURSOR_FLAG: return put(out, s.cursor.flag);
    case QUORVEL_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT: return put(out, viewport.has_value());
    case QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_X:
        // The three position keys fail while the cursor is outside the viewport, so
        // CURSOR_IN_VIEWPORT should be asked first.
        if (!viewport) return QUORVEL_INVALID_VALUE;
        return put(out, std::uint16_t{viewport->x});
    case QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y:
        if (!viewport) return QUORVEL_INVALID_VALUE;
        return put(out, std::uint16_t{viewport->y});
    case QUORVEL_RENDER_STATE_DATA_CURSOR_WIDE_TAIL:
        if (!viewport) return QUORVEL_INVALID_VALUE;
        return put(out, bool{viewport->wide_tail});
    case QUORVEL_RENDER_STATE_DATA_CURSOR: return cursorRecord(s, out);
    case QUORVEL_RENDER_STATE_DATA_COLORS: return colorsRecord(s, out);
    case QUORVEL_RENDER_STATE_DATA_MARGIN: return put(out, QuorvelMargin{s.margin.above, s.margin.below});
    case QUORVEL_RENDER_STATE_DATA_MARGIN_REQUEST:
        return put(out, QuorvelMargin{s.margin_request.above, s.margin_request.below});
    case QUORVEL_RENDER_STATE_DATA_KITTY_PLACEMENTS: {
        // The host reads the engine's records as they are.
        using P = render::Kitty::ImagePlacement;
        // The pointer cast below is valid only while both structs have the same layout, so a field
        // changed in one must be changed in the other.
        static_assert(sizeof(P) == sizeof(QuorvelKittyImagePlacement) &&
                      offsetof(P, y) == offsetof(QuorvelKittyImagePlacement, y) &&
                      offsetof(P, source_height) == offsetof(QuorvelKittyImagePlacement, source_height));
        // The view is made by the host and only filled here. It borrows the built rows and the
        // placements without copying them, and so has to be filled again after an update.
        QuorvelKittyPlacements *view = outAs<QuorvelKittyPlacements *>(out);
        if (!view) return QUORVEL_INVALID_VALUE;
        const auto rows = s.builtRows();
        view->rows = rows.data();
        view->row_count = rows.size();
        view->first_y = -static_cast<std::int32_t>(s.margin.above);
        view->placements = reinterpret_cast<const QuorvelKittyImagePlacement *>(s.kitty.placements.items);
        view->placement_count = s.kitty.placements.len;
        view->position = 0;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_RENDER_STATE_DATA_KITTY_GENERATION: return put(out, std::uint64_t{s.kitty.generation});
    }
    return QUORVEL_INVALID_VALUE; // key 0 names nothing
}

// --- Rows --------------------------------------------------------------------------------------

const render::Row *currentRow(const QuorvelRowIterator *it) {
    // Rejects a null iterator, one not yet stepped and one past its end, so callers need only test
    // the result for null.
    if (!it || it->pos == 0 || it->pos > it->rows.size()) return nullptr;
    return &it->rows[it->pos - 1];
}

QuorvelResult rowGet(QuorvelRowIterator &it, const render::Row &row, std::uint32_t key, void *out) {
    switch (static_cast<QuorvelRowData>(key)) {
    case QUORVEL_ROW_DATA_DIRTY: return put(out, bool{row.dirty});
    case QUORVEL_ROW_DATA_RAW: return put(out, std::uint64_t{row.raw.raw});
    case QUORVEL_ROW_DATA_CELLS: {
        QuorvelRowCells *cells = outAs<QuorvelRowCells *>(out);
        if (!cells) return QUORVEL_INVALID_VALUE;
        // Rewinds the cells iterator as well as pointing it at this row, so the host steps it once
        // before reading the first cell.
        cells->row = &row;
        cells->palette = it.palette;
        cells->count = row.cells.len;
        cells->pos = 0;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_ROW_DATA_SELECTION: {
        QuorvelSelectionSpan &span = outAs<QuorvelSelectionSpan>(out);
        // The size is checked before the selection, so a record that is too small is reported even
        // for a row with nothing selected. On QUORVEL_NO_VALUE the span is left as it was.
        if (span.size < sizeof(QuorvelSelectionSpan)) return QUORVEL_INVALID_VALUE;
        if (!row.selection) return QUORVEL_NO_VALUE;
        span.start = row.selection->start;
        span.end = row.selection->end;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_ROW_DATA_RAW_CELLS:
        // The row's cells are handed out in place as 64-bit words, which works only while a cell
        // is exactly one word. Each word can be passed to quorvel_cell_get.
        static_assert(sizeof(page::Cell) == sizeof(std::uint64_t));
        return put(out, QuorvelRawCells{reinterpret_cast<const std::uint64_t *>(row.cells.items), row.cells.len});
    // pos is one ahead of the row index, hence the minus one: with first_y -2 and pos 4 the row is
    // -2 + 3 = 1.
    case QUORVEL_ROW_DATA_Y: return put(out, static_cast<std::int32_t>(it.first_y + static_cast<std::int32_t>(it.pos - 1)));
    // The row within its page is reported counting from 1, so y 0 becomes 1. Widening before the
    // addition keeps the largest y from wrapping.
    case QUORVEL_ROW_DATA_SOURCE: return put(out, QuorvelRowSource{row.serial, std::uint64_t{row.pin.y} + 1});
    }
    return QUORVEL_INVALID_VALUE; // key 0 names nothing
}

// --- Cells -------------------------------------------------------------------------------------

// Codepoints of a cell: its own and its grapheme's; none for a cell without text.
std::size_t codepointCount(const render::Row &row, std::size_t x) {
    const page::Cell c = row.cells[x];
    if (!c.hasText()) return 0;
    // The grapheme list is consulted only when the cell is flagged as having one. A base with two
    // extra codepoints counts 3.
    return c.hasGrapheme() ? 1 + row.graphemes[x].len : 1;
}

// Palette colors are looked up in the snapshot's palette. No value means the style leaves the
// color open, and the caller decides what to report.
std::optional<quorvel::color::RGB> resolve(const quorvel::style::Color &c, const quorvel::color::Palette &palette) {
    switch (c.kind) {
    case quorvel::style::Color::Kind::none: return std::nullopt;
    case quorvel::style::Color::Kind::palette: return palette[c.palette];
    case quorvel::style::Color::Kind::rgb: return c.rgb;
    }
    return std::nullopt;
}

// The byte count grows at 0x80, 0x800 and 0x10000. Anything above the Unicode range would also be
// given 4, so callers filter such values first.
std::size_t utf8Length(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Encodes a cell's text as UTF-8 into the host's buffer. When the buffer is null or too small, len
// is set to the bytes needed and QUORVEL_OUT_OF_SPACE is returned, so the host can ask with no
// buffer, allocate and call again.
QuorvelResult cellText(const render::Row &row, std::size_t x, QuorvelText &text) {
    const page::Cell c = row.cells[x];
    if (!c.hasText()) {
        text.len = 0;
        return QUORVEL_SUCCESS;
    }
    // A lone ASCII character is one byte, so it skips the two passes below. len is set before the
    // space test so that a failed call still reports the size.
    if (!c.hasGrapheme() && c.codepoint() < 0x80) {
        text.len = 1;
        if (!text.ptr || text.capacity == 0) return QUORVEL_OUT_OF_SPACE;
        text.ptr[0] = static_cast<std::uint8_t>(c.codepoint());
        return QUORVEL_SUCCESS;
    }
    // Cleared first so that a codepoint rejected while measuring leaves a length of 0.
    text.len = 0;
    const std::span<const std::uint32_t> extra = c.hasGrapheme() ? row.grapheme(x) : std::span<const std::uint32_t>();
    std::size_t needed = 0;
    // Visits the cell's own codepoint and then its extras, stopping when fn returns false.
    // Measuring and writing both go through it, so they see the same codepoints in the same order.
    const auto each = [&](auto &&fn) {
        if (!fn(c.codepoint())) return false;
        for (const std::uint32_t cp : extra)
            if (!fn(cp)) return false;
        return true;
    };
    if (!each([&](std::uint32_t cp) {
            // The first value past the Unicode range, refused before a length is worked out for
            // it.
            if (cp >= 0x110000) return false;
            needed += utf8Length(cp);
            return true;
        }))
        return QUORVEL_INVALID_VALUE;
    text.len = needed;
    // Nothing is written unless the whole text fits. An e followed by U+0301 needs 1 + 2 = 3
    // bytes, so a capacity of 2 fails with len 3.
    if (!text.ptr || text.capacity < needed) return QUORVEL_OUT_OF_SPACE;
    std::size_t written = 0;
    if (!each([&](std::uint32_t cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) return false; // surrogates have no encoding
            written += quorvel::unicode::utf8::encode(cp, text.ptr + written);
            return true;
        })) {
        // A surrogate is noticed only while writing, after it was measured as 3 bytes. The text
        // before it is already in the buffer, and len tells the host how much of that there is.
        text.len = written;
        return QUORVEL_INVALID_VALUE;
    }
    text.len = written;
    return QUORVEL_SUCCESS;
}

// Reads the cell at index x, counted from 0. The caller has already checked that the row is set
// and x is within it.
QuorvelResult cellsGet(const QuorvelRowCells &it, std::size_t x, std::uint32_t key, void *out) {
    const render::Row &row = *it.row;
    const page::Cell c = row.cells[x];
    // The cell's entry in row.styles is used only when its style id is not the default. Unstyled
    // cells get an empty style or no color instead, so a new key must make the same test before
    // reading st.
    const bool styled = c.styleId() != quorvel::style::default_id;
    const quorvel::style::Style &st = row.styles[x];
    switch (static_cast<QuorvelRowCellsData>(key)) {
    case QUORVEL_ROW_CELLS_DATA_RAW: return put(out, std::uint64_t{c.raw});
    case QUORVEL_ROW_CELLS_DATA_STYLE:
        return put(out, quorvel::c::styleRecordOf(styled ? st : quorvel::style::Style{}));
    case QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN: return put(out, static_cast<std::uint32_t>(codepointCount(row, x)));
    case QUORVEL_ROW_CELLS_DATA_GRAPHEMES: {
        // A cell without text succeeds without touching the buffer. The host learns the length
        // from GRAPHEME_LEN, which is 0 here, and must provide that many 32-bit entries otherwise.
        if (!c.hasText()) return QUORVEL_SUCCESS;
        auto *cps = &outAs<std::uint32_t>(out);
        cps[0] = c.codepoint() & 0x1FFFFF;
        if (c.hasGrapheme()) {
            const std::span<const std::uint32_t> extra = row.grapheme(x);
            for (std::size_t i = 0; i < extra.size(); ++i) cps[1 + i] = extra[i] & 0x1FFFFF;
        }
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_ROW_CELLS_DATA_BACKGROUND: {
        // A background held in the cell itself wins over the one in its style. If neither names a
        // color the call fails, and the host chooses what to paint.
        if (c.contentTag() == page::ContentTag::bg_palette) return put(out, rgb((*it.palette)[c.bgPalette()]));
        if (c.contentTag() == page::ContentTag::bg_rgb) return put(out, rgb(c.bgRgb()));
        const auto bg = styled ? resolve(st.bg_color, *it.palette) : std::nullopt;
        if (!bg) return QUORVEL_INVALID_VALUE;
        return put(out, rgb(*bg));
    }
    case QUORVEL_ROW_CELLS_DATA_FOREGROUND: {
        const auto fg = styled ? resolve(st.fg_color, *it.palette) : std::nullopt;
        if (!fg) return QUORVEL_INVALID_VALUE;
        return put(out, rgb(*fg));
    }
    case QUORVEL_ROW_CELLS_DATA_SELECTED:
        // Both ends belong to the selection: with start 3 and end 5, cells 3, 4 and 5 are
        // selected.
        return put(out, row.selection && row.selection->start <= x && x <= row.selection->end);
    case QUORVEL_ROW_CELLS_DATA_HAS_STYLE: return put(out, styled);
    case QUORVEL_ROW_CELLS_DATA_TEXT: return cellText(row, x, outAs<QuorvelText>(out));
    }
    return QUORVEL_INVALID_VALUE; // key 0 names nothing
}

// Creates any of the three handles. out must not be null; it receives null when allocation fails,
// so the host is not left with an unset pointer.
template <typename T>
QuorvelResult makeHandle(const QuorvelAllocator *allocator, T **out) {
    const Allocator alloc = quorvel::c::terminal::hostAllocator(allocator);
    T *handle = alloc.create<T>();
    *out = handle;
    if (!handle) return QUORVEL_OUT_OF_MEMORY;
    handle->alloc = alloc;
    return QUORVEL_SUCCESS;
}

template <typename T>
void freeHandle(T *handle) {
    // The allocator is copied out first because it lives inside the object being destroyed.
    if (handle) Allocator(handle->alloc).destroy(handle);
}

// The one stepping operation of both iterators: a false result leaves it past the end.
bool step(std::size_t &pos, std::size_t count) {
    // Assigning count + 1 instead of adding keeps repeated calls at the same place. With two
    // elements pos goes 1, 2, then 3 with false, and stays 3, which the getters refuse as out of
    // range.
    if (pos >= count) {
        pos = count + 1;
        return false;
    }
    ++pos;
    return true;
}

} // namespace

// --- Render state ------------------------------------------------------------------------------

extern "C" QuorvelResult quorvel_render_state_new(const QuorvelAllocator *allocator, QuorvelRenderState **state) {
    return makeHandle(allocator, state);
}

extern "C" void quorvel_render_state_free(QuorvelRenderState *handle) {
    if (!handle) return;
    // The snapshot's own memory goes back first, since this needs the allocator stored in the
    // handle that is freed next.
    handle->state.deinit(handle->alloc);
    freeHandle(handle);
}

extern "C" QuorvelResult quorvel_render_state_update(QuorvelRenderState *handle, QuorvelTerminal *terminal) {
    if (!handle || !terminal) return QUORVEL_INVALID_VALUE;
    // endUpdate runs only after beginUpdate has succeeded, and every failure of beginUpdate is
    // reported as out of memory.
    if (auto r = handle->state.beginUpdate(handle->alloc, *terminal->terminal); !r) return QUORVEL_OUT_OF_MEMORY;
    handle->state.endUpdate();
    return QUORVEL_SUCCESS;
}

extern "C" QuorvelResult quorvel_render_state_clean(QuorvelRenderState *handle) {
    if (!handle) return QUORVEL_INVALID_VALUE;
    handle->state.clean();
    return QUORVEL_SUCCESS;
}

extern "C" QuorvelResult quorvel_render_state_get(QuorvelRenderState *handle, uint32_t key, void *out) {
    if (!handle) return QUORVEL_INVALID_VALUE;
    // Tested before out so that an unknown key is logged even when out is null. Key 0 passes this
    // test and is refused at the end of renderGet.
    if (key >= render_key_count) {
        quorvel::log::warn(log_scope, "render_state_get invalid data value=", static_cast<std::int64_t>(key));
        return QUORVEL_INVALID_VALUE;
    }
    if (!out) return QUORVEL_INVALID_VALUE;
    return renderGet(*handle, key, out);
}

// --- Row iterator ------------------------------------------------------------------------------

extern "C" QuorvelResult quorvel_render_state_row_iterator_new(const QuorvelAllocator *allocator,
                                                               QuorvelRowIterator **iterator) {
    return makeHandle(allocator, iterator);
}

// Releases the iterator alone; the rows and the palette belong to the render state.
extern "C" void quorvel_render_state_row_iterator_free(QuorvelRowIterator *iterator) { freeHandle(iterator); }

extern "C" bool quorvel_render_state_row_iterator_next(QuorvelRowIterator *iterator) {
    // A null iterator returns false, so a host loop over it ends at once.
    return iterator && step(iterator->pos, iterator->rows.size());
}

extern "C" QuorvelResult quorvel_render_state_row_get(QuorvelRowIterator *iterator, uint32_t key, void *out) {
    const render::Row *row = currentRow(iterator);
    // The position is checked before the key, so a call with no current row fails without a log
    // entry even if its key is invalid too.
    if (!row) return QUORVEL_INVALID_VALUE;
    if (key >= row_key_count) {
        quorvel::log::warn(log_scope, "render_state_row_get invalid data value=", static_cast<std::int64_t>(key));
        return QUORVEL_INVALID_VALUE;
    }
    if (!out) return QUORVEL_INVALID_VALUE;
    return rowGet(*iterator, *row, key, out);
}

// --- Row cells ---------------------------------------------------------------------------------

extern "C" QuorvelResult quorvel_render_state_row_cells_new(const QuorvelAllocator *allocator, QuorvelRowCells **cells) {
    return makeHandle(allocator, cells);
}

extern "C" void quorvel_render_state_row_cells_free(QuorvelRowCells *cells) { freeHandle(cells); }

extern "C" bool quorvel_render_state_row_cells_next(QuorvelRowCells *cells) {
    return cells && step(cells->pos, cells->count);
}

extern "C" QuorvelResult quorvel_render_state_row_cells_get(QuorvelRowCells *cells, uint32_t key, void *out) {
    // The row stays null until a row fills this handle, and a filled one must be stepped before
    // its first read.
    if (!cells || !cells->row || cells->pos == 0 || cells->pos > cells->count) return QUORVEL_INVALID_VALUE;
    if (key >= cell_key_count) {
        quorvel::log::warn(log_scope, "render_state_row_cells_get invalid data value=", static_cast<std::int64_t>(key));
        return QUORVEL_INVALID_VALUE;
    }
    if (!out) return QUORVEL_INVALID_VALUE;
    // pos counts from 1 and the cell index from 0.
    return cellsGet(*cells, cells->pos - 1, key, out);
}

// --- Cell words --------------------------------------------------------------------------------

extern "C" QuorvelResult quorvel_cell_get(uint64_t word, uint32_t key, void *out) {
    // The keys here run from 1 to 11, and a value outside that range is refused without being
    // logged.
    if (key == 0 || key > 11 || !out) return QUORVEL_INVALID_VALUE;
    const page::Cell c{word};
    const auto tag = c.contentTag();
    // A word that holds a background color instead of a character reports codepoint 0.
    const bool has_codepoint = tag == page::ContentTag::codepoint || tag == page::ContentTag::codepoint_grapheme;
    switch (static_cast<QuorvelCellData>(key)) {
    case QUORVEL_CELL_DATA_CODEPOINT: return put(out, has_codepoint ? c.codepoint() : std::uint32_t{0});
    case QUORVEL_CELL_DATA_CONTENT_TAG: return put(out, static_cast<std::uint32_t>(tag));
    case QUORVEL_CELL_DATA_WIDE: return put(out, static_cast<std::uint32_t>(c.wide()));
    case QUORVEL_CELL_DATA_HAS_TEXT: return put(out, c.hasText());
    case QUORVEL_CELL_DATA_HAS_STYLE: return put(out, c.hasStyling());
    case QUORVEL_CELL_DATA_STYLE_ID: return put(out, std::uint16_t{c.styleId()});
    case QUORVEL_CELL_DATA_HAS_HYPERLINK: return put(out, c.hyperlink());
    case QUORVEL_CELL_DATA_PROTECTED: return put(out, c.isProtected());
    case QUORVEL_CELL_DATA_SEMANTIC_CONTENT: return put(out, static_cast<std::uint32_t>(c.semanticContent()));
    // The two background keys do not look at the tag, so the host should read CONTENT_TAG first
    // and ask only for the kind it names.
    case QUORVEL_CELL_DATA_BG_PALETTE: return put(out, std::uint8_t{c.bgPalette()});
    case QUORVEL_CELL_DATA_BG_RGB: return put(out, rgb(c.bgRgb()));
    }
    return QUORVEL_INVALID_VALUE;
}
