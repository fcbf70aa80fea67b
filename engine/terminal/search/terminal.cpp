/*
 * Searches a terminal's primary and alternate screens, and the rows its viewport shows, for one
 * needle. feed brings the screen searches in line with the screens that exist, rebuilds the
 * viewport's window if its pages changed and gives the searches more pages; tick then advances
 * them. Reading matches uses the window up, so viewportMatches keeps its results in
 * viewport_matches until viewport_matches_dirty is set again. A failure on one screen is logged
 * and the other screen carries on. The class declares no destructor, so the owner must finish with
 * deinit.
 */
#include "terminal/search/terminal.h"

#include <algorithm>

#include "lib/log.h"

namespace quorvel::search {

namespace viewport {

// Emptying the fingerprint is what forces a rebuild: with no stored entry to compare against, the
// next updateViewport counts the first page it meets as a change.
void ViewportSearch::reset() {
    fingerprint.clearRetainingCapacity();
    window.clear();
}

} // namespace viewport

namespace terminal {

namespace {

constexpr std::string_view log_scope = "search_terminal";

using Node = PageList::Node;
using quorvel::screen::Screen;

// The order must match the enum's numeric values: the loops below use a position in this array for
// screens and generations, while screenSearch and activeSearch use the key's value.
constexpr std::array<ScreenSet::Key, ScreenSet::key_count> keys = {ScreenSet::Key::primary, ScreenSet::Key::alternate};

void warnKey(std::string_view message, ScreenSet::Key key, Error e) {
    log::warn(log_scope, message, ".", keyName(key), " err=", e);
}

// Chunks come from the top down, so the first and last fingerprint entries are the viewport's top
// and bottom pages, which rebuildViewport relies on.
PageList::PageIterator viewportPages(const PageList &list) {
    return list.pageIterator(page_list::Direction::right_down, point::Point::viewport(0, 0));
}

} // namespace

std::string_view keyName(ScreenSet::Key key) {
    return key == ScreenSet::Key::primary ? "primary" : "alternate";
}

TerminalSearch::TerminalSearch(TerminalSearch &&other) noexcept { *this = static_cast<TerminalSearch &&>(other); }

// Takes over the raw pointers and lists, then empties the source so that its own deinit does not
// free them a second time. What the target held is overwritten, not released.
TerminalSearch &TerminalSearch::operator=(TerminalSearch &&other) noexcept {
    if (this == &other) return *this;
    allocator = other.allocator;
    viewport.window = std::move(other.viewport.window);
    viewport.fingerprint = other.viewport.fingerprint;
    other.viewport.fingerprint = {};
    viewport.active_dirty = other.viewport.active_dirty;
    screens = other.screens;
    generations = other.generations;
    viewport_matches = other.viewport_matches;
    other.viewport_matches = {};
    active_key = other.active_key;
    viewport_matches_dirty = other.viewport_matches_dirty;
    other.screens = {};
    other.generations = {};
    return *this;
}

Result<TerminalSearch> TerminalSearch::init(lib::Allocator alloc, std::string_view needle) {
    auto window = SlidingWindow::init(alloc, SlidingWindow::Direction::forward, needle);
    if (!window) return fail(window.error());
    TerminalSearch s;
    s.allocator = alloc;
    s.viewport.window = std::move(*window);
    // No screen search is built here since there is no terminal to read; the first feed creates
    // them.
    s.viewport.active_dirty = true;
    s.viewport_matches_dirty = true;
    return s;
}

// Each match owns memory from the allocator, so it is released before its entry is dropped. The
// list's storage stays for the next round.
void TerminalSearch::clearViewportMatches() {
    for (Flattened &m : viewport_matches.span()) m.deinit(allocator);
    viewport_matches.clearRetainingCapacity();
}

// untrack may be true only while the screen's page list still exists. Pointer and generation are
// cleared together, so an empty slot never carries an old generation.
void TerminalSearch::dropScreen(std::size_t i, bool untrack) {
    if (!screens[i]) return;
    screens[i]->deinitInternal(untrack);
    allocator.destroy(screens[i]);
    screens[i] = nullptr;
    generations[i].reset();
}

void TerminalSearch::deinit(quorvel::terminal::Terminal *terminal) {
    clearViewportMatches();
    viewport_matches.deinit(allocator);
    viewport.fingerprint.deinit(allocator);
    viewport.window.deinit();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!screens[i]) continue;
        // Decided separately for each screen: one may have been replaced since the last feed while
        // the other still holds the pins its search tracked.
        const bool same = terminal && generations[i] && *generations[i] == terminal->screens.generation(keys[i]) &&
                          terminal->screens.get(keys[i]) == screens[i]->screen;
        dropScreen(i, same);
    }
}

