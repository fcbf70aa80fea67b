/*
 * Follows a frame's slot through MetalSubmission: a submission takes over a slot, encode hands its
 * job to a queue, and the slot must come back exactly once whether the job finishes, is cancelled,
 * is dropped or fails to encode. RecordingQueue stands in for the GPU and notes the passes in
 * order, while the tests call finish on the command buffer to end a job. Counting the free slots
 * of the Fixture shows a lost slot as one too few and a double release as one too many. A last
 * test covers a process without OpenGL.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TerminalRendering/MetalContext.h"
#include "TerminalRendering/MetalSubmission.h"
#include "TerminalRendering/TerminalRenderError.h"

using namespace vesk;

namespace {

// Records the passes of a job instead of issuing GL; the test ends each job itself.
class RecordingQueue final : public MetalCommandQueue {
public:
    // One entry per call, in call order. A render pass reads "clear 1" or "load 1": whether the
    // target's content was kept, then the number of batches.
    std::vector<std::string> passes;
    // Each flag breaks one step of an encode. A pass that is told to fail is still recorded before
    // it returns false.
    bool noCommandBuffer = false, failRender = false, failPresent = false, failReadback = false;
    std::vector<RenderVertex> presented;

    std::shared_ptr<MetalCommandBuffer> makeCommandBuffer() override {
        return noCommandBuffer ? nullptr : std::make_shared<MetalCommandBuffer>();
    }
    bool renderPass(MetalCommandBuffer &, const MetalPipeline &, const MetalTexture &, bool loadExisting,
                    const MetalClearColor &, std::span<const MetalBatch> batches) override {
        passes.push_back(std::string(loadExisting ? "load" : "clear") + " " + std::to_string(batches.size()));
        return !failRender;
    }
    bool presentPass(MetalCommandBuffer &, const MetalPipeline &, const MetalTexture &, const MetalDrawable &,
                     const MetalClearColor &, std::span<const RenderVertex, 6> quad) override {
        passes.push_back("present");
        // Copied because the span only borrows the caller's vertices, and the test reads them
        // after encode has returned.
        presented.assign(quad.begin(), quad.end());
        return !failPresent;
    }
    bool readbackPass(MetalCommandBuffer &, const MetalTexture &source, MetalBuffer &buffer,
                      std::size_t bytesPerRow) override {
        passes.push_back("readback");
        // Rows as GL stores them: the bottom row first; each row's first byte is its row index.
        buffer.cpuContents().assign(buffer.length(), 0);
        // With ten rows of 512 bytes, row 0 lands at offset 4608 and row 9 at offset 0. A reader
        // that wants the top row first has to reverse the rows.
        for (long row = 0; row < source.height(); ++row) {
            buffer.cpuContents()[bytesPerRow * static_cast<std::size_t>(source.height() - 1 - row)] =
                static_cast<std::uint8_t>(row);
        }
        return !failReadback;
    }
    void commit(MetalCommandBuffer &command) override {
        passes.push_back("commit");
        command.commit(nullptr, false);
    }
};

// The free slots, counted by taking them all and giving them back.
int freeSlots(FrameSlots &slots) {
    // Holds the free slots for a moment, so it must not run while another thread may want one.
    // With none free it releases 0 and changes nothing.
    int count = 0;
    while (slots.try_acquire()) ++count;
    slots.release(count);
    return count;
}

// Owns the slots that the permits of its submissions give back to, so it has to outlive them. The
// tests declare it first, which destroys it last.
struct Fixture {
    FrameSlots slots{2};
    std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();

    std::unique_ptr<MetalSubmission> submission(long width = 100, long height = 10, bool loadExisting = false) {
        // The slot is taken here and the permit only gives it back. Without this line the release
        // would raise the count to three.
        EXPECT_TRUE(slots.try_acquire());
        // One batch of six vertices, 32 bytes each in the 192-byte buffer; this is the 1 in "clear
        // 1".
        std::vector<MetalBatch> batches{{std::make_shared<MetalBuffer>(192, 0), texture(1, 1), 6}};
        return std::make_unique<MetalSubmission>(MetalPipeline{}, queue, std::move(batches),
                                                 std::make_unique<FramePermit>(slots), MetalClearColor{0, 0, 0, 1},
                                                 loadExisting, width, height);
    }
    // The defaults describe a target that encode accepts, including shaderRead, which presenting
    // requires. Tests change one property at a time to have it refused.
    static std::shared_ptr<MetalTexture> texture(long width, long height,
                                                 MetalPixelFormat format = MetalPixelFormat::bgra8Unorm,
                                                 unsigned usage = MetalTextureUsage::shaderRead | MetalTextureUsage::renderTarget) {
        return std::make_shared<MetalTexture>(MetalTextureDescriptor{width, height, format, usage, false}, 0);
    }
};

// Fails when nothing is thrown as well as when kind or text differ. An exception of another type
// passes through and fails the test by itself.
void expectError(const std::function<void()> &work, TerminalRenderError::Kind kind, const std::string &text) {
    try {
        work();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const TerminalRenderError &error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.text(), text);
    }
}

} // namespace

TEST(MetalSubmission, EncodesOnceAndGivesTheSlotBackOnceWhenTheJobEnds) {
    Fixture fixture;
    auto submission = fixture.submission();
    auto target = Fixture::texture(100, 10);
    int completions = 0;
    // Runs inside finish, not inside encode. The count of 2 within it fixes the order: first the
    // slot, then the caller's completion, which can therefore start the next frame at once.
    auto command = submission->encode(*target, std::nullopt, std::nullopt, [&](MetalCommandBuffer &) {
        EXPECT_EQ(freeSlots(fixture.slots), 2) << "the slot is back before the completion runs";
        ++completions;
    });
    EXPECT_EQ(command->label(), "Vesk terminal frame");
    EXPECT_EQ(freeSlots(fixture.slots), 1) << "held until the GPU is done";

    // The refused second encode must not touch the slot that the first job still holds.
    expectError([&] { submission->encode(*target); }, TerminalRenderError::Kind::invalid, "submission already consumed");
    submission->cancel(); // after an encode: nothing
    EXPECT_EQ(freeSlots(fixture.slots), 1);

    // The second finish must neither release the slot again, which would make three, nor run the
    // completion again. Dropping the submission afterwards must not release it either.
    command->finish(std::nullopt);
    command->finish(std::nullopt);
    submission.reset();
    EXPECT_EQ(freeSlots(fixture.slots), 2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fixture.queue->passes, (std::vector<std::string>{"clear 1", "commit"}));
}

TEST(MetalSubmission, CancelAndDropGiveTheSlotBack) {
    Fixture fixture;
    auto cancelled = fixture.submission();
    cancelled->cancel();
    cancelled->cancel();
    EXPECT_EQ(freeSlots(fixture.slots), 2);
    expectError([&] { cancelled->encode(*Fixture::texture(100, 10)); }, TerminalRenderError::Kind::invalid,
                "submission already consumed");
    // A cancelled submission is turned away before it reaches the queue.
    EXPECT_TRUE(fixture.queue->passes.empty());

    // Neither encoded nor cancelled: destroying the submission alone has to return the slot.
    fixture.submission().reset();
    EXPECT_EQ(freeSlots(fixture.slots), 2);
}

// Either side may win. If encode comes first, finish returns the slot and cancel does nothing; if
// cancel comes first, it returns the slot and encode throws. The count must be 2 both ways: 1
// would mean a lost slot, 3 a double release.
TEST(MetalSubmission, CancelRacingTheCompletionSignalsOnce) {
    Fixture fixture;
    for (int round = 0; round < 500; ++round) {
        auto submission = fixture.submission();
        auto target = Fixture::texture(100, 10);
        // Holds both threads in their loops until both exist, so that encode and cancel start
        // close together.
        std::atomic<bool> go{false};
        std::shared_ptr<MetalCommandBuffer> command;
        std::thread encoder([&] {
            while (!go) {
            }
            // Losing the race is an expected result here. The exception must be caught on this
            // thread, since one that leaves a thread's function ends the process.
            try {
                command = submission->encode(*target);
                command->finish(std::nullopt); // the GPU's completion, on this thread
            } catch (const TerminalRenderError &) {
            }
        });
        std::thread canceller([&] {
            while (!go) {
            }
            submission->cancel();
        });
        go = true;
        encoder.join();
        canceller.join();
        submission.reset();
        ASSERT_EQ(freeSlots(fixture.slots), 2) << "round " << round;
    }
}

TEST(MetalSubmission, PresentingAndReadbackPassesFollowTheFrame) {
    Fixture fixture;
    auto submission = fixture.submission(100, 10, true);
    // Rows are 512 bytes apart although 100 pixels of four bytes need 400, so each row ends in
    // padding.
    auto buffer = std::make_shared<MetalBuffer>(512 * 10, 0);
    auto command = submission->encode(*Fixture::texture(100, 10), MetalDrawable{7, 100, 10},
                                      MetalReadback{buffer, 512});
    EXPECT_EQ(fixture.queue->passes, (std::vector<std::string>{"load 1", "present", "readback", "commit"}));

    // The whole target, v flipped against the corners' order because GL's row 0 is the bottom.
    const auto &quad = fixture.queue->presented;
    ASSERT_EQ(quad.size(), 6u);
    // Each row is x, y, u, v. The top left corner (-1, 1) samples v = 1, the last row in GL's
    // order and so the top of the picture.
    const float expected[6][4] = {{-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ((std::array<float, 4>{quad[i].position[0], quad[i].position[1], quad[i].uv[0], quad[i].uv[1]}),
                  (std::array<float, 4>{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}));
        EXPECT_EQ(quad[i].color, (std::array<float, 4>{1, 1, 1, 1}));
    }

    // The capture keeps the command buffer next to the bytes, because that is what tells whether
    // the copy has ended and how.
    MetalCapture capture{100, 10, 512, command, buffer};
    expectError([&] { capture.bytes(); }, TerminalRenderError::Kind::invalid, "capture has not completed");
    command->finish(std::nullopt);
    const auto bytes = capture.bytes();
    ASSERT_EQ(bytes.size(), 5120u);
    // The queue stored row 0 at offset 4608, so finding its index at offset 0 proves that bytes
    // reverses the rows. The padding stays: ten rows of 512 make 5120 bytes.
    for (std::size_t row = 0; row < 10; ++row) EXPECT_EQ(bytes[row * 512], row) << "rows come top first";

    auto failedSubmission = fixture.submission();
    auto failed = failedSubmission->encode(*Fixture::texture(100, 10));
    // The text given to finish comes back as the text of the capture's error, even though the
    // buffer still holds the earlier frame.
    failed->finish("GPU execution");
    expectError([&] { MetalCapture{100, 10, 512, failed, buffer}.bytes(); }, TerminalRenderError::Kind::invalid,
                "GPU execution");
}

TEST(MetalSubmission, RefusedTargetsAndEncodersGiveTheSlotBack) {
    using Kind = TerminalRenderError::Kind;
    // One way for encode to fail: the arguments, a change to the queue, and the error expected.
    // breakQueue is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char *name;
        std::shared_ptr<MetalTexture> target;
        std::optional<MetalDrawable> presenting;
        std::optional<MetalReadback> readback;
        void (*breakQueue)(RecordingQueue &);
        Kind kind;
        const char *text;
    };
    const auto good = [] { return Fixture::texture(100, 10); };
    const auto buffer = [](std::size_t length) { return std::make_shared<MetalBuffer>(length, 0); };
    const auto nothing = [](RecordingQueue &) {};
    // Unsuitable arguments give invalid, a queue that cannot deliver gives unavailable. The
    // readback rows separate stride from size: 4000 bytes are enough for ten rows of 400 and are
    // still refused for the stride, while 5119 is one byte short of ten rows of 512.
    const Case cases[] = {
        {"narrower", Fixture::texture(99, 10), {}, {}, nothing, Kind::invalid, "target dimensions or pixel format"},
        {"taller", Fixture::texture(100, 11), {}, {}, nothing, Kind::invalid, "target dimensions or pixel format"},
        {"rgba", Fixture::texture(100, 10, MetalPixelFormat::rgba8Unorm), {}, {}, nothing, Kind::invalid,
         "target dimensions or pixel format"},
        {"drawable size", good(), MetalDrawable{1, 100, 9}, {}, nothing, Kind::invalid, "presentation target"},
        {"drawable format", good(), MetalDrawable{1, 100, 10, MetalPixelFormat::rgba8Unorm}, {}, nothing,
         Kind::invalid, "presentation target"},
        {"unreadable target", Fixture::texture(100, 10, MetalPixelFormat::bgra8Unorm, MetalTextureUsage::renderTarget),
         MetalDrawable{1, 100, 10}, {}, nothing, Kind::invalid, "presentation target"},
        {"row of 4 x width", good(), {}, MetalReadback{buffer(4000), 400}, nothing, Kind::invalid, "readback buffer"},
        {"row too short", good(), {}, MetalReadback{buffer(2560), 256}, nothing, Kind::invalid, "readback buffer"},
        {"buffer too short", good(), {}, MetalReadback{buffer(5119), 512}, nothing, Kind::invalid, "readback buffer"},
        {"no command buffer", good(), {}, {}, [](RecordingQueue &q) { q.noCommandBuffer = true; }, Kind::unavailable,
         "command buffer"},
        {"render", good(), {}, {}, [](RecordingQueue &q) { q.failRender = true; }, Kind::unavailable,
         "render encoder"},
        {"present", good(), MetalDrawable{1, 100, 10}, {}, [](RecordingQueue &q) { q.failPresent = true; },
         Kind::unavailable, "presentation encoder"},
        {"readback", good(), {}, MetalReadback{buffer(5120), 512}, [](RecordingQueue &q) { q.failReadback = true; },
         Kind::unavailable, "readback encoder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        c.breakQueue(*fixture.queue);
        auto submission = fixture.submission();
        expectError([&] { submission->encode(*c.target, c.presenting, c.readback); }, c.kind, c.text);
        // The submission is still alive at this point, so the failed encode itself returned the
        // slot and not the destructor.
        EXPECT_EQ(freeSlots(fixture.slots), 2);
        EXPECT_TRUE(submission->consumed());
        // A failure uses the submission up: even a good target is refused now, and the slot must
        // not come back a second time.
        expectError([&] { submission->encode(*good()); }, Kind::invalid, "submission already consumed");
        EXPECT_EQ(freeSlots(fixture.slots), 2);
    }
}

// The second attempt has to fail exactly like the first, so a failed start leaves nothing behind
// that a later call could take for a context.
TEST(MetalContext, WithoutASharedOpenGLContextIsUnavailableForTheWholeProcess) {
    // The offscreen platform has no OpenGL, so the process has no global share context.
    for (int attempt = 0; attempt < 2; ++attempt) {
        expectError([] { MetalContext::shared(); }, TerminalRenderError::Kind::unavailable, "no OpenGL device or queue");
    }
}
