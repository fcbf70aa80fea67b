#include "terminal/page_list.h"
#include "terminal/page_list_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "os/mem.h"
#include "os/tagged_page_allocator.h"

namespace quorvel::page_list {

using namespace detail;

namespace {

page::Capacity capacityFor(std::uint16_t cols) {
    auto adjusted = page::std_capacity.adjust(cols);
    if (adjusted) return *adjusted;
    // Too wide for even one row of a standard page: keep the standard rows and give the page
    // a mapping of its own.
    page::Capacity cap = page::std_capacity;
    cap.cols = cols;
    return cap;
}

// Memory for a page of `bytes` (a multiple of 4096): a pooled standard buffer when it fits,
// else a mapping of its own. Zeroed either way.
struct PageMemory {
    std::span<std::byte> memory;
    bool own = false;
};

// Buffers in a mapping for a filling history: at least enough to hold a whole huge page when
// they start on its boundary, at most four huge pages' worth (and ten pages more).
constexpr std::size_t min_fill_group = (mem::huge_page_size + std_page_size - 1) / std_page_size;
constexpr std::size_t max_fill_group = 4 * mem::huge_page_size / std_page_size + 1;

// Buffers for a history that is filling, `count` of them in one mapping on a huge-page boundary
// that prefers huge pages: each 2 MiB then comes in with one fault where its 512 pages took one
// each, and is written and cleared with fewer TLB misses for as long as its buffers are reused.
// A huge page brings in the buffers it holds with the first of them; the pool hands them out
// next. Best effort: nothing changes when the mapping or the pool's list is refused.
void reserveFillBuffers(PageList::MemoryPool &pool, std::size_t count) {
    const std::size_t len = count * std_page_size;
    auto *base = static_cast<std::byte *>(pool.page_alloc.alloc(len, mem::huge_page_size));
    if (!base) return;
    mem::preferHugePages(base, len);
    std::array<PageBuffer *, max_fill_group> buffers;
    for (std::size_t i = 0; i < count; ++i) buffers[i] = reinterpret_cast<PageBuffer *>(base + i * std_page_size);
    const std::span<PageBuffer *const> taken(buffers.data(), count);
    if (!pool.pages.adopt(taken))
        for (PageBuffer *b : taken) pool.page_alloc.free(b, std_page_size, page_alignment);
}

// `filling`: the page will take rows until it is full (it follows a full page at the bottom),
// so a fresh standard buffer is faulted in at once. `fill_room`: how many more standard pages
// the history may take before its limits recycle pages.
Result<PageMemory> takeMemory(PageList::MemoryPool &pool, std::uint64_t bytes, bool filling,
                              std::uint64_t fill_room = 0) {
    PageMemory m;
    const bool mapped = pool.page_alloc.host() == PageList::taggedPageAllocator().host();
    if (bytes <= std_page_size) {
        if (filling && mapped && pool.pages.available() == 0 && fill_room >= min_fill_group)
            reserveFillBuffers(pool, static_cast<std::size_t>(std::min<std::uint64_t>(fill_room, max_fill_group)));
        bool untouched = false;
        auto buffer = pool.pages.create(&untouched);
        if (!buffer) return fail(buffer.error());
        mem::recommit(*buffer, std_page_size);
        m.memory = {(*buffer)->bytes, static_cast<std::size_t>(bytes)};
        // A buffer never handed out before is still the kernel's zero pages, as every buffer is
        // while a history first fills; one given back may be as its page left it.
        if (untouched && mapped) {
            if (filling) mem::prefault(m.memory.data(), std_page_size);
            return m;
        }
    } else {
        // A layout of 2 MiB or more is mostly a style set sized for a page of distinct styles,
        // which every new style probes at random: on a huge page boundary and in huge pages,
        // those probes seldom miss the TLB on top of the caches.
        const bool huge = mapped && bytes >= mem::huge_page_size;
        const auto len = static_cast<std::size_t>(bytes);
        void *p = pool.page_alloc.alloc(len, huge ? mem::huge_page_size : page_alignment);
        if (!p) return fail(Error::OutOfMemory);
        if (huge) mem::preferHugePages(p, (len + page_alignment - 1) & ~(page_alignment - 1));
        m.memory = {static_cast<std::byte *>(p), static_cast<std::size_t>(bytes)};
        m.own = true;
        // A fresh mapping is the kernel's zero pages: clearing it would fault in every page of
        // a large layout (megabytes for a long link) that its rows may never touch. A page that
        // rows will fill, below the huge-page size (most often one with more grapheme room,
        // which its rows fill along with their cells), is faulted in at once, as a standard one.
        if (mapped) {
            if (filling && !huge) mem::prefault(p, len);
            return m;
        }
    }
    std::memset(m.memory.data(), 0, m.memory.size());
    return m;
}

void giveBackMemory(PageList::MemoryPool &pool, std::span<std::byte> memory, bool own) {
    if (own)
        pool.page_alloc.free(memory.data(), memory.size(), page_alignment);
    else
        pool.pages.destroy(reinterpret_cast<PageBuffer *>(memory.data()));
}

Node *constructNode(Node *storage, std::span<std::byte> memory, const page::Capacity &cap, bool own) {
    Node *n = new (storage) Node{};
    n->data = page::Page::initBuf(memory, cap);
    n->own_memory = own;
    return n;
}

void returnNode(PageList::MemoryPool &pool, Node *n) {
    n->~Node();
    pool.nodes.destroy(n);
}

} // namespace

// --- Node ---

const page::Page &Node::page() const {
    QUORVEL_ASSERT(storage_tag == StorageTag::resident);
    return data;
}

// --- Pin movement ---

PinMove Pin::downOverflow(std::uint64_t n) const {
    const std::uint64_t below = usedRows(node) - (static_cast<std::uint64_t>(y) + 1);
    if (n <= below) return {PinMove::Tag::offset, Pin{node, static_cast<std::uint16_t>(y + n), x, false}};
    std::uint64_t left = n - below;
    Node *end = node; // last node with rows seen
    for (Node *it = node->next; it; it = it->next) {
        const std::uint16_t r = usedRows(it);
        if (r == 0) continue;
        const auto cx = std::min<std::uint16_t>(x, pageCols(it) - 1);
        if (r >= left) return {PinMove::Tag::offset, Pin{it, static_cast<std::uint16_t>(left - 1), cx, false}};
        left -= r;
        end = it;
    }
    const auto cx = end == node ? x : std::min<std::uint16_t>(x, pageCols(end) - 1);
    return {PinMove::Tag::overflow, Pin{end, static_cast<std::uint16_t>(usedRows(end) - 1), cx, false}, left};
}

PinMove Pin::upOverflow(std::uint64_t n) const {
    if (n <= y) return {PinMove::Tag::offset, Pin{node, static_cast<std::uint16_t>(y - n), x, false}};
    std::uint64_t left = n - y;
    Node *end = node;
    for (Node *it = node->prev; it; it = it->prev) {
        const std::uint16_t r = usedRows(it);
        if (r == 0) continue;
        const auto cx = std::min<std::uint16_t>(x, pageCols(it) - 1);
        if (r >= left) return {PinMove::Tag::offset, Pin{it, static_cast<std::uint16_t>(r - left), cx, false}};
        left -= r;
        end = it;
    }
    const auto cx = end == node ? x : std::min<std::uint16_t>(x, pageCols(end) - 1);
    return {PinMove::Tag::overflow, Pin{end, 0, cx, false}, left};
}

std::optional<Pin> Pin::down(std::uint64_t n) const {
    const PinMove m = downOverflow(n);
    if (m.tag == PinMove::Tag::overflow) return std::nullopt;
    return m.pin;
}

std::optional<Pin> Pin::up(std::uint64_t n) const {
    const PinMove m = upOverflow(n);
    if (m.tag == PinMove::Tag::overflow) return std::nullopt;
    return m.pin;
}

std::optional<Pin> Pin::rightWrap() const {
    if (x + 1 < pageCols(node)) return Pin{node, y, static_cast<std::uint16_t>(x + 1), false};
    auto below = down(1);
    if (!below) return std::nullopt;
    below->x = 0;
    return below;
}

// --- Limits ---

std::uint16_t PageList::rowsPerPage(std::uint16_t cols) {
    auto adjusted = page::std_capacity.adjust(cols);
    return adjusted ? adjusted->rows : page::std_capacity.rows;
}

void PageList::Limits::resize(std::uint16_t cols, std::uint16_t rows) {
    const std::uint64_t p = rowsPerPage(cols);
    const std::uint64_t pages = p >= rows ? 2 : (rows + p - 1) / p + 1;
    min_max_bytes = pages * std_page_size;
    min_max_rows = p;
}

void PageList::Limits::enforce(PageList &list, LimitKind kind) {
    if (list.total_rows <= list.rows) return;
    auto measure = [&] { return kind == LimitKind::rows ? list.total_rows - list.rows : list.page_size; };
    const std::uint64_t limit = kind == LimitKind::rows ? list.limits.effectiveRows() : list.limits.effectiveBytes();
    if (measure() <= limit) return;

    // Removing pages above it never moves the node that holds the active area's top row.
    const Node *active_node = list.activeTopLeft().node;
    std::uint64_t removed = 0;
    while (measure() > limit) {
        Node *f = list.first;
        if (f == active_node) break;
        list.tracked_pins.forEach([&](Pin *p) {
            if (p->node == f) p->garbage = true;
        });
        const std::uint16_t r = usedRows(f);
        list.erasePage(f);
        list.total_rows -= r;
        removed += r;
        if (kind == LimitKind::rows && list.total_rows <= list.rows) break;
    }
    if (removed != 0) list.fixupViewport(removed);
}

// --- construction and teardown ---

lib::Allocator PageList::taggedPageAllocator() {
    static const os::TaggedPageAllocator tagged(os::TaggedPageAllocator::application_specific_tag);
    return tagged.allocator();
}

PageList::PageList(PageList &&other) noexcept { *this = std::move(other); }

PageList &PageList::operator=(PageList &&other) noexcept {
    if (this == &other) return *this;
    deinit();
    pool = std::move(other.pool);
    first = std::exchange(other.first, nullptr);
    last = std::exchange(other.last, nullptr);
    page_serial = other.page_serial;
    page_serial_min = other.page_serial_min;
    page_size = std::exchange(other.page_size, 0);
    spare_node = std::exchange(other.spare_node, nullptr);
    spare_own_node = std::exchange(other.spare_own_node, nullptr);
    limits = other.limits;
    total_rows = std::exchange(other.total_rows, 0);
    tracked_pins = std::move(other.tracked_pins);
    viewport_pin = std::exchange(other.viewport_pin, nullptr);
    viewport_pin_row_offset = other.viewport_pin_row_offset;
    cols = other.cols;
    rows = other.rows;
    viewport = other.viewport;
    return *this;
}

Result<PageList> PageList::init(lib::Allocator alloc, std::uint16_t cols, std::uint16_t rows,
                                std::optional<std::uint64_t> max_bytes, std::optional<std::uint64_t> max_rows,
                                std::optional<lib::Allocator> page_alloc) {
    QUORVEL_ASSERT(cols > 0 && rows > 0);
    auto pool = MemoryPool::init(alloc, page_alloc.value_or(taggedPageAllocator()));
    if (!pool) return fail(pool.error());

    PageList list;
    list.pool = std::move(*pool);
    list.cols = cols;
    list.rows = rows;
    std::uint64_t serial = 0;
    auto pages = initPages(list.pool, serial, cols, rows);
    if (!pages) return fail(pages.error()); // the destructor gives the pool back
    list.first = pages->first;
    list.last = pages->last;
    list.page_serial = serial;
    list.page_size = pages->page_size;
    list.limits.max_bytes = max_bytes.value_or(Limits::unlimited);
    list.limits.max_rows = max_rows.value_or(Limits::unlimited);
    list.limits.resize(cols, rows);
    list.total_rows = rows;

    auto vp = list.pool.pins.create();
    if (!vp) return fail(vp.error());
    Pin *viewport_pin = new (*vp) Pin{list.first, 0, 0, false};
    auto set = datastruct::PointerSet<Pin>::init(alloc, 2);
    if (!set) {
        list.pool.pins.destroy(viewport_pin);
        return fail(set.error());
    }
    list.tracked_pins = std::move(*set);
    // Room for two was just made.
    QUORVEL_ASSERT(list.tracked_pins.insert(viewport_pin).has_value());
    list.viewport_pin = viewport_pin;
    return list;
}

void PageList::deinit() {
    tracked_pins.deinit();
    dropSpareOwn();
    if (spare_node) {
        spare_node->prev = spare_node->next = nullptr;
        releasePages(pool, std::exchange(spare_node, nullptr));
    }
    releasePages(pool, std::exchange(first, nullptr));
    last = nullptr;
    viewport_pin = nullptr;
    pool.deinit();
    page_size = 0;
    total_rows = 0;
}

Result<PageList::InitPages> PageList::initPages(MemoryPool &pool, std::uint64_t &serial, std::uint16_t cols,
                                                std::uint16_t rows) {
    QUORVEL_ASSERT(rows > 0);
    const page::Capacity cap = capacityFor(cols);
    const std::uint64_t bytes = layoutBytes(cap);
    InitPages out;
    std::uint32_t remaining = rows;
    while (remaining > 0) {
        auto storage = pool.nodes.create();
        if (!storage) {
            releasePages(pool, out.first);
            return fail(storage.error());
        }
        auto memory = takeMemory(pool, bytes, false);
        if (!memory) {
            pool.nodes.destroy(*storage);
            releasePages(pool, out.first);
            return fail(memory.error());
        }
        Node *n = constructNode(*storage, memory->memory, cap, memory->own);
        const auto used = static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, cap.rows));
        n->data.size.rows = used;
        n->data.size.cols = cols;
        n->serial = serial++;
        n->prev = out.last;
        if (out.last)
            out.last->next = n;
        else
            out.first = n;
        out.last = n;
        out.page_size += memory->own ? bytes : std_page_size;
        remaining -= used;
    }
    return out;
}

