/*
 * Brings the render state up to date with the terminal, then walks its rows and cells and hands
 * them to the callback with their colours resolved. Frame-wide colours, cursor and size are read
 * first, and the colours serve as defaults for the cells. Within a row, style data is reused while
 * the style id stays the same. The loops advance iterators kept in the engine record, so a record
 * can run one frame at a time; a failure inside the loops ends the frame after earlier cells may
 * have gone out.
 */
#include <cstdlib>
#include <utility>

#include "EngineRecord.h"

using vesk::engine::packed;

namespace {

// Graphemes up to this many codepoints are read on the stack; longer ones are rare enough to
// allocate for.
constexpr std::uint32_t inlineCodepoints = 32;

// The content tags of a cell word.
constexpr std::uint32_t contentCodepoint = 0;
constexpr std::uint32_t contentGrapheme = 1;
constexpr std::uint32_t contentBackgroundPalette = 2;
constexpr std::uint32_t contentBackgroundRGB = 3;

// These bits leave through the callback's flags argument, so changing a value changes what
// receivers read. Bold, underlined and selected together give 0x001 + 0x004 + 0x040 = 0x045.
enum CellFlag : std::uint16_t {
    bold = 0x001,
    italic = 0x002,
    underlined = 0x004,
    strikethrough = 0x008,
    faint = 0x010,
    invisible = 0x020,
    selected = 0x040,
    blink = 0x080,
    overline = 0x100,
};

std::uint8_t widthOf(std::uint32_t wide) {
    switch (wide) {
    case 0: return 1; // narrow
    case 1: return 2; // wide
    default: return 0; // spacer tail or spacer head
    }
}

// The selected bit is not set here because selection comes from the row's span, not the style. Any
// underline kind sets the one underlined bit; the kind itself travels separately.
std::uint16_t flagsOf(const QuorvelStyle &style) {
    std::uint16_t flags = 0;
    if (style.bold) flags |= bold;
    if (style.italic) flags |= italic;
    if (style.underline != 0) flags |= underlined;
    if (style.strikethrough) flags |= strikethrough;
    if (style.faint) flags |= faint;
    if (style.invisible) flags |= invisible;
    if (style.blink) flags |= blink;
    if (style.overline) flags |= overline;
    return flags;
}

// The fallback is the foreground the caller passes, taken after an inverse swap, so an underline
// without a colour of its own matches the drawn text.
std::uint32_t underlineColorOf(const QuorvelStyle &style, const QuorvelRenderColors &colors, std::uint32_t foreground) {
    switch (style.underline_color.tag) {
    case 1: return packed(colors.palette[style.underline_color.value.palette]);
    case 2: return packed(style.underline_color.value.rgb);
    default: return foreground;
    }
}

} // namespace

