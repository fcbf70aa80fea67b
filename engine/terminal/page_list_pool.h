#pragma once

#include <cstddef>
#include <utility>

#include "datastruct/arena_pool.h"
#include "datastruct/untouched_pool.h"
#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::page_list {

// The size of a page laid out for the standard capacity (98 pages of 4096 bytes). Only buffers
// of exactly this size are pooled; larger pages get mappings of their own.
constexpr std::size_t std_page_size = 401'408;
constexpr std::size_t page_alignment = 4096;

// One standard page buffer as the pool hands it out: raw, 4096-aligned bytes.
struct alignas(page_alignment) PageBuffer {
    std::byte bytes[std_page_size];
};
static_assert(sizeof(PageBuffer) == std_page_size, "a pooled buffer is exactly one standard page");

// The memory of one page list: pools of its nodes, standard page buffers and tracked pins.
// Node and Pin are the page list's record types; the pools hand out uninitialised storage for
// them.
template <typename Node, typename Pin>
struct MemoryPool {
    // Made at creation so a new screen's first pages, node and pins cost no allocation: one
    // node, four page buffers (860 rows of the standard capacity) and two pins.
    static constexpr std::size_t node_preheat = 1;
    static constexpr std::size_t page_preheat = 4;
    static constexpr std::size_t pin_preheat = 2;

    lib::Allocator alloc;      // general allocator: nodes, pins, free lists
    lib::Allocator page_alloc; // where page buffers, pooled or not, come from
    datastruct::UntouchedPool<Node> nodes;
    datastruct::UntouchedPool<PageBuffer> pages;
    datastruct::ArenaPool<Pin> pins;

    static Result<MemoryPool> init(lib::Allocator general, lib::Allocator page_allocator) {
        auto nodes = datastruct::UntouchedPool<Node>::init(general, general, node_preheat);
        if (!nodes) return fail(Error::OutOfMemory);
        auto pages = datastruct::UntouchedPool<PageBuffer>::init(page_allocator, general, page_preheat);
        if (!pages) {
            nodes->deinit();
            return fail(Error::OutOfMemory);
        }
        auto pins = datastruct::ArenaPool<Pin>::init(general, pin_preheat);
        if (!pins) {
            pages->deinit();
            nodes->deinit();
            return fail(Error::OutOfMemory);
        }
        MemoryPool pool;
        pool.alloc = general;
        pool.page_alloc = page_allocator;
        pool.nodes = std::move(*nodes);
        pool.pages = std::move(*pages);
        pool.pins = std::move(*pins);
        return pool;
    }

    // Keeps at most `keep` free page buffers and `keep` free nodes; the rest are freed (page
    // buffers unmapped), so their memory leaves the process at once.
    void trim(std::size_t keep) {
        pages.trim(keep);
        nodes.trim(keep);
    }

    // Every node and page buffer must be back in its pool.
    void deinit() {
        pages.deinit();
        nodes.deinit();
        pins.deinit();
    }
};

} // namespace quorvel::page_list
