// The child's output through quorvel_terminal_vt_write, with resizes, viewport scrolls, mode
// and option changes between writes: every few steps both screens must be sound and history
// within its byte limit, replies stay bounded, and every data key reads back at the end. The
// header may make the terminal's allocations fail from some point on: the terminal must then
// stay sound and give back everything it allocated.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    const auto header = vesk::fuzz::Header::read(in);
    vesk::fuzz::Terminal t(header, true);
    if (!t) return 0;
    t.run(in.rest());
    t.readAll();
    return 0;
}