void TerminalSearch::feed(quorvel::terminal::Terminal &terminal, bool active_changed) {
    active_key = terminal.screens.active_key;

    // A screen search outlives its screen only until here: a replaced or freed screen's page
    // list is gone, so nothing of it is untracked.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!screens[i]) continue;
        // Both checks are needed: a new screen could sit at the old one's address, and only the
        // generation tells them apart. The stored screen pointer is compared, not followed, as it
        // may dangle.
        const bool same = generations[i] && *generations[i] == terminal.screens.generation(keys[i]) &&
                          terminal.screens.get(keys[i]) == screens[i]->screen;
        if (!same) dropScreen(i, false);
    }

    for (std::size_t i = 0; i < keys.size(); ++i) {
        Screen *screen = terminal.screens.get(keys[i]);
        // A slot left empty by a failure below is tried again on the next feed.
        if (!screen || screens[i]) continue;
        auto built = ScreenSearch::init(allocator, screen, needle());
        if (!built) {
            warnKey("error initializing screen search for key=", keys[i], built.error());
            continue;
        }
        ScreenSearch *owned = allocator.create<ScreenSearch>(std::move(*built));
        if (!owned) {
            built->deinitInternal(true);
            warnKey("error initializing screen search for key=", keys[i], Error::OutOfMemory);
            continue;
        }
        screens[i] = owned;
        generations[i] = terminal.screens.generation(keys[i]);
    }

    if (active_changed) {
        viewport.active_dirty = true;
        // Null if the active screen's search could not be created above.
        if (ScreenSearch *s = activeSearch())
            if (auto r = s->reloadActive(); !r)
                warnKey("error reloading active area for screen key=", active_key, r.error());
    }

    if (auto r = updateViewport(terminal); !r) log::warn(log_scope, "error updating viewport search err=", r.error());

    for (std::size_t i = 0; i < keys.size(); ++i) {
        ScreenSearch *s = screens[i];
        if (!s) continue;
        // Searches in any other state are passed over and wait for tick.
        if (s->state != ScreenSearch::State::need_feed && s->state != ScreenSearch::State::complete) continue;
        if (auto r = s->feed(); !r) warnKey("error feeding screen search key=", keys[i], r.error());
    }
}

// Walks the viewport's pages, comparing each with the fingerprint of the previous feed and
// overwriting it in the same pass. A changed node, serial or page count forces a rebuild;
// otherwise only a dirty active area that is on show does.
Result<void> TerminalSearch::updateViewport(quorvel::terminal::Terminal &terminal) {
    Screen &screen = terminal.screen();
    const PageList &list = screen.page_list;
    // Reserves half as much again plus eight, so small height changes need no new allocation: 24
    // rows give 24 + 12 + 8 = 44 entries.
    if (viewport.fingerprint.capacity < list.rows)
        if (auto r = viewport.fingerprint.ensureTotalCapacity(allocator, std::size_t{list.rows} + list.rows / 2 + 8); !r)
            return r;

    bool changed = false;
    bool shows_active = false;
    const screen::TopActive top = screen::topActivePage(list);
    std::size_t count = 0;
    auto it = viewportPages(list);
    while (auto chunk = it.next()) {
        const viewport::ViewportSearch::Fingerprint now{chunk->node, chunk->node->serial};
        if (count < viewport.fingerprint.len) {
            auto &old = viewport.fingerprint[count];
            if (old.node != now.node || old.serial != now.serial) changed = true;
            old = now;
        } else {
            changed = true;
            // A viewport spans at most one page per row, so the walk never grows the list.
            QUORVEL_ASSERT(viewport.fingerprint.len < viewport.fingerprint.capacity);
            viewport.fingerprint.items[viewport.fingerprint.len++] = now;
        }
        if (chunk->node == top.node || chunk->node == list.last) shows_active = true;
        ++count;
    }
    // The viewport now covers fewer pages than before, so the leftover entries at the end are cut
    // off.
    if (count != viewport.fingerprint.len) {
        changed = true;
        viewport.fingerprint.len = count;
    }

    bool rebuild = false;
    if (changed) {
        viewport.active_dirty = false;
        rebuild = true;
    } else if (viewport.active_dirty) {
        viewport.active_dirty = false;
        // The flag can be dropped even when the active area is out of view: scrolling there later
        // brings in other pages, which counts as a change by itself.
        rebuild = shows_active;
    }
    if (!rebuild) return {};
    if (auto r = rebuildViewport(screen); !r) {
        // Half a window would report a part of the viewport as the whole: start over at the
        // next feed instead.
        viewport.reset();
        clearViewportMatches();
        viewport_matches_dirty = true;
        return r;
    }
    return {};
}

