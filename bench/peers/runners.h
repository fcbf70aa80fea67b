// The in-process runners. Each makes a fresh terminal of the shared geometry, feeds it the
// stream in `write_size` pieces and returns the seconds the writes took; making and freeing
// the terminal is not timed.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::bench::peers {

double feedVesk(std::span<const std::uint8_t> stream);
// What our engine allocates in its steady state, counted in a run of its own that is not
// timed: the heap allocations and page mappings of one more pass of the stream once the
// scrollback is full (or nothing reaches it).
struct Allocations {
    std::uint64_t writes;
    std::uint64_t heap_allocations; // calls to the host allocator that take memory
    std::uint64_t page_allocations; // mappings made for page memory
};
Allocations countVeskAllocations(std::span<const std::uint8_t> stream);
double feedLibvterm(std::span<const std::uint8_t> stream);
// The bound: the SIMD decoder into a flat array of cells, controls only found (limit_runner.cpp).
double feedLimit(std::span<const std::uint8_t> stream);

// What the engine runner could not set up as the others are, or nullptr.
const char *veskCaveat();

} // namespace vesk::bench::peers
