/*
 * Checks a seeded 64-bit hash in two ways. Fixed known answers pin both the one-call form and the
 * streaming form, and then random buffers cut at random places must hash the same as in one call.
 * A streaming object takes its seed first, then its pieces in order, and gives the hash at the
 * end.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "datastruct/wyhash.h"

using quorvel::datastruct::Wyhash;

namespace {

TEST(Wyhash, PublishedVectors) {
    struct Case {
        std::uint64_t seed;
        std::string text;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {0, "", 0x0409638ee2bde459},
        {1, "a", 0xa8412d091b5fe0a9},
        {2, "abc", 0x32dd92e4b2915153},
        {3, "message digest", 0x8619124089a3a16b},
        {4, "abcdefghijklmnopqrstuvwxyz", 0x7a43afb61d7f5f40},
        {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xff42329b90e50d58},
        {6, "12345678901234567890123456789012345678901234567890123456789012345678901234567890", 0xc39cab13b115aad3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Wyhash::hash(c.seed, c.text.data(), c.text.size()), c.hash) << c.text;
        Wyhash streamed(c.seed);
        streamed.update(c.text.data(), c.text.size());
        EXPECT_EQ(streamed.final(), c.hash) << c.text;
    }
    // The integer form must equal hashing the key's four bytes as they lie in memory, with seed 0.
    const std::uint32_t key = 0x12345678;
    EXPECT_EQ(Wyhash::hash32(key), Wyhash::hash(0, &key, 4));
}

TEST(Wyhash, StreamingEqualsOneShotForAnySplit) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> data(300);
    for (auto &b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t len = 0; len <= data.size(); ++len) {
        const std::uint64_t expected = Wyhash::hash(0, data.data(), len);
        for (int trial = 0; trial < 4; ++trial) {
            Wyhash h(0);
            std::size_t at = 0;
            while (at < len) {
                // The draw gives 0 to 69, so a piece may be empty: such an update must leave the
                // hash unchanged, and the loop just draws again.
                const std::size_t piece = std::min<std::size_t>(len - at, rng() % 70);
                h.update(data.data() + at, piece);
                at += piece;
            }
            ASSERT_EQ(h.final(), expected) << "length " << len;
        }
    }
}

} // namespace
