// Pixel conversion, background fills and composition, against small hand-computed canvases.

#include <gtest/gtest.h>

#include <vector>

#include "support/failing_allocator.h"
#include "terminal/kitty/graphics_pixels.h"

namespace vesk::test {
namespace {

using namespace quorvel::kitty::graphics_pixel;
using Px = std::vector<std::uint8_t>;

Px repeat(std::initializer_list<std::uint8_t> pixel, std::size_t n) {
    Px out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), pixel);
    return out;
}

TEST(KittyPixels, ConvertAndFill) {
    const Px rgb = {1, 2, 3, 4, 5, 6};
    auto rgba = rgbaFromFormat({}, Format::rgb, rgb);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(Px(rgba->begin(), rgba->end()), (Px{1, 2, 3, 255, 4, 5, 6, 255}));
    quorvel::lib::Allocator().freeArray(*rgba);
    FailingAllocator none(0);
    EXPECT_EQ(rgbaFromFormat(none.allocator(), Format::rgb, rgb).error(), quorvel::Error::OutOfMemory);

    Px canvas(10, 7);
    fillBackground(canvas, 0xff0000ff);
    EXPECT_EQ(canvas, (Px{255, 0, 0, 255, 255, 0, 0, 255, 7, 7})); // a partial pixel is left alone
    fillBackground(canvas, 0x11223344);
    EXPECT_EQ(Px(canvas.begin(), canvas.begin() + 4), (Px{0x11, 0x22, 0x33, 0x44}));
    fillBackground(canvas, 0);
    EXPECT_EQ(canvas, Px(10, 0));
}

TEST(KittyPixels, SourceOverBlending) {
    struct Case {
        Px dst, src, out;
    } cases[] = {
        {{0, 0, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}},   // opaque source wins
        {{9, 8, 7, 200}, {255, 0, 0, 0}, {9, 8, 7, 200}},         // transparent source changes nothing
        {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 255}}, // half over opaque
        {{0, 0, 0, 0}, {10, 20, 30, 128}, {10, 20, 30, 128}},     // over nothing: the source itself
        {{0, 0, 255, 128}, {255, 0, 0, 128}, {170, 0, 85, 192}},  // half over half
    };
    for (const Case &c : cases) {
        Px row = c.dst;
        composeRow(row, c.src, false);
        EXPECT_EQ(row, c.out);
    }
    Px row = {1, 2, 3, 4};
    composeRow(row, Px{0, 0, 0, 0}, true);
    EXPECT_EQ(row, Px(4, 0));
}

TEST(KittyPixels, ComposeRectClipsAtTheEdges) {
    const Px src = repeat({1, 1, 1, 255}, 4); // 2 x 2
    // 3 x 2 destination; the source at x = 2 keeps only its first column.
    Px dst(3 * 2 * 4, 0);
    composeRect(dst, 3, 2, src, 2, 2, 2, 0, true);
    Px want(3 * 2 * 4, 0);
    for (int row = 0; row < 2; ++row)
        for (int b = 0; b < 4; ++b) want[(row * 3 + 2) * 4 + b] = b == 3 ? 255 : 1;
    EXPECT_EQ(dst, want);
    // At y = dst_h, or x = dst_w, nothing changes.
    composeRect(dst, 3, 2, Px(16, 9), 2, 2, 0, 2, true);
    composeRect(dst, 3, 2, Px(16, 9), 2, 2, 3, 0, true);
    EXPECT_EQ(dst, want);
    // A source row lands at the right offset inside the destination.
    Px one(3 * 2 * 4, 0);
    composeRect(one, 3, 2, Px{5, 5, 5, 255}, 1, 1, 1, 1, false);
    EXPECT_EQ(one[(1 * 3 + 1) * 4], 5);
    EXPECT_EQ(std::count(one.begin(), one.end(), 5), 3);
}

TEST(KittyPixels, ComposeCanvasRectWithinOneCanvas) {
    // 2 x 3 canvas: copy the top row's right pixel to the bottom row's left pixel.
    Px canvas = {1, 1, 1, 255, 2, 2, 2, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    composeCanvasRect(canvas, canvas, 2, 1, 1, 1, 0, 0, 2, false);
    EXPECT_EQ(Px(canvas.begin() + 16, canvas.begin() + 20), (Px{2, 2, 2, 255}));
    EXPECT_EQ(Px(canvas.begin() + 8, canvas.begin() + 16), Px(8, 0));
    const Px before = canvas;
    composeCanvasRect(canvas, canvas, 2, 2, 0, 0, 0, 0, 1, true); // h = 0
    EXPECT_EQ(canvas, before);
}

} // namespace
} // namespace vesk::test
