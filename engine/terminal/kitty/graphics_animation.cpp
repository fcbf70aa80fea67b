/*
 * Looks up and frees the extra frames of an image. The two index parameters differ: in setGapAt 0
 * means frame 1 and k means list item k - 1, while frameData takes the list position itself, so
 * its 0 is frame 2.
 */
#include "terminal/kitty/graphics_animation.h"

#include "lib/panic.h"

namespace quorvel::kitty::graphics_animation {

void Animation::setGapAt(std::uint32_t index, std::uint32_t gap) {
    if (index == 0) {
        root_gap = gap;
        return;
    }
    QUORVEL_ASSERT(index - 1 < frames.len);
    frames[index - 1].gap = gap;
}

std::span<std::uint8_t> Animation::frameData(std::uint32_t list_index) const {
    if (list_index >= frames.len) return {};
    const Frame &f = frames.items[list_index];
    return f.byte_count != 0 ? std::span<std::uint8_t>() : f.data;
}

void Animation::deinit(lib::Allocator allocator) {
    // Pixels go first, because freeing the list loses the spans that point to them.
    for (Frame &f : frames.span()) allocator.freeArray(f.data);
    frames.deinit(allocator);
    *this = Animation{};
}

Animation *Animation::create(lib::Allocator allocator) { return allocator.create<Animation>(); }

void Animation::destroy(lib::Allocator allocator, Animation *animation) {
    if (!animation) return;
    animation->deinit(allocator);
    allocator.destroy(animation);
}

} // namespace quorvel::kitty::graphics_animation
