// The cursor's style, hyperlink and grapheme registrations, and what the screen does when a
// page container is full: rebuild the page larger, or split it when it cannot grow.

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "lib/log.h"
#include "terminal/screen.h"
#include "terminal/screen_internal.h"

namespace quorvel::screen {

using namespace detail;
using IncreaseCapacity = PageList::IncreaseCapacity;

std::string_view hyperlinkErrorName(Screen::HyperlinkError e) {
    switch (e) {
    case Screen::HyperlinkError::OutOfMemory: return "error.OutOfMemory";
    case Screen::HyperlinkError::StringsOutOfMemory: return "error.StringsOutOfMemory";
    case Screen::HyperlinkError::SetOutOfMemory: return "error.SetOutOfMemory";
    case Screen::HyperlinkError::SetNeedsRehash: return "error.SetNeedsRehash";
    }
    return "error.Unknown";
}

std::optional<IncreaseCapacity> capacityFieldFor(page::CloneError error) {
    using page::CloneError;
    switch (error) {
    case CloneError::HyperlinkMapOutOfMemory:
    case CloneError::HyperlinkSetOutOfMemory: return IncreaseCapacity::hyperlink_bytes;
    case CloneError::StyleSetOutOfMemory: return IncreaseCapacity::styles;
    case CloneError::StyleSetNeedsRehash:
    case CloneError::HyperlinkSetNeedsRehash: return std::nullopt;
    case CloneError::StringAllocOutOfMemory: return IncreaseCapacity::string_bytes;
    case CloneError::GraphemeMapOutOfMemory:
    case CloneError::GraphemeAllocOutOfMemory: return IncreaseCapacity::grapheme_bytes;
    }
    return std::nullopt;
}

// --- style ---

Result<void> Screen::manualStyleUpdateGrowing(std::optional<Error> failed) {
    {
        if (!failed) {
            page::Page &page = pageOf(*cursor.pin);
            if (cursor.style_id != style::default_id) page.styles.release(page.memory.data(), cursor.style_id);
            cursor.style_id = style::default_id;
            if (cursor.style.isDefault()) return {};
            auto id = page.styles.add(page.memory.data(), cursor.style);
            if (id) {
                cursor.style_id = *id;
                return {};
            }
            failed = id.error();
        }
        const auto field = *failed == Error::NeedsRehash ? std::nullopt : std::optional(IncreaseCapacity::styles);
        auto grown = increaseCapacity(cursor.pin->node, field);
        if (!grown) {
            if (grown.error() != Error::OutOfSpace) return fail(grown.error());
            if (auto split = splitForCapacity(*cursor.pin); !split) return fail(split.error());
        }
    }

    page::Page &page = pageOf(*cursor.pin);
    auto id = page.styles.add(page.memory.data(), cursor.style);
    if (id) {
        cursor.style_id = *id;
        return {};
    }
    if (id.error() == Error::NeedsRehash) {
        log::err(log_scope, "style rehash resulted in needs rehash");
        return {};
    }
    log::err(log_scope, "style addition failed after capacity increase");
    return fail(Error::OutOfMemory);
}

// --- hyperlinks ---

namespace {

// A link that borrows its bytes; startHyperlinkOnce copies what it keeps.
hyperlink::Hyperlink borrowedLink(std::string_view uri, std::optional<std::string_view> id, std::uint32_t implicit) {
    hyperlink::Hyperlink link;
    link.uri = {const_cast<char *>(uri.data()), uri.size()};
    if (id) {
        link.id_kind = hyperlink::IdKind::explicit_id;
        link.explicit_id = {const_cast<char *>(id->data()), id->size()};
    } else {
        link.id_kind = hyperlink::IdKind::implicit_id;
        link.implicit_id = implicit;
    }
    return link;
}

std::string_view uriOf(const hyperlink::Hyperlink &link) { return {link.uri.data(), link.uri.size()}; }
std::string_view idOf(const hyperlink::Hyperlink &link) { return {link.explicit_id.data(), link.explicit_id.size()}; }

// Copies bytes into the page's string memory; an empty string takes no chunk.
std::optional<size::Slice<std::uint8_t>> putString(page::Page &page, std::string_view s) {
    if (s.empty()) return size::Slice<std::uint8_t>{0, 0};
    auto slice = page.string_alloc.alloc<std::uint8_t>(page.memory.data(), s.size());
    if (!slice) return std::nullopt;
    std::memcpy(page.memory.data() + slice->offset, s.data(), s.size());
    return *slice;
}

void freeString(page::Page &page, size::Slice<std::uint8_t> s) {
    if (s.len != 0) page.string_alloc.free(page.memory.data(), s);
}

} // namespace

Result<void> Screen::startHyperlink(std::string_view uri, std::optional<std::string_view> id) {
    // A link needs a target; an empty one only ends the current link.
    if (uri.empty()) {
        endHyperlink();
        return {};
    }
    if (id && id->empty()) id.reset();
    std::uint32_t implicit = 0;
    if (!id) implicit = cursor.implicit_id_next++;
    const hyperlink::Hyperlink link = borrowedLink(uri, id, implicit);

    Error failure = Error::OutOfMemory;
    bool rehashed = false;
    for (;;) {
        auto r = startHyperlinkOnce(link);
        if (r) return {};
        std::optional<IncreaseCapacity> field;
        switch (r.error()) {
        case HyperlinkError::OutOfMemory: break;
        case HyperlinkError::StringsOutOfMemory: field = IncreaseCapacity::string_bytes; break;
        case HyperlinkError::SetOutOfMemory: field = IncreaseCapacity::hyperlink_bytes; break;
        case HyperlinkError::SetNeedsRehash:
            // A rebuild keeps the ids of living entries, so when the id range stays
            // exhausted a second rebuild would change nothing: grow the set instead.
            if (rehashed) field = IncreaseCapacity::hyperlink_bytes;
            rehashed = true;
            break;
        }
        if (r.error() == HyperlinkError::OutOfMemory) break;
        auto grown = increaseCapacity(cursor.pin->node, field);
        if (!grown) {
            failure = grown.error();
            break;
        }
    }
    if (!id) --cursor.implicit_id_next;
    return fail(failure);
}

std::expected<void, Screen::HyperlinkError> Screen::startHyperlinkOnce(const hyperlink::Hyperlink &link) {
    const bool is_explicit = link.id_kind == hyperlink::IdKind::explicit_id;
    auto owned = is_explicit ? hyperlink::Hyperlink::initExplicit(allocator, uriOf(link), idOf(link))
                             : hyperlink::Hyperlink::initImplicit(allocator, uriOf(link), link.implicit_id);
    if (!owned) return std::unexpected(HyperlinkError::OutOfMemory);
    hyperlink::Hyperlink *record = allocator.create<hyperlink::Hyperlink>(*owned);
    if (!record) {
        owned->deinit(allocator);
        return std::unexpected(HyperlinkError::OutOfMemory);
    }
    auto dropRecord = [&] {
        record->deinit(allocator);
        allocator.destroy(record);
    };

    endHyperlink();

    page::Page &page = pageOf(*cursor.pin);
    hyperlink::PageEntry entry;
    const auto uri = putString(page, uriOf(link));
    if (!uri) {
        dropRecord();
        return std::unexpected(HyperlinkError::StringsOutOfMemory);
    }
    entry.uri = *uri;
    if (is_explicit) {
        const auto id = putString(page, idOf(link));
        if (!id) {
            freeString(page, *uri);
            dropRecord();
            return std::unexpected(HyperlinkError::StringsOutOfMemory);
        }
        entry.id_kind = hyperlink::IdKind::explicit_id;
        entry.explicit_id = *id;
    } else {
        entry.id_kind = hyperlink::IdKind::implicit_id;
        entry.implicit_id = link.implicit_id;
    }

    auto id = page.hyperlink_set.add(page.memory.data(), entry, hyperlink::Set{&page});
    if (!id) {
        entry.free(page);
        dropRecord();
        return std::unexpected(id.error() == Error::NeedsRehash ? HyperlinkError::SetNeedsRehash
                                                                 : HyperlinkError::SetOutOfMemory);
    }
    cursor.hyperlink = record;
    cursor.hyperlink_id = *id;
    return {};
}

void Screen::endHyperlink() {
    if (cursor.hyperlink_id != 0) {
        page::Page &page = pageOf(*cursor.pin);
        page.hyperlink_set.release(page.memory.data(), cursor.hyperlink_id);
        cursor.hyperlink_id = 0;
    }
    if (cursor.hyperlink) {
        cursor.hyperlink->deinit(allocator);
        allocator.destroy(cursor.hyperlink);
        cursor.hyperlink = nullptr;
    }
}

Result<void> Screen::cursorSetHyperlink() {
    QUORVEL_ASSERT(cursor.hyperlink_id != 0);
    for (;;) {
        page::Page &page = pageOf(*cursor.pin);
        if (page.setHyperlink(*cursor.row, *cursor.cell, cursor.hyperlink_id)) return {};

        // The map is full. The rebuilt page must also have room for the cursor's own link,
        // which is re-registered there, so string memory is checked (and grown) first.
        while (cursor.hyperlink) {
            page::Page &p = pageOf(*cursor.pin);
            const auto probe = putString(p, uriOf(*cursor.hyperlink));
            if (probe) {
                freeString(p, *probe);
                break;
            }
            auto grown = increaseCapacity(cursor.pin->node, IncreaseCapacity::string_bytes);
            if (!grown) return fail(grown.error());
        }
        auto grown = increaseCapacity(cursor.pin->node, IncreaseCapacity::hyperlink_bytes);
        if (!grown) return fail(grown.error());
        if (cursor.hyperlink_id == 0) return {};
    }
}

// --- graphemes ---

Result<void> Screen::appendGrapheme(page::Cell *cell, std::uint32_t cp) {
    page::Page &page = pageOf(*cursor.pin);
    const auto cells = page.getCells(*cursor.row);
    QUORVEL_ASSERT(cell >= cells.data() && cell < cells.data() + cells.size());
    if (page.appendGrapheme(*cursor.row, *cell, cp)) return {};

    const std::size_t x = static_cast<std::size_t>(cell - cells.data());
    auto grown = increaseCapacity(cursor.pin->node, IncreaseCapacity::grapheme_bytes);
    if (!grown) return fail(grown.error());
    page::Page &fresh = pageOf(*cursor.pin);
    page::Cell &again = fresh.getCells(*cursor.row)[x];
    if (auto r = fresh.appendGrapheme(*cursor.row, again, cp); !r) {
        log::err(log_scope, "grapheme append failed after capacity increase");
        return fail(r.error());
    }
    return {};
}

namespace {

std::expected<void, page::CloneError> placeGraphemes(page::Page &page, page::Row &row, page::Cell &cell,
                                                     std::span<const std::uint32_t> cps) {
    std::byte *base = page.memory.data();
    auto slice = page.grapheme_alloc.alloc<std::uint32_t>(base, cps.size());
    if (!slice) return std::unexpected(page::CloneError::GraphemeAllocOutOfMemory);
    std::uint32_t *dst = size::at<std::uint32_t>(base, slice->offset);
    for (std::size_t i = 0; i < cps.size(); ++i) dst[i] = cps[i] & 0x1FFFFF;
    if (!page.grapheme_map.map(base).putNoClobber(page.offsetOf(&cell), *slice)) {
        page.grapheme_alloc.free(base, *slice);
        return std::unexpected(page::CloneError::GraphemeMapOutOfMemory);
    }
    cell.setContentTag(page::ContentTag::codepoint_grapheme);
    row.setGrapheme(true);
    return {};
}

} // namespace

Result<void> Screen::setGraphemes(page::Cell *cell, std::span<const std::uint32_t> cps) {
    QUORVEL_ASSERT(cell->hasText() && !cell->hasGrapheme());
    if (cps.empty()) return {};
    // A cluster keeps at most this many codepoints after its first; more are dropped.
    if (cps.size() > page::grapheme_max_extra) cps = cps.first(page::grapheme_max_extra);

    page::Page &page = pageOf(*cursor.pin);
    const auto cells = page.getCells(*cursor.row);
    QUORVEL_ASSERT(cell >= cells.data() && cell < cells.data() + cells.size());
    if (placeGraphemes(page, *cursor.row, *cell, cps)) return {};

    const std::size_t x = static_cast<std::size_t>(cell - cells.data());
    auto grown = increaseCapacity(cursor.pin->node, IncreaseCapacity::grapheme_bytes);
    if (!grown) return fail(grown.error());
    page::Page &fresh = pageOf(*cursor.pin);
    page::Cell &again = fresh.getCells(*cursor.row)[x];
    if (auto r = placeGraphemes(fresh, *cursor.row, again, cps); !r) {
        log::err(log_scope, "grapheme set failed after capacity increase err=", r.error());
        return fail(Error::OutOfMemory);
    }
    return {};
}

// --- capacity recovery ---

Result<Node *> Screen::increaseCapacity(Node *node, std::optional<IncreaseCapacity> field) {
    const bool cursor_node = node == cursor.pin->node;
    auto grown = page_list.increaseCapacity(node, field, cursor_node ? cursor.style_id : style::default_id);
    if (!grown) return grown;
    if (cursor_node) cursorPageReplaced();
    // A larger page can take the list past its byte limit; the pages to drop are history, and
    // the rebuilt page is one the screen is writing to, which is active.
    enforceByteLimit();
    return grown;
}

Result<Node *> Screen::clonePartialRowGrowCapacity(Node *dst, std::uint16_t dst_y, const page::Page &src_page,
                                                   const page::Row &src_row, std::uint16_t x_start,
                                                   std::uint16_t x_end) {
    QUORVEL_ASSERT(&dst->page() != &src_page);
    bool split_tried = false;
    // The previous attempt rebuilt the page for a rehash.
    bool after_rehash = false;
    for (;;) {
        page::Page &page = dst->page();
        auto copied = page.clonePartialRowFrom(src_page, page.getRow(dst_y), src_row, x_start, x_end);
        if (copied) return dst;

        auto field = capacityFieldFor(copied.error());
        // A rebuild keeps living ids, so an id range that stays exhausted needs a larger set.
        if (!field && after_rehash)
            field = copied.error() == page::CloneError::StyleSetNeedsRehash ? IncreaseCapacity::styles
                                                                            : IncreaseCapacity::hyperlink_bytes;
        after_rehash = !field;

        const bool cursor_node = dst == cursor.pin->node;
        auto grown = cursor_node ? increaseCapacity(dst, field) : page_list.increaseCapacity(dst, field);
        if (grown) {
            dst = *grown;
            if (!cursor_node) enforceByteLimit();
            continue;
        }
        // A page at its largest is split so the destination row shares it with fewer rows;
        // then the copy is tried once more. Running out of memory is the caller's to see.
        if (grown.error() != Error::OutOfSpace || split_tried) return fail(grown.error());
        split_tried = true;
        after_rehash = false;
        auto moved = splitPage(Pin{dst, dst_y, 0, false});
        if (!moved) return fail(moved.error());
        dst = moved->node;
        dst_y = moved->y;
    }
}

Result<Node *> Screen::createNodeLike(const page::Capacity &capacity) {
    auto node = page_list.createNode(capacity);
    if (!node) return node;
    (*node)->data.size.rows = 0;
    return node;
}

namespace {

// The capacity of the page that takes rows [s, end) of `p` in a split: what those rows use, and
// at least what a standard page holds, but not the containers `p` grew for its other rows. A
// page split because it reached its largest size would otherwise beget another page that size
// for a handful of rows, and output that splits again and again would fill memory with them.
page::Capacity splitCapacity(const page::Page &p, std::uint16_t s) {
    const page::Capacity used = p.exactRowCapacity(s, p.size.rows);
    const page::Capacity &std_cap = page::std_capacity;
    page::Capacity cap = p.capacity;
    cap.styles = std::max(used.styles, std::min(cap.styles, std_cap.styles));
    cap.grapheme_bytes = std::max(used.grapheme_bytes, std::min(cap.grapheme_bytes, std_cap.grapheme_bytes));
    cap.string_bytes = std::max(used.string_bytes, std::min(cap.string_bytes, std_cap.string_bytes));
    cap.hyperlink_bytes = std::max(used.hyperlink_bytes, std::min(cap.hyperlink_bytes, std_cap.hyperlink_bytes));
    return cap;
}

} // namespace

Result<Pin> Screen::splitPage(Pin pin) {
    page::Page &p = pageOf(pin);
    const std::uint16_t y = pin.y;
    auto layoutOf = [](const page::Capacity &c) { return page::Page::Layout::init(c).total_size; };
    const std::size_t upper = layoutOf(p.exactRowCapacity(0, y + 1));
    const std::size_t lower = layoutOf(p.exactRowCapacity(y, p.size.rows));

    // The pin ends in the part that needs less memory, the lower one on a tie.
    Pin at = pin;
    if (upper < lower) {
        if (const auto below = pin.down(1)) at = *below;
    }
    Node *target = at.node;
    const std::uint16_t s = at.y;
    page::Page &tp = target->page();
    if (tp.size.rows < 2) return fail(Error::OutOfSpace);
    if (s == 0) return pin;

    auto made = createNodeLike(splitCapacity(tp, s));
    if (!made) return fail(made.error());
    Node *fresh = *made;
    page::Page &np = fresh->page();
    np.size.rows = static_cast<std::uint16_t>(tp.size.rows - s);
    np.size.cols = tp.size.cols;
    page::Page::CloneIds ids;
    for (std::uint16_t r = s; r < tp.size.rows; ++r) {
        auto copied = np.cloneRowInto(tp, np.getRow(r - s), tp.getRow(r), ids);
        if (!copied) {
            log::err("page_list", "error cloning rows for split err=", copied.error());
            page_list.destroyNodeExt(fresh, &page_list.page_size);
            return fail(Error::OutOfSpace);
        }
    }
    np.dirty = tp.dirty;

    renewSerial(page_list, target);
    const Pin old_cursor = *cursor.pin;
    Pin result = pin;
    page_list.tracked_pins.forEach([&](Pin *tracked) {
        if (tracked->node != target || tracked->y < s) return;
        tracked->node = fresh;
        tracked->y = static_cast<std::uint16_t>(tracked->y - s);
    });
    if (pin.node == target && pin.y >= s) {
        result.node = fresh;
        result.y = static_cast<std::uint16_t>(pin.y - s);
    }
    for (std::uint16_t r = s; r < tp.size.rows; ++r) {
        page::Row &row = tp.getRow(r);
        clearCellsWith(tp, row, tp.getCells(row).data(), tp.size.cols, page::Cell{});
        resetRowWord(row);
    }
    tp.size.rows = s;

    fresh->prev = target;
    fresh->next = target->next;
    if (target->next)
        target->next->prev = fresh;
    else
        page_list.last = fresh;
    target->next = fresh;

    if (old_cursor.node == target && cursor.pin->node == fresh) {
        // The cursor's registrations follow it into the new page.
        const Pin moved = *cursor.pin;
        *cursor.pin = old_cursor;
        repinCursor(moved);
    }
    // `result` holds an active row, and only pages of history are dropped.
    enforceByteLimit();
    return result;
}

void Screen::enforceByteLimit() { PageList::Limits::enforce(page_list, page_list::LimitKind::bytes); }

Result<void> Screen::splitForCapacity(Pin pin) {
    auto r = splitPage(pin);
    if (!r) return fail(r.error());
    return {};
}

} // namespace quorvel::screen
