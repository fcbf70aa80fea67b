#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page_list.h"
#include "terminal/screen.h"
#include "terminal/search/highlight.h"
#include "terminal/search/page_text.h"
#include "terminal/search/sliding_window.h"

namespace quorvel::search {

using highlight::Flattened;
using page_list::PageList;
using sliding_window::SlidingWindow;

enum class SelectDirection : std::uint8_t { next = 0, previous = 1 };

namespace pagelist {

// The incremental part of a history search: a reverse window fed one older page at a time.
struct PageListSearch {
    PageList *list = nullptr;
    SlidingWindow window;
    PageList::Pin *pin = nullptr; // tracked; bottom-right cell of the oldest page fed so far

    void deinit(bool untrack);
};

} // namespace pagelist

namespace screen {

using quorvel::screen::Screen;

// Every occurrence of one needle in one screen: the active area searched whole on each
// change, the history above it searched a page per feed from the newest page up. Matches
// are kept newest first; the selected one is held by tracked pins so it follows its text.
class ScreenSearch {
public:
    enum class State : std::uint8_t {
        search_active = 0,  // tick searches the active window
        search_history = 1, // tick searches the history window
        need_feed = 2,      // the history window is exhausted; feed appends older pages
        complete = 3,       // nothing older is left, or there is no history search
    };

    struct History {
        pagelist::PageListSearch search;
        PageList::Pin *boundary = nullptr; // tracked; top-left of the top active page at the last catch-up
    };

    struct SelectedMatch {
        std::size_t idx = 0;
        PageList::Pin *start = nullptr; // tracked
        PageList::Pin *end = nullptr;   // tracked

        void deinit(Screen &screen);
    };

    struct Reset {
        bool reset = false;
    };

    ScreenSearch() = default;
    ScreenSearch(const ScreenSearch &) = delete;
    ScreenSearch &operator=(const ScreenSearch &) = delete;
    ScreenSearch(ScreenSearch &&other) noexcept { *this = static_cast<ScreenSearch &&>(other); }
    // The target must have been released with deinitInternal.
    ScreenSearch &operator=(ScreenSearch &&other) noexcept;

    static Result<ScreenSearch> init(lib::Allocator alloc, Screen *screen, std::string_view needle);
    // Frees everything; with `untrack` also gives the pins back (false when the page list is
    // gone or replaced).
    void deinitInternal(bool untrack);

    Result<Reset> resetIfDimensionsChanged();
    Result<void> reloadActive();
    Result<void> tickActive();
    Result<void> tick();
    Result<void> feed();
    void pruneHistory();
    Result<bool> select(SelectDirection direction);
    Result<bool> selectNext();
    Result<bool> selectPrev();
    std::optional<Flattened> selectedMatch() const;

    // The match at an index of the match order: 0 is the lowest on the screen (the newest).
    std::optional<Flattened> matchAt(std::size_t idx) const;
    std::size_t total() const { return active_results.len + history_results.len; }

    lib::Allocator alloc;
    Screen *screen = nullptr;
    SlidingWindow active;
    std::optional<History> history;
    std::optional<SelectedMatch> selected;
    datastruct::ArrayList<Flattened> history_results; // newest (lowest) first
    datastruct::ArrayList<Flattened> active_results;  // screen order, top first
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    State state = State::search_active;

private:
    PageList &list() const { return screen->page_list; }
    Result<void> reloadAfterCheck();
    Result<void> fillActive();
    Result<void> updateHistory();
    Result<void> startHistory();
    void discardHistory();
    void dropSelection();
    void freeResults(datastruct::ArrayList<Flattened> &results);
    Result<bool> setSelection(std::size_t idx);
    // The nested re-selections of a reload: their failures are logged, not returned.
    void reselect(SelectDirection direction);
};

// Whether a match made earlier still names pages of the list: every chunk's node is in the
// list with the serial the match recorded.
bool chunkLive(const PageList &list, const Flattened::Chunk &chunk);
bool matchLive(const PageList &list, const Flattened &match);

// The page holding the first row of the active area, and that row within it.
struct TopActive {
    PageList::Node *node = nullptr;
    std::uint16_t first_row = 0;
};
TopActive topActivePage(const PageList &list);

} // namespace screen
} // namespace quorvel::search
