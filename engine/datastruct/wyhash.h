#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::datastruct {

// The algorithm's steps, shared by the one-shot and streaming forms.
namespace wy {

inline constexpr std::uint64_t secret[4] = {
    0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

constexpr void mum(std::uint64_t &a, std::uint64_t &b) {
    const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
    a = static_cast<std::uint64_t>(x);
    b = static_cast<std::uint64_t>(x >> 64);
}
constexpr std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    mum(a, b);
    return a ^ b;
}
constexpr std::uint64_t initialState(std::uint64_t seed) { return seed ^ mix(seed ^ secret[0], secret[1]); }
constexpr std::uint64_t finish(std::uint64_t a, std::uint64_t b, std::uint64_t state, std::uint64_t len) {
    a ^= secret[1];
    b ^= state;
    mum(a, b);
    return mix(a ^ secret[0] ^ len, b ^ secret[1]);
}
inline constexpr std::uint64_t seed0_state = initialState(0);

} // namespace wy

// Wyhash (final version 4, default secret). Page containers hash with it: the offset maps hash
// their 4-byte keys, the hyperlink set hashes a link's id and URI. One-shot `hash` and the
// streaming `Wyhash` give the same value for the same bytes however they are split.
class Wyhash {
public:
    static std::uint64_t read8(const std::uint8_t *p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v; // little-endian host
    }
    static std::uint64_t read4(const std::uint8_t *p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    static std::uint64_t hash(std::uint64_t seed, const void *data, std::size_t len) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        std::uint64_t state = wy::initialState(seed);
        std::uint64_t a, b;
        if (len <= 16) {
            smallKey(p, len, a, b);
        } else {
            std::size_t i = len;
            if (i > 48) {
                std::uint64_t see1 = state, see2 = state;
                do {
                    state = wy::mix(read8(p) ^ wy::secret[1], read8(p + 8) ^ state);
                    see1 = wy::mix(read8(p + 16) ^ wy::secret[2], read8(p + 24) ^ see1);
                    see2 = wy::mix(read8(p + 32) ^ wy::secret[3], read8(p + 40) ^ see2);
                    p += 48;
                    i -= 48;
                } while (i > 48);
                state ^= see1 ^ see2;
            }
            while (i > 16) {
                state = wy::mix(read8(p) ^ wy::secret[1], read8(p + 8) ^ state);
                i -= 16;
                p += 16;
            }
            a = read8(p + i - 16);
            b = read8(p + i - 8);
        }
        return wy::finish(a, b, state, len);
    }

    // The hash of a 4-byte little-endian value with seed 0: the offset maps' key hash, inlined.
    static constexpr std::uint64_t hash32(std::uint32_t key) {
        const std::uint64_t k = key;
        std::uint64_t a = (k << 32) | k;
        std::uint64_t b = a;
        return wy::finish(a, b, wy::seed0_state, 4);
    }

    explicit Wyhash(std::uint64_t seed) {
        const std::uint64_t s = wy::initialState(seed);
        state_[0] = state_[1] = state_[2] = s;
    }

    void update(const void *data, std::size_t len) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        total_len_ += len;
        while (len > 0) {
            // A full block is only consumed once more bytes follow it: the one-shot form keeps
            // the last (up to 48) bytes for its tail.
            if (buf_len_ == 48) {
                for (int i = 0; i < 3; ++i)
                    state_[i] = wy::mix(read8(buf_ + 16 * i) ^ wy::secret[i + 1], read8(buf_ + 16 * i + 8) ^ state_[i]);
                std::memcpy(prev_tail_, buf_ + 32, 16);
                buf_len_ = 0;
                consumed_ = true;
            }
            const std::size_t take = std::min<std::size_t>(48 - buf_len_, len);
            std::memcpy(buf_ + buf_len_, p, take);
            buf_len_ += take;
            p += take;
            len -= take;
        }
    }

    std::uint64_t final() const {
        std::uint64_t a, b;
        std::uint64_t state = state_[0];
        if (total_len_ <= 16) {
            smallKey(buf_, buf_len_, a, b);
        } else {
            if (consumed_) state ^= state_[1] ^ state_[2];
            // The tail's last 16 bytes may reach back into the block consumed before it.
            std::uint8_t scratch[16 + 48];
            std::memcpy(scratch, prev_tail_, 16);
            std::memcpy(scratch + 16, buf_, buf_len_);
            const std::uint8_t *p = scratch + 16;
            std::size_t i = buf_len_;
            while (i > 16) {
                state = wy::mix(read8(p) ^ wy::secret[1], read8(p + 8) ^ state);
                i -= 16;
                p += 16;
            }
            a = read8(p + i - 16);
            b = read8(p + i - 8);
        }
        return wy::finish(a, b, state, total_len_);
    }

private:
    static void smallKey(const std::uint8_t *p, std::size_t len, std::uint64_t &a, std::uint64_t &b) {
        if (len >= 4) {
            const std::size_t quarter = (len >> 3) << 2;
            a = (read4(p) << 32) | read4(p + quarter);
            b = (read4(p + len - 4) << 32) | read4(p + len - 4 - quarter);
        } else if (len > 0) {
            a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[len >> 1]} << 8) | p[len - 1];
            b = 0;
        } else {
            a = b = 0;
        }
    }

    std::uint64_t state_[3];
    std::uint8_t buf_[48];
    std::uint8_t prev_tail_[16] = {};
    std::size_t buf_len_ = 0;
    std::uint64_t total_len_ = 0;
    bool consumed_ = false;
};

} // namespace quorvel::datastruct
