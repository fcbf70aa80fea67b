// Animation frames: transmitted frames composed onto fresh canvases or onto the frames they
// edit, with their gaps, base frames, budget and replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kitty/graphics_fixture.h"
#include "simd/base64.h"
#include "terminal/kitty/graphics_exec.h"
#include "terminal/kitty/graphics_frames.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using kitty::graphics_command::Command;
using kitty::graphics_command::Parser;
using kitty::graphics_exec::Reply;
using Px = std::vector<std::uint8_t>;

struct Base64Out {
    std::string out;
    Result<void> writeAll(std::string_view s) {
        out += s;
        return {};
    }
};

struct Frames : StorageFixture {
    // A 2 x 2 RGBA image 1 of opaque grey.
    Frames() {
        EXPECT_TRUE(add(1, 16, 0, 0, 2, 2));
        auto px = image().pixels();
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : 100;
    }
    gs::Image &image(std::uint32_t id = 1) { return *st().images.get(id); }

    Reply send(std::string_view control, const Px &pixels = {}) {
        Base64Out b64;
        (void)simd::base64::encodeTo(b64, std::span(pixels.data(), pixels.size()));
        std::string content(control);
        if (!pixels.empty()) content += ";" + b64.out;
        Parser parser(alloc(), 1u << 20);
        EXPECT_TRUE(parser.feedSlice(std::span(reinterpret_cast<const std::uint8_t *>(content.data()), content.size())));
        auto command = parser.complete();
        EXPECT_TRUE(command) << control;
        if (!command) return {};
        const Reply reply = kitty::graphics_exec::transmitAnimationFrame(alloc(), lib::TinyIo::system(), term.t, *command);
        command->deinit(alloc());
        return reply;
    }
    Px frame(std::uint32_t n) {
        auto px = image().frameData(n);
        return Px(px.begin(), px.end());
    }
    std::uint32_t gapOf(std::uint32_t n) {
        const auto *a = image().animation;
        return n == 1 ? a->root_gap : a->frames[n - 2].gap;
    }
};

const Px red = {255, 0, 0, 255};
const Px half_red = {255, 0, 0, 128};
const Px grey = {100, 100, 100, 255};

