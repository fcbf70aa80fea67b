#pragma once

// Passwords the host allowed to read or write the clipboard again without asking: lasting
// grants the host asked to remember, and the one-shot read grant a paste hands out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::kitty::clipboard_grants {

enum class Kind : std::uint8_t { read = 0, write = 1 };

struct Grant {
    std::span<std::uint8_t> password; // owned copy, 1 to 128 bytes
    bool read = false;
    bool write = false;
    bool one_shot = false;
};

class Grants {
public:
    static constexpr std::size_t max_grants = 32; // the oldest goes when a 33rd arrives
    static constexpr std::size_t max_password = 128;

    Grants() = default;
    Grants(const Grants &) = delete;
    Grants &operator=(const Grants &) = delete;

    // Records the right; an existing grant for the password gains it (and stays lasting if it
    // was). Passwords outside 1 to 128 bytes are ignored.
    Result<void> grant(lib::Allocator allocator, std::span<const std::uint8_t> password, Kind kind, bool one_shot);
    // Whether the password holds the right. A one-shot grant is used up by the lookup, whatever
    // the right asked for.
    bool use(lib::Allocator allocator, std::span<const std::uint8_t> password, Kind kind);
    // Frees every grant and the list (full reset and the terminal's end).
    void clearAndFree(lib::Allocator allocator);

    std::span<const Grant> grants() const { return {items_, len_}; }

private:
    // Removes entry i keeping the order of the others.
    void removeAt(lib::Allocator allocator, std::size_t i);

    Grant *items_ = nullptr;
    std::size_t len_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace quorvel::kitty::clipboard_grants
