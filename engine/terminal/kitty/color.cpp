/*
 * Collects color requests in an array that grows on demand and comes from the allocator passed in,
 * so append and deinit must be given the same one.
 */
#include "terminal/kitty/color.h"

#include <cstring>

namespace quorvel::kitty::color {

Result<void> OSC::append(lib::Allocator allocator, const Request &request) {
    if (len == capacity) {
        // Capacity runs 8, 16, 32; the old array is freed only after the copy, so a failed
        // allocation leaves the list intact.
        const std::size_t grown = capacity == 0 ? 8 : capacity * 2;
        const std::span<Request> bigger = allocator.allocArray<Request>(grown);
        if (bigger.empty()) return fail(Error::OutOfMemory);
        if (len > 0) std::memcpy(static_cast<void *>(bigger.data()), items, len * sizeof(Request));
        if (items) allocator.freeArray(std::span<Request>(items, capacity));
        items = bigger.data();
        capacity = grown;
    }
    items[len++] = request;
    return {};
}

void OSC::deinit(lib::Allocator allocator) {
    if (items) allocator.freeArray(std::span<Request>(items, capacity));
    items = nullptr;
    len = 0;
    capacity = 0;
}

// Indexed by enum value, so special_names must keep the order of Special.
std::string_view specialName(Special s) { return special_names[static_cast<std::size_t>(s)]; }

} // namespace quorvel::kitty::color