extern "C" int32_t vesk_engine_frame(VeskEngine *engine, VeskFrameInfo *header, VeskCellCallback callback,
                                     void *context) {
    if (int32_t r = quorvel_render_state_update(engine->renderState, engine->terminal); r != 0) return r;
    QuorvelRenderState *state = engine->renderState;
    QuorvelRenderColors colors{};
    colors.size = sizeof colors;
    QuorvelRenderCursor cursor{};
    cursor.size = sizeof cursor;
    if (int32_t r = quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_COLORS, &colors); r != 0) return r;
    if (int32_t r = quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_CURSOR, &cursor); r != 0) return r;
    if (int32_t r = quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_COLS, &header->columns); r != 0) return r;
    if (int32_t r = quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_ROWS, &header->rows); r != 0) return r;
    if (int32_t r = quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR, &engine->rowIterator);
        r != 0)
        return r;

    // With the cursor out of view the position reads 0, 0, like a real top-left cursor, so it
    // counts only when cursorVisible is 1.
    header->cursorColumn = cursor.in_viewport ? cursor.viewport_x : 0;
    header->cursorRow = cursor.in_viewport ? cursor.viewport_y : 0;
    header->cursorVisible = cursor.visible && cursor.in_viewport ? 1 : 0;
    header->cursorBlinking = cursor.blinking ? 1 : 0;
    header->cursorStyle = static_cast<std::uint8_t>(cursor.visual_style);
    header->background = packed(colors.background);
    header->foreground = packed(colors.foreground);

    // Reused by the following cells, so a receiver must copy the codepoints it wants to keep.
    std::uint32_t inlineBuffer[inlineCodepoints];
    for (std::uint16_t row = 0; quorvel_render_state_row_iterator_next(engine->rowIterator); ++row) {
        if (int32_t r = quorvel_render_state_row_get(engine->rowIterator, QUORVEL_ROW_DATA_CELLS, &engine->rowCells);
            r != 0)
            return r;
        QuorvelSelectionSpan span{};
        span.size = sizeof span;
        // A non-zero result is taken as no selection on this row and does not end the frame.
        const bool hasSpan = quorvel_render_state_row_get(engine->rowIterator, QUORVEL_ROW_DATA_SELECTION, &span) == 0;

        // Cells of one style read its record and colours once: a style id names one style within
        // a row (the row's page), and only cells that carry their own background differ from it.
        bool remembered = false;
        std::uint16_t rememberedId = 0;
        QuorvelStyle rememberedStyle{};
        QuorvelRGB rememberedForeground{}, rememberedBackground{};

        for (std::uint16_t column = 0; quorvel_render_state_row_cells_next(engine->rowCells); ++column) {
            QuorvelRowCells *cells = engine->rowCells;
            QuorvelRGB foreground = colors.foreground;
            QuorvelRGB background = colors.background;
            std::uint64_t raw = 0;
            std::uint32_t wide = 0;
            std::uint32_t tag = 0;
            std::uint16_t styleId = 0;
            std::uint32_t count = 0;
            QuorvelStyle style{};
            style.size = sizeof style;
            // A cell whose data cannot be read is drawn with the defaults.
            quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_RAW, &raw);
            quorvel_cell_get(raw, QUORVEL_CELL_DATA_WIDE, &wide);
            quorvel_cell_get(raw, QUORVEL_CELL_DATA_CONTENT_TAG, &tag);
            quorvel_cell_get(raw, QUORVEL_CELL_DATA_STYLE_ID, &styleId);

            const bool ownBackground = tag == contentBackgroundPalette || tag == contentBackgroundRGB;
            if (remembered && !ownBackground && styleId == rememberedId) {
                style = rememberedStyle;
                foreground = rememberedForeground;
                background = rememberedBackground;
            } else {
                quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_STYLE, &style);
                quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_FOREGROUND, &foreground);
                quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_BACKGROUND, &background);
                // A cell with its own background also clears the memory. Four cells of style 5,
                // the third with its own background, are read, reused, read and read again.
                remembered = !ownBackground;
                if (remembered) {
                    rememberedId = styleId;
                    rememberedStyle = style;
                    // Kept as read, before the inverse swap below. Stored after it, an inverse
                    // cell that reuses them would be swapped back to normal.
                    rememberedForeground = foreground;
                    rememberedBackground = background;
                }
            }

            // One codepoint is read from the cell word itself; only graphemes ask for their list.
            std::uint32_t *codepoints = nullptr;
            std::uint32_t *allocated = nullptr;
            if (tag == contentCodepoint) {
                quorvel_cell_get(raw, QUORVEL_CELL_DATA_CODEPOINT, &inlineBuffer[0]);
                // Codepoint 0 is a cell without text: the callback still gets it, with a null list
                // and count 0, so its background can be drawn.
                if (inlineBuffer[0] != 0) {
                    count = 1;
                    codepoints = inlineBuffer;
                }
            } else if (tag == contentGrapheme) {
                quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN, &count);
                // Up to 32 codepoints fit the stack buffer; 33 take a heap block of 132 bytes,
                // freed after the callback.
                if (count > inlineCodepoints) {
                    allocated = static_cast<std::uint32_t *>(std::malloc(std::size_t{count} * sizeof(std::uint32_t)));
                    if (!allocated) return -1;
                    codepoints = allocated;
                } else if (count > 0) {
                    codepoints = inlineBuffer;
                }
                if (codepoints) quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_GRAPHEMES, codepoints);
            }

            // Must come before packing, because fg is both the text colour and the underline's
            // fallback.
            if (style.inverse) std::swap(foreground, background);
            const std::uint32_t fg = packed(foreground);
            std::uint16_t flags = flagsOf(style);
            // Both ends are included: a span from 3 to 5 marks columns 3, 4 and 5.
            if (hasSpan && span.start <= column && column <= span.end) flags |= selected;
            callback(context, column, row, codepoints, count, widthOf(wide), fg, packed(background), flags,
                     static_cast<std::uint8_t>(style.underline), underlineColorOf(style, colors, fg));
            std::free(allocated);
        }
    }
    // Reached only when the rows have run out; the early returns skip it. Its result becomes the
    // function's, so an error can follow a frame whose cells were all delivered.
    return quorvel_render_state_clean(engine->renderState);
}
