/*
 * Turns a lent match into an owned one by copying its chunks, and frees them again; clone and
 * deinit must be given the same allocator.
 */
#include "terminal/search/highlight.h"

#include <algorithm>

namespace quorvel::search::highlight {

Result<Flattened> Flattened::clone(lib::Allocator alloc) const {
    Flattened copy = *this;
    std::span<Chunk> owned = alloc.allocArray<Chunk>(len);
    // An empty span is a failure only when chunks were asked for.
    if (len > 0 && owned.empty()) return fail(Error::OutOfMemory);
    std::copy_n(chunks, len, owned.begin());
    copy.chunks = owned.data();
    return copy;
}

void Flattened::deinit(lib::Allocator alloc) {
    alloc.freeArray(std::span<Chunk>(chunks, len));
    chunks = nullptr;
    len = 0;
}

} // namespace quorvel::search::highlight
