/*
 * Checks three separate pieces: the test allocator that fails on a chosen call, the engine's log
 * sink, and its panic. The tests share no objects, and the log test clears the global sink it
 * installs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/log.h"
#include "lib/panic.h"
#include "support/failing_allocator.h"

using vesk::test::FailingAllocator;

TEST(FailingAllocator, FailsExactlyTheChosenCallAndTracksBlocks) {
    // Calls count from zero, so 1 picks the second one: p0 succeeds, p1 fails and p2 succeeds
    // again.
    FailingAllocator fa(1);
    auto a = fa.allocator();
    void *p0 = a.alloc(64, 4096);
    void *p1 = a.alloc(64, 8);
    void *p2 = a.alloc(16, 8);
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p0) % 4096, 0u);
    EXPECT_EQ(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(fa.liveBlocks(), 2u);
    a.free(p0, 64, 4096);
    a.free(p2, 16, 1); // wrong alignment is caught
    // The mismatched free still releases its block; only the mismatch count records it.
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 1u);
}

TEST(Log, NothingIsFormattedWithoutASinkAndLongMessagesAreSplit) {
    struct Seen {
        std::vector<std::string> texts;
        std::string scope;
    } seen;
    quorvel::log::warn("page_list", "never seen");
    quorvel::log::setSink(
        [](void *ud, std::uint32_t level, std::string_view scope, std::string_view text) {
            auto *s = static_cast<Seen *>(ud);
            EXPECT_EQ(level, 1u);
            s->scope = std::string(scope);
            s->texts.emplace_back(text);
        },
        &seen);
    quorvel::log::warn("page_list", "value=", -7, " err=", quorvel::Error::OutOfMemory);
    // 5000 bytes split as 2048 + 2048 + 904, which with the short message before makes four texts.
    std::string big(5000, 'x');
    quorvel::log::warn("page_list", big);
    // The sink holds a pointer to the local seen, so it is detached before an ASSERT can leave the
    // test early.
    quorvel::log::setSink(nullptr, nullptr);
    ASSERT_EQ(seen.texts.size(), 4u);
    EXPECT_EQ(seen.scope, "page_list");
    EXPECT_EQ(seen.texts[0], "value=-7 err=error.OutOfMemory");
    EXPECT_EQ(seen.texts[1].size(), 2048u);
    EXPECT_EQ(seen.texts[2].size(), 2048u);
    EXPECT_EQ(seen.texts[3].size(), 904u);
}

TEST(Panic, PrintsThreadLineAndAborts) {
    EXPECT_DEATH(quorvel::lib::panic("index out of range"), "thread [0-9]+ panic: index out of range");
}
