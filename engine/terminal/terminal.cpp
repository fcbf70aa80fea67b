#include "terminal/terminal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"

namespace quorvel::terminal {

namespace {

constexpr std::string_view log_scope = "terminal";

InitError fromError(Error e) {
    switch (e) {
    case Error::OutOfMemory: return InitError::OutOfMemory;
    case Error::OutOfSpace: return InitError::OutOfSpace;
    case Error::NeedsRehash: return InitError::NeedsRehash;
    }
    return InitError::OutOfMemory;
}

// The options of a screen that never keeps scrollback (the alternate screen), with the image
// settings of an existing screen.
Screen::Options alternateOptions(const Screen &like, std::uint16_t cols, std::uint16_t rows) {
    Screen::Options o;
    o.max_scrollback_bytes = 0;
    o.max_scrollback_rows = std::nullopt;
    o.image_storage_limit = like.images.total_limit;
    o.image_loading = like.images.loading_limits;
    o.page_allocator = like.page_list.pool.page_alloc;
    o.cols = cols;
    o.rows = rows;
    return o;
}

// Gives back what a row's cells hold, zeroes them and leaves the row word blank but dirty.
void blankRow(page::Page &page, page::Row &row) {
    std::byte *base = page.memory.data();
    auto cells = page.getCells(row);
    if (row.mayHoldReferences()) {
        for (page::Cell &c : cells) {
            if (c.hasGrapheme()) page.clearGrapheme(c);
            if (c.hyperlink()) page.clearHyperlink(c);
            if (c.hasStyling()) page.styles.release(base, c.styleId());
        }
    }
    std::memset(static_cast<void *>(cells.data()), 0, cells.size_bytes());
    row.raw = row.cells();
    row.setDirty(true);
}

} // namespace

std::string_view errorName(InitError e) {
    switch (e) {
    case InitError::InvalidValue: return "InvalidValue";
    case InitError::OutOfMemory: return "OutOfMemory";
    case InitError::OutOfSpace: return "OutOfSpace";
    case InitError::NeedsRehash: return "NeedsRehash";
    }
    return "Unknown";
}

// --- StringBuffer ---

Result<void> StringBuffer::assign(std::string_view bytes) {
    if (bytes.size() + 1 > data_.size()) {
        // Half as much again and a little more, so a title that grows a few bytes at a time
        // does not reallocate every time.
        const std::size_t n = bytes.size();
        std::span<char> grown = allocator_.allocArray<char>(n + (n + 1) / 2 + 129);
        if (grown.empty()) return fail(Error::OutOfMemory);
        allocator_.freeArray(data_);
        data_ = grown;
    }
    std::copy(bytes.begin(), bytes.end(), data_.begin());
    data_[bytes.size()] = '\0';
    len_ = bytes.size();
    return {};
}

void StringBuffer::clearRetainingCapacity() {
    len_ = 0;
    if (!data_.empty()) data_[0] = '\0';
}

void StringBuffer::deinit() {
    allocator_.freeArray(data_);
    data_ = {};
    len_ = 0;
}

// --- creation and destruction ---

std::expected<void, InitError> Terminal::init(Terminal &out, lib::TinyIo io, lib::Allocator alloc,
                                              const Options &options) {
    if (options.cols == 0 || options.rows == 0) return std::unexpected(InitError::InvalidValue);

    Screen::Options screen_options;
    screen_options.max_scrollback_bytes = options.max_scrollback_bytes;
    screen_options.max_scrollback_rows = options.max_scrollback_rows;
    screen_options.image_storage_limit = options.image_storage_limit;
    screen_options.image_loading = options.image_loading;
    screen_options.cols = options.cols;
    screen_options.rows = options.rows;
    screen_options.page_allocator = options.page_allocator;
    auto screens = ScreenSet::init(io, alloc, screen_options);
    if (!screens) return std::unexpected(fromError(screens.error()));

    auto tabstops = Tabstops::init(alloc, options.cols, Tabstops::default_interval);
    if (!tabstops) {
        screens->deinit(alloc);
        return std::unexpected(fromError(tabstops.error()));
    }

    Colors colors;
    colors.background = options.background;
    colors.foreground = options.foreground;
    colors.cursor = options.cursor;
    if (options.default_palette && *options.default_palette != color::builtin_palette) {
        if (auto changed = colors.palette.changeDefault(alloc, *options.default_palette); !changed) {
            screens->deinit(alloc);
            return std::unexpected(fromError(changed.error()));
        }
    }

    out.allocator = alloc;
    out.screens = *screens;
    out.rows = options.rows;
    out.cols = options.cols;
    out.width_px = 0;
    out.height_px = 0;
    out.scrolling_region = ScrollingRegion::full(options.cols, options.rows);
    out.modes = modes::ModeState::init(options.default_modes);
    out.modes.set(modes::Mode::blinking_cursor, options.cursor_blink.value_or(true));
    out.tabstops = std::move(*tabstops);
    out.colors = std::move(colors);
    out.flags = Flags{};
    out.flags.checksum_flags = options.checksum_flags & 0x1F;
    out.title.init(alloc);
    out.pwd.init(alloc);
    out.dnd_drop = nullptr;
    out.status_display = StatusDisplay::main;
    out.previous_char.reset();
    out.mouse_shape = mouse::Shape::text;
    out.cursor_style_default = true;
    out.default_cursor_style = options.cursor_style;
    out.default_cursor_blink = options.cursor_blink;
    out.default_checksum_flags = options.checksum_flags & 0x1F;
    out.screens.get(ScreenSet::Key::primary)->cursor.visual_style = options.cursor_style;
    return {};
}

void Terminal::deinit() {
    if (!screens.active) return;
    tabstops = Tabstops();
    screens.deinit(allocator);
    screens = ScreenSet();
    colors.palette = color::DynamicPalette();
    pwd.deinit();
    title.deinit();
    glossary.clearAndFree(allocator);
    if (dnd_drop) kitty::dnd_drop::State::destroy(std::exchange(dnd_drop, nullptr), allocator);
}

// --- full reset ---

void Terminal::fullReset() {
    // 1-2: the primary screen alone, the alternate one counted as replaced.
    screens.switchTo(ScreenSet::Key::primary);
    if (screens.get(ScreenSet::Key::alternate)) screens.remove(allocator, ScreenSet::Key::alternate);
    Screen &s = *screens.get(ScreenSet::Key::primary);

    // The cursor's link and style registrations go first: the pages they live in are about
    // to be emptied or given back.
    s.endHyperlink();
    if (s.cursor.style_id != style::default_id) {
        s.cursor.style = style::Style{};
        // Registering the default style only releases the old one.
        (void)s.manualStyleUpdate();
    }

    resetPrimaryPageList();
    resetPrimaryCursor();

    // The image storage starts empty with its settings and a generation the renderer has not
    // seen.
    {
        const auto limit = s.images.total_limit;
        const auto loading = s.images.loading_limits;
        const auto generation = s.images.image_generation;
        s.images.deinit(s.allocator, s);
        s.images = kitty::graphics_storage::ImageStorage{};
        s.images.total_limit = limit;
        s.images.loading_limits = loading;
        s.images.image_generation = generation + 1;
    }

    s.saved_cursor.reset();
    s.charsets = screen::Charsets{};
    s.protected_mode = screen::ProtectedMode::off;
    s.prompt_state = screen::PromptState{};
    s.kitty_keyboard = screen::KittyKeyboard{};
    if (s.selection) s.clearSelection();

    const Flags old = flags;
    flags = Flags{};
    flags.visible = old.visible;
    flags.pull_history = old.pull_history;
    flags.kept_bits = old.kept_bits;
    flags.unnamed = true;
    flags.checksum_flags = default_checksum_flags;

    modes.reset();
    tabstops.reset();
    previous_char.reset();
    pwd.clearRetainingCapacity();
    title.clearRetainingCapacity();
    glossary.clearAndFree(screen().allocator);
    if (dnd_drop) dnd_drop->clearPendingDrop();
    status_display = StatusDisplay::main;
    scrolling_region = ScrollingRegion::full(cols, rows);

    cursor_style_default = true;
    modes.set(modes::Mode::blinking_cursor, default_cursor_blink.value_or(true));
    s.cursor.visual_style = default_cursor_style;

    colors.palette.resetAll();
    flags.dirty.redraw_all = true;
}

// Empties the primary screen's page list without asking for memory: every page goes back to
// the list's pools, the pools keep only the buffers and nodes the first pages need (the rest is
// unmapped, so a long history's memory leaves the process at once), and the first pages are
// rebuilt from what was kept. When the pools cannot cover the rebuild (pages wider than a
// pooled buffer, or fewer pooled buffers than pages), the pages are kept and blanked in place.
void Terminal::resetPrimaryPageList() {
    screen::PageList &pl = screens.get(ScreenSet::Key::primary)->page_list;
    pl.page_serial_min = pl.page_serial;
    pl.dropSpareOwn();

    const std::uint16_t per_page = screen::PageList::rowsPerPage(pl.cols);
    const std::size_t needed = (std::size_t{pl.rows} + per_page - 1) / per_page;
    const bool pooled_pages = page::std_capacity.adjust(pl.cols).has_value();
    std::size_t nodes = 0;
    std::size_t pooled = 0;
    for (screen::Node *n = pl.first; n; n = n->next) {
        ++nodes;
        if (!n->own_memory) ++pooled;
    }
    if (pl.spare_node) {
        ++nodes;
        if (!pl.spare_node->own_memory) ++pooled;
    }
    const bool rebuild = pooled_pages && pl.pool.pages.available() + pooled >= needed &&
                         pl.pool.nodes.available() + nodes >= needed;

    if (rebuild) {
        // initPages clears every buffer it takes, so nothing is cleared on the way back.
        if (pl.spare_node) screen::PageList::releasePages(pl.pool, std::exchange(pl.spare_node, nullptr));
        screen::PageList::releasePages(pl.pool, pl.first);
        pl.first = pl.last = nullptr;
        pl.page_size = 0;
        pl.pool.trim(needed);
        auto built = screen::PageList::initPages(pl.pool, pl.page_serial, pl.cols, pl.rows);
        // Everything it takes was just given back to the pools.
        if (!built) lib::panic("initPages failed");
        pl.first = built->first;
        pl.last = built->last;
        pl.page_size = built->page_size;
        pl.total_rows = pl.rows;
    } else {
        pl.eraseHistory();
        pl.pool.trim(needed);
        for (screen::Node *n = pl.first; n; n = n->next) {
            page::Page &p = n->page();
            p.clearHyperlinks(0, p.size.rows, 0, p.size.cols);
            for (std::size_t y = 0; y < p.size.rows; ++y) blankRow(p, p.getRow(y));
            p.dirty = true;
            n->serial = pl.page_serial++;
        }
    }

    pl.tracked_pins.forEach([&](screen::Pin *p) {
        p->node = pl.first;
        p->y = 0;
        p->x = 0;
        p->garbage = true;
    });
    pl.viewport_pin->garbage = false;
    pl.viewport = screen::PageList::Viewport::active;
    pl.viewport_pin_row_offset.reset();
}

void Terminal::resetPrimaryCursor() {
    Screen &s = *screens.get(ScreenSet::Key::primary);
    Screen::Cursor &c = s.cursor;
    c.pin->garbage = false;
    auto rc = c.pin->node->page().getRowAndCell(0, 0);
    c.row = rc.row;
    c.cell = rc.cell;
    c.x = 0;
    c.y = 0;
    c.style = style::Style{};
    c.style_id = style::default_id;
    c.hyperlink = nullptr;
    c.hyperlink_id = 0;
    c.visual_style = screen::CursorStyle::block;
    c.pending_wrap = false;
    c.protected_ = false;
    c.semantic_content = page::SemanticContent::output;
    c.semantic_clear_eol = false;
}

// --- screen switch ---

Result<void> Terminal::switchScreenMode(ScreenSwitch kind, bool enabled) {
    const bool with_cursor = kind == ScreenSwitch::alternate_buffer_with_cursor;
    if (with_cursor && enabled) saveCursor();
    if (kind == ScreenSwitch::alternate_buffer && !enabled && screens.active_key == ScreenSet::Key::alternate)
        eraseDisplay(EraseDisplayMode::complete, false);

    const ScreenSet::Key target_key = enabled ? ScreenSet::Key::alternate : ScreenSet::Key::primary;
    if (target_key == screens.active_key) {
        if (with_cursor && enabled) eraseDisplay(EraseDisplayMode::complete, false);
        if (with_cursor && !enabled) restoreCursor();
        return {};
    }

    Screen &old = screen();
    old.endHyperlink();

    Screen *target = screens.get(target_key);
    if (!target) {
        target = old.allocator.create<Screen>();
        if (!target) return fail(Error::OutOfMemory);
        const Screen &primary = *screens.get(ScreenSet::Key::primary);
        if (auto made = Screen::init(*target, old.io_interface, old.allocator, alternateOptions(primary, cols, rows));
            !made) {
            old.allocator.destroy(target);
            return fail(made.error());
        }
        screens.put(old.allocator, target_key, target);
    }

    // A screen left behind never keeps a link; ending one here costs nothing when there is none.
    target->endHyperlink();
    target->charsets = old.charsets;
    if (target->selection) target->clearSelection();
    target->images.image_generation = std::max(target->images.image_generation, old.images.image_generation) + 1;

    flags.dirty.redraw_all = true;
    screens.switchTo(target_key);

    if (with_cursor && !enabled) {
        restoreCursor();
        return {};
    }
    if (with_cursor) eraseDisplay(EraseDisplayMode::complete, false);
    if (auto copied = cursorCopy(*target, old.cursor); !copied)
        log::warn(log_scope, "cursor copy failed entering alt screen err=", copied.error());
    return {};
}

Result<void> cursorCopy(Screen &screen, const Screen::Cursor &other) {
    QUORVEL_ASSERT(other.x < screen.page_list.cols && other.y < screen.page_list.rows);
    screen.endHyperlink();
    const Screen::Cursor saved = screen.cursor;

    Screen::Cursor &c = screen.cursor;
    // The pen and flags; position, pin and registrations stay the screen's own.
    auto takePen = [&c](const Screen::Cursor &from) {
        c.style = from.style;
        c.implicit_id_next = from.implicit_id_next;
        c.visual_style = from.visual_style;
        c.pending_wrap = from.pending_wrap;
        c.protected_ = from.protected_;
        c.semantic_content = from.semantic_content;
        c.semantic_clear_eol = from.semantic_clear_eol;
    };
    takePen(other);

    if (auto registered = screen.manualStyleUpdate(); !registered) {
        // The failed update already gave up the old registration, so the old style is
        // registered again rather than its id reused; the default style always registers.
        takePen(saved);
        if (!screen.manualStyleUpdate()) {
            c.style = style::Style{};
            (void)screen.manualStyleUpdate();
        }
        return fail(registered.error());
    }
    screen.cursorAbsolute(other.x, other.y);
    return {};
}

// --- save and restore ---

// Both copy member by member, in place: a whole record built on the stack and copied in one
// go was read with loads that straddled the narrower stores which had just built it, and each
// such load waited for those stores to be written (ESC 7 and ESC 8 come in streams of cursor
// motion).
void Terminal::saveCursor() {
    Screen &s = screen();
    screen::SavedCursor &saved = s.saved_cursor ? *s.saved_cursor : s.saved_cursor.emplace();
    saved.style = s.cursor.style;
    saved.charsets = s.charsets;
    saved.x = s.cursor.x;
    saved.y = s.cursor.y;
    saved.protected_ = s.cursor.protected_;
    saved.pending_wrap = s.cursor.pending_wrap;
    saved.origin = modes.get(modes::Mode::origin_relative);
}

void Terminal::restoreCursor() {
    Screen &s = screen();
    static const screen::SavedCursor none{};
    const screen::SavedCursor &saved = s.saved_cursor ? *s.saved_cursor : none;

    s.cursor.style = saved.style;
    if (auto registered = s.manualStyleUpdate(); !registered) {
        log::warn(log_scope, "restoreCursor error updating style err=", registered.error());
        s.cursor.style = style::Style{};
        (void)s.manualStyleUpdate();
    }

    s.charsets = saved.charsets;
    modes.set(modes::Mode::origin_relative, saved.origin);
    s.cursor.pending_wrap = saved.pending_wrap;
    s.cursor.protected_ = saved.protected_;
    s.cursorAbsolute(std::min<std::uint16_t>(saved.x, cols - 1), std::min<std::uint16_t>(saved.y, rows - 1));
}

} // namespace quorvel::terminal
