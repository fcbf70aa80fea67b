#include "terminal/screen.h"

#include <utility>

#include "lib/log.h"
#include "terminal/screen_internal.h"

namespace quorvel::screen {

using namespace detail;

Result<void> Screen::init(Screen &out, lib::TinyIo io, lib::Allocator alloc, const Options &options) {
    auto list = PageList::init(alloc, options.cols, options.rows, options.max_scrollback_bytes,
                               options.max_scrollback_rows, options.page_allocator);
    if (!list) return fail(list.error());

    auto cursor_pin = list->trackPin(Pin{list->first, 0, 0, false});
    if (!cursor_pin) return fail(cursor_pin.error()); // the list frees itself

    out.io_interface = io;
    out.allocator = alloc;
    out.page_list = std::move(*list);
    out.cursor = Cursor{};
    out.cursor.pin = *cursor_pin;
    out.reloadCursorCache();
    out.selection.reset();
    out.images = kitty::graphics_storage::ImageStorage{};
    out.images.setLimit(alloc, out, options.image_storage_limit);
    out.images.loading_limits = options.image_loading;
    out.saved_cursor.reset();
    out.charsets = Charsets{};
    out.protected_mode = ProtectedMode::off;
    out.prompt_state = PromptState{};
    out.no_scrollback = options.max_scrollback_bytes == std::optional<std::uint64_t>(0);
    out.kitty_keyboard = KittyKeyboard{};
    out.dirty = Dirty{};
    return {};
}

void Screen::deinit() {
    if (!cursor.pin) return; // never built, or already torn down
    images.deinit(allocator, *this);
    if (cursor.hyperlink) {
        cursor.hyperlink->deinit(allocator);
        allocator.destroy(cursor.hyperlink);
        cursor.hyperlink = nullptr;
    }
    cursor.hyperlink_id = 0;
    // The pins (cursor, selection) go with the page list's pin pool.
    page_list.deinit();
    cursor.pin = nullptr;
    cursor.row = nullptr;
    cursor.cell = nullptr;
    selection.reset();
}

MemoryUsage Screen::memoryUsage() const {
    MemoryUsage usage;
    for (const Node *n = page_list.first; n; n = n->next) {
        ++usage.page_count;
        // The record, not page(): a compressed node's buffer is counted without decoding it.
        const std::uint64_t reserved = n->own_memory ? n->data.memory.size() : page_list::std_page_size;
        if (n->storage_tag == PageList::StorageTag::compressed) {
            ++usage.compressed_page_count;
            usage.compressed_bytes += n->compressed_bytes.size();
        }
        usage.page_bytes += reserved;
    }
    usage.allocated_bytes = page_list.page_size + page_list::std_page_size * page_list.pool.pages.available();
    // The page kept aside for the next page is held for reuse like a pooled block.
    if (const Node *spare = page_list.spare_node)
        usage.allocated_bytes += spare->own_memory ? spare->page().memory.size() : page_list::std_page_size;
    if (const Node *spare = page_list.spare_own_node) usage.allocated_bytes += spare->page().memory.size();
    usage.image_bytes = images.total_bytes;
    return usage;
}

// --- cursor ---

void Screen::reloadCursorCache() {
    page::Page &page = pageOf(*cursor.pin);
    const auto rc = page.getRowAndCell(cursor.pin->x, cursor.pin->y);
    cursor.row = rc.row;
    cursor.cell = rc.cell;
}

void Screen::repinCursor(Pin new_pin) {
    Pin &pin = *cursor.pin;
    if (new_pin != pin) {
        cursor.row->setDirty(true);
        pageOf(new_pin).getRow(new_pin.y).setDirty(true);
    }
    if (new_pin.node == pin.node) {
        pin = new_pin;
        reloadCursorCache();
        return;
    }

    // Another page: the cursor's registrations in the old page go, and come back in the new.
    page::Page &old_page = pageOf(pin);
    std::optional<style::Style> remembered;
    if (cursor.style_id != style::default_id) {
        remembered = cursor.style;
        old_page.styles.release(old_page.memory.data(), cursor.style_id);
        cursor.style = style::Style{};
        cursor.style_id = style::default_id;
    }
    if (cursor.hyperlink) {
        if (cursor.hyperlink_id != 0) old_page.hyperlink_set.release(old_page.memory.data(), cursor.hyperlink_id);
        cursor.hyperlink_id = 0;
    }

    pin = new_pin;
    reloadCursorCache();

    if (remembered) {
        cursor.style = *remembered;
        if (auto r = manualStyleUpdate(); !r) {
            log::err(log_scope, "failed to update style on cursor change err=", r.error());
            cursor.style = style::Style{};
            cursor.style_id = style::default_id;
        }
    }
    if (cursor.hyperlink) {
        hyperlink::Hyperlink *link = std::exchange(cursor.hyperlink, nullptr);
        const std::string_view uri(link->uri.data(), link->uri.size());
        std::optional<std::string_view> id;
        if (link->id_kind == hyperlink::IdKind::explicit_id)
            id = std::string_view(link->explicit_id.data(), link->explicit_id.size());
        if (auto r = startHyperlink(uri, id); !r)
            log::err(log_scope, "failed to update hyperlink on cursor change err=", r.error());
        link->deinit(allocator);
        allocator.destroy(link);
    }
    reloadCursorCache();
}

namespace {

// The move of cursorAbsolute and cursorTo within the cursor's page; false, with nothing done,
// when the pin walk must take it. `mark_along_row`: a move along the row marks it dirty too.
template <bool mark_along_row>
[[gnu::always_inline]] inline bool cursorWithinPage(Screen &s, std::uint16_t x, std::uint16_t y) {
    QUORVEL_ASSERT(x < s.page_list.cols && y < s.page_list.rows);
    Screen::Cursor &cursor = s.cursor;
    Pin &pin = *cursor.pin;
    // The active area is one or two pages, so most moves stay on the cursor's page: then the
    // pin's row index changes and nothing is registered anew, which is repinCursor's same-node
    // case with the page looked up once. (A page that must be decoded first takes the walk.)
    if (pin.node->storage_tag != PageList::StorageTag::resident) return false;
    page::Page &page = pin.node->data;
    // Up and down alike: a row above the page's first comes out negative, so one unsigned
    // compare finds both ways off the page. (Programs move every which way; a branch on the
    // direction, or on whether the cell changes, mispredicts half the time.)
    const std::uint32_t py = std::uint32_t{pin.y} + y - cursor.y;
    if (py >= page.size.rows) return false;
    page::Row &row = page.getRow(py);
    const std::uint64_t moved = mark_along_row ? (py != pin.y) | (x != pin.x) : py != pin.y;
    // Both rows are read before either is written: the two are often the same row, and a load
    // issued after the store to it stalled every vertical move.
    const std::uint64_t old_row = cursor.row->raw, new_row = row.raw;
    cursor.row->raw = old_row | moved * page::Row::dirty_bit;
    row.raw = new_row | moved * page::Row::dirty_bit;
    pin.garbage = pin.garbage && y == cursor.y;
    pin.y = static_cast<std::uint16_t>(py);
    pin.x = x;
    cursor.x = x;
    cursor.y = y;
    cursor.row = &row;
    cursor.cell = &page.getCells(row)[x];
    return true;
}

} // namespace

void Screen::cursorAbsolute(std::uint16_t x, std::uint16_t y) {
    if (!cursorWithinPage<true>(*this, x, y)) cursorAbsoluteReference(x, y);
}

void Screen::cursorTo(std::uint16_t x, std::uint16_t y) {
    if (cursorWithinPage<false>(*this, x, y)) return;
    if (y == cursor.y)
        cursorHorizontalAbsolute(x);
    else
        cursorAbsoluteReference(x, y);
}

void Screen::cursorAbsoluteReference(std::uint16_t x, std::uint16_t y) {
    QUORVEL_ASSERT(x < page_list.cols && y < page_list.rows);
    Pin p = *cursor.pin;
    if (y < cursor.y) {
        const auto up = p.up(cursor.y - y);
        QUORVEL_ASSERT(up.has_value());
        p = *up;
    } else if (y > cursor.y) {
        const auto down = p.down(y - cursor.y);
        QUORVEL_ASSERT(down.has_value());
        p = *down;
    }
    p.x = x;
    cursor.x = x;
    cursor.y = y;
    repinCursor(p);
}

void Screen::cursorHorizontalAbsolute(std::uint16_t x) {
    QUORVEL_ASSERT(x < page_list.cols);
    cursor.pin->x = x;
    cursor.cell = &pageOf(*cursor.pin).getCells(*cursor.row)[x];
    cursor.x = x;
}

page::Cell *Screen::cursorCellEndOfPrev() {
    QUORVEL_ASSERT(cursor.y > 0);
    Node *node = cursor.pin->node;
    std::size_t y = cursor.pin->y;
    if (y == 0) {
        node = node->prev;
        while (node && node->page().size.rows == 0) node = node->prev;
        QUORVEL_ASSERT(node != nullptr);
        y = node->page().size.rows - 1;
    } else {
        --y;
    }
    page::Page &page = node->page();
    return &page.getCells(page.getRow(y))[page.size.cols - 1];
}

void Screen::cursorReload() {
    const Pin pin = *cursor.pin;
    if (page_list.pinIsActive(pin)) {
        const auto pt = page_list.pointFromPin(point::Tag::active, pin);
        QUORVEL_ASSERT(pt.has_value());
        cursor.x = pin.x;
        cursor.y = static_cast<std::uint16_t>(pt->coord.y);
        reloadCursorCache();
        return;
    }
    // Left in the scrollback: the cursor goes to the top-left of the active area.
    reloadCursorCache();
    cursor.x = 0;
    cursor.y = 0;
    Pin top = page_list.getTopLeft(point::Tag::active);
    top.x = 0;
    repinCursor(top);
    cursor.x = cursor.pin->x;
    cursor.y = 0;
    reloadCursorCache();
}

void Screen::cursorPageReplaced() {
    page::Page &page = pageOf(*cursor.pin);
    if (cursor.style_id != style::default_id) {
        if (auto id = page.styles.add(page.memory.data(), cursor.style)) {
            cursor.style_id = *id;
        } else {
            log::warn(log_scope, "(Screen.cursorPageReplaced) Failed to add cursor style back to page, err=",
                      id.error());
            cursor.style = style::Style{};
            cursor.style_id = style::default_id;
        }
    }
    if (cursor.hyperlink) {
        cursor.hyperlink_id = 0;
        hyperlink::Hyperlink *link = std::exchange(cursor.hyperlink, nullptr);
        if (auto r = startHyperlinkOnce(*link); !r)
            log::warn(log_scope, "(Screen.cursorPageReplaced) Failed to add cursor hyperlink back to page, err=",
                      hyperlinkErrorName(r.error()));
        link->deinit(allocator);
        allocator.destroy(link);
    }
    cursorReload();
}

void Screen::cursorResetWrap() {
    cursor.pending_wrap = false;
    if (!cursor.row->wrap()) return;
    cursor.row->setWrap(false);
    if (const auto below = cursor.pin->down(1))
        pageOf(*below).getRow(below->y).setWrapContinuation(false);
    page::Page &page = pageOf(*cursor.pin);
    page::Cell &last = page.getCells(*cursor.row)[page.size.cols - 1];
    if (last.wide() == page::Wide::spacer_head) clearCells(page, *cursor.row, &last, 1);
}

// --- selection ---

Result<void> Screen::select(std::optional<selection::Selection> sel) {
    std::optional<selection::Selection> tracked;
    if (sel) {
        auto t = sel->tracked() ? Result<selection::Selection>(*sel) : sel->track(*this);
        if (!t) return fail(t.error());
        tracked = *t;
    }
    clearSelection();
    selection = tracked;
    dirty.selection = true;
    return {};
}

void Screen::clearSelection() {
    if (!selection) return;
    selection->deinit(*this);
    selection.reset();
    dirty.selection = true;
}

// --- screen set ---

Result<ScreenSet> ScreenSet::init(lib::TinyIo io, lib::Allocator alloc, const Screen::Options &options) {
    Screen *primary = alloc.create<Screen>();
    if (!primary) return fail(Error::OutOfMemory);
    if (auto r = Screen::init(*primary, io, alloc, options); !r) {
        alloc.destroy(primary);
        return fail(r.error());
    }
    ScreenSet set;
    set.screens[static_cast<std::size_t>(Key::primary)] = primary;
    set.active = primary;
    set.active_key = Key::primary;
    return set;
}

void ScreenSet::deinit(lib::Allocator alloc) {
    for (Screen *&s : screens) {
        if (!s) continue;
        s->deinit();
        alloc.destroy(s);
        s = nullptr;
    }
    active = nullptr;
}

void ScreenSet::put(lib::Allocator alloc, Key key, Screen *screen) {
    Screen *&slot = screens[static_cast<std::size_t>(key)];
    if (slot && slot != screen) remove(alloc, key);
    slot = screen;
    if (active_key == key) active = screen;
}

void ScreenSet::remove(lib::Allocator alloc, Key key) {
    Screen *&slot = screens[static_cast<std::size_t>(key)];
    if (!slot) return;
    slot->deinit();
    alloc.destroy(slot);
    slot = nullptr;
    ++generations[static_cast<std::size_t>(key)];
    if (active_key == key) active = nullptr;
}

void ScreenSet::switchTo(Key key) {
    Screen *s = get(key);
    QUORVEL_ASSERT(s != nullptr);
    active_key = key;
    active = s;
}

} // namespace quorvel::screen
