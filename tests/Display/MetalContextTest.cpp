/*
 * Checks the OpenGL drawing path off screen by reading pixels back. Quads given in top-down pixel
 * coordinates become clip-space vertices, go into a buffer and a batch, and are encoded by a
 * submission into a texture; the resulting command must be waited on before its pixels are
 * examined. The drawing tests use one process-wide context, made current first, and share its
 * frame slots, so a slot that is not returned affects later submissions. The last test needs a
 * process in which that context has not been made yet, so it starts the test binary again.
 */
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <vector>

#include "TerminalRendering/MetalContext.h"
#include "TerminalRendering/MetalSubmission.h"
#include "TerminalRendering/TerminalRenderError.h"

using namespace vesk;

namespace {

// A solid quad over the pixel rectangle (x, y, w, h) of a target, y from the top.
std::vector<RenderVertex> solidQuad(double x, double y, double w, double h, double targetWidth, double targetHeight,
                                    std::array<float, 4> color) {
    // Maps pixels to clip space and flips y, since GL's y axis points up: in a 100 by 10 target,
    // pixel (5, 0) becomes (-0.9, 1) and (5, 5) becomes (-0.9, 0).
    const auto vertex = [&](double px, double py, float u, float v) {
        RenderVertex vertex{};
        vertex.position = {static_cast<float>(2 * px / targetWidth - 1), static_cast<float>(1 - 2 * py / targetHeight)};
        vertex.uv = {u, v};
        vertex.color = color;
        return vertex;
    };
    // Two triangles sharing the diagonal from bottom-left to top-right, six vertices in all;
    // batches that draw one quad pass 6 as their count.
    return {vertex(x, y, 0, 0),         vertex(x, y + h, 0, 1), vertex(x + w, y, 1, 0),
            vertex(x + w, y, 1, 0),     vertex(x, y + h, 0, 1), vertex(x + w, y + h, 1, 1)};
}

// Members follow the byte order of a bgra8Unorm texel, so opaque red is {0, 0, 255, 255} and
// opaque blue {255, 0, 0, 255}.
struct Pixel {
    std::uint8_t b, g, r, a;
    friend bool operator==(const Pixel &, const Pixel &) = default;
};

// Rows are found by the stride, not the width: with 512 bytes per row, pixel (4, 4) starts at 4 *
// 512 + 4 * 4 = 2064. The caller must keep x and y inside the image, as nothing is checked here.
Pixel pixelAt(const std::vector<std::uint8_t> &bytes, std::size_t bytesPerRow, long x, long y) {
    const std::size_t at = static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

std::unique_ptr<MetalSubmission> submissionOf(MetalContext &context, std::vector<MetalBatch> batches, long width,
                                              long height, MetalClearColor clear, bool loadExisting = false) {
    // The slot is taken before the permit is built on the same semaphore. A failed acquire is
    // reported but does not stop the helper.
    EXPECT_TRUE(context.frameSlots().try_acquire());
    return std::make_unique<MetalSubmission>(context.pipeline(), context.queue(), std::move(batches),
                                             std::make_unique<FramePermit>(context.frameSlots()), clear, loadExisting, width,
                                             height);
}

} // namespace

TEST(MetalContext, DrawsQuadsTopDownAndReadsTheFrameBackTopFirst) {
    MetalContext &context = MetalContext::shared();
    EXPECT_EQ(&MetalContext::shared(), &context);
    MetalContext::Current current(context);
    ASSERT_NE(context.pipeline().program, 0u);
    ASSERT_NE(context.white()->name(), 0u);

    const long width = 100, height = 10;
    // Red, premultiplied half-transparent green over it, on a blue clear.
    std::vector<RenderVertex> vertices = solidQuad(0, 0, 10, 5, width, height, {1, 0, 0, 1});
    // Overlaps the red quad in columns 5 to 9. Blending gives source + (1 - alpha) * destination,
    // so red there falls to 0.5 * 255, about 128.
    const auto green = solidQuad(5, 0, 10, 5, width, height, {0, 0.5f, 0, 0.5f});
    vertices.insert(vertices.end(), green.begin(), green.end());
    auto buffer = context.makeBuffer(vertices.size() * sizeof(RenderVertex), vertices.data());
    ASSERT_TRUE(buffer);
    auto submission = submissionOf(context, {{buffer, context.white(), static_cast<long>(vertices.size())}}, width,
                                   height, {0, 0, 1, 1});

    auto target = context.makeTexture({width, height, MetalPixelFormat::bgra8Unorm,
                                       MetalTextureUsage::shaderRead | MetalTextureUsage::renderTarget, false});
    // Wider than the 400 bytes a row of 100 pixels needs, so a readback that ignored the stride
    // would put later rows in the wrong place.
    const std::size_t bytesPerRow = 512;
    auto readback = context.makeReadbackBuffer(bytesPerRow * height);
    ASSERT_TRUE(target && readback);
    // Captured by reference, so it must outlive the command. The check after the wait requires the
    // handler to have run by the time waitUntilCompleted returns.
    bool completed = false;
    auto command = submission->encode(*target, std::nullopt, MetalReadback{readback, bytesPerRow},
                                      [&](MetalCommandBuffer &) { completed = true; });
    ASSERT_TRUE(command->waitUntilCompleted());
    EXPECT_EQ(command->status(), MetalCommandBuffer::Status::completed);
    EXPECT_TRUE(completed);

    const auto bytes = MetalCapture{width, height, bytesPerRow, command, readback}.bytes();
    ASSERT_EQ(bytes.size(), bytesPerRow * height);
    EXPECT_EQ(pixelAt(bytes, bytesPerRow, 0, 0), (Pixel{0, 0, 255, 255})) << "red at the top-left";
    EXPECT_EQ(pixelAt(bytes, bytesPerRow, 4, 4), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(bytes, bytesPerRow, 0, 5), (Pixel{255, 0, 0, 255})) << "the clear below the quad";
    EXPECT_EQ(pixelAt(bytes, bytesPerRow, 10, 0).g, 128) << "premultiplied green over red";
    EXPECT_NEAR(pixelAt(bytes, bytesPerRow, 7, 0).r, 128, 1);
    EXPECT_EQ(pixelAt(bytes, bytesPerRow, 99, 9), (Pixel{255, 0, 0, 255}));

    // A partial frame keeps what the target holds and draws over it.
    const auto white = solidQuad(90, 5, 10, 5, width, height, {1, 1, 1, 1});
    auto overBuffer = context.makeBuffer(white.size() * sizeof(RenderVertex), white.data());
    // The last argument keeps the target's contents. The black clear colour differs from
    // everything drawn before, so an unwanted clear would show at (0, 0) and (95, 4).
    auto partial = submissionOf(context, {{overBuffer, context.white(), 6}}, width, height, {0, 0, 0, 1}, true);
    auto second = partial->encode(*target, std::nullopt, MetalReadback{readback, bytesPerRow});
    ASSERT_TRUE(second->waitUntilCompleted());
    const auto after = MetalCapture{width, height, bytesPerRow, second, readback}.bytes();
    EXPECT_EQ(pixelAt(after, bytesPerRow, 0, 0), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(after, bytesPerRow, 95, 9), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(after, bytesPerRow, 95, 4), (Pixel{255, 0, 0, 255}));

    // Drains the semaphore to count its free slots, then puts them back for later tests. Both
    // submission objects are still in scope, so a count of 2 shows that completed frames gave up
    // their slots without waiting for the objects to be destroyed.
    int free = 0;
    while (context.frameSlots().try_acquire()) ++free;
    context.frameSlots().release(free);
    EXPECT_EQ(free, 2);
}

TEST(MetalContext, PresentingKeepsTheFrameUpright) {
    MetalContext &context = MetalContext::shared();
    MetalContext::Current current(context);
    // Needs the context made current above; without one, currentContext() returns null.
    auto &gl = *QOpenGLContext::currentContext()->extraFunctions();
    const long width = 4, height = 4;
    const auto red = solidQuad(0, 0, 4, 1, width, height, {1, 0, 0, 1});
    auto buffer = context.makeBuffer(red.size() * sizeof(RenderVertex), red.data());
    auto target = context.makeTexture({width, height, MetalPixelFormat::bgra8Unorm,
                                       MetalTextureUsage::shaderRead | MetalTextureUsage::renderTarget, false});
    // A second texture stands in for the screen, so the pixels checked below can only have come
    // through the presenting step.
    auto display = context.makeTexture({width, height, MetalPixelFormat::bgra8Unorm, MetalTextureUsage::renderTarget, false});
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, display->name(), 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    auto submission = submissionOf(context, {{buffer, context.white(), 6}}, width, height, {0, 0, 0, 1});
    auto command = submission->encode(*target, MetalDrawable{framebuffer, width, height});
    ASSERT_TRUE(command->waitUntilCompleted());
    EXPECT_EQ(command->status(), MetalCommandBuffer::Status::completed);

    // The display framebuffer is read as GL stores it, bottom row first: red is the last row.
    std::array<std::uint8_t, 4 * 4 * 4> pixels{};
    // A row is 4 * 4 = 16 bytes, so the top row starts at byte 48. The format is RGBA here, which
    // puts red first in each pixel.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    EXPECT_EQ(pixels[3 * 16 + 0], 255) << "top row red";
    EXPECT_EQ(pixels[0], 0) << "bottom row black";
}

// Mesa told to offer OpenGL 3.0 only: no 3.3 core context, so the GPU path is unavailable. The
// outcome is kept for the process, so the check runs in a child process of this test.
TEST(MetalContext, WithoutOpenGL33CoreIsUnavailable) {
    // The variable marks the child process; the parent skips this branch and launches the child
    // below.
    if (std::getenv("VESK_TEST_GL30") != nullptr) {
        try {
            MetalContext::shared();
            FAIL() << "a context was made";
        } catch (const TerminalRenderError &error) {
            EXPECT_EQ(error.errorDescription(), "OpenGL renderer unavailable: no OpenGL device or queue");
        }
        return;
    }
    // The parent's pid is spelled out because /proc/self would name the process that resolves it,
    // not this test. The child's output is discarded, so only its exit status tells whether the
    // check passed.
    const std::string command = "VESK_TEST_GL30=1 MESA_GL_VERSION_OVERRIDE=3.0 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=MetalContext.WithoutOpenGL33CoreIsUnavailable > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
