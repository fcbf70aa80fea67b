/*
 * Sends a writer's buffered bytes and then the new slices, in that order, through the handler's
 * write_pty effect, one call per non-empty slice.
 */
#include "terminal/stream_terminal/pty_writer.h"

#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

Result<std::size_t> PtyWriter::drainToPty(lib::Writer &writer, std::span<const std::span<const std::uint8_t>> data,
                                     std::size_t splat) {
    Handler &handler = static_cast<PtyWriter &>(writer).handler;
    const auto send = [&](std::span<const std::uint8_t> bytes) {
        if (!bytes.empty() && handler.effects.write_pty) handler.effects.write_pty(handler, bytes);
    };
    send(writer.buffered());
    writer.end = 0;
    // Counts the bytes of data alone, sent or dropped, not the buffered ones: slices of 2 and 3
    // bytes with splat 4 give 2 + 12 = 14.
    std::size_t taken = 0;
    if (data.empty()) return taken;
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        send(data[i]);
        taken += data[i].size();
    }
    const std::span<const std::uint8_t> last = data.back();
    for (std::size_t i = 0; i < splat; ++i) {
        send(last);
        taken += last.size();
    }
    return taken;
}

} // namespace quorvel::stream_terminal
