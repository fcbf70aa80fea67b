#pragma once

namespace quorvel::lib {

// The engine's small I/O backend: a context pointer and a table of file and random-byte
// operations. Screens keep the value they were created with and hand it to screens created
// later; the operations themselves belong to image loading and the paste encoder.
struct TinyIoVtable;

struct TinyIo {
    void *context = nullptr;
    const TinyIoVtable *vtable = nullptr;

    friend bool operator==(const TinyIo &, const TinyIo &) = default;
};

} // namespace quorvel::lib
