// Rebuilding a page with more room when one of its fixed containers is full.

#include <algorithm>
#include <cstring>
#include <limits>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using namespace detail;

namespace {

// A layout offset is 32 bits, so no page may reach 4 GiB.
constexpr std::uint64_t max_layout_bytes = std::uint64_t{1} << 32;

// The next value of a capacity field: a start value from 0, doubling, then the field's maximum
// once doubling would pass it; none when the field is at its maximum already.
template <typename T>
std::optional<T> grownValue(T v, T start) {
    constexpr T max = std::numeric_limits<T>::max();
    constexpr T half = T{1} << (std::numeric_limits<T>::digits - 1);
    if (v == 0) return start;
    if (v < half) return static_cast<T>(v * 2);
    if (v < max) return max;
    return std::nullopt;
}

using Field = PageList::IncreaseCapacity;

std::optional<Field> fieldFor(page::CloneError e) {
    switch (e) {
    case page::CloneError::StyleSetOutOfMemory: return Field::styles;
    case page::CloneError::StyleSetNeedsRehash:
    case page::CloneError::HyperlinkSetNeedsRehash: return std::nullopt;
    case page::CloneError::StringAllocOutOfMemory: return Field::string_bytes;
    case page::CloneError::HyperlinkMapOutOfMemory:
    case page::CloneError::HyperlinkSetOutOfMemory: return Field::hyperlink_bytes;
    case page::CloneError::GraphemeMapOutOfMemory:
    case page::CloneError::GraphemeAllocOutOfMemory: return Field::grapheme_bytes;
    }
    return std::nullopt;
}

// A rebuild at the same capacity that did not cure a full set: grow the set itself.
Field fieldForRepeatedRehash(page::CloneError e) {
    return e == page::CloneError::HyperlinkSetNeedsRehash ? Field::hyperlink_bytes : Field::styles;
}

void logCloneFailure(page::CloneError e) {
    log::err(log_scope, "increaseCapacity clone failed err=", e);
}

bool canCopyInBlocks(const page::Page &old, const page::Capacity &cap) {
    const page::Capacity &c = old.capacity;
    // Rows and cells stay where they are only for the same rows and columns; links would need
    // their strings moved.
    return c.rows == cap.rows && c.cols == cap.cols && cap.styles >= c.styles &&
           cap.grapheme_bytes >= c.grapheme_bytes && old.hyperlink_set.nextId() == 1 &&
           old.hyperlink_map.map(old.memory.data()).count() == 0;
}

// The style set of a page grown for style room: every living style goes into the larger set
// under its own id with its own count, so the copied cells keep their ids. (A cell-by-cell
// copy numbers the styles again in the order the cells use them.)
bool placeStylesWithTheirIds(page::Page &fresh, const page::Page &old) {
    const std::byte *src = old.memory.data();
    std::byte *dst = fresh.memory.data();
    for (style::Id id = 1; id < old.styles.nextId(); ++id) {
        const auto &item = old.styles.itemAt(src, id);
        if (item.ref == 0) continue;
        if (!fresh.styles.placeWithId(dst, item.value, id, item.ref)) return false;
    }
    return true;
}

// Rows, cells and styles without a cell-by-cell copy, for a page that grows only its style or
// grapheme room; grapheme entries are made again in the new grapheme memory.
bool copyInBlocks(page::Page &fresh, const page::Page &old) {
    const page::Page::Layout from = old.layout();
    QUORVEL_ASSERT(canCopyInBlocks(old, fresh.capacity) && from.meta_start == fresh.layout().meta_start);
    std::byte *dst = fresh.memory.data();
    const std::byte *src = old.memory.data();
    // The row words as they are (rows may have moved within the page), then the used rows'
    // cells; rows past the used count are blank in both pages.
    std::memcpy(dst, src, from.rows_size);
    for (std::uint16_t y = 0; y < old.size.rows; ++y) {
        const size::Offset cells = old.getRow(y).cells();
        std::memcpy(dst + cells, src + cells, std::size_t{old.size.cols} * sizeof(page::Cell));
    }
    if (fresh.capacity.styles == old.capacity.styles) {
        const std::size_t styles_at = from.meta_start + from.meta.styles_start;
        std::memcpy(dst + styles_at, src + styles_at, from.meta.styles_layout.total_size);
        fresh.styles = old.styles;
    } else if (!placeStylesWithTheirIds(fresh, old)) {
        return false;
    }
    fresh.size = old.size;
    bool fitted = true;
    auto map = fresh.grapheme_map.map(dst);
    old.grapheme_map.map(src).forEach([&](size::Offset key, const size::Slice<std::uint32_t> &slice) {
        if (!fitted) return;
        auto copy = fresh.grapheme_alloc.alloc<std::uint32_t>(dst, slice.len);
        if (!copy) {
            fitted = false;
            return;
        }
        std::memcpy(size::at<std::uint32_t>(dst, copy->offset), size::at<std::uint32_t>(src, slice.offset),
                    slice.len * sizeof(std::uint32_t));
        if (!map.putNoClobber(key, *copy)) fitted = false;
    });
    return fitted;
}

} // namespace

