// The byte streams every engine is fed: generated, deterministic for a given seed, so each
// engine (and each run) sees exactly the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::bench::peers {

// The geometry all runners use, so the engines do the same work.
constexpr std::uint16_t columns = 120;
constexpr std::uint16_t rows = 40;
constexpr std::uint64_t scrollback_rows = 10'000;
constexpr std::size_t write_size = 4'096; // one pty read's worth per write

// What a workload remembers between units: the random state and, for the region workload,
// the margins it set.
struct Generator {
    std::uint64_t rng;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
};

struct Workload {
    const char *name;
    const char *what;
    void (*append)(std::vector<std::uint8_t> &out, Generator &gen); // one unit of output
};

std::span<const Workload> workloads();

// Whole units of `workload` until at least `size` bytes; the same seed gives the same bytes.
std::vector<std::uint8_t> generate(const Workload &workload, std::size_t size, std::uint64_t seed);

} // namespace vesk::bench::peers
