#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A pool of small fixed-size records carved from an arena of chunks over a general allocator,
// with an intrusive free list: a returned record's storage holds the link to the next one, so
// returning never allocates. Records are handed out uninitialised, most recently returned
// first. Chunks are only given back by deinit(), all at once, whether or not every record was
// returned.
//
// create() returns storage for a T, not a constructed T; the pool never runs constructors or
// destructors.
template <typename T>
class ArenaPool {
    struct FreeNode {
        FreeNode *next;
    };
    struct Chunk {
        Chunk *next;
        std::size_t items;
    };
    static constexpr std::size_t alignUp(std::size_t x, std::size_t a) { return (x + a - 1) / a * a; }
    static constexpr std::size_t item_align = std::max(alignof(T), alignof(FreeNode));
    static constexpr std::size_t item_size = alignUp(std::max(sizeof(T), sizeof(FreeNode)), item_align);
    static constexpr std::size_t chunk_align = std::max(alignof(Chunk), item_align);
    static constexpr std::size_t header_size = alignUp(sizeof(Chunk), item_align);
    // Each new chunk holds as many records as all earlier chunks together (at least this many),
    // so the number of chunks grows with the logarithm of the records made.
    static constexpr std::size_t min_chunk_items = 8;

public:
    ArenaPool() = default;
    ArenaPool(const ArenaPool &) = delete;
    ArenaPool &operator=(const ArenaPool &) = delete;
    ArenaPool(ArenaPool &&other) noexcept { take(other); }
    ArenaPool &operator=(ArenaPool &&other) noexcept {
        if (this != &other) {
            QUORVEL_ASSERT(chunks_ == nullptr);
            take(other);
        }
        return *this;
    }

    // `preheat` records are carved at once and put on the free list.
    static Result<ArenaPool> init(lib::Allocator alloc, std::size_t preheat = 0) {
        ArenaPool pool;
        pool.alloc_ = alloc;
        for (std::size_t i = 0; i < preheat; ++i) {
            void *slot = pool.carve();
            if (!slot) {
                pool.deinit();
                return fail(Error::OutOfMemory);
            }
            pool.push(slot);
        }
        return pool;
    }

    Result<T *> create() {
        void *slot = free_;
        if (slot)
            free_ = free_->next;
        else if (!(slot = carve()))
            return fail(Error::OutOfMemory);
        ++out_;
        return static_cast<T *>(slot);
    }

    void destroy(T *item) {
        QUORVEL_ASSERT(out_ > 0);
        --out_;
        push(item);
    }

    void deinit() {
        for (Chunk *c = chunks_; c;) {
            Chunk *next = c->next;
            alloc_.free(c, chunkBytes(c->items), chunk_align);
            c = next;
        }
        chunks_ = nullptr;
        cursor_ = end_ = nullptr;
        free_ = nullptr;
        carved_ = 0;
        out_ = 0;
    }

    // Records carved from the arena so far, and records currently handed out.
    std::size_t carved() const { return carved_; }
    std::size_t outstanding() const { return out_; }

private:
    static constexpr std::size_t chunkBytes(std::size_t items) { return header_size + items * item_size; }

    void *carve() {
        if (cursor_ == end_) {
            const std::size_t items = std::max(min_chunk_items, carved_);
            if (items > (SIZE_MAX - header_size) / item_size) return nullptr;
            void *p = alloc_.alloc(chunkBytes(items), chunk_align);
            if (!p) return nullptr;
            Chunk *chunk = new (p) Chunk{chunks_, items};
            chunks_ = chunk;
            cursor_ = static_cast<std::byte *>(p) + header_size;
            end_ = cursor_ + items * item_size;
        }
        void *slot = cursor_;
        cursor_ += item_size;
        ++carved_;
        return slot;
    }

    void push(void *slot) { free_ = new (slot) FreeNode{free_}; }

    void take(ArenaPool &other) {
        alloc_ = other.alloc_;
        chunks_ = std::exchange(other.chunks_, nullptr);
        cursor_ = std::exchange(other.cursor_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        free_ = std::exchange(other.free_, nullptr);
        carved_ = std::exchange(other.carved_, 0);
        out_ = std::exchange(other.out_, 0);
    }

    lib::Allocator alloc_;
    Chunk *chunks_ = nullptr; // newest first
    std::byte *cursor_ = nullptr;
    std::byte *end_ = nullptr;
    FreeNode *free_ = nullptr;
    std::size_t carved_ = 0;
    std::size_t out_ = 0;
};

} // namespace quorvel::datastruct
