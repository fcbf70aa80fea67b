// The render state after random output: updated after every piece of output (with cleans in
// between, as a host that draws does) it must describe the same frame as a state built once
// at the end, row by row and cell by cell and image placement by placement, and every key of
// the state, its rows and cells reads back within the screen's bounds.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

using vesk::fuzz::fail;
using vesk::fuzz::require;

// Owns one render state and the iterator and cell objects that frame refills on each call, so one
// set serves many frames. The pointers are raw and freed by the destructor, so pass it by
// reference as frame does: a copy would free them twice.
struct Handles {
    QuorvelRenderState *state = nullptr;
    QuorvelRowIterator *rows = nullptr;
    QuorvelRowCells *cells = nullptr;
    Handles() {
        require(quorvel_render_state_new(nullptr, &state) == QUORVEL_SUCCESS, "render state");
        require(quorvel_render_state_row_iterator_new(nullptr, &rows) == QUORVEL_SUCCESS, "row iterator");
        require(quorvel_render_state_row_cells_new(nullptr, &cells) == QUORVEL_SUCCESS, "row cells");
    }
    ~Handles() {
        // Released in reverse order of creation, so the state goes last, after the two objects
        // that were filled from it.
        quorvel_render_state_row_cells_free(cells);
        quorvel_render_state_row_iterator_free(rows);
        quorvel_render_state_free(state);
    }
};

