// The glyph protocol's requests run against the terminal's glossary; at most one reply, in
// one write.

#include "lib/log.h"
#include "terminal/apc/glyph.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

void Handler::glyphRequest(std::span<const std::uint8_t> request) {
    namespace glyph = apc::glyph;
    const auto classified =
        glyph::classify(std::string_view(reinterpret_cast<const char *>(request.data()), request.size()));
    if (!classified) {
        log::warn("terminal_apc", "glyph protocol error: ", glyph::errorName(glyph::Error::InvalidFormat));
        return;
    }
    terminal::Terminal &t = *terminal;
    const glyph::Outcome outcome = glyph::execute(t.glossary, *classified, t.allocator);
    if (outcome.changed) t.flags.dirty.apc = true;
    if (outcome.reply.ok()) writePty(outcome.reply.bytes());
}

} // namespace quorvel::stream_terminal
