// The in-process runners. Each makes a fresh terminal of the shared geometry, feeds it the
// stream in `write_size` pieces and returns the seconds the writes took; making and freeing
// the terminal is not timed.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::bench::peers {

double feedVesk(std::span<const std::uint8_t> stream);
double feedLibvterm(std::span<const std::uint8_t> stream);

// What the engine runner could not set up as the others are, or nullptr.
const char *veskCaveat();

} // namespace vesk::bench::peers
