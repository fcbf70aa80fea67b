// vesk-screen: runs a command on a pseudo-terminal through Vesk's terminal engine and prints the
// screen it leaves, in colour. Until the windowed application exists this is how a person sees
// the engine draw a real program: `vesk-screen ls --color=always -l`, or with no arguments the
// user's shell running a short sample.

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/MainQueue.h"
#include "Platform/UnicodeText.h"
#include "TerminalCore/PTYProcess.h"
#include "TerminalCore/TerminalCell.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalError.h"
#include "VeskNative/Engine.h"

namespace {

constexpr std::uint16_t columns = 100; // a new session's size until a view sizes it
constexpr std::uint16_t rows = 30;

// One place of the printed grid. The defaults make a cell the engine does not report print as a
// space.
struct Cell {
    std::string text = " ";
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    std::uint16_t flags = 0;
    bool spacer = false;
};

// Receives one cell of the frame; `context` is the grid vector that main passes along. The grid is
// stored row by row, so column 5 of row 2 lands at 2 * 100 + 5 = 205. Positions outside the grid
// are dropped before they are used as an index.
void takeCell(void *context, std::uint16_t column, std::uint16_t row, const std::uint32_t *codepoints,
              std::uint32_t count, std::uint8_t width, std::uint32_t foreground, std::uint32_t background,
              std::uint16_t flags, std::uint8_t, std::uint32_t) {
    auto &grid = *static_cast<std::vector<Cell> *>(context);
    if (column >= columns || row >= rows) return;
    Cell &cell = grid[std::size_t(row) * columns + column];
    cell.foreground = foreground;
    cell.background = background;
    cell.flags = flags;
    // A cell of width 0 is covered by the wide character before it. Printing that character
    // already moves the reader's terminal past both columns, so the output loop leaves this cell
    // out.
    cell.spacer = width == 0;
    if (count > 0) {
        cell.text.clear();
        for (std::uint32_t i = 0; i < count; ++i) vesk::appendUTF8(cell.text, char32_t(codepoints[i]));
    }
}

// Colours are resolved by the engine (inverse video included); only the attributes remain.
void writeAttributes(std::string &out, std::uint16_t flags) {
    using vesk::TerminalCell;
    // Begins with 0 so that attributes of the previous cell end here; bold with underline gives
    // "0;1;4". This reset drops the colours too, so the caller has to write both again.
    out += "\x1b[0";
    if (flags & TerminalCell::bold) out += ";1";
    if (flags & TerminalCell::faint) out += ";2";
    if (flags & TerminalCell::italic) out += ";3";
    if (flags & TerminalCell::underlined) out += ";4";
    if (flags & TerminalCell::strikethrough) out += ";9";
    out += 'm';
}

// `kind` is 38 for the foreground and 48 for the background. The colour is split into its three
// bytes: 0xFF8000 with kind 38 gives "38;2;255;128;0".
void writeColour(std::string &out, int kind, std::uint32_t rgb) {
    out += "\x1b[" + std::to_string(kind) + ";2;" + std::to_string((rgb >> 16) & 0xFF) + ';' +
           std::to_string((rgb >> 8) & 0xFF) + ';' + std::to_string(rgb & 0xFF) + 'm';
}

} // namespace

