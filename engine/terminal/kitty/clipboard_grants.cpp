/*
 * Keeps a short list of passwords with their read and write rights, in order of arrival. grant
 * widens the matching entry or appends a new one, dropping the oldest at the limit; use looks a
 * password up and removes a one-shot entry. No password is stored twice, so both stop at the first
 * match. Every call must get the same allocator, and the owner must end with clearAndFree.
 */
#include "terminal/kitty/clipboard_grants.h"

#include <algorithm>
#include <cstring>

namespace quorvel::kitty::clipboard_grants {

namespace {

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void setRight(Grant &g, Kind kind) {
    if (kind == Kind::read) g.read = true;
    else g.write = true;
}

} // namespace

// The slot past the new end keeps a stale copy of the last grant, so nothing may read or free
// beyond len_.
void Grants::removeAt(lib::Allocator allocator, std::size_t i) {
    allocator.freeArray(items_[i].password);
    for (std::size_t j = i + 1; j < len_; ++j) items_[j - 1] = items_[j];
    --len_;
}

Result<void> Grants::grant(lib::Allocator allocator, std::span<const std::uint8_t> password, Kind kind, bool one_shot) {
    // An ignored password still reports success.
    if (password.empty() || password.size() > max_password) return {};
    for (std::size_t i = 0; i < len_; ++i) {
        if (!same(items_[i].password, password)) continue;
        // One lasting grant makes the entry lasting for good; a later one-shot grant does not turn
        // it back.
        items_[i].one_shot = items_[i].one_shot && one_shot;
        setRight(items_[i], kind);
        return {};
    }
    std::span<std::uint8_t> copy = allocator.allocArray<std::uint8_t>(password.size());
    if (copy.empty()) return fail(Error::OutOfMemory);
    std::memcpy(copy.data(), password.data(), password.size());
    // Only once the copy exists, so a failure leaves the list as it was.
    if (len_ == max_grants) removeAt(allocator, 0);
    // Capacity runs 4, 8, 16, 32. Dropping the oldest leaves 31 entries in 32 slots, so no growth,
    // and no failure, can follow it.
    if (len_ == capacity_) {
        const std::size_t grown = std::min<std::size_t>(capacity_ == 0 ? 4 : capacity_ * 2, max_grants);
        std::span<Grant> bigger = allocator.allocArray<Grant>(grown);
        if (bigger.empty()) {
            allocator.freeArray(copy);
            return fail(Error::OutOfMemory);
        }
        for (std::size_t i = 0; i < len_; ++i) bigger[i] = items_[i];
        if (items_) allocator.freeArray(std::span<Grant>(items_, capacity_));
        items_ = bigger.data();
        capacity_ = grown;
    }
    Grant g{.password = copy, .read = false, .write = false, .one_shot = one_shot};
    setRight(g, kind);
    items_[len_++] = g;
    return {};
}

bool Grants::use(lib::Allocator allocator, std::span<const std::uint8_t> password, Kind kind) {
    if (password.empty()) return false;
    for (std::size_t i = 0; i < len_; ++i) {
        if (!same(items_[i].password, password)) continue;
        // Read before removeAt, which moves the next grant into slot i.
        const bool allowed = kind == Kind::read ? items_[i].read : items_[i].write;
        // Kept in insertion order: the oldest grant is still the first to go at the limit.
        if (items_[i].one_shot) removeAt(allocator, i);
        return allowed;
    }
    return false;
}

void Grants::clearAndFree(lib::Allocator allocator) {
    for (std::size_t i = 0; i < len_; ++i) allocator.freeArray(items_[i].password);
    if (items_) allocator.freeArray(std::span<Grant>(items_, capacity_));
    items_ = nullptr;
    len_ = 0;
    capacity_ = 0;
}

} // namespace quorvel::kitty::clipboard_grants
