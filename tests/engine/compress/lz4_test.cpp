/*
 * Checks two LZ4 block decoders against each other, against hand-written blocks and against the
 * LZ4 library. decodeBoth runs both on one input and turns the result into a string, such as ok 11
 * or an error name, so a single comparison covers success and failure. Blocks packed by the
 * library from sample text test round trips, and damaged ones are compared with
 * LZ4_decompress_safe in both directions. The generators have fixed seeds, so a failing input
 * comes back on the next run.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <random>
#include <string>
#include <vector>

#include "compress/lz4.h"

namespace vesk::test {
namespace {

using namespace quorvel::compress;
using Bytes = std::vector<std::byte>;

Bytes bytes(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v) out.push_back(static_cast<std::byte>(b));
    return out;
}

std::string describe(const std::expected<std::size_t, lz4::Error> &r) {
    return r ? "ok " + std::to_string(*r) : std::string(lz4::errorName(r.error()));
}

// Both decoders, which must agree on the result and on every byte of a success.
std::string decodeBoth(const Bytes &in, std::size_t out_len, Bytes *out = nullptr) {
    // Each decoder gets a buffer of exactly out_len bytes. Filling less than that is an error just
    // as overrunning it is, so the length is part of what a case expects.
    Bytes fast(out_len), slow(out_len);
    const auto a = lz4::decompress(in, fast);
    const auto b = lz4::decompressReference(in, slow);
    EXPECT_EQ(describe(a), describe(b));
    if (a && b) {
        EXPECT_EQ(fast, slow);
    }
    // Handed over after an error too, so a caller must check the returned string before relying on
    // the bytes.
    if (out) *out = fast;
    return describe(a);
}

TEST(Lz4, NamedCases) {
    struct Case {
        const char *name;
        Bytes in;
        std::size_t out_len;
        const char *expect;
    };
    // The high half of a token counts literals; the low half is the match length minus 4. In 0x16,
    // 0x41, 0x01, 0x00 that is one literal, then 6 + 4 = 10 bytes from offset 1 (low byte first):
    // 11 bytes, so an output of 10 is too small. A half of 15 continues in further bytes, which is
    // why 0xF0, 0xFF runs out of input.
    const Case cases[] = {
        {"empty into empty", {}, 0, "ok 0"},
        {"empty into one byte", {}, 1, "OutputSizeMismatch"},
        {"one literal", bytes({0x10, 0x41}), 1, "ok 1"},
        {"one literal into two bytes", bytes({0x10, 0x41}), 2, "OutputSizeMismatch"},
        {"one literal into nothing", bytes({0x10, 0x41}), 0, "OutputTooSmall"},
        {"offset 0", bytes({0x10, 0x41, 0x00, 0x00}), 5, "InvalidOffset"},
        {"offset past the output", bytes({0x40, 1, 2, 3, 4, 0x05, 0x00}), 8, "InvalidOffset"},
        {"match of 10 at offset 1", bytes({0x16, 0x41, 0x01, 0x00}), 11, "ok 11"},
        {"literal extension at the end", bytes({0xF0, 0xFF}), 300, "TruncatedInput"},
        {"literals cut short", bytes({0x30, 1, 2}), 3, "TruncatedInput"},
        {"one offset byte", bytes({0x10, 0x41, 0x01}), 5, "TruncatedInput"},
        {"match extension at the end", bytes({0x1F, 0x41, 0x01, 0x00}), 100, "TruncatedInput"},
        {"match past the end", bytes({0x16, 0x41, 0x01, 0x00}), 10, "OutputTooSmall"},
        {"ends after a match", bytes({0x10, 0x41, 0x01, 0x00}), 5, "ok 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(decodeBoth(c.in, c.out_len, &out), c.expect);
        // This match overlaps its own output: at offset 1 each copied byte is the one just
        // written. A copy that read all its source before writing would leave wrong bytes here.
        if (std::string(c.name) == "match of 10 at offset 1") {
            EXPECT_EQ(out, Bytes(11, std::byte{0x41}));
        }
    }
}

// Text with repeats at many distances, so matches of every overlap kind occur.
Bytes sample(std::mt19937 &rng, std::size_t len) {
    Bytes out;
    const std::string words[] = {"a", "ab", "abcd", "abcdefgh", "terminal ", "0123456789abcdef!", "\x1b[0m"};
    while (out.size() < len) {
        if (rng() % 4 == 0) {
            out.push_back(static_cast<std::byte>(rng()));
        } else {
            const std::string &w = words[rng() % std::size(words)];
            const std::size_t reps = 1 + rng() % 20;
            for (std::size_t i = 0; i < reps; ++i)
                for (char ch : w) out.push_back(static_cast<std::byte>(ch));
        }
    }
    // The last run may overshoot, as 20 repeats of the 17-byte word add 340 bytes at once.
    out.resize(len);
    return out;
}

Bytes compress(const Bytes &src) {
    Bytes dst(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(src.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char *>(src.data()), reinterpret_cast<char *>(dst.data()),
                                       static_cast<int>(src.size()), static_cast<int>(dst.size()));
    EXPECT_GT(n, 0);
    dst.resize(static_cast<std::size_t>(n));
    return dst;
}

TEST(Lz4, RoundTripsThroughTheReferenceLibrary) {
    std::mt19937 rng(11);
    for (std::size_t len : {1u, 5u, 16u, 17u, 64u, 1000u, 65536u, 401408u}) {
        SCOPED_TRACE(len);
        const Bytes src = sample(rng, len);
        const Bytes packed = compress(src);
        Bytes out;
        EXPECT_EQ(decodeBoth(packed, len, &out), "ok " + std::to_string(len));
        EXPECT_EQ(out, src);
        // The intact block must be refused when the output is one byte too long or too short. For
        // len 1 the second call decodes into an empty buffer.
        EXPECT_EQ(decodeBoth(packed, len + 1), "OutputSizeMismatch");
        EXPECT_EQ(decodeBoth(packed, len - 1), "OutputTooSmall");
    }
    // A page of zeros, as most of a page's buffer is.
    const Bytes zeros(401408);
    Bytes out;
    EXPECT_EQ(decodeBoth(compress(zeros), zeros.size(), &out), "ok 401408");
    EXPECT_EQ(out, zeros);
}

// Whether a block's sequences, walked on their own, carry a match offset of 0 before they stop
// making sense. The library copies such a match from the output itself; it is refused here.
bool hasZeroOffset(const Bytes &in) {
    std::size_t ip = 0;
    auto at = [&](std::size_t i) { return static_cast<unsigned>(in[i]); };
    // Adds bytes to len up to and including the first below 255, so 255, 3 after a 15 gives 15 +
    // 255 + 3 = 273. False when the input ends first.
    auto extend = [&](std::size_t &len) {
        unsigned b;
        do {
            if (ip >= in.size()) return false;
            b = at(ip++);
            len += b;
        } while (b == 255);
        return true;
    };
    while (ip < in.size()) {
        const unsigned t = at(ip++);
        std::size_t lit = t >> 4;
        if (lit == 15 && !extend(lit)) return false;
        ip += lit;
        // Also the normal way out, since the last sequence of a well-formed block has literals and
        // no offset. A literal count that runs past the input ends here too.
        if (ip + 2 > in.size()) return false;
        if ((at(ip) | (at(ip + 1) << 8)) == 0) return true;
        ip += 2;
        std::size_t ml = t & 15;
        if (ml == 15 && !extend(ml)) return false;
    }
    return false;
}

// Corrupt blocks (mutated, cut, or random) against the library's own safe decoder: whatever it
// decodes, we decode to the same bytes (unless it took a match at offset 0); whatever we
// decode, it decodes the same or refuses (it also demands that a block end in literals).
TEST(Lz4, DifferentialFuzzAgainstTheSafeDecoder) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 4000; ++iter) {
        const Bytes src = sample(rng, 1 + rng() % 3000);
        Bytes in = compress(src);
        // The packed block is not empty, so the modulo is defined. A cut may leave nothing, and
        // bit flips may cancel out, so some inputs stay valid.
        switch (rng() % 4) {
        case 0: in[rng() % in.size()] = static_cast<std::byte>(rng()); break;
        case 1: in.resize(rng() % in.size()); break;
        case 2:
            for (int k = 0; k < 4; ++k) in[rng() % in.size()] ^= static_cast<std::byte>(1u << (rng() % 8));
            break;
        case 3:
            in.resize(1 + rng() % 64);
            for (auto &b : in) b = static_cast<std::byte>(rng());
            break;
        }
        SCOPED_TRACE(iter);
        Bytes theirs(src.size() + 64);
        const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(in.data()), reinterpret_cast<char *>(theirs.data()),
                                          static_cast<int>(in.size()), static_cast<int>(theirs.size()));
        if (n >= 0 && !hasZeroOffset(in)) {
            Bytes ours;
            ASSERT_EQ(decodeBoth(in, static_cast<std::size_t>(n), &ours), "ok " + std::to_string(n));
            theirs.resize(static_cast<std::size_t>(n));
            ASSERT_EQ(ours, theirs);
        }
        // If the comparison above ran, theirs was cut to n, so the second length is the library's
        // own result; otherwise it is src.size() + 64.
        for (std::size_t len : {src.size(), theirs.size()}) {
            Bytes ours;
            if (decodeBoth(in, len, &ours).starts_with("ok")) {
                Bytes check(len);
                const int m = LZ4_decompress_safe(reinterpret_cast<const char *>(in.data()),
                                                  reinterpret_cast<char *>(check.data()), static_cast<int>(in.size()),
                                                  static_cast<int>(len));
                // A refusal by the library is accepted here, but a success must fill all of len,
                // as it may return less than the capacity it was given.
                if (m >= 0) {
                    ASSERT_EQ(static_cast<std::size_t>(m), len);
                    ASSERT_EQ(check, ours);
                }
            }
        }
    }
}

} // namespace
} // namespace vesk::test
