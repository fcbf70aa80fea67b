#pragma once
// LOCAL STAND-IN until the view branch lands (not committed).
#include <array>
namespace vesk {
struct RenderVertex {
    std::array<float, 2> position;
    std::array<float, 2> uv;
    std::array<float, 4> color;
};
static_assert(sizeof(RenderVertex) == 32);
}
