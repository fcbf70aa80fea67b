#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "datastruct/ref_counted_set.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/size.h"

namespace quorvel::page {
class Page;
}

namespace quorvel::hyperlink {

// Hyperlink ids inside one page; 0 means no link.
using Id = std::uint16_t;

// A link given with an explicit id (a string) or without one (a number the terminal assigned).
enum class IdKind : std::uint32_t { explicit_id = 0, implicit_id = 1 };

// A link as stored in a page: its strings live in the page's string memory.
struct PageEntry {
    IdKind id_kind = IdKind::implicit_id;
    std::uint32_t implicit_id = 0;         // for IdKind::implicit_id
    size::Slice<std::uint8_t> explicit_id; // for IdKind::explicit_id
    size::Slice<std::uint8_t> uri;         // never empty

    std::string_view uriIn(const std::byte *memory) const { return stringIn(memory, uri); }
    std::string_view explicitIdIn(const std::byte *memory) const { return stringIn(memory, explicit_id); }
    static std::string_view stringIn(const std::byte *memory, size::Slice<std::uint8_t> s) {
        return {reinterpret_cast<const char *>(memory) + s.offset, static_cast<std::size_t>(s.len)};
    }

    // The entry with its strings copied into `dst`'s string memory (unchanged when both are
    // the same page), or OutOfMemory with nothing left allocated in `dst`.
    Result<PageEntry> dupe(const page::Page &src, page::Page &dst) const;
    // Gives the entry's string chunks back to the page's string memory.
    void free(page::Page &page) const;
};

// A link held outside any page (the cursor's current link); the bytes belong to the allocator
// given to `init`.
struct Hyperlink {
    IdKind id_kind = IdKind::implicit_id;
    std::uint32_t implicit_id = 0;
    std::span<char> explicit_id;
    std::span<char> uri;

    static Result<Hyperlink> initExplicit(lib::Allocator alloc, std::string_view uri, std::string_view id);
    static Result<Hyperlink> initImplicit(lib::Allocator alloc, std::string_view uri, std::uint32_t id);
    void deinit(lib::Allocator alloc);
};

// The hyperlink set's context. Stored entries' strings are read from `page`; a probe value may
// come from another page, `probe_page`, whose strings are read there.
struct Set {
    using Value = PageEntry;

    page::Page *page;
    const page::Page *probe_page = nullptr;

    std::uint64_t hash(const PageEntry &probe) const;
    bool eql(const PageEntry &probe, const PageEntry &stored) const;
    void deleted(const PageEntry &entry) const;

    // Wyhash over the id's kind (one byte), the id (its bytes, or the number as 4 bytes
    // little-endian) and the URI's bytes, the strings read from `memory`.
    static std::uint64_t hashIn(const std::byte *memory, const PageEntry &entry);
    static bool eqlIn(const std::byte *a_memory, const PageEntry &a, const std::byte *b_memory, const PageEntry &b);
};

using HyperlinkSet = datastruct::RefCountedSet<Set>;

// Items are laid out at 48 bytes each in a page; the page size depends on it.
static_assert(sizeof(PageEntry) == 40);
static_assert(sizeof(HyperlinkSet::Item) == 48 && alignof(HyperlinkSet::Item) == 8);
// No padding: the same operations must leave the same bytes in a page.
static_assert(std::has_unique_object_representations_v<HyperlinkSet::Item>);

} // namespace quorvel::hyperlink
