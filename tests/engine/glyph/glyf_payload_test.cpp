// The glyph outline decoder and the layout constraint options of a registration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glyph_fixture.h"
#include "support/failing_allocator.h"
#include "terminal/apc/glyf_payload.h"
#include "terminal/apc/glyph_constraint.h"

namespace vesk::test {
namespace {

using namespace quorvel::apc::glyph;

TEST(GlyfPayload, DecodesPointsAndContours) {
    FailingAllocator alloc;
    // Counts blocks, so the check at the end can show that both outlines gave back all their
    // memory.
    auto tri = decodeGlyfPayload(triangle().base64(), alloc.allocator());
    ASSERT_TRUE(tri);
    ASSERT_EQ(tri->points.size(), 3u);
    EXPECT_EQ(tri->points[2].x, 30);
    EXPECT_EQ(tri->points[2].y, 60);
    EXPECT_TRUE(tri->points[0].on_curve);
    tri->deinit(alloc.allocator());

    // Two contours (end points 2 and 5); a repeated flag, long deltas, a "same" x and a
    // negative short y, with trailing bytes ignored.
    Glyf g = Glyf::header(2);
    // End points 2 and 5 mean six points, as the last index plus one is the count. The 0 is the
    // instruction length.
    g.u16(2).u16(5).u16(0);
    // The repeat bit makes the next byte a count: one flag plus 2 repeats covers three points.
    g.u8(0x01 | 0x08).u8(2);         // points 0-2: on curve, long x, long y
    // Bit 0x10 without the short-x bit means x is unchanged and takes no bytes. Bit 0x04 without
    // 0x20 means a one-byte y that is subtracted. The on-curve bit is clear.
    g.u8(0x10 | 0x04).u8(0x10 | 0x04).u8(0x10 | 0x04); // points 3-5: x same, short negative y
    // Coordinates are stored as differences, so these give x values of -1, 1 and 4. Points 3 to 5
    // have no x data and stay at 4.
    g.u16(0xFFFF).u16(2).u16(3);     // x: -1, +2, +3
    g.u16(100).u16(0).u16(0);        // y: +100
    // Counting down from 100 gives 95, 90 and 85, the value checked for the last point.
    g.u8(5).u8(5).u8(5);             // y: -5 each
    g.u8(0xAA);
    auto two = decodeGlyfPayload(g.base64(), alloc.allocator());
    ASSERT_TRUE(two);
    EXPECT_EQ(std::vector<std::uint16_t>(two->end_points.begin(), two->end_points.end()),
              (std::vector<std::uint16_t>{2, 5}));
    ASSERT_EQ(two->points.size(), 6u);
    EXPECT_EQ(two->points[0].x, -1);
    EXPECT_EQ(two->points[2].x, 4);
    EXPECT_EQ(two->points[5].x, 4);
    EXPECT_EQ(two->points[5].y, 85);
    EXPECT_TRUE(two->points[2].on_curve);
    EXPECT_FALSE(two->points[3].on_curve);
    two->deinit(alloc.allocator());
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(GlyfPayload, EmptyOutlines) {
    // Ten zero bytes are a bare header with no contours, and twelve add an instruction length of
    // 0. Both are valid glyphs without an outline.
    for (std::size_t size : {10u, 12u}) {
        Glyf g;
        g.bytes.assign(size, 0);
        auto r = decodeGlyfPayload(g.base64(), {});
        ASSERT_TRUE(r) << size;
        EXPECT_TRUE(r->points.empty());
        EXPECT_TRUE(r->end_points.empty());
    }
}

TEST(GlyfPayload, Errors) {
    const auto payload = [](Glyf g) { return g.base64(); };
    struct Case {
        const char *name;
        std::string text;
        Error error;
    };
    // Sizes here sit on the limits. Eight base64 characters hold 6 bytes, less than the 10-byte
    // header. 87,384 characters with one pad decode to 87,384 / 4 * 3 - 1 = 65,537 bytes. In the
    // repeat case, a flag and 3 repeats describe four points where the end point 2 allows three.
    // One point fewer than 5,462 is accepted by the next test.
    const std::vector<Case> cases = {
        {"length not a multiple of 4", "AAAAAAA", Error::MalformedPayload},
        {"not base64", "AA*A", Error::MalformedPayload},
        {"empty", "", Error::MalformedPayload},
        {"short header", payload(Glyf::header(1).u8(0).u8(0)).substr(0, 8), Error::MalformedPayload},
        {"decodes to 65,537 bytes", std::string(87'383, 'A') + "=", Error::PayloadTooLarge},
        {"composite", payload(Glyf::header(-1)), Error::CompositeUnsupported},
        {"instructions without contours", payload(Glyf::header(0).u16(1)), Error::HintingUnsupported},
        {"instructions", payload(Glyf::header(1).u16(0).u16(4).u8(1).u8(1).u8(1).u8(1)),
         Error::HintingUnsupported},
        {"end points not increasing", payload(Glyf::header(2).u16(3).u16(3).u16(0)), Error::MalformedPayload},
        {"end points cut off", payload(Glyf::header(2).u16(3)), Error::MalformedPayload},
        {"repeat passes the point count", payload(Glyf::header(1).u16(2).u16(0).u8(0x37 | 0x08).u8(3)),
         Error::MalformedPayload},
        {"flags cut off", payload(Glyf::header(1).u16(2).u16(0).u8(0x37)), Error::MalformedPayload},
        {"coordinates cut off", payload(Glyf::header(1).u16(0).u16(0).u8(0x00).u16(5)), Error::MalformedPayload},
        {"5,462 points", payload(contour(5'462)), Error::PayloadTooLarge},
    };
    for (const Case &c : cases) {
        // Each case gets its own allocator, so a block left behind by a failed decode is reported
        // under that case's name.
        FailingAllocator alloc;
        auto r = decodeGlyfPayload(c.text, alloc.allocator());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(alloc.liveBlocks(), 0u) << c.name;
    }
}

TEST(GlyfPayload, LargestGlyphAndAllocationFailures) {
    // 5,461 points: the largest point array, and flags beyond the fixed scratch.
    FailingAllocator alloc;
    auto big = decodeGlyfPayload(contour(5'461).base64(), alloc.allocator());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->points.back().x, 5'461);
    big->deinit(alloc.allocator());

    // Encoded once, outside the sweep, so only the decoder's own allocations go through the
    // failing allocator.
    const std::string text = contour(5'000).base64();
    sweepAllocationFailures([&](FailingAllocator &a) {
        auto r = decodeGlyfPayload(text, a.allocator());
        // A failed allocation must surface as OutOfMemory and not as a complaint about the
        // payload, which is valid.
        if (a.failed()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::OutOfMemory);
        } else {
            ASSERT_TRUE(r);
            r->deinit(a.allocator());
        }
    });
}

// --- constraints --------------------------------------------------------------------------

Request reg(std::string options) {
    // Storing the text here keeps it alive after the function returns. Use each request before
    // calling reg again, because a growing vector may move the strings.
    static std::vector<std::string> keep; // the request borrows its text
    keep.push_back(std::move(options));
    return Request{RequestKind::registration, keep.back(), ""};
}

TEST(GlyphConstraint, Options) {
    struct Case {
        const char *options;
        std::uint8_t size, horizontal, vertical;
        double p1, p2, p3, p4;
    };
    // The first row gives the defaults: size 0, both alignments 3 and no padding. Opposite pads
    // are added, first with third and second with fourth, and a sum of 1 or more sets all four to
    // 0 without an error. So 0.5 and 0.5 are dropped, while 0.1 and 0.1 are kept. When a key is
    // repeated the later value wins, as size=stretch does over size=height.
    const std::vector<Case> cases = {
        {"cp=e000", 0, 3, 3, 0, 0, 0, 0},
        {"size=advance", 0, 3, 3, 0, 0, 0, 0},
        {"size=cover", 2, 3, 3, 0, 0, 0, 0},
        {"size=contain", 2, 3, 3, 0, 0, 0, 0},
        {"size=stretch", 4, 3, 3, 0, 0, 0, 0},
        {"align=end,baseline", 0, 2, 1, 0, 0, 0, 0},
        {"align=start,end", 0, 1, 2, 0, 0, 0, 0},
        {"pad=0.1,0.2,0.1,0.2", 0, 3, 3, 0.1, 0.2, 0.1, 0.2},
        {"pad=.25,0,1,0", 0, 3, 3, 0, 0, 0, 0},       // p1 + p3 reaches 1
        {"pad=0.5,0,0.5,0", 0, 3, 3, 0, 0, 0, 0},
        {"pad=0,0.6,0,0.4", 0, 3, 3, 0, 0, 0, 0},     // p2 + p4 reaches 1
        {"size=height;size=stretch;pad=0,0,0,0.3", 4, 3, 3, 0, 0, 0, 0.3},
    };
    for (const Case &c : cases) {
        auto r = constraintFromRegister(reg(c.options));
        ASSERT_TRUE(r) << c.options;
        EXPECT_EQ(r->size, c.size) << c.options;
        EXPECT_EQ(r->align_horizontal, c.horizontal) << c.options;
        EXPECT_EQ(r->align_vertical, c.vertical) << c.options;
        EXPECT_DOUBLE_EQ(r->pad_first, c.p1) << c.options;
        EXPECT_DOUBLE_EQ(r->pad_second, c.p2) << c.options;
        EXPECT_DOUBLE_EQ(r->pad_third, c.p3) << c.options;
        EXPECT_DOUBLE_EQ(r->pad_fourth, c.p4) << c.options;
    }
    // Values must match in full and in case, align takes exactly two and pad exactly four. A pad
    // of 1.5 or -0.1 is an error, unlike valid pads whose sum is too large. The last entry shows
    // that a good option does not make up for a bad one.
    for (const char *bad : {"size=Cover", "size=", "size=heightx", "align=center", "align=baseline,start",
                            "align=start,end,end", "align=start,", "align=middle,center", "pad=0.1,0.1,0.1",
                            "pad=1.5,0,0,0", "pad=-0.1,0,0,0", "pad=0,0,0,0,0", "pad=0,0,0,x", "pad=",
                            "size=cover;align=center"}) {
        auto r = constraintFromRegister(reg(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), Error::InvalidOptions) << bad;
    }
}

} // namespace
} // namespace vesk::test
