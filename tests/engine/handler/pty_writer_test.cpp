// The writer the embedding pushes pasted bytes through: they reach write_pty like replies.

#include <gtest/gtest.h>

#include <array>

#include "terminal/stream_terminal/pty_writer.h"
#include "vt_fixture.h"

namespace vesk::test {
namespace {

using quorvel::stream_terminal::PtyWriter;

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

TEST(PtyWriter, BuffersThenDrainsInOrder) {
    Vt vt(10, 3);
    std::array<std::uint8_t, 4> buffer;
    PtyWriter writer(vt.handle->stream.handler, buffer);
    ASSERT_TRUE(writer.writeAll("ab"));
    EXPECT_EQ(vt.replies, ""); // still buffered
    ASSERT_TRUE(writer.writeAll("cdefg")); // does not fit: the buffer goes first, then the data
    EXPECT_EQ(vt.replies, "abcdefg");
    ASSERT_TRUE(writer.writeAll("hi"));
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(vt.replies, "abcdefghi");
}

TEST(PtyWriter, DrainSendsSlicesAndSplatsTheLast) {
    Vt vt(10, 3);
    std::array<std::uint8_t, 8> buffer;
    PtyWriter writer(vt.handle->stream.handler, buffer);
    ASSERT_TRUE(writer.writeAll("x"));
    const std::span<const std::uint8_t> data[] = {bytes("1"), bytes(""), bytes("23"), bytes("-")};
    const auto taken = writer.drain(data, 3);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 6u); // 1 + 0 + 2 + 3 x 1; the buffered byte is not counted
    EXPECT_EQ(vt.replies, "x123---");
    EXPECT_EQ(writer.end, 0u);
}

TEST(PtyWriter, WithoutWritePtyTheBytesAreDropped) {
    Vt vt(10, 3);
    vt.set(QUORVEL_TERMINAL_OPT_WRITE_PTY, nullptr);
    std::array<std::uint8_t, 2> buffer;
    PtyWriter writer(vt.handle->stream.handler, buffer);
    EXPECT_TRUE(writer.writeAll("abcdef"));
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(vt.replies, "");
}

} // namespace
} // namespace vesk::test