int main(int argc, char **argv) {
    using namespace vesk;
    std::vector<std::string> arguments;
    std::optional<std::string> executable;
    if (argc > 1) {
        executable = argv[1];
        for (int i = 2; i < argc; ++i) arguments.emplace_back(argv[i]);
    } else {
        arguments = {"-c", "echo \"$TERM_PROGRAM in $TERM, $(tput cols)x$(tput lines)\"; ls --color=always -l /; "
                           "printf '\\e[1mbold\\e[0m \\e[3mitalic\\e[0m \\e[4munderline\\e[0m \\e[7minverse\\e[0m "
                           "\\e[38;5;208mcolour 208\\e[0m 漢字 🙂\\n'"};
    }
    // For `ls -l` the shell gets -c, the exec line, ls and -l, which makes ls its $0 and -l its
    // $1. A command containing a slash is started directly.
    if (executable && executable->find('/') == std::string::npos) {
        // Run by name through the shell's PATH search, the arguments passed untouched.
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\"", *executable});
        executable.reset();
    }

    // Installed before the child starts; the waits below run this loop until the exit and close
    // callbacks have set their flags.
    auto loop = RunLoop::installNew();
    VeskEngine *engine = vesk_engine_new(columns, rows);
    if (!engine) {
        std::fprintf(stderr, "vesk-screen: the terminal engine could not be created\n");
        return 1;
    }

    std::shared_ptr<PTYProcess> process;
    bool exited = false;
    std::int32_t status = 0;
    // Sends the engine's replies to the child as input. It captures nothing and takes the address
    // of the shared pointer as context, because the pointer is filled only when start returns; a
    // reply before then is dropped.
    auto writer = [](void *context, const std::uint8_t *bytes, std::uint64_t length) {
        auto *child = static_cast<std::shared_ptr<PTYProcess> *>(context);
        if (*child) (*child)->enqueue({bytes, std::size_t(length)}, false);
    };
    try {
        ShellConfiguration configuration(executable, arguments, currentEnvironment()["PWD"], currentEnvironment());
        process = PTYProcess::start(
            configuration, TerminalSize(columns, rows),
            [&](std::span<const std::uint8_t> batch) { vesk_engine_feed(engine, batch.data(), batch.size(), writer, &process); },
            [&](std::int32_t raw) {
                exited = true;
                status = raw;
            },
            [](const TerminalError &error) { std::fprintf(stderr, "vesk-screen: %s\n", error.what()); });
    } catch (const TerminalError &error) {
        std::fprintf(stderr, "vesk-screen: %s\n", error.what());
        vesk_engine_free(engine);
        return 1;
    }
    // The limit keeps a command that does not end by itself, such as an editor, from blocking the
    // tool; its screen is printed all the same.
    if (!loop->runUntil([&] { return exited; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "vesk-screen: the program did not finish within 30 seconds; showing its screen\n");
    }
    bool closed = false;
    // The process callbacks refer to the engine and to variables of main, so closing gets up to
    // five seconds to complete before the engine is read and freed.
    process->close([&] { closed = true; });
    loop->runUntil([&] { return closed; }, std::chrono::seconds(5));

    std::vector<Cell> grid(std::size_t(columns) * rows);
    VeskFrameInfo info{};
    vesk_engine_frame(engine, &info, takeCell, &grid);
    // Finds the last row with text, so blank rows below it are not printed. A row of coloured
    // spaces counts as blank, and an empty screen still prints row 0.
    std::uint16_t lastRow = 0;
    for (std::uint16_t r = 0; r < rows; ++r)
        for (std::uint16_t c = 0; c < columns; ++c)
            if (grid[std::size_t(r) * columns + c].text != " ") lastRow = r;

    std::string out;
    for (std::uint16_t r = 0; r <= lastRow; ++r) {
        std::uint32_t foreground = ~0u, background = ~0u; // nothing written yet on this line
        std::uint16_t flags = 0xFFFF;
        for (std::uint16_t c = 0; c < columns; ++c) {
            const Cell &cell = grid[std::size_t(r) * columns + c];
            if (cell.spacer) continue;
            // Only changes are written: a run of ten cells alike needs one attribute sequence and
            // two colour sequences. Attributes come before colours because of their reset.
            if (cell.flags != flags) {
                writeAttributes(out, flags = cell.flags);
                foreground = background = ~0u; // the reset above cleared them
            }
            if (cell.foreground != foreground) writeColour(out, 38, foreground = cell.foreground);
            if (cell.background != background) writeColour(out, 48, background = cell.background);
            out += cell.text;
        }
        // Resetting before the newline keeps the last cell's background from running on into the
        // next line.
        out += "\x1b[0m\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    vesk_engine_free(engine);
    // Passes on the child's own exit code; a child ended by a signal gives 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