// Everything a renderer reads of the frame, as text.
std::string frame(Handles &h) {
    // The text is both the frame's record and the means of comparison: whatever is appended must
    // match between the two states, while the require calls check bounds on the way. The state
    // must have been updated first, since nothing here updates it.
    std::string out;
    std::uint16_t cols = 0, rows = 0;
    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_COLS, &cols) == QUORVEL_SUCCESS, "cols");
    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_ROWS, &rows) == QUORVEL_SUCCESS, "rows");
    out += std::to_string(cols) + "x" + std::to_string(rows) + "\n";

    QuorvelRenderCursor cursor{};
    // The size field is set before the call to tell the callee how long the struct is. Colours,
    // selection spans and styles below follow the same rule.
    cursor.size = sizeof cursor;
    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_CURSOR, &cursor) == QUORVEL_SUCCESS, "cursor");
    // The position is checked and written only for a cursor inside the viewport; for one outside
    // it, only visibility, blinking and style take part in the comparison.
    if (cursor.in_viewport) {
        require(cursor.viewport_x < cols && cursor.viewport_y < rows, "cursor inside the viewport");
        out += "cursor " + std::to_string(cursor.viewport_x) + "," + std::to_string(cursor.viewport_y) +
               (cursor.wide_tail ? " tail" : "");
    }
    out += " v" + std::to_string(cursor.visible) + " b" + std::to_string(cursor.blinking) + " s" +
           std::to_string(cursor.visual_style) + "\n";
    QuorvelRenderColors colors{};
    colors.size = sizeof colors;
    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_COLORS, &colors) == QUORVEL_SUCCESS, "colours");
    // As hex text: the report of a difference is printed as a C string.
    const auto hex = [&out](const QuorvelRGB &c) {
        static constexpr char digits[] = "0123456789abcdef";
        for (const std::uint8_t v : {c.r, c.g, c.b}) {
            // High half first, then low: 0x1f is written as "1f".
            out += digits[v >> 4];
            out += digits[v & 0xf];
        }
    };
    out += "bg ";
    hex(colors.background);
    out += " fg ";
    hex(colors.foreground);
    out += " cursor ";
    // An unset cursor colour leaves the field blank, so set and unset never read the same,
    // whatever the colour value holds.
    if (colors.cursor_set) hex(colors.cursor);
    out += "\npalette";
    for (std::size_t i = 0; i < 256; ++i) {
        // Breaks the line before entries 0, 16, 32 and so on, giving 16 lines of 16 colours.
        out += i % 16 == 0 ? "\n" : " ";
        hex(colors.palette[i]);
    }
    out += "\n";
    // Keys with no record of their own; each must answer without crashing.
    alignas(8) std::array<std::uint8_t, 1024> any{};
    // The four skipped keys are read elsewhere in this function with their own types. Results and
    // bytes of the others are dropped, so a difference in them alone does not show in the
    // comparison.
    for (std::uint32_t key = 0; key <= 24; ++key)
        if (key != QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR && key != QUORVEL_RENDER_STATE_DATA_CURSOR &&
            key != QUORVEL_RENDER_STATE_DATA_COLORS && key != QUORVEL_RENDER_STATE_DATA_KITTY_PLACEMENTS)
            quorvel_render_state_get(h.state, key, any.data());

    // Image placements: every one covers at least a cell and reaches into the snapshot; all
    // of what is drawn of them is part of the frame.
    QuorvelKittyPlacements images{};
    // The getter is given the address of a pointer, as with the row iterator below. That pointer
    // leads to the local struct, which is what gets read afterwards.
    QuorvelKittyPlacements *images_out = &images;
    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_KITTY_PLACEMENTS, &images_out) == QUORVEL_SUCCESS,
            "fill placements");
    for (std::size_t i = 0; i < images.placement_count; ++i) {
        const QuorvelKittyImagePlacement &p = images.placements[i];
        require(p.columns > 0 && p.rows > 0 && p.width > 0 && p.height > 0, "placement covers a cell");
        // A placement may start left of the screen. With x -3 and 5 columns the sum is 2, so it
        // reaches in; with 3 columns the sum is 0 and it would lie wholly outside. The sum is
        // taken in 64 bits so a large column count can't overflow it.
        require(p.x < static_cast<std::int32_t>(cols) && p.x + static_cast<std::int64_t>(p.columns) > 0,
                "placement reaches the columns");
        require(p.kind == 1 || p.kind == 2, "placement kind");
        // Placements are written in list order, so the two states must agree on the order as well
        // as on the contents.
        out += "image " + std::to_string(p.kind) + " " + std::to_string(p.image_id) + "/" + std::to_string(p.placement_id) +
               " gen " + std::to_string(p.image_generation) + " layer " + std::to_string(p.layer) + " z " +
               std::to_string(p.z) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
               std::to_string(p.columns) + "x" + std::to_string(p.rows) + " offset " + std::to_string(p.x_offset) + "," +
               std::to_string(p.y_offset) + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + "px from " +
               std::to_string(p.source_x) + "," + std::to_string(p.source_y) + " " + std::to_string(p.source_width) + "x" +
               std::to_string(p.source_height) + "\n";
    }

    require(quorvel_render_state_get(h.state, QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR, &h.rows) == QUORVEL_SUCCESS,
            "fill rows");
    std::uint32_t seen = 0;
    while (quorvel_render_state_row_iterator_next(h.rows)) {
        ++seen;
        std::int32_t y = -1;
        require(quorvel_render_state_row_get(h.rows, QUORVEL_ROW_DATA_Y, &y) == QUORVEL_SUCCESS, "row y");
        QuorvelRawCells raw{};
        require(quorvel_render_state_row_get(h.rows, QUORVEL_ROW_DATA_RAW_CELLS, &raw) == QUORVEL_SUCCESS, "raw cells");
        // This also makes it valid to index raw.cells by column in the cell loop below.
        require(raw.count == cols, "a row of every column");
        QuorvelSelectionSpan span{};
        span.size = sizeof span;
        // A result other than success is taken as a row without a selection, not as a failure. The
        // end is inclusive: start and end both 4 select one cell, and the end may be at most cols
        // - 1.
        if (quorvel_render_state_row_get(h.rows, QUORVEL_ROW_DATA_SELECTION, &span) == QUORVEL_SUCCESS) {
            require(span.start <= span.end && span.end < cols, "selection inside the row");
            out += "sel " + std::to_string(span.start) + "-" + std::to_string(span.end);
        }
        // The line break comes after the selection, so in a printed report a row's "sel" stands at
        // the end of the line above it.
        out += "\n" + std::to_string(y) + ":";
        require(quorvel_render_state_row_get(h.rows, QUORVEL_ROW_DATA_CELLS, &h.cells) == QUORVEL_SUCCESS, "fill cells");
        std::uint32_t x = 0;
        while (quorvel_render_state_row_cells_next(h.cells)) {
            std::uint64_t word = 0;
            require(quorvel_render_state_row_cells_get(h.cells, QUORVEL_ROW_CELLS_DATA_RAW, &word) == QUORVEL_SUCCESS,
                    "cell word");
            // The same cell is reached two ways, through the cell iterator and through the raw
            // row, and both must give the same word.
            require(word == raw.cells[x], "cell word as in the raw row");
            std::array<std::uint8_t, 64> text{};
            QuorvelText t{text.data(), text.size(), 0};
            const QuorvelResult r = quorvel_render_state_row_cells_get(h.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &t);
            // Declared outside the branch because t may point into it until the text is appended
            // below.
            std::vector<std::uint8_t> longer;
            // When 64 bytes are too few, t.len holds the length needed. A text of 70 bytes reports
            // 70, and the second call with exactly 70 bytes must succeed.
            if (r == QUORVEL_OUT_OF_SPACE) {
                require(t.len > text.size(), "needed text length");
                longer.resize(t.len);
                t = {longer.data(), longer.size(), 0};
                require(quorvel_render_state_row_cells_get(h.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &t) == QUORVEL_SUCCESS,
                        "text at the needed length");
            } else {
                require(r == QUORVEL_SUCCESS, "cell text");
            }
            out.append(reinterpret_cast<const char *>(t.ptr), t.len);
            QuorvelStyle style{};
            style.size = sizeof style;
            require(quorvel_render_state_row_cells_get(h.cells, QUORVEL_ROW_CELLS_DATA_STYLE, &style) == QUORVEL_SUCCESS,
                    "cell style");
            out += "|" + std::to_string(style.foreground.tag) + std::to_string(style.background.tag) +
                   std::to_string(style.bold) + std::to_string(style.inverse) + std::to_string(style.underline);
            for (std::uint32_t key : {QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN, QUORVEL_ROW_CELLS_DATA_BACKGROUND,
                                      QUORVEL_ROW_CELLS_DATA_FOREGROUND, QUORVEL_ROW_CELLS_DATA_SELECTED,
                                      QUORVEL_ROW_CELLS_DATA_HAS_STYLE}) {
                // The buffer is zeroed for each key and the result is ignored, so a key that
                // writes nothing still adds fixed bytes rather than leftovers from the previous
                // one.
                alignas(8) std::array<std::uint8_t, 16> v{};
                quorvel_render_state_row_cells_get(h.cells, key, v.data());
                out.append(reinterpret_cast<const char *>(v.data()), key == QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN ? 4 : 3);
            }
            // These reads only exercise the cell getter over its keys; nothing from them enters
            // the frame text.
            for (std::uint32_t key = 1; key <= 11; ++key) {
                alignas(8) std::array<std::uint8_t, 16> v{};
                quorvel_cell_get(word, key, v.data());
            }
            ++x;
        }
        require(x == cols, "every cell of the row iterated");
    }
    require(seen == rows, "every row of the viewport iterated");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    auto header = vesk::fuzz::Header::read(in);
    // Every cell is read back at least twice; larger screens only slow the run down.
    header.cols = std::min<std::uint16_t>(header.cols, 160);
    header.rows = std::min<std::uint16_t>(header.rows, 60);
    // The size limits above must come before this, since the terminal is built from the header.
    vesk::fuzz::Terminal t(header);
    Handles incremental;
    // Pieces of output separated by the operation marker; after each the state is updated
    // and, when the operation byte says, cleaned as after a draw.
    std::string_view output = in.rest();
    // Each round writes one piece, updates, then takes an operation byte and its arguments from
    // behind the marker. Both ways out come after an update, so the incremental state is current
    // when the loop ends.
    while (true) {
        const std::size_t marker = output.find(vesk::fuzz::op_marker);
        // Without a marker the position is npos, and substr then gives all that is left, so the
        // last piece needs no case of its own.
        const std::string_view piece = output.substr(0, marker);
        t.run(piece, 1u << 30);
        require(quorvel_render_state_update(incremental.state, t.handle) == QUORVEL_SUCCESS, "update");
        if (marker == std::string_view::npos) break;
        output.remove_prefix(marker + vesk::fuzz::op_marker.size());
        // An operation cut short by the end of the input is dropped, which keeps op and its
        // arguments inside the data.
        if (output.size() < 1 + vesk::fuzz::op_args) break;
        const auto *op = reinterpret_cast<const std::uint8_t *>(output.data());
        if (op[0] & 0x80) {
            // The frame is read before the clean, as a host would draw first. Its text is thrown
            // away, but its checks run on this intermediate state too.
            frame(incremental);
            quorvel_render_state_clean(incremental.state);
        }
        t.apply(op[0], op + 1);
        output.remove_prefix(1 + vesk::fuzz::op_args);
        // A second update right after the operation makes the state take in its effect separately
        // from that of the next piece.
        require(quorvel_render_state_update(incremental.state, t.handle) == QUORVEL_SUCCESS, "update");
    }
    t.check();
    Handles fresh;
    // This state sees the finished terminal in one update, with no earlier frame to carry over, so
    // it serves as the reference for the incremental one.
    require(quorvel_render_state_update(fresh.state, t.handle) == QUORVEL_SUCCESS, "fresh update");
    const std::string a = frame(incremental);
    const std::string b = frame(fresh);
    if (a != b) fail("incremental and fresh render states differ", a + "\n----\n" + b);
    return 0;
}
