#pragma once

// The extra frames of a kitty image and the playback values the control commands set. Frame 1
// is the image's own pixels; this record holds frames 2, 3, ...

#include <cstddef>
#include <cstdint>
#include <span>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::kitty::graphics_animation {

struct Animation {
    struct Frame {
        std::span<std::uint8_t> data; // owned RGBA pixels of the image's full size
        // Not 0: the frame holds no pixels and this is its size (it reads as empty).
        std::uint64_t byte_count = 0;
        std::uint32_t gap = 0; // display time
    };

    datastruct::ArrayList<Frame> frames;
    // Reset together whenever the current frame changes or its pixels are edited, or playback
    // starts.
    std::uint64_t timing[2] = {0, 0};
    std::uint32_t root_gap = 0;      // gap of frame 1
    std::uint32_t current_frame = 0; // 0 = frame 1, k = frame k + 1
    std::uint32_t loop_count = 0;
    std::uint32_t loop_counter = 0;
    std::uint8_t state = 0;

    // The frames including frame 1.
    std::uint32_t frameCount() const { return static_cast<std::uint32_t>(frames.len + 1); }
    // Index 0 is frame 1; callers check the index against frameCount().
    void setGapAt(std::uint32_t index, std::uint32_t gap);
    // The pixels of 0-based index (0 = frame 1 is not here: empty), empty when it holds none.
    std::span<std::uint8_t> frameData(std::uint32_t list_index) const;
    Result<void> appendFrame(lib::Allocator allocator, Frame frame) { return frames.append(allocator, frame); }
    // Frees every frame's pixels and the list.
    void deinit(lib::Allocator allocator);

    // A new record on the heap of `allocator`; nullptr when out of memory.
    static Animation *create(lib::Allocator allocator);
    static void destroy(lib::Allocator allocator, Animation *animation);
};

} // namespace quorvel::kitty::graphics_animation
