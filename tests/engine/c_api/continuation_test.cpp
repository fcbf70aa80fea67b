// The continuation of a write left unfinished: the raw bytes of the unfinished sequence or
// character, kept within the host's cap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// One row feeds its writes in order to a fresh terminal with the given cap in bytes. The tail and
// the overflow flag are compared only after the last write.
struct Case {
    const char *name;
    std::uint64_t cap;
    std::vector<std::string> writes;
    std::string tail;
    bool overflowed;
};

TEST(Continuation, TailsAcrossWrites) {
    // Lengths count from the ESC. ESC ]0;ab is 6 bytes and fits a cap of 6, while ESC ]0;abc is 7
    // and overflows a cap of 4. ESC [1 plus ;22 makes 3 + 3 = 6, over a cap of 5. An overflow
    // drops the whole tail instead of keeping a part, and the flag clears once a write ends
    // outside any sequence.
    const std::vector<Case> cases = {
        {"an unfinished OSC", 16, {"ab\x1b]0;ab"}, "\x1b]0;ab", false},
        {"finished by the next write", 16, {"\x1b]0;ab", ";cd\x07"}, "", false},
        {"too long from its ESC", 4, {"\x1b]0;abc"}, "", true},
        {"cleared by a write ending on a boundary", 4, {"\x1b]0;abc", "\x07x"}, "", false},
        {"continued without an ESC is appended", 16, {"\x1b[1", ";2"}, "\x1b[1;2", false},
        {"appended past the cap", 5, {"\x1b[1", ";22"}, "", true},
        {"exactly the cap", 6, {"\x1b]0;ab"}, "\x1b]0;ab", false},
        {"two bytes of a three-byte character", 16, {"x\xe2\x82"}, "\xe2\x82", false},
        {"the character completed", 16, {"x\xe2\x82", "\xac"}, "", false},
    };
    for (const Case &c : cases) {
        QuorvelTerminal *t = nullptr;
        ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
        // Set before the first write, because tracking is off by default and would miss the start
        // of a sequence.
        ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &c.cap), QUORVEL_SUCCESS);
        for (const std::string &w : c.writes)
            quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(w.data()), w.size());
        // The bytes are read from the terminal's own state, so they are compared before it is
        // freed.
        const auto tail = t->continuation.tail();
        EXPECT_EQ(std::string(tail.begin(), tail.end()), c.tail) << c.name;
        EXPECT_EQ(t->continuation.overflowed(), c.overflowed) << c.name;
        quorvel_terminal_free(t);
    }
}

TEST(Continuation, TheCapTurnsTrackingOnAndOff) {
    FailingAllocator alloc;
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(alloc.host(), &t, 20, 5), QUORVEL_SUCCESS);
    std::uint64_t cap = 0;
    ASSERT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_CONTINUATION_MAX_BYTES, &cap), QUORVEL_SUCCESS);
    EXPECT_EQ(cap, 0u);
    // Leaves a sequence open while tracking is still off, so that turning it on happens in the
    // middle of one.
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>("\x1b[1"), 3);
    const std::uint64_t on = 16;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &on), QUORVEL_SUCCESS);
    EXPECT_TRUE(t->continuation.overflowed()) << "the start of the sequence was never seen";
    ASSERT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_CONTINUATION_MAX_BYTES, &cap), QUORVEL_SUCCESS);
    EXPECT_EQ(cap, 16u);
    // The m completes the open sequence and ends the overflow. What follows, ESC [12; is 5 bytes
    // and becomes the new tail.
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>("m\x1b[12;"), 6);
    EXPECT_EQ(t->continuation.tail().size(), 5u);
    // Lowering the cap below the 5 bytes held must act at once, without waiting for another write.
    const std::uint64_t lower = 3;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &lower), QUORVEL_SUCCESS);
    EXPECT_TRUE(t->continuation.overflowed());
    EXPECT_TRUE(t->continuation.tail().empty());
    // A failed growth only marks the overflow.
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &on), QUORVEL_SUCCESS);
    alloc.failAt(0, true);
    // The unfinished part is 12 bytes, within the cap of 16, so the cap is not what stops it from
    // being kept.
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>("m\x1b]0;abcdefgh"), 13);
    // Ends the forced failures before the terminal is used again.
    alloc.failAt(FailingAllocator::never);
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, nullptr), QUORVEL_SUCCESS);
    EXPECT_FALSE(t->continuation.enabled());
    quorvel_terminal_free(t);
    // Counted after the free, so it covers the tail's storage as well as the terminal.
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