Px canvas(std::initializer_list<Px> pixels) {
    Px out;
    for (const Px &p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KittyAnimationFrames, AppendingFrames) {
    Frames f;
    const std::uint64_t before = f.st().total_bytes;
    const Reply first = f.send("a=f,i=1,s=1,v=1,x=1", red);
    EXPECT_EQ(first.message, "OK");
    EXPECT_EQ(first.image_id, 1u);
    EXPECT_EQ(first.frame, 2u);
    EXPECT_EQ(f.image().animation->frameCount(), 2u);
    EXPECT_EQ(f.gapOf(2), 40u);
    // A transparent canvas (Y=0) with the red pixel at (1, 0); the budget pays for the canvas.
    EXPECT_EQ(f.frame(2), canvas({{0, 0, 0, 0}, red, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(f.st().total_bytes, before + 16);

    // r past the end appends; z < 0 gives gap 0; c copies a base frame.
    const Reply third = f.send("a=f,i=1,s=1,v=1,r=7,z=-5,c=2,y=1", red);
    EXPECT_EQ(third.frame, 3u);
    EXPECT_EQ(f.gapOf(3), 0u);
    EXPECT_EQ(f.frame(3), canvas({{0, 0, 0, 0}, red, red, {0, 0, 0, 0}}));
    EXPECT_EQ(f.send("a=f,i=1,s=1,v=1,z=70", red).frame, 4u);
    EXPECT_EQ(f.gapOf(4), 70u);

    const std::uint64_t held = f.st().total_bytes;
    EXPECT_EQ(f.send("a=f,i=1,s=1,v=1,c=9", red).message, "EINVAL: base frame not found");
    EXPECT_EQ(f.st().total_bytes, held);
    EXPECT_EQ(f.image().animation->frameCount(), 4u);
}

TEST(KittyAnimationFrames, EditingFrames) {
    Frames f;
    f.send("a=f,i=1,s=1,v=1,z=30", red);
    const std::uint64_t generation = f.image().generation;
    // r=1 is the image's own pixels, the current frame: its generation moves on.
    const Reply edit = f.send("a=f,i=1,s=1,v=1,r=1,x=1,y=1,X=1", half_red);
    EXPECT_EQ(edit.message, "OK");
    EXPECT_EQ(edit.frame, 1u);
    EXPECT_EQ(f.frame(1), canvas({grey, grey, grey, half_red}));
    EXPECT_NE(f.image().generation, generation);
    EXPECT_EQ(f.image().generation, f.st().generation);
    // z=0 on an edited frame keeps its gap; half red over opaque red stays red, over nothing it
    // is itself.
    f.send("a=f,i=1,s=2,v=1,r=2", canvas({half_red, half_red}));
    EXPECT_EQ(f.gapOf(2), 30u);
    EXPECT_EQ(f.frame(2), canvas({red, half_red, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    f.send("a=f,i=1,s=1,v=1,r=2,z=-1", red);
    EXPECT_EQ(f.gapOf(2), 0u);
}

TEST(KittyAnimationFrames, BackgroundsAndBlending) {
    Frames f;
    // Opaque blue canvas: blending half red over it mixes, replacing keeps the half red.
    f.send("a=f,i=1,s=1,v=1,Y=65535", half_red);
    f.send("a=f,i=1,s=1,v=1,Y=65535,X=1", half_red);
    const Px blue = {0, 0, 255, 255};
    EXPECT_EQ(f.frame(2), canvas({{128, 0, 127, 255}, blue, blue, blue}));
    EXPECT_EQ(f.frame(3), canvas({half_red, blue, blue, blue}));
    // RGB frame pixels are widened first.
    f.send("a=f,i=1,f=24,s=1,v=1,x=1,y=1", Px{1, 2, 3});
    const Px widened = f.frame(4);
    EXPECT_EQ(Px(widened.begin() + 12, widened.end()), (Px{1, 2, 3, 255}));
}

TEST(KittyAnimationFrames, Refusals) {
    Frames f;
    struct Case {
        std::string_view control;
        Px pixels;
        std::string_view message;
    } cases[] = {
        {"a=f,s=1,v=1", red, "EINVAL: image ID or number required"},
        {"a=f,i=9,s=1,v=1", red, "ENOENT: image not found"},
        {"a=f,i=1,s=3,v=1", canvas({red, red, red}), "EINVAL: frame dimensions exceed image"},
        {"a=f,i=1,s=1,v=1", canvas({red, red}), "OK"}, // more data than the frame needs is cut
        {"a=f,i=1,s=2,v=1", red, "ENODATA: insufficient data"},
        {"a=f,i=1,s=1,v=1,f=8", red, "EINVAL: unsupported format"},
    };
    for (const Case &c : cases) EXPECT_EQ(f.send(c.control, c.pixels).message, c.message) << c.control;
}

TEST(KittyAnimationFrames, TargetsBecomeRgbaAndCanvasesArePaidFor) {
    Frames f;
    ASSERT_TRUE(f.add(2, 12, 0, 0, 2, 2));
    f.image(2).format = kitty::graphics_command::Format::rgb;
    std::fill(f.image(2).pixels().begin(), f.image(2).pixels().end(), std::uint8_t{7});
    const std::uint64_t before = f.st().total_bytes;
    EXPECT_EQ(f.send("a=f,i=2,s=1,v=1", red).message, "OK");
    const gs::Image &converted = f.image(2);
    EXPECT_EQ(converted.format, kitty::graphics_command::Format::rgba);
    EXPECT_EQ(Px(converted.pixels().begin(), converted.pixels().end()), canvas({{7, 7, 7, 255}, {7, 7, 7, 255},
                                                                                 {7, 7, 7, 255}, {7, 7, 7, 255}}));
    EXPECT_EQ(f.st().total_bytes, before + 4 + 16); // the widened pixels and the new canvas

    // A budget one byte short of the next canvas evicts the other image; once none is left
    // the frame is refused.
    f.st().total_limit = f.st().total_bytes + 15;
    EXPECT_EQ(f.send("a=f,i=2,s=1,v=1", red).message, "OK");
    EXPECT_EQ(f.imageIds(), std::vector<std::uint32_t>{2});
    f.st().total_limit = f.st().total_bytes + 15;
    const std::uint64_t held = f.st().total_bytes;
    EXPECT_EQ(f.send("a=f,i=2,s=1,v=1", red).message, "ENOSPC: animation frame storage full");
    EXPECT_EQ(f.image(2).animation->frameCount(), 3u);
    EXPECT_EQ(f.st().total_bytes, held);
}

TEST(KittyAnimationFrames, ChunkedFramesFollowTheirImage) {
    Frames f;
    EXPECT_EQ(f.send("a=f,i=1,s=2,v=1,m=1", red).message, "OK");
    ASSERT_NE(f.st().loading, nullptr);
    ASSERT_TRUE(f.st().loading->frame);
    const Reply done = f.send("m=0", red);
    EXPECT_EQ(done.message, "OK");
    EXPECT_EQ(done.frame, 2u);
    EXPECT_EQ(f.st().loading, nullptr);
    EXPECT_EQ(f.frame(2), canvas({red, red, {0, 0, 0, 0}, {0, 0, 0, 0}}));

    // The image is replaced between the first and the last chunk: the frame has lost its target.
    f.send("a=f,i=1,s=1,v=1,m=1", Px{});
    gs::Image &old = f.image();
    old.generation += 1;
    EXPECT_EQ(f.send("m=0", red).message, "ENOENT: image not found");
    EXPECT_EQ(f.st().loading, nullptr);
}

} // namespace
} // namespace vesk::test
