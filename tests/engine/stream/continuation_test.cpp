/*
 * Tests the bytes a terminal keeps when a write ends inside a sequence or a multi-byte character.
 * The cap is set through the public option, input goes in through ordinary writes, and the kept
 * tail is read straight from the handle after them. The last test stands apart: it compares the
 * search for the replay start with a simple backward scan on random bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/handler/vt_fixture.h"
#include "terminal/stream_continuation/continuation.h"

namespace vesk::test {
namespace {

using quorvel::stream_continuation::findVTReplayStart;

// Both members are needed to read a state: empty bytes with overflowed false mean nothing is
// pending, while empty bytes with overflowed true mean something is pending but was not kept.
struct Tail {
    std::string bytes;
    bool overflowed;
    bool operator==(const Tail &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Tail &t) {
    return os << '"' << ::testing::PrintToString(t.bytes) << "\" overflowed=" << t.overflowed;
}

// Copies the tail, so a result stays valid after later writes change the buffer.
Tail tailOf(Vt &vt) {
    const auto &c = vt.handle->continuation;
    const auto t = c.tail();
    return {std::string(reinterpret_cast<const char *>(t.data()), t.size()), c.overflowed()};
}

void cap(Vt &vt, std::uint64_t bytes) { vt.set(QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &bytes); }

TEST(Continuation, WritesKeepTheUnfinishedTailWithinTheCap) {
    struct Case {
        const char *name;
        std::uint64_t cap;
        std::vector<std::string> writes;
        Tail after_last;
        // Checked only when set, for cases where the state between the writes matters.
        std::optional<Tail> after_first;
    };
    // ESC ]0;ab is six bytes: a cap of 6 keeps it, and a cap of 5 drops it whole instead of
    // keeping five bytes. Once the sequence ends, the overflow mark clears too.
    const Case cases[] = {
        {"an unfinished OSC, then its end", 16, {"x\x1b]0;ab", ";cd\x07"}, {"", false}, Tail{"\x1b]0;ab", false}},
        {"an OSC over the cap, then its end", 4, {"\x1b]0;abc", "\x07"}, {"", false}, Tail{"", true}},
        {"two bytes of a three-byte character", 16, {"a\xe4\xb8", "\xad"}, {"", false}, Tail{"\xe4\xb8", false}},
        {"a sequence continued without ESC is appended", 16, {"\x1b[12", "34"}, {"\x1b[1234", false}, std::nullopt},
        {"a tail of exactly the cap is kept", 6, {"\x1b]0;ab"}, {"\x1b]0;ab", false}, std::nullopt},
        {"one byte more overflows", 5, {"\x1b]0;ab"}, {"", true}, std::nullopt},
        {"an append past the cap overflows", 6, {"\x1b]0;", "abc"}, {"", true}, std::nullopt},
        {"a C1 opener after an ESC keeps the bytes from that ESC", 32, {"a\x1b[1\x9d" "0;t"}, {"\x1b[1\x9d" "0;t", false},
         std::nullopt},
        {"a C1 opener in a write without ESC is appended", 32, {"\x1b[1", "\x9d" "0;t"}, {"\x1b[1\x9d" "0;t", false},
         std::nullopt},
        {"a finished write leaves nothing", 32, {"\x1b[1mhello"}, {"", false}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt vt(20, 3);
        cap(vt, c.cap);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            vt.write(c.writes[i]);
            if (i == 0 && c.after_first) {
                EXPECT_EQ(tailOf(vt), *c.after_first);
            }
        }
        EXPECT_EQ(tailOf(vt), c.after_last);
    }
}

TEST(Continuation, ChangingTheCap) {
    Vt vt(20, 3);
    vt.write("\x1b[1"); // half a CSI before tracking is on
    cap(vt, 16);
    // The bytes of the open CSI were not recorded, so the tail counts as overflowed until m
    // completes the sequence.
    EXPECT_EQ(tailOf(vt), (Tail{"", true}));
    vt.write("m");
    EXPECT_EQ(tailOf(vt), (Tail{"", false}));

    vt.write("\x1b]0;abcd");
    EXPECT_EQ(tailOf(vt).bytes, "\x1b]0;abcd");
    cap(vt, 32); // raising keeps the tail
    EXPECT_EQ(tailOf(vt).bytes, "\x1b]0;abcd");
    cap(vt, 3); // lowering below it empties it
    EXPECT_EQ(tailOf(vt), (Tail{"", true}));

    cap(vt, 0);
    EXPECT_FALSE(vt.handle->continuation.enabled());
    EXPECT_EQ(vt.handle->continuation.tail().size(), 0u);
    vt.set(QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, nullptr); // no value: off
    EXPECT_FALSE(vt.handle->continuation.enabled());
}

TEST(Continuation, ReplayStartIsTheLastEscAsAPlainScanFindsIt) {
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        // Lengths from 0 to 299 include empty input, and short inputs often hold no ESC; the
        // search must then return no position.
        std::vector<std::uint8_t> bytes(rng() % 300);
        for (auto &b : bytes) b = rng() % 50 == 0 ? 0x1B : static_cast<std::uint8_t>('a' + rng() % 26);
        std::optional<std::size_t> plain;
        for (std::size_t k = bytes.size(); k-- > 0;)
            if (bytes[k] == 0x1B) {
                plain = k;
                break;
            }
        ASSERT_EQ(findVTReplayStart(bytes), plain) << i;
    }
}

} // namespace
} // namespace vesk::test
