#include "terminal/kitty/graphics_storage.h"

#include <algorithm>

#include "lib/panic.h"
#include "terminal/screen.h"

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

Result<void> ImageStorage::ScrollMargins::save(Saved entry) {
    if (saved_len == saved.size()) {
        auto grown = alloc.allocArray<Saved>(saved.size() + saved.size() / 2 + 8);
        if (grown.empty()) return fail(Error::OutOfMemory);
        std::copy_n(saved.data(), saved_len, grown.data());
        alloc.freeArray(saved);
        saved = grown;
    }
    saved[saved_len++] = entry;
    return {};
}

void ImageStorage::ScrollMargins::end() {
    if (screen) {
        const auto &list = screen->page_list;
        for (const Saved &s : saved.first(saved_len)) {
            if (s.x >= list.cols) continue;
            const auto target = list.pin(point::Point::active(s.x, s.row));
            if (!target) continue;
            s.pin->node = target->node;
            s.pin->y = target->y;
            s.pin->x = target->x;
        }
    }
    alloc.freeArray(saved);
    saved = {};
    saved_len = 0;
    active = false;
}

} // namespace quorvel::kitty::graphics_storage