void PageList::releasePages(MemoryPool &pool, Node *first) {
    for (Node *n = first; n;) {
        Node *next = n->next;
        n->restoreDiscarding();
        // Pooled buffers go back to the pool, which unmaps them when it is torn down.
        giveBackMemory(pool, n->data.memory, n->own_memory);
        returnNode(pool, n);
        n = next;
    }
}

void PageList::destroyNodeExt(Node *node, std::uint64_t *total) {
    page::Page &p = node->restoreDiscarding();
    std::span<std::byte> memory = p.memory;
    if (total) *total -= node->own_memory ? memory.size() : std_page_size;
    if (!node->own_memory) {
        // Pooled buffers go back blank and decommitted: they stay mapped for the next page.
        std::memset(memory.data(), 0, memory.size());
        mem::decommit(memory.data(), memory.size());
    }
    giveBackMemory(pool, memory, node->own_memory);
    returnNode(pool, node);
}

void PageList::retireReplaced(Node *node) {
    if (node->own_memory && node->storage_tag == StorageTag::resident) {
        // The newest replaced size is the one the next rebuild most likely needs.
        dropSpareOwn();
        page_size -= node->data.memory.size();
        node->prev = node->next = nullptr;
        spare_own_node = node;
        return;
    }
    destroyNodeExt(node, &page_size);
}

