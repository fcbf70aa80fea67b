#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/writer.h"

namespace quorvel::stream_terminal {

class Handler;

// A writer whose bytes reach the child through the handler's write_pty effect: the embedding
// pushes output that is not a reply (a paste) through the same path as every reply. Without
// the effect the bytes are dropped, as replies are.
class PtyWriter : public lib::Writer {
public:
    PtyWriter(Handler &handler, std::span<std::uint8_t> buffer) : lib::Writer(buffer, &PtyWriter::drainToPty), handler(handler) {}

    // Never fails: what cannot be sent is dropped, exactly as a reply would be.
    static Result<std::size_t> drainToPty(lib::Writer &writer, std::span<const std::span<const std::uint8_t>> data,
                                     std::size_t splat);

    Handler &handler;
};

} // namespace quorvel::stream_terminal
