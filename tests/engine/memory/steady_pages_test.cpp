// Output that keeps pages larger than standard (every cell a new style, dense clusters) in the
// steady state maps no page memory: a page rebuilt to the same size takes the one it replaced,
// a new page takes the room the last one needed and the page recycled at the byte limit has
// its size. The memory the screen reports stays what is mapped.

#include <gtest/gtest.h>

#include <string>

#include "engine/handler/vt_fixture.h"
#include "os/tagged_page_allocator.h"

namespace vesk::test {
namespace {

using quorvel::os::TaggedPageAllocator;

std::uint64_t mappings() { return TaggedPageAllocator::stats().mmap_calls; }
std::uint64_t mappedBytes() { return TaggedPageAllocator::stats().mapped_bytes; }

// A full frame from home, every cell in its own palette colours (no two cells alike).
std::string styledFrame(std::uint32_t seed, std::uint16_t cols, std::uint16_t rows) {
    std::string out = "\x1b[H";
    for (std::uint32_t i = 0; i < std::uint32_t{cols} * rows; ++i) {
        const std::uint32_t k = seed * 7919 + i;
        out += "\x1b[0;38;5;" + std::to_string(k % 256) + ";48;5;" + std::to_string(k / 256 % 256) + "mx";
    }
    return out + "\x1b[m";
}

// Lines that scroll into history, each cell in a new style or with a combining mark.
std::string scrollingLines(std::uint32_t seed, std::size_t n, bool clusters) {
    std::string out;
    for (std::size_t line = 0; line < n; ++line) {
        for (std::uint32_t col = 0; col < 60; ++col) {
            const std::uint32_t k = seed * 104729 + static_cast<std::uint32_t>(line) * 60 + col;
            if (clusters)
                out += "e\xcc\x81";
            else
                out += "\x1b[38;2;" + std::to_string(k % 256) + ";" + std::to_string(k / 256 % 256) + ";" +
                       std::to_string(k / 65536 % 256) + "mx";
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

TEST(SteadyPages, LargePagesAreReusedOnceTheScreenIsInItsSteadyState) {
    struct Case {
        const char *name;
        std::string (*unit)(std::uint32_t);
        int warm_up;
    };
    const Case cases[] = {
        {"every cell a new style, full frames", [](std::uint32_t s) { return styledFrame(s, 120, 40); }, 40},
        {"styled lines into history", [](std::uint32_t s) { return scrollingLines(s, 400, false); }, 30},
        {"clustered lines into history", [](std::uint32_t s) { return scrollingLines(s, 400, true); }, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before_terminal = mappedBytes();
        Vt vt(120, 40);
        const std::uint64_t limit_bytes = 4 << 20;
        vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &limit_bytes);
        vt.write("\x1b[?2027h");
        std::uint32_t seed = 1;
        for (int i = 0; i < c.warm_up; ++i) vt.write(c.unit(seed++));
        const std::uint64_t steady = mappings();
        for (int i = 0; i < 20; ++i) vt.write(c.unit(seed++));
        EXPECT_EQ(mappings(), steady);
        EXPECT_EQ(vt.s().memoryUsage().allocated_bytes, mappedBytes() - before_terminal);
        EXPECT_TRUE(screen_text::sound(vt.s()));
    }
}

// A new page's buffer is cleared unless it was never handed out; the buffers a full reset gives
// back still hold their text, and the pages rebuilt from them must be blank.
TEST(SteadyPages, BuffersTakenBackAfterAFullResetAreBlank) {
    Vt vt(120, 40);
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + " " + std::string(100, 'x') + "\r\n";
    vt.write(lines);
    vt.write("\x1b" "c" "after");
    EXPECT_TRUE(screen_text::sound(vt.s()));
    EXPECT_EQ(vt.text(), "after");
    EXPECT_TRUE(screen_text::history(vt.s()).empty());
    // The rows that follow are handed out blank too.
    vt.write(lines.substr(0, 200));
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

// Past the preheated buffers, a history that fills takes its standard buffers up to 21 to a
// mapping while its limits leave room for six more pages, one at a time after that; what it maps
// is what the screen reports, and all of it goes when the terminal does.
TEST(SteadyPages, AFillingHistoryMapsItsBuffersManyAtATime) {
    struct Case {
        std::uint64_t bytes, rows;
        int lines;
        std::uint64_t mapped; // mappings made past the preheated buffers
    };
    // 21 pages: one mapping of 21; 41 pages at the byte limit: 21, then 16; 10 pages at the byte
    // limit: one of six; 7 pages at the row limit: never room for six, so one each.
    for (const Case c : {Case{16 << 20, 10'000, 8'000, 1}, Case{16 << 20, 20'000, 17'000, 2},
                         Case{4 << 20, 10'000, 8'000, 1}, Case{16 << 20, 2'500, 4'000, 3}}) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.rows << " rows");
        const std::uint64_t before_terminal = mappedBytes();
        {
            Vt vt(120, 40);
            vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &c.bytes);
            vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &c.rows);
            const std::uint64_t before = mappings();
            std::string lines;
            for (int i = 0; i < c.lines; ++i) lines += "line " + std::to_string(i) + std::string(i % 97, 'x') + "\r\n";
            vt.write(lines);
            const quorvel::screen::MemoryUsage usage = vt.s().memoryUsage();
            EXPECT_EQ(mappings() - before, c.mapped);
            EXPECT_LE(usage.allocated_bytes, c.bytes);
            EXPECT_EQ(usage.allocated_bytes, mappedBytes() - before_terminal);
            EXPECT_TRUE(screen_text::sound(vt.s()));
            // Rows past the last written one are handed out blank from the reserve too.
            vt.write("\x1b" "c");
            vt.write(lines);
            EXPECT_TRUE(screen_text::sound(vt.s()));
        }
        EXPECT_EQ(mappedBytes(), before_terminal);
    }
}

} // namespace
} // namespace vesk::test
