#pragma once
// LOCAL STAND-IN until the view branch lands.
#include <string>
#include <vector>
#include "TerminalCore/TerminalCell.h"
namespace vesk {
struct TerminalTextCluster {
    long utf16Offset;
    long column;
    friend bool operator==(const TerminalTextCluster &, const TerminalTextCluster &) = default;
};
struct TerminalTextRun {
    TerminalCell cell;
    std::string text;
    long width;
    std::vector<TerminalTextCluster> clusters;
};
struct TerminalTextDrawing {
    static std::vector<TerminalTextRun> runs(const std::vector<TerminalCell> &cells) {
        std::vector<TerminalTextRun> out;
        for (const auto &c : cells) {
            if (c.width <= 0 || (c.flags & 0x20)) continue;
            if (c.text.empty() && c.underline == TerminalUnderline::none && !(c.flags & (0x8 | 0x100))) continue;
            out.push_back({c, c.text, c.width, {}});
        }
        return out;
    }
};
}
