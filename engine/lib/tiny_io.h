#pragma once

#include <cstdint>
#include <span>

namespace quorvel::lib {

// The engine's small I/O backend: a context pointer and a table of file and random-byte
// operations. Screens keep the value they were created with and hand it to screens created
// later; the operations themselves belong to image loading and the paste encoder.
struct TinyIoVtable {
    // Cryptographically secure random bytes; never fails.
    void (*random_secure)(void *context, std::span<std::uint8_t> buffer);
};

struct TinyIo {
    void *context = nullptr;
    const TinyIoVtable *vtable = nullptr;

    // The system's backend, with no context: what the engine interface gives every terminal.
    static TinyIo system();

    void randomSecure(std::span<std::uint8_t> buffer) const { vtable->random_secure(context, buffer); }

    friend bool operator==(const TinyIo &, const TinyIo &) = default;
};

} // namespace quorvel::lib
