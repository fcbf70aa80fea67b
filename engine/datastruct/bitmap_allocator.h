#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/error.h"
#include "lib/panic.h"
#include "terminal/size.h"

namespace quorvel::datastruct {

// What findFreeChunks returns when no run fits.
inline constexpr std::size_t no_free_chunks = SIZE_MAX;

// Finds the first run of `n` free chunks (0 bits) in `bitmaps`, marks it allocated and returns
// its first chunk index, or no_free_chunks. (A plain index rather than an optional: the
// optional came back through the stack as a byte store read by a wider load, a store-forwarding
// stall on every grapheme allocation.) Runs of up to 64 chunks stay inside one word (so a short run never
// straddles two words); longer runs start in the free top bits of a word, cover whole free
// words and end in the free low bits of the last one.
inline std::size_t findFreeChunks(std::span<std::uint64_t> bitmaps, std::size_t n) {
    QUORVEL_ASSERT(n >= 1);
    const std::size_t count = bitmaps.size();
    if (n == 1) {
        for (std::size_t w = 0; w < count; ++w) {
            if (bitmaps[w] == ~std::uint64_t{0}) continue;
            const unsigned bit = std::countr_one(bitmaps[w]);
            bitmaps[w] |= std::uint64_t{1} << bit;
            return w * 64 + bit;
        }
        return no_free_chunks;
    }
    if (n <= 64) {
        for (std::size_t w = 0; w < count; ++w) {
            const std::uint64_t free = ~bitmaps[w];
            if (free == 0) continue;
            // Bit i of `starts` ends up set when bits i .. i+n-1 are all free; each step
            // doubles the run length checked (at most six steps for 64).
            std::uint64_t starts = free;
            std::size_t run = 1;
            while (run < n) {
                const std::size_t shift = std::min(run, n - run);
                starts &= starts >> shift;
                run += shift;
            }
            if (starts == 0) continue;
            const unsigned pos = std::countr_zero(starts);
            const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << pos;
            bitmaps[w] |= mask;
            return w * 64 + pos;
        }
        return no_free_chunks;
    }
    std::size_t w = 0;
    while (w < count) {
        const unsigned top_free = std::countl_zero(bitmaps[w]);
        if (top_free == 0) {
            ++w;
            continue;
        }
        std::size_t remaining = n - top_free;
        std::size_t j = w + 1;
        bool blocked = false;
        while (remaining > 64) {
            if (j >= count) return no_free_chunks;
            if (bitmaps[j] != 0) {
                blocked = true;
                break;
            }
            remaining -= 64;
            ++j;
        }
        if (blocked) {
            w = j;
            continue;
        }
        if (j >= count) return no_free_chunks;
        if (static_cast<std::size_t>(std::countr_zero(bitmaps[j])) < remaining) {
            w = j;
            continue;
        }
        bitmaps[w] |= ~std::uint64_t{0} << (64 - top_free);
        for (std::size_t k = w + 1; k < j; ++k) bitmaps[k] = ~std::uint64_t{0};
        bitmaps[j] |= remaining == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << remaining) - 1;
        return w * 64 + 64 - top_free;
    }
    return no_free_chunks;
}

// A chunk allocator over a region of page memory: b bitmap words, then 64 b chunks. Bit j of
// word w is chunk 64 w + j, 1 when allocated. A zeroed region is an empty allocator, and the
// record holds only offsets and counters, so it is copied with its page.
template <std::size_t chunk_size>
class BitmapAllocator {
    static_assert(std::has_single_bit(chunk_size) && chunk_size >= 8);

public:
    static constexpr std::size_t chunk = chunk_size;

    struct Layout {
        std::size_t total_size = 0;
        std::size_t bitmap_count = 0;
        std::size_t bitmaps_start = 0; // relative to the region
        std::size_t chunks_start = 0;

        // Room for `bytes` bytes, rounded up to whole chunks and then to whole bitmap words.
        static constexpr Layout init(std::size_t bytes) {
            const std::size_t chunks = size::ceilDiv(bytes, chunk_size);
            const std::size_t words = size::ceilDiv(chunks, 64);
            return Layout{words * 8 + words * 64 * chunk_size, words, 0, words * 8};
        }
    };

    BitmapAllocator() = default;
    BitmapAllocator(std::size_t region, const Layout &layout)
        : bitmap_count_(static_cast<std::uint32_t>(layout.bitmap_count)),
          bitmaps_(static_cast<size::Offset>(region + layout.bitmaps_start)),
          chunks_(static_cast<size::Offset>(region + layout.chunks_start)) {}

