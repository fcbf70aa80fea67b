// The "limit" column: the least work any engine must do with the same bytes. Each write goes
// through the engine's SIMD decoder up to the next ESC and the codepoints are stored, one
// 8-byte cell each, into a flat screen-sized array that wraps around; an ESC is only found and
// stepped over, and nothing else is parsed. No engine can be faster than this on a workload,
// so the ratio to it shows how far from that bound the engine is.

#include <array>
#include <chrono>
#include <vector>

#include "runners.h"
#include "simd/vt.h"
#include "workloads.h"

namespace vesk::bench::peers {

namespace {
constexpr std::uint64_t cell_template = std::uint64_t{1} << 40; // stands for a style id and flags
volatile std::uint64_t sink;                                    // keeps the stores alive
} // namespace

double feedLimit(std::span<const std::uint8_t> stream) {
    namespace vt = quorvel::simd::vt;
    std::vector<std::uint64_t> cells(std::size_t{columns} * rows);
    std::array<std::uint32_t, vt::max_input> codepoints;
    std::size_t at_cell = 0;

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += write_size) {
        const std::size_t len = stream.size() - at < write_size ? stream.size() - at : write_size;
        std::span<const std::uint8_t> bytes = stream.subspan(at, len);
        while (!bytes.empty()) {
            if (bytes[0] == 0x1B) {
                bytes = bytes.subspan(1);
                continue;
            }
            const vt::DecodeResult r = vt::utf8DecodeUntilControlSeq(bytes, codepoints);
            if (r.consumed == 0) break; // a character cut off by the write's end: dropped
            for (std::size_t i = 0; i < r.decoded; ++i) {
                cells[at_cell] = cell_template | codepoints[i];
                if (++at_cell == cells.size()) at_cell = 0;
            }
            bytes = bytes.subspan(r.consumed);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    sink = cells[at_cell];
    return elapsed.count();
}

} // namespace vesk::bench::peers
