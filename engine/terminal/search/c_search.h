#pragma once

// The record behind the host's QuorvelSearch handle.

#include <optional>

#include "lib/allocator.h"
#include "quorvel.h"
#include "terminal/search/terminal.h"

struct QuorvelSearch {
    quorvel::lib::Allocator allocator;
    QuorvelTerminal *terminal = nullptr; // cleared when the terminal handle is freed first
    std::optional<quorvel::search::terminal::TerminalSearch> search; // present exactly while a needle is set
    bool keep_viewport = false;

    bool active() const { return search.has_value(); }
};

namespace quorvel::c::search {

// Called by the terminal handle as it is freed: its searches stay valid but lose their
// terminal, so nothing they hold is untracked from page lists that no longer exist.
void terminalFreed(QuorvelTerminal &terminal);

} // namespace quorvel::c::search
