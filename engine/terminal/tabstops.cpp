/*
 * Creates, moves and refills the tab-stop bits. Setting stops at an interval only adds bits, so it
 * relies on cleared storage: init zeroes the heap part first and reset clears everything before
 * it.
 */
#include "terminal/tabstops.h"

#include <algorithm>
#include <utility>

namespace quorvel {

Result<Tabstops> Tabstops::init(lib::Allocator allocator, std::uint64_t cols, std::uint64_t interval) {
    Tabstops t;
    if (cols > inline_columns) {
        // Rounded up to whole bytes: 600 columns leave 88 beyond the inline part, which take 11
        // bytes.
        std::uint64_t bytes = (cols - inline_columns + 7) / 8;
        t.heap_ = allocator.allocArray<std::uint8_t>(bytes);
        if (t.heap_.empty()) return fail(Error::OutOfMemory);
        std::ranges::fill(t.heap_, std::uint8_t{0});
        t.allocator_ = allocator;
    }
    t.cols_ = cols;
    t.setEvery(interval);
    return t;
}

Tabstops::Tabstops(Tabstops &&other) noexcept
    : cols_(std::exchange(other.cols_, 0)), heap_(std::exchange(other.heap_, {})), allocator_(other.allocator_),
      inline_(other.inline_) {
    // The source is left with no columns, heap or stops, so its destructor has nothing of ours to
    // free.
    other.inline_.fill(0);
}

Tabstops &Tabstops::operator=(Tabstops &&other) noexcept {
    if (this != &other) {
        release();
        cols_ = std::exchange(other.cols_, 0);
        heap_ = std::exchange(other.heap_, {});
        allocator_ = other.allocator_;
        inline_ = other.inline_;
        other.inline_.fill(0);
    }
    return *this;
}

Tabstops::~Tabstops() { release(); }

void Tabstops::release() {
    allocator_.freeArray(heap_);
    heap_ = {};
}

void Tabstops::clearAll() {
    inline_.fill(0);
    std::ranges::fill(heap_, std::uint8_t{0});
}

void Tabstops::reset() {
    clearAll();
    setEvery(default_interval);
}

void Tabstops::setEvery(std::uint64_t interval) {
    // Returning at 0 or 1 columns also keeps cols_ - 1 from wrapping, and an interval of 0 would
    // never advance. For 80 columns and interval 8 the stops are 8 to 72.
    if (cols_ <= 1 || interval == 0) return;
    for (std::uint64_t c = interval; c < cols_ - 1; c += interval) {
        set(c);
        if (c > UINT64_MAX - interval) break; // a huge interval must not wrap round to column 0
    }
}

} // namespace quorvel
