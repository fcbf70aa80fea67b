#pragma once

// The glyph glossary: outlines a program registered for private use code points through the
// APC glyph protocol, and the execution of the protocol's requests against it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "terminal/apc/glyf_payload.h"
#include "terminal/apc/glyph_constraint.h"
#include "terminal/apc/glyph_request.h"

namespace quorvel::apc::glyph {

class Glossary {
public:
    // Registrations beyond this evict the oldest.
    static constexpr std::size_t max_entries = 1024;

    struct Entry {
        Outline outline;
        Constraint constraint;
        std::uint32_t units_per_em = 1000;
        std::uint32_t advance = 1000;
        std::uint32_t line_height = 1000;
        std::uint8_t width = 1;

        void deinit(lib::Allocator allocator) { outline.deinit(allocator); }
    };

    std::size_t count() const { return slots_.len; }
    const Entry *find(std::uint32_t codepoint) const;
    // The code points in insertion order, oldest first.
    std::uint32_t codepointAt(std::size_t index) const { return slots_.items[index].codepoint; }

    // Takes the entry: the newest for its code point, replacing an older one. On OutOfMemory
    // the entry is freed and the glossary is unchanged.
    Result<void> put(lib::Allocator allocator, std::uint32_t codepoint, Entry entry);
    void remove(lib::Allocator allocator, std::uint32_t codepoint);
    // Removes every glyph and frees the glossary's memory.
    void clearAndFree(lib::Allocator allocator);

private:
    struct Slot {
        std::uint32_t codepoint;
        Entry entry;
    };
    std::size_t indexOf(std::uint32_t codepoint) const;
    void removeAt(lib::Allocator allocator, std::size_t index);

    datastruct::ArrayList<Slot> slots_;
};

// A reply built in a fixed buffer; one that does not fit is not sent.
class Reply {
public:
    void text(std::string_view s);
    void hex(std::uint32_t value);
    bool empty() const { return len_ == 0; }
    bool ok() const { return !overflow_ && len_ > 0; }
    std::span<const std::uint8_t> bytes() const { return {buf_.data(), len_}; }

private:
    std::array<std::uint8_t, 1024> buf_;
    std::size_t len_ = 0;
    bool overflow_ = false;
};

struct Outcome {
    Reply reply;            // empty: nothing to answer
    bool changed = false;   // a registration or clear ran: the glossary must be drawn again
};

// Runs one classified request. The glossary allocates with `allocator`.
Outcome execute(Glossary &glossary, const Request &request, lib::Allocator allocator);

} // namespace quorvel::apc::glyph
