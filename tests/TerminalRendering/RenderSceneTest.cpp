/*
 * Covers three small parts of the renderer: the conversion of colours to premultiplied floats, the
 * wording of errors, and the schedule by which RendererRecovery returns to Metal after failures.
 * The recovery tests pass times in as plain seconds, so they never wait. They run a series of
 * steps through play and compare the retry time after each one.
 */
#include <gtest/gtest.h>

#include "TerminalRendering/RendererRecovery.h"
#include "TerminalRendering/TerminalRenderError.h"
#include "TerminalRendering/TerminalRenderScene.h"

namespace vesk {
namespace {

TEST(RenderColor, IsPremultipliedAndIgnoresHighBits) {
    using Color = std::array<float, 4>;
    EXPECT_EQ(renderColor(0xFFFFFF, 0.65F), (Color{0.65F, 0.65F, 0.65F, 0.65F}));
    EXPECT_EQ(renderColor(0x123456, 0), (Color{0, 0, 0, 0}));
    EXPECT_EQ(renderColor(0xAB'FF0000, 1), (Color{1, 0, 0, 1}));
    // Green is 0x66 / 255 = 0.4, halved by the alpha to 0.2.
    EXPECT_FLOAT_EQ(renderColor(0x336699, 0.5F)[1], 0x66 / 255.0F * 0.5F);
}

TEST(TerminalRenderError, DescriptionsNameOpenGL) {
    EXPECT_EQ(TerminalRenderError::unavailable("no OpenGL device or queue").errorDescription(),
              "OpenGL renderer unavailable: no OpenGL device or queue");
    // what returns a C string, so the characters are compared and not the pointers.
    EXPECT_STREQ(TerminalRenderError::budget("scene content").what(), "OpenGL render budget exceeded: scene content");
    EXPECT_EQ(TerminalRenderError::invalid("scene dimensions").errorDescription(),
              "OpenGL rendering failed: scene dimensions");
    EXPECT_EQ(TerminalRenderError::invalid("x").kind(), TerminalRenderError::Kind::invalid);
}

// A failure series and what the recovery says after each step.
struct RecoveryStep {
    // The time matters to fail alone. retryAt is the value expected after the step; it is empty
    // both when no failure is pending and when the recovery has given up, so tests ask
    // shouldAttemptMetal to tell these apart.
    enum { fail, succeed, reset } action;
    double time;
    std::optional<double> retryAt;
};

// Works on the caller's recovery, so a series can go on over several calls; the step number in
// messages starts again at 1 in each.
void play(std::initializer_list<RecoveryStep> steps, RendererRecovery &recovery) {
    int n = 0;
    for (const RecoveryStep &step : steps) {
        ++n;
        if (step.action == RecoveryStep::fail) recovery.failed(step.time);
        if (step.action == RecoveryStep::succeed) recovery.succeeded();
        if (step.action == RecoveryStep::reset) recovery.reset();
        EXPECT_EQ(recovery.retryAt(), step.retryAt) << "step " << n;
    }
}

TEST(RendererRecovery, RetriesAfterGrowingPausesWithinAMinute) {
    RendererRecovery recovery;
    EXPECT_TRUE(recovery.shouldAttemptMetal(0));
    play({{RecoveryStep::fail, 100, 100.25}}, recovery);
    EXPECT_EQ(recovery.backend(), RendererRecovery::Backend::native);
    EXPECT_FALSE(recovery.shouldAttemptMetal(100.2));
    EXPECT_TRUE(recovery.shouldAttemptMetal(100.25));
    // The pauses are 0.25, 1 and 4 seconds; the fourth failure within a minute gets none.
    play({{RecoveryStep::fail, 101, 102}, {RecoveryStep::fail, 103, 107}, {RecoveryStep::fail, 110, std::nullopt}},
         recovery);
    EXPECT_FALSE(recovery.shouldAttemptMetal(1e9)); // final until reset
    EXPECT_EQ(recovery.failureCount(), 4);
    play({{RecoveryStep::reset, 0, std::nullopt}}, recovery);
    EXPECT_TRUE(recovery.shouldAttemptMetal(0));
    EXPECT_EQ(recovery.failureCount(), 0);
}

TEST(RendererRecovery, FailuresOlderThanTheWindowNoLongerCount) {
    RendererRecovery recovery;
    // At 170 the failures from 100, 101 and 103 are more than 60 seconds old, so the pause is back
    // at 0.25.
    play({{RecoveryStep::fail, 100, 100.25},
          {RecoveryStep::fail, 101, 102},
          {RecoveryStep::fail, 103, 107},
          {RecoveryStep::fail, 170, 170.25}},
         recovery);
    RendererRecovery exact; // a failure exactly 60 s old still counts
    play({{RecoveryStep::fail, 0, 0.25}, {RecoveryStep::fail, 60, 61}}, exact);
}

TEST(RendererRecovery, SuccessKeepsTheHistory) {
    RendererRecovery recovery;
    play({{RecoveryStep::fail, 100, 100.25},
          {RecoveryStep::fail, 101, 102},
          {RecoveryStep::fail, 103, 107},
          {RecoveryStep::succeed, 0, std::nullopt}},
         recovery);
    EXPECT_EQ(recovery.backend(), RendererRecovery::Backend::metal);
    // The success cleared the retry time but not the three failures. At 133 they are at most 33
    // seconds old, so this one is the fourth and final.
    play({{RecoveryStep::fail, 133, std::nullopt}}, recovery);
    EXPECT_FALSE(recovery.shouldAttemptMetal(1e9));
}

} // namespace
} // namespace vesk