void PageList::dropSpareOwn() {
    if (spare_own_node) destroyNodeExt(std::exchange(spare_own_node, nullptr), nullptr);
}

void PageList::erasePage(Node *node) {
    QUORVEL_ASSERT(node == first || node == last);
    QUORVEL_ASSERT(first != last);
    Node *fallback = node->prev ? node->prev : node->next;
    tracked_pins.forEach([&](Pin *p) {
        if (p->node != node) return;
        p->node = fallback;
        p->y = 0;
        p->x = 0;
    });
    unlink(*this, node);
    // Pages erased at the scrollback limit are followed by new ones within a page's worth of
    // rows: one standard buffer is kept as it is, so it is cleared once when reused instead of
    // being cleared, decommitted and faulted back in. A grown page (a mapping of its own, as
    // for a full link map) is kept the way a rebuild keeps the page it replaced, for the next
    // page of its size instead of an munmap and a fresh mapping per page.
    if (!spare_node && !node->own_memory && node->storage_tag == StorageTag::resident) {
        node->prev = node->next = nullptr;
        page_size -= std_page_size;
        spare_node = node;
        return;
    }
    if (node->own_memory) {
        retireReplaced(node);
        return;
    }
    destroyNodeExt(node, &page_size);
}

// --- positions ---

Result<Pin *> PageList::trackPin(Pin p) {
    auto storage = pool.pins.create();
    if (!storage) return fail(storage.error());
    Pin *tracked = new (*storage) Pin(p);
    if (auto inserted = tracked_pins.insert(tracked); !inserted) {
        pool.pins.destroy(tracked);
        return fail(inserted.error());
    }
    return tracked;
}

