/*
 * Copies hyperlinks from page to page, makes copies that live outside pages, and gives the
 * reference-counted link set its hashing, comparison and release. A PageEntry holds its strings as
 * offsets, so they can be read only with the memory of the page that owns them. The set therefore
 * reads a probe through probe_page when one is given, and stored entries through its own page. A
 * copy that fails halfway gives back what it had already allocated.
 */
#include "terminal/hyperlink.h"

#include <cstring>

#include "datastruct/wyhash.h"
#include "terminal/page.h"

namespace quorvel::hyperlink {
namespace {

using Bytes = size::Slice<std::uint8_t>;

// An empty string gives an empty slice without allocating, which is why slices are freed only when
// their len is not zero.
Result<Bytes> copyString(const page::Page &src, page::Page &dst, Bytes s) {
    if (s.len == 0) return Bytes{};
    auto room = dst.string_alloc.alloc<std::uint8_t>(dst.memory.data(), s.len);
    if (!room) return fail(room.error());
    std::memcpy(dst.memory.data() + room->offset, src.memory.data() + s.offset, s.len);
    return *room;
}

Result<std::span<char>> dupeBytes(lib::Allocator alloc, std::string_view s) {
    // Answered before allocating, because an empty span from the allocator is taken as out of
    // memory below.
    if (s.empty()) return std::span<char>();
    auto bytes = alloc.allocArray<char>(s.size());
    if (bytes.empty()) return fail(Error::OutOfMemory);
    std::memcpy(bytes.data(), s.data(), s.size());
    return bytes;
}

} // namespace

Result<PageEntry> PageEntry::dupe(const page::Page &src, page::Page &dst) const {
    // Within one page the offsets already hold, so the result shares its strings with this entry;
    // freeing both would release the same chunks twice.
    if (src.memory.data() == dst.memory.data()) return *this;
    PageEntry copy = *this;
    auto new_uri = copyString(src, dst, uri);
    if (!new_uri) return fail(Error::OutOfMemory);
    copy.uri = *new_uri;
    if (id_kind == IdKind::explicit_id) {
        auto new_id = copyString(src, dst, explicit_id);
        if (!new_id) {
            // The URI copy has no owner yet and would stay allocated in dst.
            if (copy.uri.len != 0) dst.string_alloc.free(dst.memory.data(), copy.uri);
            return fail(Error::OutOfMemory);
        }
        copy.explicit_id = *new_id;
    }
    return copy;
}

void PageEntry::free(page::Page &page) const {
    if (uri.len != 0) page.string_alloc.free(page.memory.data(), uri);
    if (id_kind == IdKind::explicit_id && explicit_id.len != 0)
        page.string_alloc.free(page.memory.data(), explicit_id);
}

Result<Hyperlink> Hyperlink::initExplicit(lib::Allocator alloc, std::string_view uri, std::string_view id) {
    auto uri_bytes = dupeBytes(alloc, uri);
    if (!uri_bytes) return fail(uri_bytes.error());
    auto id_bytes = dupeBytes(alloc, id);
    if (!id_bytes) {
        alloc.freeArray(*uri_bytes);
        return fail(id_bytes.error());
    }
    // The fields run id before URI, the reverse of the parameters.
    return Hyperlink{IdKind::explicit_id, 0, *id_bytes, *uri_bytes};
}

Result<Hyperlink> Hyperlink::initImplicit(lib::Allocator alloc, std::string_view uri, std::uint32_t id) {
    auto uri_bytes = dupeBytes(alloc, uri);
    if (!uri_bytes) return fail(uri_bytes.error());
    return Hyperlink{IdKind::implicit_id, id, {}, *uri_bytes};
}

void Hyperlink::deinit(lib::Allocator alloc) {
    alloc.freeArray(uri);
    if (id_kind == IdKind::explicit_id) alloc.freeArray(explicit_id);
    uri = {};
    explicit_id = {};
}

// Offsets are left out of the hash, so the same link stored in two pages hashes alike.
std::uint64_t Set::hashIn(const std::byte *memory, const PageEntry &entry) {
    datastruct::Wyhash h(0);
    const std::uint8_t kind = static_cast<std::uint8_t>(entry.id_kind);
    h.update(&kind, 1);
    if (entry.id_kind == IdKind::explicit_id) {
        h.update(memory + entry.explicit_id.offset, entry.explicit_id.len);
    } else {
        const std::uint32_t n = entry.implicit_id; // little-endian host
        h.update(&n, 4);
    }
    h.update(memory + entry.uri.offset, entry.uri.len);
    return h.final();
}

bool Set::eqlIn(const std::byte *a_memory, const PageEntry &a, const std::byte *b_memory, const PageEntry &b) {
    // An explicit id "7" and an implicit id 7 are different links, even with the same URI.
    if (a.id_kind != b.id_kind) return false;
    if (a.id_kind == IdKind::explicit_id) {
        if (a.explicitIdIn(a_memory) != b.explicitIdIn(b_memory)) return false;
    } else if (a.implicit_id != b.implicit_id) {
        return false;
    }
    return a.uriIn(a_memory) == b.uriIn(b_memory);
}

std::uint64_t Set::hash(const PageEntry &probe) const {
    return hashIn((probe_page ? probe_page : page)->memory.data(), probe);
}

bool Set::eql(const PageEntry &probe, const PageEntry &stored) const {
    return eqlIn((probe_page ? probe_page : page)->memory.data(), probe, page->memory.data(), stored);
}

// Frees from page, not probe_page, so the entry's strings must belong to the set's own page.
void Set::deleted(const PageEntry &entry) const { entry.free(*page); }

} // namespace quorvel::hyperlink
