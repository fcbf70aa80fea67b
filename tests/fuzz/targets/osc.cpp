// The OSC parser on its own: every body fed byte by byte and through the bulk capture write of
// the stream's fast path must give the same command, with byte limits from the input, and a
// parser reused after reset must answer as a fresh one.

#include "fuzz_support.h"
#include "support/osc_describe.h"
#include "terminal/osc/parser.h"

namespace {

using quorvel::osc::Parser;

std::string run(Parser &p, std::string_view body, std::optional<std::uint8_t> terminator, bool bulk) {
    p.reset();
    std::size_t i = 0;
    if (bulk) {
        while (i < body.size() && !p.capturing() && !p.invalid()) p.next(static_cast<std::uint8_t>(body[i++]));
        if (!p.invalid() && i < body.size())
            p.captureSlice({reinterpret_cast<const std::uint8_t *>(body.data()) + i, body.size() - i});
    } else {
        for (const char c : body) p.next(static_cast<std::uint8_t>(c));
    }
    const quorvel::osc::Command *command = p.end(terminator);
    return command ? vesk::test::describe(*command) : "none";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    const std::uint8_t config = in.byte();
    const std::uint64_t max_bytes = config & 1 ? 16 + in.u16() : Parser::default_max_bytes;
    const std::uint64_t unknown_max_bytes = config & 2 ? in.u16() : 0;
    const std::optional<std::uint8_t> terminator =
        (config & 12) == 0 ? std::optional<std::uint8_t>() : (config & 4 ? 0x07 : 0x1b);
    const std::string_view body = in.rest();

    Parser fresh(quorvel::lib::Allocator{}, max_bytes);
    fresh.unknown_max_bytes = unknown_max_bytes;
    const std::string by_byte = run(fresh, body, terminator, false);

    Parser bulk(quorvel::lib::Allocator{}, max_bytes);
    bulk.unknown_max_bytes = unknown_max_bytes;
    // A first command leaves state behind that reset must clear.
    run(bulk, "8;id=1;http://example/", 0x07, true);
    const std::string in_bulk = run(bulk, body, terminator, true);
    if (by_byte != in_bulk) vesk::fuzz::fail("byte-by-byte and bulk OSC parses differ", by_byte + "\n" + in_bulk);
    if (run(fresh, body, terminator, false) != by_byte) vesk::fuzz::fail("OSC parse differs after reset");
    return 0;
}
