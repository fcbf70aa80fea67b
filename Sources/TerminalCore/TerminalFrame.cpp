/*
 * Flattens the cell grid of a frame into plain text, collecting one string per row and then
 * trimming and joining them.
 */
#include "TerminalFrame.h"

namespace vesk {

std::string TerminalFrame::text() const {
    std::vector<std::string> lines(size.rows);
    for (const TerminalCell &cell : cells) {
        // A spacer's width is 0, so a wide character adds its text once; the row check keeps the
        // index inside lines.
        if (cell.width <= 0 || cell.row < 0 || cell.row >= size.rows) continue;
        std::string &line = lines[static_cast<std::size_t>(cell.row)];
        if (cell.text.empty())
            line += ' ';
        else
            line += cell.text;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        std::size_t end = line.size();
        while (end > 0 && line[end - 1] == ' ') --end;
        // Blank rows still get their line break.
        if (i > 0) out += '\n';
        out.append(line, 0, end);
    }
    return out;
}

} // namespace vesk
