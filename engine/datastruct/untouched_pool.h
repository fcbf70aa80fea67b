#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A pool of fixed-size items handed out without being initialised or cleared: a fresh item is
// whatever its allocator gave (the kernel's zero pages for mapped memory), a reused one is as
// its last user left it. The most recently returned item is handed out first, so the warmest
// memory is reused.
//
// create() returns storage for a T, not a constructed T: the caller constructs what it needs
// and must have destroyed it before destroy(); the pool never runs constructors or destructors.
//
// The free list's capacity never drops below `created`, so destroy() never allocates and
// cannot fail.
template <typename T>
class UntouchedPool {
public:
    UntouchedPool() = default;
    UntouchedPool(const UntouchedPool &) = delete;
    UntouchedPool &operator=(const UntouchedPool &) = delete;
    UntouchedPool(UntouchedPool &&other) noexcept { take(other); }
    UntouchedPool &operator=(UntouchedPool &&other) noexcept {
        if (this != &other) {
            QUORVEL_ASSERT(free_.empty() && created_ == 0);
            take(other);
        }
        return *this;
    }

    // Items come from `item_alloc`, the free list from `list_alloc`. `preheat` items are made
    // at once (the free list sized for exactly them) so the first uses allocate nothing.
    static Result<UntouchedPool> init(lib::Allocator item_alloc, lib::Allocator list_alloc,
                                      std::size_t preheat = 0) {
        UntouchedPool pool;
        pool.item_alloc_ = item_alloc;
        pool.list_alloc_ = list_alloc;
        if (preheat == 0) return pool;
        if (!pool.growList(preheat)) return fail(Error::OutOfMemory);
        for (std::size_t i = 0; i < preheat; ++i) {
            T *item = pool.allocItem();
            if (!item) {
                pool.deinit();
                return fail(Error::OutOfMemory);
            }
            pool.free_[pool.len_++] = item;
        }
        pool.untouched_ = pool.len_;
        return pool;
    }

    // `untouched`, when given, says whether the item was never handed out before (new from its
    // allocator, or preheated and not used yet): it then holds what the allocator gave, which
    // for mapped memory is zero.
    Result<T *> create(bool *untouched = nullptr) {
        if (len_ > 0) {
            --len_;
            // The untouched items lie at the bottom of the free list.
            const bool fresh = len_ < untouched_;
            if (fresh) untouched_ = len_;
            if (untouched) *untouched = fresh;
            return free_[len_];
        }
        if (free_.size() < created_ + 1) {
            const std::size_t needed = created_ + 1;
            if (!growList(needed + needed / 2 + 16)) return fail(Error::OutOfMemory);
        }
        T *item = allocItem();
        if (!item) return fail(Error::OutOfMemory);
        if (untouched) *untouched = true;
        return item;
    }

    // Takes items made elsewhere as never handed out: they are handed out before the untouched
    // items already there, the first of `items` first, and freed one by one like the pool's
    // own, so each must be a block `item_alloc` can free by itself. False, with nothing taken,
    // when the free list cannot grow.
    bool adopt(std::span<T *const> items) {
        const std::size_t n = items.size();
        if (free_.size() < created_ + n && !growList(created_ + n)) return false;
        const auto at = free_.begin() + static_cast<std::ptrdiff_t>(untouched_);
        std::copy_backward(at, free_.begin() + static_cast<std::ptrdiff_t>(len_),
                           free_.begin() + static_cast<std::ptrdiff_t>(len_ + n));
        // create() takes the untouched items from the top of their stretch down.
        std::reverse_copy(items.begin(), items.end(), at);
        len_ += n;
        untouched_ += n;
        created_ += n;
        return true;
    }

    void destroy(T *item) {
        // More returns than items out would overrun the list: a double destroy.
        QUORVEL_ASSERT(len_ < created_);
        free_[len_++] = item;
    }

    // Every item must have been returned.
    void deinit() {
        QUORVEL_ASSERT(len_ == created_);
        for (std::size_t i = 0; i < len_; ++i) item_alloc_.free(free_[i], sizeof(T), alignof(T));
        list_alloc_.freeArray(free_);
        free_ = {};
        len_ = 0;
        created_ = 0;
        untouched_ = 0;
    }

    // Gives the returned items beyond `keep` back to their allocator now, the least recently
    // returned first, so a pool that once held many items holds only what reuse needs.
    void trim(std::size_t keep) {
        if (len_ <= keep) return;
        const std::size_t drop = len_ - keep;
        for (std::size_t i = 0; i < drop; ++i) item_alloc_.free(free_[i], sizeof(T), alignof(T));
        std::copy(free_.begin() + static_cast<std::ptrdiff_t>(drop), free_.begin() + static_cast<std::ptrdiff_t>(len_),
                  free_.begin());
        len_ = keep;
        created_ -= drop;
        untouched_ -= std::min(untouched_, drop);
    }

    std::size_t created() const { return created_; }
    // Items ready on the free list.
    std::size_t available() const { return len_; }
    std::size_t listCapacity() const { return free_.size(); }

private:
    T *allocItem() {
        void *p = item_alloc_.alloc(sizeof(T), alignof(T));
        if (p) ++created_;
        return static_cast<T *>(p);
    }

    bool growList(std::size_t capacity) {
        std::span<T *> grown = list_alloc_.allocArray<T *>(capacity);
        if (grown.empty()) return false;
        std::copy_n(free_.begin(), len_, grown.begin());
        list_alloc_.freeArray(free_);
        free_ = grown;
        return true;
    }

    void take(UntouchedPool &other) {
        item_alloc_ = other.item_alloc_;
        list_alloc_ = other.list_alloc_;
        free_ = std::exchange(other.free_, {});
        len_ = std::exchange(other.len_, 0);
        created_ = std::exchange(other.created_, 0);
        untouched_ = std::exchange(other.untouched_, 0);
    }

    lib::Allocator item_alloc_;
    lib::Allocator list_alloc_;
    std::span<T *> free_; // the free list's storage; its size is the capacity
    std::size_t len_ = 0;
    std::size_t created_ = 0;
    std::size_t untouched_ = 0; // free_[0, untouched_) were never handed out
};

} // namespace quorvel::datastruct
