// The search handle of the engine interface: a needle over one terminal, advanced by the
// host in feed and tick steps, with its selection and matches read back as selections.

#include "terminal/search/c_search.h"

#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/terminal.h"

using quorvel::lib::Allocator;
using quorvel::search::SelectDirection;
using quorvel::search::highlight::Flattened;
using quorvel::search::screen::ScreenSearch;
using quorvel::search::terminal::TerminalSearch;

namespace quorvel::c::search {

namespace {

constexpr std::string_view log_scope = "search_c";
constexpr std::uint32_t option_count = 4;
constexpr std::uint32_t key_count = 8;

// The search's terminal, or none when the terminal handle was freed.
quorvel::terminal::Terminal *terminalOf(const QuorvelSearch &s) {
    return s.terminal ? s.terminal->terminal : nullptr;
}

// Folds the states of the screens' searches into one. A single running search wins; otherwise DONE
// needs all of them complete. With a needle but no screen search yet, a feed has to come first.
// Without a needle there is nothing to do, which counts as DONE.
std::uint32_t stateOf(const QuorvelSearch &s) {
    if (!s.active()) return QUORVEL_SEARCH_DONE;
    bool any = false;
    bool all_complete = true;
    for (ScreenSearch *screen : s.search->screens) {
        if (!screen) continue;
        any = true;
        if (screen->state == ScreenSearch::State::search_active || screen->state == ScreenSearch::State::search_history)
            return QUORVEL_SEARCH_SEARCHING;
        if (screen->state != ScreenSearch::State::complete) all_complete = false;
    }
    if (!any) return QUORVEL_SEARCH_NEED_FEED;
    return all_complete ? QUORVEL_SEARCH_DONE : QUORVEL_SEARCH_NEED_FEED;
}

// The match must have at least one chunk, since both pins are read from its chunks.
QuorvelSelection selectionOf(const Flattened &m) {
    QuorvelSelection out{};
    out.size = sizeof(QuorvelSelection);
    out.start = terminal::gridRefOf(m.startPin());
    out.end = terminal::gridRefOf(m.endPin());
    out.rectangle = false;
    return out;
}

// Folds ASCII letters alone: 'F' is 70 and 'f' is 102, 32 apart. Other bytes, those of UTF-8
// sequences included, must be equal.
bool sameNeedle(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The terminal is null when its page lists no longer exist. After the reset active() is false, so
// a second call does nothing.
void release(QuorvelSearch &s, quorvel::terminal::Terminal *terminal) {
    if (!s.search) return;
    s.search->deinit(terminal);
    s.search.reset();
}

// If the array is too small, nothing is written to it and count tells the size needed: capacity 2
// with 5 matches gives count 5 and OUT_OF_SPACE. A host can therefore ask with capacity 0 first.
// Null items are accepted when there is nothing to write.
template <typename Each>
QuorvelResult writeMatches(QuorvelSearchMatches &list, std::size_t n, Each &&each) {
    if (list.capacity < n) {
        list.count = n;
        return QUORVEL_OUT_OF_SPACE;
    }
    if (n > 0 && !list.items) return QUORVEL_INVALID_VALUE;
    for (std::size_t i = 0; i < n; ++i) list.items[i] = selectionOf(each(i));
    list.count = n;
    return QUORVEL_SUCCESS;
}

QuorvelResult setNeedle(QuorvelSearch &s, const QuorvelString *value) {
    quorvel::terminal::Terminal *t = terminalOf(s);
    if (!t) return QUORVEL_INVALID_VALUE;
    // A null or empty value clears the needle and ends the search.
    if (!value || value->len == 0) {
        release(s, t);
        return QUORVEL_SUCCESS;
    }
    if (!value->ptr) return QUORVEL_INVALID_VALUE;
    const std::string_view needle(reinterpret_cast<const char *>(value->ptr), value->len);
    // Setting the same needle again, even in another letter case, keeps the running search with
    // its matches and selection. The stored spelling stays as it was too.
    if (s.active() && sameNeedle(s.search->needle(), needle)) return QUORVEL_SUCCESS;
    // Built before the old search is released, so running out of memory leaves the old one in
    // place.
    auto built = TerminalSearch::init(s.allocator, needle);
    if (!built) return QUORVEL_OUT_OF_MEMORY;
    release(s, t);
    s.search.emplace(std::move(*built));
    return QUORVEL_SUCCESS;
}

QuorvelResult select(QuorvelSearch &s, SelectDirection direction, const void *value) {
    // The select options take no argument, so a value is rejected.
    if (value) return QUORVEL_INVALID_VALUE;
    quorvel::terminal::Terminal *t = terminalOf(s);
    if (!t) return QUORVEL_INVALID_VALUE;
    if (!s.active()) return QUORVEL_NO_VALUE;
    // The outer result reports failure, the inner one whether there was a match to select.
    auto selected = s.search->select(*t, direction, s.keep_viewport);
    if (!selected) return QUORVEL_OUT_OF_MEMORY;
    return *selected ? QUORVEL_SUCCESS : QUORVEL_NO_VALUE;
}

} // namespace

// The searches are detached, not freed. Their handles still have to go through
// quorvel_search_free, which finds the null terminal and skips the untracking.
void terminalFreed(QuorvelTerminal &terminal) {
    terminal.searches.forEach([](QuorvelSearch *s) { s->terminal = nullptr; });
    terminal.searches.deinit();
}

} // namespace quorvel::c::search

using namespace quorvel::c::search;

extern "C" QuorvelResult quorvel_search_new(const QuorvelAllocator *allocator, QuorvelSearch **out,
                                            QuorvelTerminal *terminal) {
    if (!out) return QUORVEL_INVALID_VALUE;
    *out = nullptr;
    if (!terminal) return QUORVEL_INVALID_VALUE;
    const Allocator alloc(allocator);
    QuorvelSearch *s = alloc.create<QuorvelSearch>();
    if (!s) return QUORVEL_OUT_OF_MEMORY;
    s->allocator = alloc;
    s->terminal = terminal;
    // Registered so that terminalFreed can reach the search; otherwise it would keep a dangling
    // pointer once the terminal handle is gone.
    if (!terminal->searches.insert(s)) {
        alloc.destroy(s);
        return QUORVEL_OUT_OF_MEMORY;
    }
    *out = s;
    return QUORVEL_SUCCESS;
}

extern "C" void quorvel_search_free(QuorvelSearch *s) {
    if (!s) return;
    if (s->terminal) {
        // A search left in this list would be written to by terminalFreed after its memory was
        // released.
        s->terminal->searches.remove(s);
        release(*s, s->terminal->terminal);
    } else {
        // The page lists went with the terminal: nothing to untrack.
        release(*s, nullptr);
    }
    // Copied out first, because the record that holds the allocator is the one being destroyed.
    const Allocator alloc = s->allocator;
    alloc.destroy(s);
}

// Without a needle this succeeds and does nothing.
extern "C" QuorvelResult quorvel_search_feed(QuorvelSearch *s) {
    if (!s) return QUORVEL_INVALID_VALUE;
    quorvel::terminal::Terminal *t = terminalOf(*s);
    if (!t) return QUORVEL_INVALID_VALUE;
    // Every host feed may follow output that changed the active area.
    if (s->active()) s->search->feed(*t, true);
    return QUORVEL_SUCCESS;
}

extern "C" QuorvelResult quorvel_search_tick(QuorvelSearch *s, uint32_t *state) {
    if (!s || !terminalOf(*s)) return QUORVEL_INVALID_VALUE;
    if (s->active()) s->search->tick();
    // Read after the step, so the host sees the state the tick led to. The pointer may be null.
    if (state) *state = stateOf(*s);
    return QUORVEL_SUCCESS;
}

extern "C" QuorvelResult quorvel_search_set(QuorvelSearch *s, uint32_t option, const void *value) {
    // Tested before the cast to the enum below, and before the handle, so a bad option is logged
    // even with a null handle.
    if (option >= option_count) {
        quorvel::log::warn(log_scope, "search_set invalid option value=", option);
        return QUORVEL_INVALID_VALUE;
    }
    if (!s) return QUORVEL_INVALID_VALUE;
    switch (static_cast<QuorvelSearchOption>(option)) {
    case QUORVEL_SEARCH_OPT_NEEDLE: return setNeedle(*s, static_cast<const QuorvelString *>(value));
    case QUORVEL_SEARCH_OPT_SELECT_NEXT: return select(*s, SelectDirection::next, value);
    case QUORVEL_SEARCH_OPT_SELECT_PREVIOUS: return select(*s, SelectDirection::previous, value);
    case QUORVEL_SEARCH_OPT_KEEP_VIEWPORT: {
        const auto *v = static_cast<const std::uint32_t *>(value);
        // Read as a 32-bit number of which 0 and 1 are accepted. A null value counts as 0.
        if (v && *v > 1) return QUORVEL_INVALID_VALUE;
        s->keep_viewport = v && *v == 1;
        return QUORVEL_SUCCESS;
    }
    }
    return QUORVEL_INVALID_VALUE;
}

extern "C" QuorvelResult quorvel_search_get(QuorvelSearch *s, uint32_t key, void *out) {
    if (key >= key_count) {
        quorvel::log::warn(log_scope, "search_get invalid data value=", key);
        return QUORVEL_INVALID_VALUE;
    }
    if (!out || !s) return QUORVEL_INVALID_VALUE;
    // The two keys written as 32-bit numbers need an address divisible by 4, the others one
    // divisible by 8. The casts below rely on this.
    const std::size_t align = key == QUORVEL_SEARCH_DATA_STATE || key == QUORVEL_SEARCH_DATA_KEEP_VIEWPORT ? 4 : 8;
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(out) % align == 0);

