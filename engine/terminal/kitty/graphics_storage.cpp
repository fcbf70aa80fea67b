#include "terminal/kitty/graphics_storage.h"

#include "lib/panic.h"

namespace quorvel::kitty::graphics_storage {

namespace {
std::atomic<std::uint64_t> generation_counter{0};
}

std::uint64_t nextGeneration() {
    const std::uint64_t previous = generation_counter.fetch_add(1, std::memory_order_relaxed);
    QUORVEL_ASSERT(previous != UINT64_MAX);
    return previous + 1;
}

void ImageStorage::setLimit(lib::Allocator, screen::Screen &, std::uint64_t limit) {
    // With no images stored nothing needs evicting; only the budget changes.
    total_limit = limit;
}

void ImageStorage::deinit(lib::Allocator, screen::Screen &) { total_bytes = 0; }

void ImageStorage::eraseHistory(screen::Screen &) {}

void ImageStorage::removeOrphans(lib::Allocator) {}

void ImageStorage::ScrollMargins::end() { active = false; }

} // namespace quorvel::kitty::graphics_storage