    // Room for n elements of T (n ≥ 1) at a chunk start, or OutOfMemory.
    template <typename T>
    Result<size::Slice<T>> alloc(std::byte *base, std::size_t n) {
        QUORVEL_ASSERT(n >= 1);
        if (n > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
        const std::size_t chunks = size::ceilDiv(n * sizeof(T), chunk_size);
        std::uint64_t *words = bitmaps(base);
        // One chunk from the hint's word when it has room: what the search below finds first,
        // without its call (most grapheme clusters take one chunk).
        if (chunks == 1 && hint_ < bitmap_count_ && words[hint_] != ~std::uint64_t{0}) {
            const std::size_t w = hint_;
            const unsigned bit = std::countr_one(words[w]);
            words[w] |= std::uint64_t{1} << bit;
            if (words[w] == ~std::uint64_t{0}) {
                std::size_t hint = w + 1;
                while (hint < bitmap_count_ && words[hint] == ~std::uint64_t{0}) ++hint;
                hint_ = static_cast<std::uint32_t>(hint);
            }
            return size::Slice<T>{static_cast<size::Offset>(chunks_ + (w * 64 + bit) * chunk_size), n};
        }
        const std::size_t start = std::min<std::size_t>(hint_, bitmap_count_);
        const auto found = findFreeChunks(std::span(words + start, bitmap_count_ - start), chunks);
        if (found == no_free_chunks) return fail(Error::OutOfMemory);
        std::size_t hint = start;
        while (hint < bitmap_count_ && words[hint] == ~std::uint64_t{0}) ++hint;
        hint_ = static_cast<std::uint32_t>(hint);
        const std::size_t index = start * 64 + found;
        return size::Slice<T>{static_cast<size::Offset>(chunks_ + index * chunk_size), n};
    }

    template <typename T>
    void free(std::byte *base, size::Slice<T> slice) {
        QUORVEL_ASSERT(slice.len >= 1 && slice.offset >= chunks_);
        const std::size_t rel = slice.offset - chunks_;
        QUORVEL_ASSERT(rel % chunk_size == 0);
        const std::size_t first = rel / chunk_size;
        const std::size_t chunks = size::ceilDiv(slice.len * sizeof(T), chunk_size);
        QUORVEL_ASSERT(first + chunks <= chunkCount());
        std::uint64_t *words = bitmaps(base);
        std::size_t chunk_index = first;
        std::size_t left = chunks;
        while (left > 0) {
            const std::size_t w = chunk_index / 64;
            const std::size_t bit = chunk_index % 64;
            const std::size_t take = std::min<std::size_t>(64 - bit, left);
            const std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1) << bit;
            QUORVEL_ASSERT((words[w] & mask) == mask); // freeing chunks that are not allocated
            words[w] &= ~mask;
            chunk_index += take;
            left -= take;
        }
        if (first / 64 < hint_) hint_ = static_cast<std::uint32_t>(first / 64);
    }

    std::size_t bitmapCount() const { return bitmap_count_; }
    std::size_t chunkCount() const { return std::size_t{bitmap_count_} * 64; }
    std::size_t hint() const { return hint_; }
    size::Offset chunksOffset() const { return chunks_; }
    std::span<const std::uint64_t> bitmapWords(const std::byte *base) const {
        return {size::at<std::uint64_t>(base, bitmaps_), bitmap_count_};
    }
    bool isAllocated(const std::byte *base, std::size_t chunk_index) const {
        return (bitmapWords(base)[chunk_index / 64] >> (chunk_index % 64)) & 1;
    }
    std::size_t usedChunks(const std::byte *base) const {
        std::size_t used = 0;
        for (std::uint64_t w : bitmapWords(base)) used += std::popcount(w);
        return used;
    }
    // The chunk index of a page offset inside the chunk area.
    std::size_t chunkIndexOf(size::Offset offset) const { return (offset - chunks_) / chunk_size; }

private:
    std::uint64_t *bitmaps(std::byte *base) const { return size::at<std::uint64_t>(base, bitmaps_); }

    std::uint32_t bitmap_count_ = 0;
    std::uint32_t hint_ = 0; // every word below it is entirely allocated
    size::Offset bitmaps_ = 0;
    size::Offset chunks_ = 0;
};

} // namespace quorvel::datastruct
