// The one failure rule: an operation that runs out of memory sets the error flag and writes
// its log line, and the bytes after it are still applied.

#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"
#include "support/screen_text.h"
#include "terminal/stream_terminal/handler.h"
#include "vt_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;

struct Rig {
    FailingAllocator pages;
    terminal::Terminal t;
    std::optional<stream_terminal::Stream> stream;

    Rig(std::uint16_t cols, std::uint16_t rows) {
        terminal::Terminal::Options o;
        o.cols = cols;
        o.rows = rows;
        o.page_allocator = pages.allocator(); // every new page comes from here
        EXPECT_TRUE(terminal::Terminal::init(t, {}, pages.allocator(), o).has_value());
        stream.emplace(stream::Options{}, &t);
    }
    void write(std::string_view bytes) {
        stream->nextSlice(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
    }
    stream_terminal::Handler &handler() { return stream->handler; }
};

TEST(FailureRule, LinefeedOutOfPagesSetsTheFlagAndGoesOn) {
    Rig rig(20, 5);
    rig.pages.failAt(0, true);
    LogLines log;
    // Unlimited scrollback: the history outgrows the first page and needs a new one.
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "line\r\n";
    rig.write(lines);
    EXPECT_TRUE(rig.handler().error);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front(), "warn stream_terminal: error handling VT action action=.linefeed err=error.OutOfMemory");

    rig.pages.failAt(FailingAllocator::never);
    rig.write("\x1b[2J\x1b[Hafter");
    EXPECT_EQ(screen_text::row(rig.t.screen(), 0), "after");
    EXPECT_TRUE(rig.handler().error); // never cleared
    EXPECT_TRUE(screen_text::sound(rig.t.screen()));
}

TEST(FailureRule, PenChangesThatFindNoRoomAreReportedPerAttribute) {
    Rig rig(20, 5);
    rig.pages.failAt(0, true);
    LogLines log;
    // Distinct colours until the page's style set is full and cannot grow.
    int n = 0;
    while (!rig.handler().error && n < 100000) {
        rig.write("\x1b[38;2;" + std::to_string(n & 255) + ";" + std::to_string((n >> 8) & 255) + ";0mx");
        ++n;
    }
    ASSERT_TRUE(rig.handler().error);
    const std::string line = "warn stream_terminal: error handling VT action action=.set_attribute err=error.OutOfMemory";
    EXPECT_EQ(log.lines, std::vector<std::string>{line});
    const style::Style pen = rig.t.screen().cursor.style;

    // Two attributes in one sequence: each fails on its own, and the pen stays.
    log.lines.clear();
    rig.write("\x1b[1;48;2;9;9;9m");
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
    EXPECT_EQ(rig.t.screen().cursor.style, pen);
    EXPECT_TRUE(screen_text::sound(rig.t.screen()));
    // The same where enough bytes follow for the list to be read straight from them.
    log.lines.clear();
    rig.write("\x1b[1;48;2;9;9;9m" + std::string(80, '\r'));
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
    EXPECT_EQ(rig.t.screen().cursor.style, pen);

    rig.pages.failAt(FailingAllocator::never);
    rig.write("\x1b[1;48;2;9;9;9my");
    EXPECT_TRUE(rig.t.screen().cursor.style.has(style::Style::bold));
    EXPECT_TRUE(screen_text::sound(rig.t.screen()));
}

TEST(FailureRule, TheFlagReachesTheHost) {
    Vt vt(20, 5);
    bool error = true;
    ASSERT_EQ(quorvel_terminal_get(vt.handle, QUORVEL_TERMINAL_DATA_HANDLER_ERROR, &error), QUORVEL_SUCCESS);
    EXPECT_FALSE(error);
    vt.handle->stream.handler.error = true;
    ASSERT_EQ(quorvel_terminal_get(vt.handle, QUORVEL_TERMINAL_DATA_HANDLER_ERROR, &error), QUORVEL_SUCCESS);
    EXPECT_TRUE(error);
}

} // namespace
} // namespace vesk::test