void PageList::untrackPin(Pin *p) {
    QUORVEL_ASSERT(p != viewport_pin);
    if (tracked_pins.remove(p)) pool.pins.destroy(p);
}

Pin PageList::activeTopLeft() const {
    std::uint64_t remaining = rows;
    Node *n = last;
    while (n && remaining > usedRows(n)) {
        remaining -= usedRows(n);
        n = n->prev;
    }
    QUORVEL_ASSERT(n != nullptr);
    return Pin{n, static_cast<std::uint16_t>(usedRows(n) - remaining), 0, false};
}

Pin PageList::getTopLeft(point::Tag tag) const {
    switch (tag) {
    case point::Tag::active: return activeTopLeft();
    case point::Tag::screen:
    case point::Tag::history: return Pin{first, 0, 0, false};
    case point::Tag::viewport:
        switch (viewport) {
        case Viewport::active: return activeTopLeft();
        case Viewport::top: return Pin{first, 0, 0, false};
        case Viewport::pin: return *viewport_pin;
        }
        break;
    }
    lib::panic("invalid point tag");
}

std::optional<Pin> PageList::getBottomRight(point::Tag tag) const {
    switch (tag) {
    case point::Tag::active:
    case point::Tag::screen:
        return Pin{last, static_cast<std::uint16_t>(usedRows(last) - 1), static_cast<std::uint16_t>(pageCols(last) - 1),
                   false};
    case point::Tag::viewport: {
        const PinMove m = getTopLeft(point::Tag::viewport).downOverflow(rows - 1);
        QUORVEL_ASSERT(m.tag == PinMove::Tag::offset);
        Pin br = m.pin;
        br.x = static_cast<std::uint16_t>(pageCols(br.node) - 1);
        return br;
    }
    case point::Tag::history: {
        const Pin tl = activeTopLeft();
        if (tl.y > 0)
            return Pin{tl.node, static_cast<std::uint16_t>(tl.y - 1), static_cast<std::uint16_t>(pageCols(tl.node) - 1),
                       false};
        for (Node *n = tl.node->prev; n; n = n->prev) {
            if (usedRows(n) == 0) continue;
            return Pin{n, static_cast<std::uint16_t>(usedRows(n) - 1), static_cast<std::uint16_t>(pageCols(n) - 1), false};
        }
        return std::nullopt;
    }
    }
    lib::panic("invalid point tag");
}

