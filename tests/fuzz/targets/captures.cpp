// DCS and APC strings: the input is a run of strings, each opened as DCS, APC, SOS or PM with
// its bytes and terminator taken from the input. Written in pieces that cut the strings where
// the input says and through the per-byte reference path, both terminals must agree (replies
// included); the APC capture fed by single bytes and by slices must keep the same command.

#include "fuzz_support.h"
#include "terminal/apc/capture.h"

namespace {

using quorvel::apc::Handler;
using quorvel::lib::Allocator;

// An APC body through the capture, cut into slices of the lengths the input gives.
quorvel::apc::Command capture(Handler &h, std::string_view body, std::string_view cuts) {
    h.start(Allocator{});
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(body.data());
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
        const std::size_t n = cuts.empty() ? 1 : 1 + static_cast<std::uint8_t>(cuts[i % cuts.size()]) % 64;
        const std::size_t len = std::min(n, body.size() - at);
        if (cuts.empty()) h.feed(Allocator{}, bytes[at]);
        else h.feedSlice(Allocator{}, {bytes + at, len});
        at += len;
    }
    return h.finish();
}

void limits(Handler &h, std::uint8_t config, std::uint16_t limit) {
    h.unknown_max_bytes = config & 1 ? limit : 0;
    if (config & 2) h.kitty_max_bytes = limit;
    if (config & 4) h.glyph_max_bytes = limit;
    h.enabled = config >> 3 & 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    const auto header = vesk::fuzz::Header::read(in);

    // First the capture on its own.
    const std::uint8_t config = in.byte();
    const std::uint16_t limit = in.u16();
    const std::string_view cuts = in.bytes(in.byte() % 8);
    const std::string_view apc = in.bytes(in.u16() % 2048);
    Handler single, sliced;
    limits(single, config, limit);
    limits(sliced, config, limit);
    auto a = capture(single, apc, {});
    auto b = capture(sliced, apc, cuts.empty() ? std::string_view("\x07") : cuts);
    const bool same = a.kind == b.kind && a.truncated == b.truncated &&
                      std::ranges::equal(a.bytes.bytes(), b.bytes.bytes()) && a.kitty.action == b.kitty.action &&
                      a.kitty.quiet == b.kitty.quiet && std::ranges::equal(a.kitty.payload, b.kitty.payload);
    a.deinit(Allocator{});
    b.deinit(Allocator{});
    single.deinit(Allocator{});
    sliced.deinit(Allocator{});
    if (!same) vesk::fuzz::fail("APC capture by bytes and by slices differ");

    // Then strings through the terminal: one length byte, one kind byte, the bytes.
    static constexpr std::string_view opens[] = {"\x1bP", "\x1b_", "\x1bX", "\x1b^", "\x90", "\x9f"};
    static constexpr std::string_view ends[] = {"\x1b\\", "\x9c", "\x07", "\x18", ""};
    std::string output;
    while (!in.done()) {
        const std::uint8_t kind = in.byte();
        const std::size_t len = in.byte() | (kind & 0x80 ? in.byte() << 8 : 0);
        output += opens[kind % std::size(opens)];
        output += in.bytes(len);
        output += ends[(kind >> 3) % std::size(ends)];
        if (kind & 0x40) output += "\x1b[6n";
    }
    vesk::fuzz::Terminal fast(header);
    vesk::fuzz::Terminal reference(header);
    // Cut before each 'q', '$' and '+' byte: where DCS requests start their data.
    std::string_view rest = output;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of("q$+", 1);
        fast.write(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut);
    }
    vesk::fuzz::writeReference(reference, output);
    vesk::fuzz::requireSame(fast, reference);
    return 0;
}
