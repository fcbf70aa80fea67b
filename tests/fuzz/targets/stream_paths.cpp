// The write loop's fast paths against the per-byte reference path of the stream: the same
// output cut into writes where the input says must leave both terminals with the same pages,
// cursor, modes and replies.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    const auto header = vesk::fuzz::Header::read(in);
    vesk::fuzz::Terminal fast(header);
    vesk::fuzz::Terminal reference(header);
    const std::string_view output = in.rest();
    // Writes end where the output has a byte 0xff (kept in the output), so the input chooses
    // the cuts inside sequences and characters.
    vesk::fuzz::writeCut(fast, output, '\xff');
    vesk::fuzz::writeReference(reference, output);

    vesk::fuzz::requireSame(fast, reference);
    return 0;
}