std::optional<Pin> PageList::pin(point::Point pt) const {
    if (pt.coord.x >= cols) return std::nullopt;
    const PinMove m = getTopLeft(pt.tag).downOverflow(pt.coord.y);
    if (m.tag == PinMove::Tag::overflow) return std::nullopt;
    if (pt.coord.x >= pageCols(m.pin.node)) return std::nullopt;
    return Pin{m.pin.node, m.pin.y, pt.coord.x, false};
}

std::optional<point::Point> PageList::pointFromPin(point::Tag tag, Pin p) const {
    const Pin tl = getTopLeft(tag);
    std::uint64_t row;
    if (p.node == tl.node) {
        if (p.y < tl.y) return std::nullopt;
        row = p.y - tl.y;
    } else {
        std::uint64_t count = usedRows(tl.node) - tl.y;
        const Node *n = tl.node->next;
        for (; n && n != p.node; n = n->next) {
            count += usedRows(n);
            if (count > u32_max) return std::nullopt;
        }
        if (!n) return std::nullopt;
        row = count + p.y;
    }
    if (row > u32_max) return std::nullopt;
    return point::Point{tag, {p.x, static_cast<std::uint32_t>(row)}};
}

bool PageList::pinIsActive(const Node *node, std::uint16_t y) const {
    const Pin tl = activeTopLeft();
    if (node == tl.node) return y >= tl.y;
    for (const Node *n = tl.node->next; n; n = n->next)
        if (n == node) return true;
    return false;
}

