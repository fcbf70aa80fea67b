// Output a hostile or careless program could write, replayed through the engine interface in
// 4 KiB writes: the scrollback byte limit holds whatever the output, reports and erasures
// stay inside their buffers, and a full reset gives a long history's memory back.
// The recordings in inputs/ are named NAME.COLSxROWS.vt after the terminal size they need.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/handler/vt_fixture.h"
#include "os/tagged_page_allocator.h"
#include "support/screen_text.h"

namespace vesk::test {
namespace {

using quorvel::os::TaggedPageAllocator;
using quorvel::page_list::std_page_size;

std::string recording(std::string_view name) {
    const std::string path = std::string(VESK_TEST_DATA_DIR) + "/inputs/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Feeds `bytes` the way a pty read loop would, calling `after` after every write.
template <typename F>
void replay(Vt &vt, std::string_view bytes, F &&after) {
    for (std::size_t i = 0; i < bytes.size(); i += 4096) {
        vt.write(bytes.substr(i, 4096));
        after();
    }
}
void replay(Vt &vt, std::string_view bytes) {
    replay(vt, bytes, [] {});
}

// History never holds more than the byte limit allows: the list is within the limit, or every
// page above the active area is gone already (pages holding active rows are never dropped).
::testing::AssertionResult withinByteLimit(const quorvel::screen::PageList &pl) {
    const std::uint64_t limit = pl.limits.effectiveBytes();
    if (pl.page_size <= limit) return ::testing::AssertionSuccess();
    const auto top = pl.getTopLeft(quorvel::point::Tag::active);
    if (top.node == pl.first) return ::testing::AssertionSuccess();
    std::size_t pages = 0;
    for (auto *n = pl.first; n; n = n->next) ++pages;
    return ::testing::AssertionFailure() << pl.page_size << " bytes in " << pages << " pages over a limit of "
                                         << limit << " with history pages left to drop";
}

TEST(Hostile, SplitPagesCannotTakeTheScrollbackPastItsByteLimit) {
    // Linked cells fill a page's largest link map; scrolling copies linked rows into it, which
    // splits it again and again.
    Vt vt(158, 50);
    const auto &pl = vt.s().page_list;
    std::size_t writes = 0;
    replay(vt, recording("scrollback_bytes_split_pages.158x50.vt"), [&] {
        ++writes;
        EXPECT_TRUE(withinByteLimit(pl)) << "after write " << writes;
    });
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, ErasingCharactersUpToAProtectedLastCell) {
    // ECH over a row whose last cell is protected ends its last run at the row's end.
    Vt vt(80, 24);
    replay(vt, recording("erase_chars_protected_edge_80.80x24.vt"));
    EXPECT_EQ(vt.rows()[0], std::string(79, ' ') + "X");
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, TitleReportOfAnEmptyTitle) {
    Vt vt(80, 24);
    const bool on = true;
    vt.set(QUORVEL_TERMINAL_OPT_TITLE_REPORT, &on);
    replay(vt, recording("title_report_empty_title.80x24.vt"));
    EXPECT_EQ(vt.replies, "\x1b]l\x1b\\");
}

// Page memory the process holds mapped from the kernel, as the tagged allocator counts it.
std::uint64_t mappedBytes() { return TaggedPageAllocator::stats().mapped_bytes; }

std::string lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string(79, static_cast<char>('a' + i % 26)) + "\r\n";
    return out;
}

TEST(Hostile, FullResetUnmapsTheHistoryItDrops) {
    const std::uint64_t before_terminal = mappedBytes();
    Vt vt(80, 24);
    const std::uint64_t fresh = mappedBytes();
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr); // unlimited
    vt.write(lines(50'000));
    const std::uint64_t full = mappedBytes();
    ASSERT_GT(full - fresh, 80 * std_page_size); // about 90 pages of history

    vt.write("\x1b" "c");
    // The pool keeps what the screen's pages need and they are built from it: one buffer, less
    // than a new terminal maps with its preheated pool.
    EXPECT_LT(mappedBytes(), fresh);
    EXPECT_EQ(mappedBytes() - before_terminal, std_page_size);
    EXPECT_EQ(vt.s().page_list.pool.pages.created(), 1u);
    EXPECT_EQ(vt.rows(), std::vector<std::string>(24, ""));
    EXPECT_TRUE(screen_text::sound(vt.s()));

    // Output after the reset builds history again from the kept buffer on.
    vt.write(lines(1'000));
    EXPECT_EQ(vt.rows()[22], std::string(79, static_cast<char>('a' + 999 % 26)));
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, MemoryUsageCountsThePageKeptForReuse) {
    // With no history rows allowed, every dropped page becomes the spare for the next one.
    const std::uint64_t before_terminal = mappedBytes();
    Vt vt(80, 24);
    const std::uint64_t rows = 0;
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows);
    vt.write(lines(30'000));
    ASSERT_NE(vt.s().page_list.spare_node, nullptr);
    const auto usage = vt.s().memoryUsage();
    EXPECT_EQ(usage.allocated_bytes, mappedBytes() - before_terminal);
    EXPECT_EQ(usage.allocated_bytes, vt.s().page_list.pool.pages.created() * std_page_size);
}

} // namespace
} // namespace vesk::test