// Refills the window with the viewport's pages plus enough text on either side for a match that
// crosses the edge. Pages go in from top to bottom.
Result<void> TerminalSearch::rebuildViewport(Screen &screen) {
    SlidingWindow &window = viewport.window;
    window.clear();
    viewport_matches_dirty = true;
    const std::size_t n = window.needleLen();
    // An empty needle must stop here, because n - 1 below would wrap around to a huge unsigned
    // value.
    if (n == 0 || viewport.fingerprint.empty()) return {};
    Node *first = viewport.fingerprint[0].node;
    Node *last = viewport.fingerprint.back().node;

    // Context above, appended in screen order: wrapped pages until the needle's length less
    // one byte is covered.
    std::size_t context = 0;
    std::size_t context_bytes = 0;
    // A match reaching into the viewport can have at most n - 1 bytes above it, so a 5-byte needle
    // needs 4. A page whose last row does not wrap ends the walk, as its text does not run on.
    for (Node *p = first->prev; p && context_bytes < n - 1; p = p->prev) {
        const page::Page &pg = p->page();
        if (!pg.getRow(pg.size.rows - 1).wrap()) break;
        ++context;
        context_bytes += page_text::count(pg);
    }
    // The walk above went upwards, so step back to the topmost context page and append downwards
    // from there.
    Node *start = first;
    for (std::size_t i = 0; i < context; ++i) start = start->prev;
    for (Node *p = start; p != first; p = p->next)
        if (auto r = window.append(p); !r) return fail(r.error());

    bool wrapped = false;
    for (const auto &f : viewport.fingerprint.span()) {
        auto r = window.append(f.node);
        if (!r) return fail(r.error());
        // After the loop this holds the answer for the viewport's bottom page, which decides
        // whether any context below is wanted.
        wrapped = r->wrapped;
    }

    // Context below: the text of a soft-wrapped last row continues on the next pages.
    std::size_t below = 0;
    for (Node *p = last->next; wrapped && p && below < n - 1; p = p->next) {
        auto r = window.append(p);
        if (!r) return fail(r.error());
        below += r->bytes;
        wrapped = r->wrapped;
    }
    (void)screen;
    return {};
}

void TerminalSearch::tick() {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (ScreenSearch *s = screens[i])
            if (auto r = s->tick(); !r) warnKey("error ticking screen search key=", keys[i], r.error());
}

// The returned span points into viewport_matches and holds only until that list is next cleared or
// refilled.
Result<std::span<const Flattened>> TerminalSearch::viewportMatches() {
    if (!viewport_matches_dirty) return std::span<const Flattened>(viewport_matches.span());
    viewport_matches_dirty = false;
    clearViewportMatches();
    // next consumes the window, so a second read without a rebuild could not repeat these matches;
    // the clones are what later calls return.
    while (auto m = viewport.window.next()) {
        auto copy = m->clone(allocator);
        if (copy)
            if (auto r = viewport_matches.append(allocator, *copy); r) continue;
        if (copy) copy->deinit(allocator);
        clearViewportMatches();
        // The window is partly consumed by now. With the fingerprint emptied too, the next feed
        // rebuilds it and marks the matches dirty again.
        viewport.reset();
        return fail(Error::OutOfMemory);
    }
    return std::span<const Flattened>(viewport_matches.span());
}

// Returns true if a match is selected, whether or not the viewport moved. The feed comes first so
// that active_key and the screen searches fit the terminal as it is now.
Result<bool> TerminalSearch::select(quorvel::terminal::Terminal &terminal, SelectDirection direction, bool keep_viewport) {
    feed(terminal, false);
    ScreenSearch *s = activeSearch();
    if (!s) return false;
    auto selected = s->select(direction);
    if (!selected) return fail(selected.error());
    const std::optional<Flattened> match = s->selectedMatch();
    if (!match) return false;
    if (keep_viewport) return true;
    Screen *screen = terminal.screens.get(active_key);
    if (!screen) return true;

    // Row ranges are half-open, and one shared row is enough to leave the viewport alone: match
    // rows 10 to 12 and a chunk from 11 to 35 overlap, since 10 < 35 and 11 < 12.
    auto it = viewportPages(screen->page_list);
    while (auto chunk = it.next())
        for (const Flattened::Chunk &c : match->items())
            if (c.node == chunk->node && c.start < chunk->end && chunk->start < c.end) return true;
    // Only the active screen's viewport moves, the way the terminal scrolls to a pin.
    if (screen == &terminal.screen())
        terminal.scrollViewport(match->startPin());
    return true;
}

} // namespace terminal
} // namespace quorvel::search
