// Every delete selector against one fixed scene, and the deletion of animation frames.

#include <gtest/gtest.h>

#include <string>

#include "graphics_fixture.h"
#include "support/log_capture.h"
#include "terminal/kitty/graphics_command.h"

namespace vesk::test {
namespace {

using namespace quorvel;
namespace gc = kitty::graphics_command;

// Takes the control text without the leading "G". It returns a value, which rules out the ASSERT
// macros, so a failed parse is recorded and an empty command returned.
gc::Command parseCommand(std::string_view control) {
    gc::Parser parser(lib::Allocator{}, 1 << 20);
    EXPECT_TRUE(parser.feedSlice({reinterpret_cast<const std::uint8_t *>(control.data()), control.size()}));
    auto command = parser.complete();
    EXPECT_TRUE(command.has_value()) << control;
    return command ? *command : gc::Command{};
}

// Sorted so that the result does not depend on the table's order. The sort is by text, which would
// put 10:1 before 2:1; the single-digit ids used here avoid that.
std::string placements(StorageFixture &f) {
    std::vector<std::string> all;
    for (const auto &e : f.st().placements.entries())
        all.push_back(std::to_string(e.key.image_id) + ":" + std::to_string(e.key.id));
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto &p : all) out += (out.empty() ? "" : " ") + p;
    return out;
}
std::string images(StorageFixture &f) {
    std::string out;
    for (auto id : f.imageIds()) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}

// Command coordinates count from 1 and the scene's from 0, so x=5 meets column 4, the last of 1:1,
// and x=6 misses it. Whenever 1:1 goes, its child 2:3 goes with it. The virtual 1:2 yields only to
// a selector naming its image. Capital selectors also drop images left without placements: d=A
// removes image 2 but keeps image 1, held by 1:2, and image 3, which had no placement to lose.
// Selecting by id range or number does remove image 3.
TEST(GraphicsDelete, SelectorsOnOneScene) {
    struct Case {
        const char *command;
        const char *placements; // left afterwards, image:placement
        const char *images;     // left afterwards
        const char *log = "";
    };
    // Image 1: placement 1 over columns 2-4 of rows 1-2, placement 2 virtual. Image 2:
    // placement 1 at column 10 of row 5 with z -1, placement 3 relative to 1:1 with z -1.
    // Image 3 (number 7) is never placed. The cursor is at column 3 of row 2.
    const Case cases[] = {
        {"a=d", "1:2", "1 2 3"},
        {"a=d,d=A", "1:2", "1 3"},
        {"a=d,d=i,i=1,p=9", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=I,i=1,p=9", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=i,i=1", "2:1", "1 2 3"},
        {"a=d,d=I,i=1", "2:1", "2 3"},
        {"a=d,d=I,i=2,p=1", "1:1 1:2 2:3", "1 2 3"},
        {"a=d,d=n,I=7", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=N,I=7", "1:1 1:2 2:1 2:3", "1 2"},
        {"a=d,d=c", "1:2 2:1", "1 2 3"},
        {"a=d,d=p,x=3,y=2", "1:2 2:1", "1 2 3"},
        {"a=d,d=p,x=0,y=3", "1:1 1:2 2:1 2:3", "1 2 3", "kitty_gfx: delete intersect cell coords must be at least 1"},
        {"a=d,d=q,x=11,y=6,z=-1", "1:1 1:2 2:3", "1 2 3"},
        {"a=d,d=q,x=11,y=6,z=0", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=x,x=5", "1:2 2:1", "1 2 3"},
        {"a=d,d=x,x=6", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=x,x=0", "1:1 1:2 2:1 2:3", "1 2 3", "kitty_gfx: delete column must be greater than zero"},
        {"a=d,d=y,y=3", "1:2 2:1", "1 2 3"},
        {"a=d,d=Y,y=6", "1:1 1:2 2:3", "1 2 3"},
        {"a=d,d=y,y=0", "1:1 1:2 2:1 2:3", "1 2 3", "kitty_gfx: delete row must be greater than zero"},
        {"a=d,d=r,x=2,y=3", "1:1 1:2", "1 2 3"},
        {"a=d,d=R,x=2,y=3", "1:1 1:2", "1"},
        {"a=d,d=r,x=10,y=5", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=R,x=1,y=0", "1:1 1:2 2:1 2:3", "1 2 3"},
        {"a=d,d=z,z=-1", "1:1 1:2", "1 2 3"},
        {"a=d,d=Z,z=0", "1:2 2:1", "1 2 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // A delete changes the storage, so each case builds the scene afresh.
        StorageFixture f;
        ASSERT_TRUE(f.add(1, 4));
        ASSERT_TRUE(f.add(2, 4));
        ASSERT_TRUE(f.add(3, 4, 7));
        // The handle is kept because 2:3 below is positioned relative to this placement.
        const auto root = f.place(1, 1, 2, 1, 3, 2);
        f.placeVirtual(1, 2);
        f.place(2, 1, 10, 5, 1, 1, -1);
        gs::Placement child;
        child.location = gs::Placement::Location::parent(root, 1, 1);
        child.z = -1;
        f.put(2, 3, child);
        f.term.at(3, 2);

        // Read once the scene is complete, so that only the delete can account for a difference.
        const auto revision = f.st().image_generation;
        const std::string before = placements(f) + "/" + images(f);
        CapturedLog log;
        f.st().delete_(f.alloc(), f.term.t, parseCommand(c.command).delete_params);
        EXPECT_EQ(placements(f), c.placements);
        EXPECT_EQ(images(f), c.images);
        EXPECT_EQ(log.lines().empty() ? "" : log.lines()[0], c.log);
        const bool changed = before != placements(f) + "/" + images(f);
        // Checked in both directions: a delete that removes something must move image_generation,
        // and one that matches nothing, such as p=9 or the reversed range x=10,y=5, must leave it
        // alone.
        EXPECT_EQ(f.st().image_generation != revision, changed);
    }
}

TEST(GraphicsDelete, AllLeavesPlacementsInTheScrollback) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    f.place(1, 1, 0, 0, 1, 2);
    f.place(1, 2, 0, 9, 1, 1);
    f.term.at(0, 9);
    // Pushes 1:1, which covers rows 0 and 1, off the screen and into the scrollback, while 1:2 at
    // row 9 stays within reach of the delete.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.s().cursorScrollAbove());
    f.st().delete_(f.alloc(), f.term.t, parseCommand("a=d,d=A").delete_params);
    EXPECT_EQ(placements(f), "1:1");
    EXPECT_EQ(images(f), "1"); // still placed in the scrollback
}

// An image of 2 x 1 pixels whose own pixels are 1s, with extra frames of 2s, 3s, ...
void addAnimated(StorageFixture &f, std::uint32_t extra_frames, std::uint32_t current) {
    // 2 x 1 pixels at four bytes each make the 8 bytes that every frame holds.
    ASSERT_TRUE(f.add(1, 8, 0, 0, 2, 1));
    auto *image = f.st().images.get(1);
    std::fill(image->data.owned.begin(), image->data.owned.end(), std::uint8_t{1});
    image->animation = kitty::graphics_animation::Animation::create(f.alloc());
    for (std::uint32_t i = 0; i < extra_frames; ++i) {
        // Extra frame i becomes frame i + 2, since the image's own pixels are frame 1, and it is
        // filled with that same number. A frame's first byte thus tells which one it was.
        auto pixels = f.alloc().allocArray<std::uint8_t>(8);
        std::fill(pixels.begin(), pixels.end(), static_cast<std::uint8_t>(i + 2));
        ASSERT_TRUE(image->animation->appendFrame(f.alloc(), {pixels, 0, 10 * (i + 2)}));
        // The frame is appended straight to the animation, so the storage's byte count is raised
        // by hand. The test compares it with 8 bytes per frame left.
        f.st().total_bytes += 8;
    }
    image->animation->current_frame = current;
}

// r counts frames from 1, while current_frame counts from 0. Deleting frame 1 moves the next
// frame's pixels into the image, so {1, 2, 3} becomes {2, 3}. A missing r acts as frame 1, and an
// r beyond the end, such as 9, takes the last frame. A current frame of 2 drops to 1 when only two
// frames remain. With a single frame left, d=f changes nothing and d=F removes the image.
TEST(GraphicsDelete, AnimationFrames) {
    struct Case {
        const char *command;
        std::uint32_t extra_frames, current;
        std::vector<int> frames; // first byte of each frame left, frame 1 first; empty: image gone
        std::uint32_t current_after;
        bool restamped; // the image took the storage's new generation
    };
    const Case cases[] = {
        {"a=d,d=f,i=1,r=1", 2, 2, {2, 3}, 1, true},
        {"a=d,d=f,i=1,r=1", 2, 1, {2, 3}, 0, false},
        {"a=d,d=f,i=1", 2, 0, {2, 3}, 0, true},
        {"a=d,d=f,i=1,r=9", 2, 1, {1, 2}, 1, true},
        {"a=d,d=f,i=1,r=9", 2, 2, {1, 2}, 1, true},
        {"a=d,d=f,i=1,r=2", 2, 0, {1, 3}, 0, true},
        {"a=d,d=f,i=1", 0, 0, {1}, 0, false},
        {"a=d,d=F,i=1", 0, 0, {}, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " current " << c.current);
        StorageFixture f;
        addAnimated(f, c.extra_frames, c.current);
        f.place(1, 1, 0, 0);
        const auto before = f.st().generation;
        f.st().delete_(f.alloc(), f.term.t, parseCommand(c.command).delete_params);
        const auto *image = f.st().images.get(1);
        if (c.frames.empty()) {
            EXPECT_EQ(image, nullptr);
            EXPECT_TRUE(f.st().placements.empty());
            EXPECT_EQ(f.st().total_bytes, 0u);
            // The image pointer is null in this case, so the frame checks below must not run.
            continue;
        }
        ASSERT_NE(image, nullptr);
        std::vector<int> left;
        // An image without an animation counts as one frame, its own pixels.
        for (std::uint32_t n = 1; n <= (image->animation ? image->animation->frameCount() : 1); ++n)
            left.push_back(image->frameData(n)[0]);
        EXPECT_EQ(left, c.frames);
        EXPECT_EQ(f.st().total_bytes, 8u * c.frames.size());
        if (image->animation) {
            EXPECT_EQ(image->animation->current_frame, c.current_after);
        }
        // Both halves are needed: equal generations alone would also hold if nothing had moved
        // since the image was last stamped. Not every deletion restamps, as the second case shows
        // by losing frame 1 with current at 1.
        EXPECT_EQ(image->generation == f.st().generation && f.st().generation != before, c.restamped);
    }
}

// The storage is empty. A delete naming neither id nor number and one naming an unknown image are
// both turned away with a log line of their own, and the capture keeps the two in order.
TEST(GraphicsDelete, AnimationFramesNeedAKnownImage) {
    StorageFixture f;
    CapturedLog log;
    f.st().delete_(f.alloc(), f.term.t, parseCommand("a=d,d=f").delete_params);
    f.st().delete_(f.alloc(), f.term.t, parseCommand("a=d,d=f,i=4,I=2").delete_params);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "kitty_gfx: delete animation frames requires image id or number");
    EXPECT_EQ(log.lines()[1], "kitty_gfx: delete animation frames for unknown image id=4 number=2");
}

} // namespace
} // namespace vesk::test
