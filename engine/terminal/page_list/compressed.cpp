// Nodes whose page is kept LZ4-compressed: decoded before use, or decoded aside for readers
// that must leave the list as it is.

#include <cstring>

#include "compress/lz4.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "os/mem.h"
#include "terminal/page_list.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using detail::log_scope;
using Node = PageList::Node;

namespace {

// Brings a compressed node back to resident storage, or gives a reader a decoded copy while the
// node stays as it is. The mutating paths recommit the page memory, decode into it or skip that,
// then drop the compressed bytes and flip the storage tag together. The const path lends the
// resident page or fills a new buffer, which deinit must release.
void freeCompressed(Node &n) {
    if (!n.compressed_bytes.empty()) n.compressed_alloc.free(n.compressed_bytes.data(), n.compressed_bytes.size(), 1);
    n.compressed_bytes = {};
    n.storage_tag = PageList::StorageTag::resident;
}

} // namespace

page::Page &Node::decompress() {
    // The tag is not checked here, so the node must be compressed. Its memory must be committed
    // before the decoder writes to it.
    mem::recommit(data.memory.data(), data.memory.size());
    // Nothing produces corrupt content; a decode failure is a broken invariant.
    if (auto r = compress::lz4::decompress(compressed_bytes, data.memory); !r) {
        log::err(log_scope, "failed to restore compressed page err=error.", compress::lz4::errorName(r.error()));
        lib::panic("failed to restore compressed terminal page");
    }
    freeCompressed(*this);
    return data;
}

page::Page &Node::restoreDiscarding() {
    if (storage_tag == StorageTag::resident) return data;
    mem::recommit(data.memory.data(), data.memory.size());
    // Nothing was decoded, so the old rows are gone and the caller has to fill the page itself.
    freeCompressed(*this);
    return data;
}

Result<PageList::PreservedPage> Node::pagePreservingState(lib::Allocator alloc) const {
    PreservedPage out;
    if (storage_tag == StorageTag::resident) {
        // This points into the node, so the result must not outlive it.
        out.borrowed = &data;
        return out;
    }
    out.tag = PreservedPage::Tag::owned;
    out.alloc = alloc;
    out.owned = data;
    const std::size_t len = data.memory.size();
    std::byte *buffer = nullptr;
    if (len != 0) {
        buffer = static_cast<std::byte *>(alloc.alloc(len, page_alignment));
        if (!buffer) return fail(Error::OutOfMemory);
    }
    // The copied page still refers to the node's memory; redirecting it first makes the decode
    // land in the new buffer.
    out.owned.memory = {buffer, len};
    if (auto r = compress::lz4::decompress(compressed_bytes, out.owned.memory); !r) {
        if (buffer) alloc.free(buffer, len, page_alignment);
        log::err(log_scope, "failed to clone compressed page err=error.", compress::lz4::errorName(r.error()));
        lib::panic("failed to clone compressed terminal page");
    }
    return out;
}

void PageList::PreservedPage::deinit() {
    if (tag == Tag::owned && !owned.memory.empty()) alloc.free(owned.memory.data(), owned.memory.size(), page_alignment);
    // With the span and tag reset, a second call frees nothing.
    owned.memory = {};
    tag = Tag::borrowed;
    borrowed = nullptr;
}

} // namespace quorvel::page_list
