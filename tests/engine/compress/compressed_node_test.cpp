/*
 * Checks what happens to a list's page while its bytes are held as an LZ4 block. The helper packs
 * a node's memory, hands the block to the node and overwrites the original, so later reads depend
 * on decoding. Restoring decodes into the node and frees the block, while a preserving read
 * returns a separate copy and leaves the node compressed. Nodes that are not compressed are used
 * in place, and discarding or destroying drops the block unread.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <vector>

#include "engine/page_list/fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using Preserved = PageList::PreservedPage;

// The compressor this system leaves to later: the whole buffer as one LZ4 block, the buffer
// then scribbled over as a decommit may leave it.
void compressNode(Node &n, lib::Allocator alloc) {
    const auto &memory = n.data.memory;
    // Sized for the worst case, so packing cannot fail for lack of room, even if the page does not
    // shrink.
    std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(memory.size()))));
    const int len = LZ4_compress_default(reinterpret_cast<const char *>(memory.data()), packed.data(),
                                         static_cast<int>(memory.size()), static_cast<int>(packed.size()));
    ASSERT_GT(len, 0);
    auto *bytes = static_cast<std::byte *>(alloc.alloc(static_cast<std::size_t>(len), 1));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, packed.data(), static_cast<std::size_t>(len));
    n.compressed_bytes = {bytes, static_cast<std::size_t>(len)};
    // The node later frees the block through this allocator, so it must be the one that supplied
    // it.
    n.compressed_alloc = alloc;
    n.storage_tag = PageList::StorageTag::compressed;
    std::memset(memory.data(), 0xA5, memory.size());
}

std::vector<std::byte> copyOf(std::span<const std::byte> m) { return {m.begin(), m.end()}; }

PageList filledList(FailingAllocator &alloc) {
    PageList list = makeList(alloc, 80, 40);
    labelRows(list);
    // A style and a link give the page more to bring back than plain text.
    auto &page = list.first->page();
    styleCell(page, 3, 4, paletteStyle(9));
    linkCell(page, 5, 6, "https://example.org");
    return list;
}

TEST(CompressedNode, ResidentNodesAreUsedInPlace) {
    FailingAllocator alloc;
    PageList list = filledList(alloc);
    Node *n = list.first;
    const std::size_t calls = alloc.calls();
    EXPECT_EQ(&n->restore(), &n->data);
    auto preserved = n->pagePreservingState(alloc.allocator());
    ASSERT_TRUE(preserved.has_value());
    EXPECT_EQ(preserved->tag, Preserved::Tag::borrowed);
    EXPECT_EQ(&preserved->page(), &n->data);
    // Neither way of reading allocated anything.
    EXPECT_EQ(alloc.calls(), calls);
}

TEST(CompressedNode, RestoringDecodesTheSamePageAndFreesTheBlock) {
    FailingAllocator alloc;
    PageList list = filledList(alloc);
    Node *n = list.first;
    const auto before = copyOf(n->data.memory);
    const page::Page record = n->data;
    // Counted before the block exists, so the equal count at the end shows that both the block and
    // the reader's copy were freed.
    const std::size_t live = alloc.liveBlocks();
    compressNode(*n, alloc.allocator());

    // A reader that must not change the list gets its own copy and leaves the node compressed.
    auto preserved = n->pagePreservingState(alloc.allocator());
    ASSERT_TRUE(preserved.has_value());
    EXPECT_EQ(preserved->tag, Preserved::Tag::owned);
    EXPECT_NE(preserved->page().memory.data(), n->data.memory.data());
    EXPECT_EQ(copyOf(preserved->page().memory), before);
    EXPECT_EQ(preserved->page().size, record.size);
    EXPECT_EQ(n->storage_tag, PageList::StorageTag::compressed);
    // The reader owns this copy and must release it; the list does not know about it.
    preserved->deinit();

    FailingAllocator refusing(0);
    // A refused copy is reported as an error and leaves the node intact, as the restore below
    // still finds every byte.
    EXPECT_EQ(n->pagePreservingState(refusing.allocator()).error(), Error::OutOfMemory);

    page::Page &p = n->restore();
    EXPECT_EQ(n->storage_tag, PageList::StorageTag::resident);
    EXPECT_EQ(copyOf(p.memory), before);
    EXPECT_EQ(p.capacity, record.capacity);
    EXPECT_EQ(alloc.liveBlocks(), live);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(CompressedNode, DestroyingACompressedNodeSkipsTheDecode) {
    FailingAllocator alloc;
    {
        PageList list = makeList(alloc, 80, 700); // two pages
        labelRows(list);
        compressNode(*list.first, alloc.allocator());
        compressNode(*list.last, alloc.allocator());
        // Makes the first node resident without decoding, so its old contents are lost. The last
        // stays compressed, and the list's destructor meets one of each.
        list.first->restoreDiscarding();
        EXPECT_EQ(list.first->storage_tag, PageList::StorageTag::resident);
        EXPECT_TRUE(list.first->compressed_bytes.empty());
    }
    // Counted after the scope has ended, once the list has released everything.
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
