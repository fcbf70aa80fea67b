// Resizing the terminal: both screens' page lists, their cursors and saved cursors, the tab
// stops and the scrolling region.

#include <algorithm>
#include <utility>

#include "lib/log.h"
#include "terminal/terminal.h"

namespace quorvel::terminal {

namespace {

constexpr std::string_view terminal_scope = "terminal";
constexpr std::string_view screen_scope = "screen";

using screen::Pin;

// What a screen's resize takes off its cursor so the page list sees a cursor without style or
// link, and gives back afterwards. The cursor's references are released, not kept: a resize
// may renew, rebuild or drop the cursor's page, and a reference left in a page that lives on
// under a new serial would never be released.
struct CursorHold {
    style::Style style;
    hyperlink::Hyperlink *link = nullptr;
    Pin *saved_pin = nullptr;
};

CursorHold holdCursor(Screen &s) {
    CursorHold h;
    // 1. The saved cursor's cell, tracked so it follows its text.
    if (s.saved_cursor && s.saved_cursor->x < s.page_list.cols) {
        if (auto p = s.page_list.pin(point::Point::active(s.saved_cursor->x, s.saved_cursor->y))) {
            if (auto tracked = s.page_list.trackPin(*p)) h.saved_pin = *tracked;
        }
    }
    // 2. The cursor lets go of its style and link; their values come back after the resize.
    page::Page &page = s.cursor.pin->node->page();
    h.style = s.cursor.style;
    h.link = s.cursor.hyperlink;
    s.cursor.style = style::Style{};
    (void)s.manualStyleUpdate(); // releasing to the default style allocates nothing
    if (s.cursor.hyperlink_id != 0) page.hyperlink_set.release(page.memory.data(), s.cursor.hyperlink_id);
    s.cursor.hyperlink_id = 0;
    s.cursor.hyperlink = nullptr;
    return h;
}

// The cursor's style and link registered again in the page it is on now.
void restoreCursor(Screen &s, CursorHold &h) {
    s.cursor.style = h.style;
    if (auto r = s.manualStyleUpdate(); !r) {
        log::err(screen_scope, "failed to update style on cursor reload err=", r.error());
        s.cursor.style = style::Style{};
        s.cursor.style_id = style::default_id;
    }
    if (h.link) {
        const std::string_view uri(h.link->uri.data(), h.link->uri.size());
        std::optional<std::string_view> id;
        if (h.link->id_kind == hyperlink::IdKind::explicit_id)
            id = std::string_view(h.link->explicit_id.data(), h.link->explicit_id.size());
        if (auto r = s.startHyperlink(uri, id); !r)
            log::err(screen_scope, "failed to update hyperlink on resize err=", r.error());
        h.link->deinit(s.allocator);
        s.allocator.destroy(h.link);
        h.link = nullptr;
    }
}

// A failed resize: the page list is as it was; the cursor takes its style and link back.
void giveCursorBack(Screen &s, CursorHold &h) {
    s.reloadCursorCache();
    restoreCursor(s, h);
    if (h.saved_pin) s.page_list.untrackPin(std::exchange(h.saved_pin, nullptr));
}

Result<void> resizeScreen(Terminal &t, Screen &s, std::uint16_t cols, std::uint16_t rows, bool reflow,
                          bool primary, CursorHold &h) {
    page_list::PageList::Resize request;
    request.cols = cols;
    request.rows = rows;
    request.reflow = reflow;
    request.cursor = page_list::PageList::Resize::Cursor{s.cursor.pin, s.cursor.x, s.cursor.y};
    request.pull_history = t.flags.pull_history;
    if (auto r = s.page_list.resize(request); !r) return r;

    // 4.
    ++s.images.image_generation;
    if (s.no_scrollback) s.page_list.eraseHistory();
    s.cursorReload();
    // 5. A wrap that was waiting now fits on the row.
    if (s.cursor.pending_wrap && s.cursor.x + 1 != cols) {
        s.cursor.pending_wrap = false;
        s.cursorRight(1);
    }
    // 6.
    if (primary) s.clearPromptForRedraw(t.flags.prompt_redraw);
    // 7. and 9.
    restoreCursor(s, h);
    // 8.
    if (h.saved_pin && s.saved_cursor) {
        auto &saved = *s.saved_cursor;
        if (s.page_list.pinIsActive(*h.saved_pin)) {
            const auto pt = s.page_list.pointFromPin(point::Tag::active, *h.saved_pin);
            saved.x = h.saved_pin->x;
            saved.y = static_cast<std::uint16_t>(pt->coord.y);
            if (saved.pending_wrap && saved.x + 1 != cols) {
                saved.pending_wrap = false;
                saved.x = static_cast<std::uint16_t>(saved.x + 1);
            }
        } else {
            saved.x = 0;
            saved.y = 0;
            saved.pending_wrap = false;
        }
    }
    // 11.
    if (h.saved_pin) s.page_list.untrackPin(std::exchange(h.saved_pin, nullptr));
    return {};
}

// The alternate screen could not be resized: drop it, or give the terminal a fresh one when it
// is the screen in use.
void replaceAlternate(Terminal &t, lib::Allocator alloc, std::uint16_t cols, std::uint16_t rows) {
    if (t.screens.active_key != ScreenSet::Key::alternate) {
        t.screens.remove(alloc, ScreenSet::Key::alternate);
        return;
    }
    Screen &old = *t.screens.get(ScreenSet::Key::alternate);
    const screen::Charsets charsets = old.charsets;
    Screen &primary = *t.screens.get(ScreenSet::Key::primary);
    t.screens.switchTo(ScreenSet::Key::primary);
    t.screens.remove(alloc, ScreenSet::Key::alternate);

    Screen::Options o;
    o.max_scrollback_bytes = 0;
    o.max_scrollback_rows = std::nullopt;
    o.image_storage_limit = primary.images.total_limit;
    o.image_loading = primary.images.loading_limits;
    o.page_allocator = primary.page_list.pool.page_alloc;
    o.cols = cols;
    o.rows = rows;
    Screen *fresh = alloc.create<Screen>();
    if (!fresh) {
        log::warn(terminal_scope, "alternate screen replacement failed, falling back to primary err=",
                  Error::OutOfMemory);
        return;
    }
    if (auto made = Screen::init(*fresh, primary.io_interface, alloc, o); !made) {
        alloc.destroy(fresh);
        log::warn(terminal_scope, "alternate screen replacement failed, falling back to primary err=", made.error());
        return;
    }
    fresh->charsets = charsets;
    t.screens.put(alloc, ScreenSet::Key::alternate, fresh);
    t.screens.switchTo(ScreenSet::Key::alternate);
}

} // namespace

std::string_view errorName(ResizeError e) {
    switch (e) {
    case ResizeError::InvalidValue: return "InvalidValue";
    case ResizeError::OutOfMemory: return "OutOfMemory";
    }
    return "Unknown";
}

std::expected<void, ResizeError> Terminal::resize(lib::Allocator alloc, const ResizeSize &size) {
    if (size.cols == 0 || size.rows == 0) return std::unexpected(ResizeError::InvalidValue);

    // 2.
    const std::uint32_t old_width_px = width_px, old_height_px = height_px;
    const bool old_sync = modes.get(modes::Mode::synchronized_update);
    if (size.has_pixels) {
        constexpr std::uint64_t max = 0xFFFF'FFFFu;
        width_px = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{size.cols} * size.cell_width_px, max));
        height_px =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{size.rows} * size.cell_height_px, max));
    }
    modes.set(modes::Mode::synchronized_update, false);
    auto restoreStep2 = [&] {
        width_px = old_width_px;
        height_px = old_height_px;
        modes.set(modes::Mode::synchronized_update, old_sync);
    };

    // 3.
    std::optional<Tabstops> new_tabs;
    if (size.cols != cols) {
        auto made = Tabstops::init(allocator, size.cols, Tabstops::default_interval);
        if (!made) {
            restoreStep2();
            return std::unexpected(ResizeError::OutOfMemory);
        }
        new_tabs = std::move(*made);
    }
    if (size.cols == cols && size.rows == rows) return {};

    // 4.
    Screen &primary = *screens.get(ScreenSet::Key::primary);
    {
        CursorHold h = holdCursor(primary);
        if (auto r = resizeScreen(*this, primary, size.cols, size.rows, modes.get(modes::Mode::auto_wrap), true, h);
            !r) {
            giveCursorBack(primary, h);
            restoreStep2();
            return std::unexpected(ResizeError::OutOfMemory);
        }
    }

    // 5.
    if (Screen *alt = screens.get(ScreenSet::Key::alternate)) {
        CursorHold h = holdCursor(*alt);
        if (auto r = resizeScreen(*this, *alt, size.cols, size.rows, false, false, h); !r) {
            giveCursorBack(*alt, h);
            log::warn(terminal_scope, "alternate screen resize failed, replacing it err=", r.error());
            replaceAlternate(*this, alloc, size.cols, size.rows);
        }
    }

    // 6-7.
    if (new_tabs) tabstops = std::move(*new_tabs);
    flags.dirty.redraw_all = true;
    rows = size.rows;
    cols = size.cols;
    scrolling_region = ScrollingRegion::full(cols, rows);
    return {};
}

} // namespace quorvel::terminal
