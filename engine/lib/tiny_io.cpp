#include "lib/tiny_io.h"

#include <cstdlib>

namespace quorvel::lib {

namespace {

void randomSecure(void *, std::span<std::uint8_t> buffer) {
    if (!buffer.empty()) arc4random_buf(buffer.data(), buffer.size());
}

constexpr TinyIoVtable system_vtable{.random_secure = &randomSecure};

} // namespace

TinyIo TinyIo::system() { return TinyIo{nullptr, &system_vtable}; }

} // namespace quorvel::lib
