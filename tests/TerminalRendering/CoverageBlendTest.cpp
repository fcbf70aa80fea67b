#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "TerminalRendering/CoverageBlend.h"

namespace vesk {
namespace {

// The wide blend against its scalar reference: every coverage value, opaque and translucent
// tints, opaque and translucent targets, and widths that leave one to three pixels over, with a
// guard pixel on each side that must stay as it was.
TEST(CoverageBlend, WideAndScalarAgreeExactly) {
    const std::array<QRgb, 6> tints = {qPremultiply(0xFFFFFFFF), qPremultiply(0xFFD03010), qPremultiply(0x8C40FF80),
                                       qPremultiply(0x01FFFFFF), 0xFF000000, 0};
    const std::array<QRgb, 5> backgrounds = {0xFF000000, 0xFFFFFFFF, 0xFF315D9B, qPremultiply(0x80FF0000), 0};
    constexpr QRgb guard = 0x12345678;
    int compared = 0;
    for (QRgb tint : tints) {
        for (QRgb background : backgrounds) {
            for (int width = 1; width <= 11; ++width) {
                for (int first = 0; first < 256; first += width) {
                    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width), 0);
                    for (int x = 0; x < width; ++x) coverage[std::size_t(x)] = std::uint8_t((first + x * 37) % 256);
                    std::vector<QRgb> wide(std::size_t(width) + 2, background), scalar = wide;
                    wide.front() = wide.back() = scalar.front() = scalar.back() = guard;
                    blendCoverage(wide.data() + 1, coverage.data(), width, tint);
                    blendCoverageScalar(scalar.data() + 1, coverage.data(), width, tint);
                    ASSERT_EQ(wide, scalar) << std::hex << "tint " << tint << " over " << background << " width "
                                            << std::dec << width << " from " << first;
                    EXPECT_EQ(wide.front(), guard);
                    EXPECT_EQ(wide.back(), guard);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace vesk