void PageList::fixupViewport(std::uint64_t removed) {
    viewport_pin->garbage = false;
    switch (viewport) {
    case Viewport::active: return;
    case Viewport::top: {
        const Pin tl = activeTopLeft();
        if (tl.node == first && tl.y == 0) viewport = Viewport::active;
        return;
    }
    case Viewport::pin:
        if (pinIsActive(*viewport_pin)) {
            viewport = Viewport::active;
        } else if (viewport_pin_row_offset) {
            if (*viewport_pin_row_offset < removed) {
                viewport = Viewport::top;
                viewport_pin_row_offset.reset();
            } else {
                *viewport_pin_row_offset -= removed;
            }
        }
        return;
    }
}

void PageList::movePinsOnNode(const Node *from, Pin to, bool set_garbage) {
    tracked_pins.forEach([&](Pin *p) {
        if (p->node != from) return;
        p->node = to.node;
        p->y = to.y;
        p->x = to.x;
        if (set_garbage) p->garbage = true;
    });
}

void PageList::retargetPins(const Node *from, Node *to) {
    tracked_pins.forEach([&](Pin *p) {
        if (p->node == from) p->node = to;
    });
}

// --- growth ---

page::Capacity PageList::capacityForCols() const { return capacityFor(cols); }

// The standard capacity, with the grapheme, style, link or URI room of the last page where
// that page uses more than a standard page has: output dense in clusters, styles or linked
// cells then fills each new page without rebuilding it larger (a copy of all its rows each
// time, up to nine for a link map) after its first rows, and the page recycled for it at the
// byte limit is one of the same size, reused as it is. Once a page is filled with plainer
// output, the next one is standard again.
page::Capacity PageList::capacityForNewPage() const {
    page::Capacity cap = capacityForCols();
    if (!last || last->storage_tag != StorageTag::resident) return cap;
    const page::Page &lp = last->page();
    if (lp.capacity.rows != cap.rows || lp.capacity.cols != cap.cols) return cap;
    if (lp.capacity.grapheme_bytes > cap.grapheme_bytes && 16 * graphemeChunksInUse(lp) > cap.grapheme_bytes)
        cap.grapheme_bytes = lp.capacity.grapheme_bytes;
    if (lp.capacity.styles > cap.styles && stylesInUse(lp) > style::StyleSet::Layout::init(cap.styles).item_count)
        cap.styles = lp.capacity.styles;
    if (lp.capacity.hyperlink_bytes > cap.hyperlink_bytes) {
        const page::Page::MetaLayout std_layout = page::Page::MetaLayout::init(cap);
        const std::uint64_t std_cells = std_layout.hyperlink_map_layout.capacity * page::HyperlinkMap::Map::max_load / 100;
        if (linkedCellsInUse(lp) > std_cells || linksInUse(lp) > std_layout.hyperlink_set_layout.item_count)
            cap.hyperlink_bytes = lp.capacity.hyperlink_bytes;
    }
    if (lp.capacity.string_bytes > cap.string_bytes && 32 * stringChunksInUse(lp) > cap.string_bytes)
        cap.string_bytes = lp.capacity.string_bytes;
    return cap;
}

std::uint64_t PageList::fillRoom() const {
    const std::uint64_t per_page = rowsPerPage(cols);
    const std::uint64_t max_rows = limits.effectiveRows();
    // The pages of the history's rows and the active area's, and the one that starts past the
    // row limit before the oldest one goes.
    const std::uint64_t by_rows = max_rows >= std::numeric_limits<std::uint64_t>::max() / 2
                                      ? max_rows
                                      : (max_rows + rows + per_page - 1) / per_page + 1;
    const std::uint64_t room = std::min(limits.effectiveBytes() / std_page_size, by_rows);
    const std::uint64_t held = page_size / std_page_size;
    return room > held ? room - held : 0;
}

