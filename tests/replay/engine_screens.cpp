// The engine's side of the replay test: writes a recording into a 120x40 terminal through the
// engine interface, in 4 KiB writes that end at each cut point, and prints at every cut one
// JSON line with what the screen shows, read back through the render state:
//   {"cut":N,"cols":C,"cursor":[x,y],"rows":["text",...],"cells":[["attrs",...],...]}
// A cell's attributes are written as compare.test.mjs expects them (see cellAttributes).
//   replay_engine_screens RECORDING CUT...

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel.h"

namespace {

// Only the starting size: screen asks the terminal for its width at each cut, and takes as many
// rows as the iterator gives.
constexpr std::uint16_t cols = 120, rows = 40;
constexpr std::size_t write_size = 4096;

[[noreturn]] void die(const char *what) {
    // Errors go to stderr, so stdout carries nothing but JSON lines. Lines for earlier cuts may
    // already have been printed, so a reader has to look at the exit status, which is 2 here.
    std::fprintf(stderr, "replay_engine_screens: %s\n", what);
    std::exit(2);
}

void check(QuorvelResult r, const char *what) {
    if (r != QUORVEL_SUCCESS) die(what);
}

void appendJsonString(std::string &out, std::string_view s) {
    out += '"';
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string color(const QuorvelStyleColor &c) {
    char buf[16];
    // Palette entry 12 gives "p12", and red 255, green 0, blue 16 gives "rff0010". Other tags
    // count as the default colour.
    switch (c.tag) {
    case 1: std::snprintf(buf, sizeof buf, "p%u", c.value.palette); return buf;
    case 2: std::snprintf(buf, sizeof buf, "r%02x%02x%02x", c.value.rgb.r, c.value.rgb.g, c.value.rgb.b); return buf;
    default: return "d";
    }
}

// "fg bg flags": colours as d (default), pN (palette) or rRRGGBB; flags as letters in a fixed
// order: b bold, f faint, i italic, u underline, k blink, v inverse, h invisible, s strike,
// o overline, then W for a wide cell.
std::string cellAttributes(const QuorvelStyle &st, std::uint64_t word) {
    // The style's background is only the starting value; a cell whose content tag is 2 or 3
    // carries its colour in the word itself, and that one replaces it.
    std::string bg = color(st.background);
    std::uint32_t tag = 0;
    quorvel_cell_get(word, QUORVEL_CELL_DATA_CONTENT_TAG, &tag);
    if (tag == 2) { // a blank cell that only carries a palette background
        std::uint8_t p = 0;
        quorvel_cell_get(word, QUORVEL_CELL_DATA_BG_PALETTE, &p);
        bg = "p" + std::to_string(p);
    } else if (tag == 3) {
        QuorvelRGB rgb{};
        quorvel_cell_get(word, QUORVEL_CELL_DATA_BG_RGB, &rgb);
        char buf[16];
        std::snprintf(buf, sizeof buf, "r%02x%02x%02x", rgb.r, rgb.g, rgb.b);
        bg = buf;
    }
    std::string flags;
    if (st.bold) flags += 'b';
    if (st.faint) flags += 'f';
    if (st.italic) flags += 'i';
    // Any nonzero underline value gives the same letter, so kinds of underline are not told apart.
    if (st.underline) flags += 'u';
    if (st.blink) flags += 'k';
    if (st.inverse) flags += 'v';
    if (st.invisible) flags += 'h';
    if (st.strikethrough) flags += 's';
    if (st.overline) flags += 'o';
    std::uint32_t wide = 0;
    quorvel_cell_get(word, QUORVEL_CELL_DATA_WIDE, &wide);
    if (wide == 1) flags += 'W';
    // A bold cell in palette colour 1 on the default background gives "p1 d b". Both spaces are
    // written even without flags, so a plain cell is "d d " with a space at the end.
    return color(st.foreground) + " " + bg + " " + flags;
}

// Keeps one render state for the whole run, so each cut updates the state left by the one before.
// The iterator and cell objects are refilled rather than made anew, and the destructor frees them
// before the state.
struct Renderer {
    QuorvelRenderState *state = nullptr;
    QuorvelRowIterator *row = nullptr;
    QuorvelRowCells *cells = nullptr;

    Renderer() {
        check(quorvel_render_state_new(nullptr, &state), "render state");
        check(quorvel_render_state_row_iterator_new(nullptr, &row), "row iterator");
        check(quorvel_render_state_row_cells_new(nullptr, &cells), "row cells");
    }
    ~Renderer() {
        quorvel_render_state_row_cells_free(cells);
        quorvel_render_state_row_iterator_free(row);
        quorvel_render_state_free(state);
    }

    std::string screen(QuorvelTerminal *t, std::size_t cut) {
        // Has to come first: the rows and cells below are read from the render state, while the
        // width and cursor come straight from the terminal, and both must show the same moment.
        check(quorvel_render_state_update(state, t), "update");
        std::uint16_t x = 0, y = 0, width = 0;
        check(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_COLS, &width), "columns");
        check(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_CURSOR_X, &x), "cursor x");
        check(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_CURSOR_Y, &y), "cursor y");
        std::string text_rows, cell_rows;
        check(quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR, &row), "rows");
        bool first_row = true;
        while (quorvel_render_state_row_iterator_next(row)) {
            check(quorvel_render_state_row_get(row, QUORVEL_ROW_DATA_CELLS, &cells), "cells");
            std::string text, attrs;
            bool first_cell = true;
            while (quorvel_render_state_row_cells_next(cells)) {
                std::uint64_t word = 0;
                check(quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_RAW, &word), "word");
                std::uint32_t wide = 0;
                quorvel_cell_get(word, QUORVEL_CELL_DATA_WIDE, &wide);
                // Skipping here leaves out the tail's text and its attributes alike, so a row of
                // 120 columns with one wide character has 119 entries in "cells".
                if (wide == 2) continue; // the tail of a wide character: the character stands for it
                std::array<std::uint8_t, 256> buf{};
                QuorvelText cell_text{buf.data(), buf.size(), 0};
                // A text that does not fit the 256 bytes is not retried; check then ends the
                // program.
                check(quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_TEXT, &cell_text), "text");
                std::string s(reinterpret_cast<const char *>(buf.data()), cell_text.len);
                // An empty cell becomes a space so that the text after it keeps its column. A cell
                // whose wide value is 3 is a space too, whatever its text.
                if (s.empty() || wide == 3) s = " ";
                text += s;
                QuorvelStyle st{};
                st.size = sizeof st;
                check(quorvel_render_state_row_cells_get(cells, QUORVEL_ROW_CELLS_DATA_STYLE, &st), "style");
                if (!first_cell) attrs += ',';
                first_cell = false;
                appendJsonString(attrs, cellAttributes(st, word));
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (!first_row) {
                text_rows += ',';
                cell_rows += ',';
            }
            first_row = false;
            // Only the text has lost its trailing spaces. The attributes keep an entry for each
            // cell that was not skipped, so a coloured blank at the end of a row still shows in
            // "cells".
            appendJsonString(text_rows, text);
            cell_rows += "[" + attrs + "]";
        }
        return "{\"cut\":" + std::to_string(cut) + ",\"cols\":" + std::to_string(width) + ",\"cursor\":[" + std::to_string(x) + "," + std::to_string(y) +
               "],\"rows\":[" + text_rows + "],\"cells\":[" + cell_rows + "]}";
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) die("usage: replay_engine_screens RECORDING CUT...");
    // Opened as binary so that no line ends are translated: cut points are byte offsets into the
    // recording.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) die("cannot read the recording");
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    QuorvelTerminal *t = nullptr;
    check(quorvel_terminal_new(nullptr, &t, cols, rows), "terminal");
    Renderer r;
    std::size_t at = 0;
    for (int i = 2; i < argc; ++i) {
        const std::size_t cut = std::strtoull(argv[i], nullptr, 10);
        // A cut equal to the previous one is accepted; it writes nothing and prints the same
        // screen again. A smaller one can't be served, because the terminal has already taken in
        // the later bytes.
        if (cut < at || cut > data.size()) die("cut points must rise and stay inside the recording");
        while (at < cut) {
            // Going from 0 to a cut at 10000 takes writes of 4096, 4096 and 1808 bytes. The next
            // cut continues from 10000, so earlier cuts also shift where later writes are split.
            const std::size_t n = std::min(write_size, cut - at);
            quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(data.data() + at), n);
            at += n;
        }
        // Adds the line end, giving one JSON line per cut in the order of the arguments.
        std::puts(r.screen(t, cut).c_str());
    }
    quorvel_terminal_free(t);
    return 0;
}