Result<page::Capacity> PageList::grownCapacity(const page::Capacity &old, IncreaseCapacity field, std::uint64_t used,
                                               std::uint16_t used_rows) {
    page::Capacity cap = old;
    switch (field) {
    case IncreaseCapacity::styles: {
        auto v = grownValue<std::uint16_t>(cap.styles, 16);
        if (!v) return fail(Error::OutOfSpace);
        cap.styles = *v;
        break;
    }
    case IncreaseCapacity::grapheme_bytes: {
        auto v = grownValue<std::uint32_t>(cap.grapheme_bytes, 1024);
        if (!v) return fail(Error::OutOfSpace);
        cap.grapheme_bytes = *v;
        break;
    }
    case IncreaseCapacity::hyperlink_bytes: {
        auto v = grownValue<std::uint16_t>(cap.hyperlink_bytes, 192);
        if (!v) return fail(Error::OutOfSpace);
        cap.hyperlink_bytes = *v;
        break;
    }
    case IncreaseCapacity::string_bytes: {
        auto v = grownValue<std::uint32_t>(cap.string_bytes, 2048);
        if (!v) return fail(Error::OutOfSpace);
        cap.string_bytes = *v;
        break;
    }
    }
    if (layoutBytes(cap) >= max_layout_bytes) return fail(Error::OutOfSpace);

    // Styles and grapheme memory are sized for the page's full row capacity at once when the rows
    // used so far predict more than a doubling: a quarter over the projection, at most 32 times
    // the old value.
    if (field != IncreaseCapacity::styles && field != IncreaseCapacity::grapheme_bytes) return cap;
    if (used == 0 || used_rows == 0) return cap;
    const bool styles = field == IncreaseCapacity::styles;
    const std::uint64_t v = styles ? old.styles : old.grapheme_bytes;
    const std::uint64_t max =
        styles ? std::numeric_limits<std::uint16_t>::max() : std::numeric_limits<std::uint32_t>::max();
    std::uint64_t e = used * old.rows / used_rows;
    e += e / 4;
    e = std::min({e, 32 * v, max});
    if (e <= (styles ? cap.styles : cap.grapheme_bytes)) return cap;
    page::Capacity estimated = cap;
    if (styles)
        estimated.styles = static_cast<std::uint16_t>(e);
    else
        estimated.grapheme_bytes = static_cast<std::uint32_t>(e);
    return layoutBytes(estimated) < max_layout_bytes ? estimated : cap;
}