Result<Node *> PageList::createNode(const page::Capacity &cap, bool filling) {
    const std::uint64_t bytes = layoutBytes(cap);
    if (spare_own_node && spare_own_node->data.memory.size() == bytes) {
        Node *n = std::exchange(spare_own_node, nullptr);
        std::byte *buffer = n->data.memory.data();
        std::memset(buffer, 0, static_cast<std::size_t>(bytes));
        n->~Node();
        n = constructNode(n, {buffer, static_cast<std::size_t>(bytes)}, cap, true);
        page_size += bytes;
        n->serial = page_serial++;
        return n;
    }
    if (spare_node && !spare_node->own_memory && spare_node->storage_tag == StorageTag::resident &&
        bytes <= std_page_size) {
        Node *n = std::exchange(spare_node, nullptr);
        std::byte *buffer = n->data.memory.data();
        // Only the bytes the spare's page used can be dirty; the rest of the buffer is zero.
        std::memset(buffer, 0, std::max<std::size_t>(n->data.memory.size(), static_cast<std::size_t>(bytes)));
        n->~Node();
        n = constructNode(n, {buffer, static_cast<std::size_t>(bytes)}, cap, false);
        page_size += std_page_size;
        n->serial = page_serial++;
        return n;
    }
    auto storage = pool.nodes.create();
    if (!storage) return fail(storage.error());
    auto memory = takeMemory(pool, bytes, filling, filling ? fillRoom() : 0);
    if (!memory) {
        pool.nodes.destroy(*storage);
        return fail(memory.error());
    }
    Node *n = constructNode(*storage, memory->memory, cap, memory->own);
    page_size += memory->own ? bytes : std_page_size;
    n->serial = page_serial++;
    return n;
}

Result<Node *> PageList::growPage() {
    page::Page &lp = last->restore();
    if (lp.size.rows < lp.capacity.rows) {
        ++lp.size.rows;
        ++total_rows;
        enforceAfterGrowth();
        return nullptr;
    }

    const page::Capacity cap = capacityForNewPage();
    // The oldest page is recycled when the new one would pass the byte limit; a new page
    // larger than a standard one counts with its size, or it would be mapped and the oldest
    // dropped right after, for every page.
    const std::uint64_t new_bytes = std::max<std::uint64_t>(layoutBytes(cap), std_page_size);
    if (first != last && page_size + new_bytes > limits.effectiveBytes()) {
        Node *r = first;
        unlink(*this, r);
        const std::uint16_t r_rows = usedRows(r);
        total_rows -= r_rows;
        if (total_rows + 1 < rows) {
            // The oldest page still holds rows the active area needs.
            linkAfter(*this, nullptr, r);
            total_rows += r_rows;
        } else {
            // A page is reused when its memory has the new page's size: a pooled buffer for a
            // standard page, or a mapping of its own of exactly that length. Otherwise it is
            // replaced, and the replacement is made before anything changes, so a refused
            // allocation leaves the list as it was.
            const std::uint64_t bytes = layoutBytes(cap);
            const bool reuse = r->own_memory ? r->data.memory.size() == bytes : bytes <= std_page_size;
            Node *fresh = nullptr;
            if (!reuse) {
                auto made = createNode(cap);
                if (!made) {
                    linkAfter(*this, nullptr, r);
                    total_rows += r_rows;
                    return fail(made.error());
                }
                fresh = *made;
            }

            if (viewport == Viewport::pin && viewport_pin_row_offset) {
                if (*viewport_pin_row_offset < r_rows) {
                    viewport = Viewport::top;
                    viewport_pin_row_offset.reset();
                } else {
                    *viewport_pin_row_offset -= r_rows;
                }
            }
            movePinsOnNode(r, Pin{first, 0, 0, false}, true);
            viewport_pin->garbage = false;

            if (fresh) {
                destroyNodeExt(r, &page_size);
                r = fresh;
            } else {
                page::Page &rp = r->restoreDiscarding();
                std::byte *buffer = rp.memory.data();
                std::memset(buffer, 0, rp.memory.size());
                const bool own = r->own_memory;
                r->~Node();
                r = constructNode(r, {buffer, static_cast<std::size_t>(bytes)}, cap, own);
                r->serial = page_serial++;
            }
            r->data.size.rows = 1;
            linkAfter(*this, last, r);
            ++total_rows;
            settleRecycledViewport();
            enforceAfterGrowth();
            return r;
        }
    }

    auto made = createNode(cap, true);
    if (!made) return fail(made.error());
    Node *n = *made;
    n->data.size.rows = 1;
    linkAfter(*this, last, n);
    ++total_rows;
    enforceAfterGrowth();
    return n;
}

// A pinned viewport whose pin was parked on the new first row by recycling may now reach the
// active area (when the recycled page held all of the history); it then shows the active area.
void PageList::settleRecycledViewport() {
    if (viewport == Viewport::pin && total_rows >= rows && pinIsActive(*viewport_pin)) {
        viewport = Viewport::active;
        viewport_pin_row_offset.reset();
    }
}

} // namespace quorvel::page_list
