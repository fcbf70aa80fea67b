#include "workloads.h"

#include <array>
#include <string_view>

namespace vesk::bench::peers {
namespace {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: tiny, and unlike the standard distributions its output is the same everywhere.
std::uint32_t below(Generator &gen, std::uint32_t n) {
    std::uint64_t z = (gen.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) % n);
}

void put(Bytes &out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void putNumber(Bytes &out, std::uint32_t n) {
    char digits[10];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0) out.push_back(static_cast<std::uint8_t>(digits[--len]));
}

void putUtf8(Bytes &out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// CSI with one or two parameters and a final byte.
void putCsi(Bytes &out, std::uint32_t a, char final) {
    put(out, "\x1b[");
    putNumber(out, a);
    out.push_back(static_cast<std::uint8_t>(final));
}

void putCsi(Bytes &out, std::uint32_t a, std::uint32_t b, char final) {
    put(out, "\x1b[");
    putNumber(out, a);
    out.push_back(';');
    putNumber(out, b);
    out.push_back(static_cast<std::uint8_t>(final));
}

void putAscii(Bytes &out, Generator &gen, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(0x20 + below(gen, 95)));
}

// A line of printable ASCII that fits the width, so no engine wraps it: plain scrolling.
void asciiLine(Bytes &out, Generator &gen) {
    putAscii(out, gen, 1 + below(gen, columns));
    put(out, "\r\n");
}

// Every cell changes style: 256-colour and direct-colour foregrounds and backgrounds, with
// bold, italic and underline mixed in, as a colourful prompt or a syntax highlighter emits.
void sgrLine(Bytes &out, Generator &gen) {
    constexpr std::array<std::uint32_t, 7> attributes = {0, 1, 3, 4, 22, 23, 24};
    for (std::uint32_t col = 0; col < columns; ++col) {
        put(out, "\x1b[");
        switch (below(gen, 4)) {
        case 0:
            put(out, "38;5;");
            putNumber(out, below(gen, 256));
            break;
        case 1:
            put(out, "48;5;");
            putNumber(out, below(gen, 256));
            break;
        case 2:
            put(out, "38;2;");
            putNumber(out, below(gen, 256));
            out.push_back(';');
            putNumber(out, below(gen, 256));
            out.push_back(';');
            putNumber(out, below(gen, 256));
            break;
        default:
            putNumber(out, attributes[below(gen, attributes.size())]);
            put(out, ";48;5;");
            putNumber(out, below(gen, 256));
            break;
        }
        out.push_back('m');
        out.push_back(static_cast<std::uint8_t>(0x21 + below(gen, 94)));
    }
    put(out, "\x1b[0m\r\n");
}

// CJK ideographs, emoji (with a ZWJ family now and then), accented Latin and ASCII words.
// Widths are counted at their widest (a ZWJ sequence as its six unjoined columns) so that no
// engine wraps, whichever width rules it follows.
void unicodeLine(Bytes &out, Generator &gen) {
    enum Piece : std::uint32_t { ideograph, emoji, family, accented, word };
    constexpr std::array<Piece, 10> mix = {ideograph, ideograph, ideograph, ideograph, emoji,
                                           emoji,     emoji,     family,    accented,  word};
    constexpr std::array<std::uint32_t, 5> piece_columns = {2, 2, 6, 1, 9};
    for (std::uint32_t used = 0;;) {
        const Piece piece = mix[below(gen, mix.size())];
        used += piece_columns[piece];
        if (used > columns) break;
        switch (piece) {
        case ideograph: putUtf8(out, 0x4E00 + below(gen, 0x5000)); break;
        case emoji: putUtf8(out, 0x1F600 + below(gen, 0x50)); break; // emoticons, all wide
        case family:
            for (std::uint32_t cp : {0x1F468u, 0x200Du, 0x1F469u, 0x200Du, 0x1F467u}) putUtf8(out, cp);
            break;
        case accented:
            out.push_back(static_cast<std::uint8_t>('a' + below(gen, 26)));
            putUtf8(out, 0x0300 + below(gen, 0x70)); // a combining mark
            break;
        case word:
            putAscii(out, gen, 8);
            out.push_back(' ');
            break;
        }
    }
    put(out, "\r\n");
}

// Lines written at the bottom of a scrolling region that leaves rows above and below it, so
// every line feed moves part of the screen and nothing reaches the scrollback; now and then
// a reverse index at the top scrolls the other way, or the region moves.
void regionUnit(Bytes &out, Generator &gen) {
    const std::uint32_t kind = below(gen, 100);
    if (gen.top == 0 || kind == 0) {
        gen.top = 2 + below(gen, 10);
        gen.bottom = gen.top + 10 + below(gen, rows - gen.top - 10);
        putCsi(out, gen.top, gen.bottom, 'r');
        putCsi(out, gen.bottom, 1, 'H');
    } else if (kind < 6) {
        putCsi(out, gen.top, 1, 'H');
        put(out, "\x1bM");
        putAscii(out, gen, 1 + below(gen, columns));
        putCsi(out, gen.bottom, 1, 'H');
    } else {
        putAscii(out, gen, 1 + below(gen, columns));
        put(out, "\r\n");
    }
}

// A full-screen program redrawing: absolute and relative moves with short text between them,
// erases, and saved cursors.
void cursorUnit(Bytes &out, Generator &gen) {
    switch (below(gen, 10)) {
    case 0: case 1: case 2: case 3: putCsi(out, 1 + below(gen, rows), 1 + below(gen, columns), 'H'); break;
    case 4: putCsi(out, 1 + below(gen, 10), 'A'); break;
    case 5: putCsi(out, 1 + below(gen, 10), 'B'); break;
    case 6: putCsi(out, 1 + below(gen, 20), 'C'); break;
    case 7: putCsi(out, 1 + below(gen, 20), 'D'); break;
    case 8: put(out, below(gen, 2) ? "\x1b[K" : "\x1b[1K"); break;
    default: put(out, below(gen, 2) ? "\x1b" "7" : "\x1b" "8"); break;
    }
    putAscii(out, gen, 1 + below(gen, 10));
}

// A cursor position to a random cell, then one character: the cost of one sequence and one
// cell, which mixed workloads hide.
void cupUnit(Bytes &out, Generator &gen) {
    putCsi(out, 1 + below(gen, rows), 1 + below(gen, columns), 'H');
    out.push_back(static_cast<std::uint8_t>(0x21 + below(gen, 94)));
}

// One full frame from the home position: every cell gets its own 256-colour foreground and
// background and one attribute, so nearly every cell is a style the page has not seen yet.
// The frame fills the screen exactly (the last cell leaves a pending wrap), so nothing scrolls.
void denseFrame(Bytes &out, Generator &gen) {
    constexpr std::array<std::uint32_t, 8> attributes = {1, 2, 3, 4, 5, 7, 8, 9};
    put(out, "\x1b[H");
    for (std::uint32_t cell = 0; cell < std::uint32_t{columns} * rows; ++cell) {
        put(out, "\x1b[0;");
        putNumber(out, attributes[below(gen, attributes.size())]);
        put(out, ";38;5;");
        putNumber(out, below(gen, 256));
        put(out, ";48;5;");
        putNumber(out, below(gen, 256));
        out.push_back('m');
        out.push_back(static_cast<std::uint8_t>(0x21 + below(gen, 94)));
    }
    put(out, "\x1b[0m");
}

constexpr Workload table[] = {
    {"ascii", "ASCII lines scrolling", asciiLine},
    {"sgr", "dense SGR-coloured cells", sgrLine},
    {"unicode", "CJK and emoji lines", unicodeLine},
    {"region", "scrolling inside a region", regionUnit},
    {"cursor", "cursor-motion heavy output", cursorUnit},
    {"cup", "a cursor position, then one character", cupUnit},
    {"dense", "full frames of cells each in its own style", denseFrame},
};

} // namespace

std::span<const Workload> workloads() { return table; }

std::vector<std::uint8_t> generate(const Workload &workload, std::size_t size, std::uint64_t seed) {
    Bytes out;
    out.reserve(size + 4'096);
    Generator gen{.rng = seed};
    while (out.size() < size) workload.append(out, gen);
    return out;
}

} // namespace vesk::bench::peers