Result<Node *> PageList::increaseCapacity(Node *node, std::optional<IncreaseCapacity> field,
                                          std::optional<style::Id> block_copy_held) {
    page::Page &old = node->restore();
    page::Capacity cap = old.capacity;
    if (field) {
        const std::uint64_t used = *field == IncreaseCapacity::styles           ? stylesInUse(old)
                                   : *field == IncreaseCapacity::grapheme_bytes ? 16 * graphemeChunksInUse(old)
                                                                                : 0;
        auto grown = grownCapacity(old.capacity, *field, used, old.size.rows);
        if (!grown) return fail(grown.error());
        cap = *grown;
    }

    auto made = createNode(cap);
    if (!made) return fail(made.error());
    Node *n = *made;
    // The finished page takes the old one's place: its dirty rows, its pins and its spot in the list.
    auto swapIn = [&](page::Page &done) -> Node * {
        done.dirty = old.dirty;
        retargetPins(node, n);
        linkAfter(*this, node, n);
        unlink(*this, node);
        retireReplaced(node);
        return n;
    };
    // A page a failed copy route wrote into is not used: the next route starts on a fresh one.
    auto freshNode = [&]() -> Result<void> {
        destroyNodeExt(n, &page_size);
        auto again = createNode(cap);
        if (!again) return fail(again.error());
        n = *again;
        return {};
    };
    page::Page &fresh = n->restore();
    // More grapheme or style room leaves rows and cells where they are: they are copied as
    // blocks, styles keep their ids and only the grapheme entries are made again, instead of
    // cloning every cell. The whole-page clone below is the reference (and does the other
    // fields and the rebuilds at the same size, which renumber the styles).
    const bool block_field = field == IncreaseCapacity::grapheme_bytes || field == IncreaseCapacity::styles;
    if (block_copy_held && block_field && canCopyInBlocks(old, cap)) {
        if (copyInBlocks(fresh, old)) {
            if (*block_copy_held != style::default_id) fresh.styles.release(fresh.memory.data(), *block_copy_held);
            return swapIn(fresh);
        }
        // More room cannot run out, but a style set may reach its probe length limit.
        if (auto r = freshNode(); !r) return fail(r.error());
    }
    page::Page &blank = n->restore();
    blank.size.rows = old.size.rows;
    blank.size.cols = old.size.cols;
    // A rebuild at the same size (a style set out of ids, most of them dead) copies in blocks
    // and gives the clone's page exactly; what it cannot take goes the clone's way.
    if (!field && blank.canCloneAllRowsInBlocks(old)) {
        if (blank.cloneAllRowsInBlocks(old)) return swapIn(blank);
        // The clone then fails the same way, on a fresh page.
        if (auto r = freshNode(); !r) return fail(r.error());
    }
    page::Page &clean = n->restore();
    clean.size.rows = old.size.rows;
    clean.size.cols = old.size.cols;
    // The rows fitted the old page, so they fit a page at least as large; if they do not, the
    // old page stays as it was and the caller learns that this page cannot grow.
    if (auto copied = clean.cloneAllRowsFrom(old); !copied) {
        logCloneFailure(copied.error());
        destroyNodeExt(n, &page_size);
        return fail(Error::OutOfSpace);
    }
    return swapIn(clean);
}

Result<Node *> PageList::cloneRowGrowCapacity(Node *node, std::uint16_t y, const page::Page &src_page,
                                              const page::Row &src_row) {
    QUORVEL_ASSERT(&node->page() != &src_page);
    Node *n = node;
    bool rebuilt_for_rehash = false;
    while (true) {
        page::Page &dst = n->restore();
        auto e = cloneRow(dst, src_page, y, src_row, 0, dst.size.cols);
        if (!e) return n;
        std::optional<IncreaseCapacity> field = fieldFor(*e);
        if (!field && rebuilt_for_rehash) field = fieldForRepeatedRehash(*e);
        rebuilt_for_rehash = !field;
        auto grown = increaseCapacity(n, field);
        if (!grown) return fail(grown.error());
        n = *grown;
    }
}

} // namespace quorvel::page_list
