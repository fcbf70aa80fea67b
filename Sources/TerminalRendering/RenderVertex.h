#pragma once

// One vertex of the GPU path's vertex buffers, read by the shader as it stands in memory.

#include <array>
#include <cstddef>

namespace vesk {

struct RenderVertex {
    std::array<float, 2> position; // clip space, -1 to 1 on each axis
    std::array<float, 2> uv;       // 0 to 1 across the batch's texture
    std::array<float, 4> color;    // premultiplied red, green, blue and the alpha multiplier
};

// The shader's attribute offsets and the buffers' stride assume this exact packing.
static_assert(sizeof(RenderVertex) == 32);
static_assert(offsetof(RenderVertex, position) == 0);
static_assert(offsetof(RenderVertex, uv) == 8);
static_assert(offsetof(RenderVertex, color) == 16);

} // namespace vesk