    // Null without a needle, and the cases that use it then answer 0, an empty list or NO_VALUE.
    ScreenSearch *screen = s->active() ? s->search->activeSearch() : nullptr;
    switch (static_cast<QuorvelSearchData>(key)) {
    case QUORVEL_SEARCH_DATA_STATE: *static_cast<std::uint32_t *>(out) = stateOf(*s); return QUORVEL_SUCCESS;
    // Hands out a pointer to the search's own needle, not a copy, so the host may use it only
    // until the needle is replaced or the search is freed.
    case QUORVEL_SEARCH_DATA_NEEDLE: {
        if (!s->active()) return QUORVEL_NO_VALUE;
        const std::string_view needle = s->search->needle();
        *static_cast<QuorvelString *>(out) = QuorvelString{reinterpret_cast<const std::uint8_t *>(needle.data()), needle.size()};
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_SEARCH_DATA_TOTAL: *static_cast<std::uint64_t *>(out) = screen ? screen->total() : 0; return QUORVEL_SUCCESS;
    case QUORVEL_SEARCH_DATA_SELECTED_INDEX:
        if (!screen || !screen->selected) return QUORVEL_NO_VALUE;
        *static_cast<std::uint64_t *>(out) = screen->selected->idx;
        return QUORVEL_SUCCESS;
    case QUORVEL_SEARCH_DATA_SELECTED: {
        const std::optional<Flattened> m = screen ? screen->selectedMatch() : std::nullopt;
        if (!m) return QUORVEL_NO_VALUE;
        *static_cast<QuorvelSelection *>(out) = selectionOf(*m);
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_SEARCH_DATA_MATCHES: {
        auto &list = *static_cast<QuorvelSearchMatches *>(out);
        if (!screen) {
            list.count = 0;
            return QUORVEL_SUCCESS;
        }
        // Written in the order of matchAt, newest match first, so an item's position is the number
        // that SELECTED_INDEX reports for it.
        return writeMatches(list, screen->total(), [&](std::size_t i) { return *screen->matchAt(i); });
    }
    case QUORVEL_SEARCH_DATA_VIEWPORT_MATCHES: {
        auto &list = *static_cast<QuorvelSearchMatches *>(out);
        // Asks for a needle rather than for the active screen's search, since the viewport matches
        // come from the terminal search itself.
        if (!s->active()) {
            list.count = 0;
            return QUORVEL_SUCCESS;
        }
        auto matches = s->search->viewportMatches();
        if (!matches) return QUORVEL_OUT_OF_MEMORY;
        return writeMatches(list, matches->size(), [&](std::size_t i) { return (*matches)[i]; });
    }
    case QUORVEL_SEARCH_DATA_KEEP_VIEWPORT:
        *static_cast<std::uint32_t *>(out) = s->keep_viewport ? 1 : 0;
        return QUORVEL_SUCCESS;
    }
    return QUORVEL_INVALID_VALUE;
}
