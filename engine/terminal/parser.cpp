/*
 * Bounds the intermediates a sequence can collect and writes the parser's warnings, with put
 * giving the printed form of a CSI command.
 */
#include "terminal/parser.h"

namespace quorvel {

void Parser::collect(std::uint8_t byte) {
    if (intermediates_len < max_intermediates) {
        intermediates[intermediates_len++] = byte;
        return;
    }
    // The length stays at the maximum, so intermediateView never reaches past the array.
    log::warn("parser", "invalid intermediates count");
}

void Parser::warnCsiSepMismatch(const CsiCommand &command) {
    log::warn("parser", "CSI colon or mixed separators only allowed for 'm' command, got: ", command);
}

void put(log::Record &record, const Parser::CsiCommand &command) {
    record.append("ESC [ ");
    for (std::uint8_t b : command.intermediates) record.append(static_cast<char>(b));
    record.append(" { ");
    bool first = true;
    for (std::uint16_t p : command.params) {
        // A comma stands for either separator, so 4:3 prints as 4, 3.
        if (!first) record.append(", ");
        record.appendUnsigned(p);
        first = false;
    }
    record.append(" } ");
    record.append(static_cast<char>(command.final));
}

} // namespace quorvel
