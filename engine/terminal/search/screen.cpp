/*
 * Keeps the matches of one needle on one screen, split into the active area, searched again on
 * each reload, and the history above it, searched upwards page by page. tick drains the window at
 * hand and feed gives the history window older pages, so the two alternate until the state is
 * complete. Both lists share one index: 0 is the newest match, active matches come first, history
 * follows. A change to either list must therefore adjust or drop the selection. Selecting reloads
 * the active area and prunes the history first.
 */
#include "terminal/search/screen.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"

namespace quorvel::search {

namespace pagelist {

// With untrack false the page list may be gone, so it is not touched. Clearing the pin keeps a
// second call from untracking it again.
void PageListSearch::deinit(bool untrack) {
    window.deinit();
    if (untrack && pin) list->untrackPin(pin);
    pin = nullptr;
}

} // namespace pagelist

namespace screen {

namespace {

constexpr std::string_view log_scope = "search_screen";

using Node = PageList::Node;
using Pin = PageList::Pin;

Pin bottomRight(Node *node) {
    const page::Page &p = node->page();
    return {node, static_cast<std::uint16_t>(p.size.rows - 1), static_cast<std::uint16_t>(p.size.cols - 1), false};
}

using Results = datastruct::ArrayList<Flattened>;

// Takes the matches over bitwise, chunks included, so after success the caller must not free them.
// Capacity is secured before anything moves; on failure the items are still the caller's.
Result<void> insertFront(lib::Allocator alloc, Results &list, std::span<const Flattened> items) {
    if (items.empty()) return {};
    if (auto r = list.ensureTotalCapacity(alloc, list.len + items.size()); !r) return r;
    // The old and new places may overlap, which memcpy does not allow.
    std::memmove(static_cast<void *>(list.items + items.size()), list.items, list.len * sizeof(Flattened));
    std::memcpy(static_cast<void *>(list.items), items.data(), items.size_bytes());
    list.len += items.size();
    return {};
}

// Closes the gap without freeing the match, so its chunks must have been released before.
void orderedRemove(Results &list, std::size_t at) {
    std::memmove(static_cast<void *>(list.items + at), list.items + at + 1, (list.len - at - 1) * sizeof(Flattened));
    --list.len;
}

// Gives unused slots back after pruning; a refused allocation keeps the larger buffer.
void shrinkToFit(lib::Allocator alloc, Results &list) {
    if (list.len == list.capacity) return;
    // An array of zero slots would be an empty span, which reads as a refused allocation below.
    if (list.len == 0) {
        list.deinit(alloc);
        return;
    }
    std::span<Flattened> exact = alloc.allocArray<Flattened>(list.len);
    if (exact.empty()) return;
    std::memcpy(static_cast<void *>(exact.data()), list.items, list.len * sizeof(Flattened));
    const std::size_t len = list.len;
    list.deinit(alloc);
    list.items = exact.data();
    list.len = list.capacity = len;
}

} // namespace

// Counts the active rows back from the last page. With 24 rows, a last page of 10 and one of 100
// before it, 14 remain for the upper page and its first active row is 86. A list shorter than the
// active area gives row 0 of its first page.
TopActive topActivePage(const PageList &list) {
    Node *node = list.last;
    std::uint32_t remaining = list.rows;
    while (remaining > node->page().size.rows && node->prev) {
        remaining -= node->page().size.rows;
        node = node->prev;
    }
    const std::uint16_t used = node->page().size.rows;
    return {node, static_cast<std::uint16_t>(used > remaining ? used - remaining : 0)};
}

// Tells whether a chunk's page is still in the list. The node may have been freed, so its address
// is compared before anything is read through it, and the serial tells a reused node from the page
// of the match.
bool chunkLive(const PageList &list, const Flattened::Chunk &chunk) {
    if (chunk.serial < list.page_serial_min) return false;
    for (const Node *n = list.first; n; n = n->next)
        if (n == chunk.node) return n->serial == chunk.serial;
    return false;
}

bool matchLive(const PageList &list, const Flattened &match) {
    for (const Flattened::Chunk &c : match.items())
        if (!chunkLive(list, c)) return false;
    return true;
}

void ScreenSearch::SelectedMatch::deinit(Screen &screen) {
    screen.page_list.untrackPin(start);
    screen.page_list.untrackPin(end);
    start = end = nullptr;
}

// Takes over the other's pins and match buffers without releasing its own, so the target must be
// empty or already deinitialized.
ScreenSearch &ScreenSearch::operator=(ScreenSearch &&other) noexcept {
    if (this == &other) return *this;
    alloc = other.alloc;
    screen = other.screen;
    active = std::move(other.active);
    history = std::move(other.history);
    selected = other.selected;
    history_results = other.history_results;
    active_results = other.active_results;
    rows = other.rows;
    cols = other.cols;
    state = other.state;
    // Both sides hold the same pointers at this point; clearing the source leaves one owner.
    other.history.reset();
    other.selected.reset();
    other.history_results = {};
    other.active_results = {};
    return *this;
}

Result<ScreenSearch> ScreenSearch::init(lib::Allocator alloc, Screen *screen, std::string_view needle) {
    auto window = SlidingWindow::init(alloc, SlidingWindow::Direction::forward, needle);
    if (!window) return fail(window.error());
    ScreenSearch s;
    s.alloc = alloc;
    s.screen = screen;
    s.active = std::move(*window);
    // Recorded before reloadActive, whose size check would otherwise see a change and call init
    // again.
    s.rows = screen->page_list.rows;
    s.cols = screen->page_list.cols;
    s.state = State::search_active;
    if (auto r = s.reloadActive(); !r) {
        s.deinitInternal(true);
        return fail(r.error());
    }
    return s;
}

void ScreenSearch::freeResults(datastruct::ArrayList<Flattened> &results) {
    for (Flattened &m : results.span()) m.deinit(alloc);
    results.clearRetainingCapacity();
}

// With untrack false the page lists no longer exist, so the pins are forgotten instead of handed
// back.
void ScreenSearch::deinitInternal(bool untrack) {
    active.deinit();
    freeResults(active_results);
    freeResults(history_results);
    active_results.deinit(alloc);
    history_results.deinit(alloc);
    if (history) {
        history->search.deinit(untrack);
        if (untrack && history->boundary) list().untrackPin(history->boundary);
        history.reset();
    }
    if (selected) {
        if (untrack) selected->deinit(*screen);
        selected.reset();
    }
}

void ScreenSearch::dropSelection() {
    if (!selected) return;
    selected->deinit(*screen);
    selected.reset();
}

// A change of rows or columns replaces the whole search, and the selection is lost with it.
Result<ScreenSearch::Reset> ScreenSearch::resetIfDimensionsChanged() {
    if (list().rows == rows && list().cols == cols) return Reset{false};
    // Built before the old search is released, because needle() is a view into it and a failure
    // must leave it usable.
    auto fresh = init(alloc, screen, active.needle());
    if (!fresh) return fail(fresh.error());
    deinitInternal(true);
    *this = std::move(*fresh);
    return Reset{true};
}

// Callers drop the selection first, so the nested reloadActive has none to replace and the
// recursion ends. Errors are logged here and not returned.
void ScreenSearch::reselect(SelectDirection direction) {
    const auto logged = [](Error e) { log::info(log_scope, "reload failed to reset search selection err=", e); };
    if (auto r = resetIfDimensionsChanged(); !r) return logged(r.error());
    if (auto r = reloadActive(); !r) return logged(r.error());
    pruneHistory();
    auto r = direction == SelectDirection::next ? selectNext() : selectPrev();
    if (!r) logged(r.error());
}

Result<void> ScreenSearch::reloadActive() {
    auto reset = resetIfDimensionsChanged();
    if (!reset) return fail(reset.error());
    // In that case init has already reloaded the active area.
    if (reset->reset) return {};

    // A selection whose text went away is dropped; an active one is replaced afterwards.
    bool reselect_after = false;
    if (selected) {
        const std::size_t ac = active_results.len;
        const bool garbage = selected->start->garbage || selected->end->garbage;
        // Indexes below ac name active matches; the others name history_results[idx - ac].
        if (selected->idx < ac) {
            if (garbage) {
                dropSelection();
                reselect_after = true;
            }
        } else {
            const std::size_t h = selected->idx - ac;
            // A history match whose pages are gone is dropped without a replacement. If the pages
            // are live but a pin is garbage, another match is selected afterwards.
            if (h >= history_results.len || !matchLive(list(), history_results[h])) {
                dropSelection();
            } else if (garbage) {
                dropSelection();
                reselect_after = true;
            }
        }
    }

    // Runs before reselecting, so that the new selection is taken from fresh matches.
    Result<void> r = reloadAfterCheck();
    if (reselect_after) reselect(SelectDirection::previous);
    return r;
}

Result<void> ScreenSearch::fillActive() {
    active.clear();
    const std::size_t n = active.needleLen();
    if (n == 0) return {};
    const TopActive top = topActivePage(list());

    // Context above: wrapped pages whose text runs into the active area. They are appended
    // in screen order, so the window's text reads as the screen does.
    std::size_t context = 0;
    for (Node *p = top.node->prev; p; p = p->prev) {
        const page::Page &pg = p->page();
        if (!pg.getRow(pg.size.rows - 1).wrap()) break;
        ++context;
        // A match of n bytes that reaches into the active area has at most n - 1 bytes above it:
        // for a needle of 5, a page with 4 is enough.
        if (page_text::count(pg) >= n - 1) break;
    }
    Node *first = top.node;
    for (std::size_t i = 0; i < context; ++i) first = first->prev;
    for (Node *p = first; p; p = p->next)
        if (auto r = active.append(p); !r) return fail(r.error());
    return {};
}

// The top active page goes into the reverse window first, so a match that starts on an older page
// and ends on this one can be found once feed adds that page.
Result<void> ScreenSearch::startHistory() {
    const TopActive top = topActivePage(list());
    // Names the page appended last; feed continues with the one before it.
    auto pin = list().trackPin(bottomRight(top.node));
    if (!pin) return fail(pin.error());
    auto window = SlidingWindow::init(alloc, SlidingWindow::Direction::reverse, active.needle());
    if (!window) {
        list().untrackPin(*pin);
        return fail(window.error());
    }
    if (auto r = window->append(top.node); !r) {
        list().untrackPin(*pin);
        return fail(r.error());
    }
    // Marks the page whose own matches belong to the active search. tick and updateHistory use it
    // as the border between the two result lists.
    auto boundary = list().trackPin(Pin{top.node, 0, 0, false});
    if (!boundary) {
        list().untrackPin(*pin);
        return fail(boundary.error());
    }
    history.emplace(History{pagelist::PageListSearch{&list(), std::move(*window), *pin}, *boundary});
    return {};
}

// Must run while active_results still has the length that selected->idx was counted with.
void ScreenSearch::discardHistory() {
    if (!history) return;
    history->search.deinit(true);
    list().untrackPin(history->boundary);
    history.reset();
    // A selection into the discarded matches would name another match once they are found
    // again, so it goes with them.
    if (selected && selected->idx >= active_results.len) dropSelection();
    freeResults(history_results);
}

// Keeps the history in step as the active area moves down. As long as the boundary is usable, just
// the pages from the old one to the new one are searched.
Result<void> ScreenSearch::updateHistory() {
    if (!history) return startHistory();
    if (history->boundary->garbage) {
        discardHistory();
        return startHistory();
    }
    const TopActive top = topActivePage(list());
    if (history->boundary->node == top.node) return {};

    // Pages have left the active area: search them once, from the old boundary down to the
    // top active page, and file the matches that start above it as history.
    Node *from = history->boundary->node;
    Node *p = from;
    while (p && p != top.node) p = p->next;
    if (!p) {
        // The boundary lies below the active area's top: the list was rebuilt under it.
        discardHistory();
        return startHistory();
    }
    auto window = SlidingWindow::init(alloc, SlidingWindow::Direction::forward, active.needle());
    if (!window) return fail(window.error());
    for (p = from;; p = p->next) {
        if (auto r = window->append(p); !r) return fail(r.error());
        if (p == top.node) break;
    }
    datastruct::ArrayList<Flattened> found;
    const auto release = [&] {
        for (Flattened &m : found.span()) m.deinit(alloc);
        found.deinit(alloc);
    };
    while (auto m = window->next()) {
        // These remain with the active search. Those that start on the old boundary page are taken
        // here, since tick skipped them.
        if (m->first().node == top.node) continue;
        auto copy = m->clone(alloc);
        if (!copy) {
            release();
            return fail(copy.error());
        }
        if (auto r = found.append(alloc, *copy); !r) {
            copy->deinit(alloc);
            release();
            return fail(r.error());
        }
    }
    window->deinit();
    // The forward window yields the topmost match first, while history_results holds the newest
    // first.
    std::reverse(found.span().begin(), found.span().end());
    if (auto r = insertFront(alloc, history_results, found.span()); !r) {
        release();
        return fail(r.error());
    }
    // Matches put in front push a selected history match back: with 3 found, index 7 becomes 10.
    if (selected && selected->idx >= active_results.len) selected->idx += found.len;
    // Frees the list's buffer alone; the chunks now belong to history_results.
    found.deinit(alloc);
    *history->boundary = Pin{top.node, 0, 0, false};
    return {};
}

// Searches the active area anew and carries the selection over: an active match is found again by
// its pins, a history match by its place in the list.
Result<void> ScreenSearch::reloadAfterCheck() {
    if (auto r = fillActive(); !r) return r;
    if (active.needleLen() == 0) {
        discardHistory();
    } else if (!screen->no_scrollback) {
        if (auto r = updateHistory(); !r) return r;
    }

    // Read after updateHistory, which may have shifted or dropped a history selection.
    const bool had_selection = selected.has_value();
    const std::size_t old_idx = had_selection ? selected->idx : 0;
    const std::size_t old_active = active_results.len;
    const bool selected_active = had_selection && old_idx < old_active;

    freeResults(active_results);
    // tickActive sets search_history when it succeeds. On a later reload the history search keeps
    // its own progress, so a completed one stays complete.
    const State before = state;
    Result<void> ticked = tickActive();
    if (before != State::search_active) state = before;
    if (!ticked) {
        if (selected_active && selected) {
            dropSelection();
            if (auto r = select(SelectDirection::next); !r)
                log::info(log_scope, "reload failed to reset search selection err=", r.error());
        }
        return ticked;
    }

    {
        // Leading results that do not belong to the active search: on a screen without
        // scrollback those that end before the first active cell (their rows are gone for
        // the user); with a history search those that start on a page above the top active
        // page, which the history search reports already.
        const TopActive top = topActivePage(list());
        // Page order is known from the links alone, hence the walk.
        const auto above_top = [&](const Node *node) {
            for (const Node *p = top.node->prev; p; p = p->prev)
                if (p == node) return true;
            return false;
        };
        // The matches are in screen order, so those to drop stand in front and the first one that
        // stays ends the loop.
        std::size_t drop = 0;
        for (const Flattened &m : active_results.span()) {
            bool drops = false;
            if (screen->no_scrollback) {
                const Flattened::Chunk &last = m.last();
                const std::uint16_t end_row = static_cast<std::uint16_t>(last.end - 1);
                if (last.node == top.node)
                    drops = end_row < top.first_row || (end_row == top.first_row && m.bot_x == 0);
                else
                    drops = above_top(last.node);
            } else if (history) {
                drops = m.first().node != top.node && above_top(m.first().node);
            }
            if (!drops) break;
            ++drop;
        }
        // Freed first, because the copy below overwrites these entries.
        for (std::size_t i = 0; i < drop; ++i) active_results[i].deinit(alloc);
        if (drop > 0) {
            std::copy(active_results.span().begin() + drop, active_results.span().end(), active_results.span().begin());
            active_results.len -= drop;
        }
    }

    if (had_selection && selected) {
        const std::size_t ac = active_results.len;
        if (selected_active) {
            // The old index says nothing about the new list, so the same match is looked for by
            // its two ends.
            const Pin start = *selected->start;
            const Pin end = *selected->end;
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < ac; ++i)
                if (active_results[i].startPin() == start && active_results[i].endPin() == end) {
                    found = i;
                    break;
                }
            if (found) {
                // The list runs from the top, the index from the newest: with 4 matches, position
                // 1 is index 2.
                selected->idx = ac - 1 - *found;
            } else {
                dropSelection();
                // The nested reload rebuilds active_results, so ac must not be used after it.
                reselect(SelectDirection::next);
            }
        } else {
            // Keeps the same history entry: index 7 behind 5 active matches is entry 2, which
            // behind 3 is index 5.
            selected->idx = old_idx - old_active + ac;
        }
    }
    return {};
}

Result<void> ScreenSearch::tickActive() {
    while (auto m = active.next()) {
        // The window lends its matches, so they are cloned to outlive it.
        auto copy = m->clone(alloc);
        if (!copy) return fail(copy.error());
        if (auto r = active_results.append(alloc, *copy); !r) {
            copy->deinit(alloc);
            return r;
        }
    }
    state = State::search_history;
    return {};
}

// One call drains the current window. It adds no pages, which is left to feed.
Result<void> ScreenSearch::tick() {
    switch (state) {
    case State::search_active: return tickActive();
    case State::search_history: {
        if (!history) {
            state = State::complete;
            return {};
        }
        const Node *owned_by_active = history->boundary->node;
        while (auto m = history->search.window.next()) {
            // The top active page is in this window as context; matches that start on it are in
            // active_results.
            if (m->first().node == owned_by_active) continue;
            auto copy = m->clone(alloc);
            if (!copy) return fail(copy.error());
            // The reverse window moves upwards, so appending keeps the newest match first.
            if (auto r = history_results.append(alloc, *copy); !r) {
                copy->deinit(alloc);
                return r;
            }
        }
        state = State::need_feed;
        return {};
    }
    case State::need_feed:
    case State::complete: return {};
    }
    return {};
}

// Adds older pages until they bring at least as many bytes as the needle has. For 5 bytes, pages
// of 2 and 4 end it after the second: 2 leaves 3 to go, and 4 covers that.
Result<void> ScreenSearch::feed() {
    if (state != State::need_feed && state != State::complete) return {};
    auto reset = resetIfDimensionsChanged();
    if (!reset) return fail(reset.error());
    if (reset->reset) return {};
    if (!history) {
        state = State::complete;
        return {};
    }
    pagelist::PageListSearch &h = history->search;
    // The place to continue from is gone, so the search ends with the matches it has.
    if (h.pin->garbage) {
        state = State::complete;
        pruneHistory();
        return {};
    }
    std::size_t remaining = active.needleLen();
    std::size_t added = 0;
    for (;;) {
        Node *older = h.pin->node->prev;
        if (!older) break;
        auto appended = h.window.append(older);
        // The pin has not moved yet, so it still names the last page that was added.
        if (!appended) return fail(appended.error());
        *h.pin = bottomRight(older);
        added += appended->bytes;
        if (appended->bytes >= remaining) break;
        remaining -= appended->bytes;
    }
    // Pages without text do not end the loop, so zero bytes means that the top of the list was
    // reached.
    if (added == 0) {
        state = State::complete;
        pruneHistory();
    } else {
        state = State::search_history;
    }
    return {};
}

// Drops matches whose pages have left the list. The early exit relies on history_results running
// from newest to oldest.
void ScreenSearch::pruneHistory() {
    const std::uint64_t lowest = list().page_serial_min;
    const std::size_t ac = active_results.len;
    std::size_t i = 0;
    while (i < history_results.len) {
        Flattened &m = history_results[i];
        if (m.first().serial < lowest) {
            // Its top page was pruned, and every older match lay on pages older still.
            for (std::size_t j = i; j < history_results.len; ++j) history_results[j].deinit(alloc);
            history_results.len = i;
            shrinkToFit(alloc, history_results);
            if (selected && selected->idx >= ac + i) dropSelection();
            return;
        }
        if (!matchLive(list(), m)) {
            m.deinit(alloc);
            orderedRemove(history_results, i);
            // Removing an entry in front of the selected one lowers its index by one. The position
            // i is kept, as the next match has slid into it.
            if (selected) {
                if (selected->idx == ac + i)
                    dropSelection();
                else if (selected->idx > ac + i)
                    --selected->idx;
            }
            continue;
        }
        ++i;
    }
}

// Reloads and prunes first, so the step is taken over current matches. False means there is
// nothing to select.
Result<bool> ScreenSearch::select(SelectDirection direction) {
    if (auto r = resetIfDimensionsChanged(); !r) return fail(r.error());
    if (auto r = reloadActive(); !r) return fail(r.error());
    pruneHistory();
    return direction == SelectDirection::next ? selectNext() : selectPrev();
}

Result<bool> ScreenSearch::setSelection(std::size_t idx) {
    const std::optional<Flattened> m = matchAt(idx);
    QUORVEL_ASSERT(m.has_value());
    // Both new pins are tracked before the old selection goes, so a failure leaves the old one in
    // place.
    auto start = list().trackPin(m->startPin());
    if (!start) return fail(start.error());
    auto end = list().trackPin(m->endPin());
    if (!end) {
        list().untrackPin(*start);
        return fail(end.error());
    }
    dropSelection();
    selected = SelectedMatch{idx, *start, *end};
    return true;
}

// Steps towards older matches and wraps: with 5 matches, index 4 goes to 0. Without a selection it
// takes the newest.
Result<bool> ScreenSearch::selectNext() {
    const std::size_t t = total();
    if (t == 0) return false;
    if (!selected) return setSelection(0);
    const std::size_t i = selected->idx;
    return setSelection(i + 1 >= t ? 0 : i + 1);
}

// Steps towards newer matches, with index 0 going to the oldest, which is also taken when nothing
// is selected.
Result<bool> ScreenSearch::selectPrev() {
    const std::size_t t = total();
    if (t == 0) return false;
    if (!selected) return setSelection(t - 1);
    const std::size_t i = selected->idx;
    // The bound catches an index beyond a list that became shorter: 9 with 5 matches gives 4.
    return setSelection(i == 0 ? t - 1 : std::min(i - 1, t - 1));
}

// With 3 active matches, 0 is active_results[2], 2 is active_results[0] and 3 is
// history_results[0]. The result shares its chunks with the list, so it holds until that entry is
// freed.
std::optional<Flattened> ScreenSearch::matchAt(std::size_t idx) const {
    const std::size_t ac = active_results.len;
    if (idx < ac) return active_results[ac - 1 - idx];
    if (idx - ac < history_results.len) return history_results[idx - ac];
    return std::nullopt;
}

std::optional<Flattened> ScreenSearch::selectedMatch() const {
    if (!selected) return std::nullopt;
    return matchAt(selected->idx);
}

} // namespace screen
} // namespace quorvel::search
