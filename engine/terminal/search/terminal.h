#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/search/screen.h"
#include "terminal/terminal.h"

namespace quorvel::search {

namespace viewport {

// The matches in the rows the viewport shows, rebuilt only when its pages change.
struct ViewportSearch {
    struct Fingerprint {
        PageList::Node *node = nullptr;
        std::uint64_t serial = 0;
    };

    SlidingWindow window; // forward; its needle is the whole search's
    datastruct::ArrayList<Fingerprint> fingerprint;
    bool active_dirty = false;

    void reset();
};

} // namespace viewport

namespace terminal {

using quorvel::screen::ScreenSet;
using screen::ScreenSearch;

// One needle over a whole terminal: a screen search per screen the terminal has, plus the
// viewport's matches. Advanced by feed (catch up with the terminal, hand the history searches
// more pages) and tick (search what feed provided); neither fails, both log.
class TerminalSearch {
public:
    TerminalSearch() = default;
    TerminalSearch(const TerminalSearch &) = delete;
    TerminalSearch &operator=(const TerminalSearch &) = delete;
    TerminalSearch(TerminalSearch &&other) noexcept;
    // The target must have been released with deinit.
    TerminalSearch &operator=(TerminalSearch &&other) noexcept;

    static Result<TerminalSearch> init(lib::Allocator alloc, std::string_view needle);
    // With a terminal, pins of screen searches whose screen is still the same are untracked;
    // without, nothing is (the page lists are gone).
    void deinit(quorvel::terminal::Terminal *terminal);

    void feed(quorvel::terminal::Terminal &terminal, bool active_changed);
    void tick();
    Result<bool> select(quorvel::terminal::Terminal &terminal, SelectDirection direction, bool keep_viewport);
    Result<std::span<const Flattened>> viewportMatches();
    void clearViewportMatches();

    std::string_view needle() const { return viewport.window.needle(); }
    ScreenSearch *screenSearch(ScreenSet::Key key) const { return screens[index(key)]; }
    ScreenSearch *activeSearch() const { return screens[index(active_key)]; }

    lib::Allocator allocator;
    viewport::ViewportSearch viewport;
    std::array<ScreenSearch *, ScreenSet::key_count> screens{}; // owned; none: no screen search
    std::array<std::optional<std::uint64_t>, ScreenSet::key_count> generations{};
    datastruct::ArrayList<Flattened> viewport_matches;
    ScreenSet::Key active_key = ScreenSet::Key::primary;
    bool viewport_matches_dirty = true;

private:
    static std::size_t index(ScreenSet::Key key) { return static_cast<std::size_t>(key); }
    void dropScreen(std::size_t i, bool untrack);
    Result<void> updateViewport(quorvel::terminal::Terminal &terminal);
    Result<void> rebuildViewport(quorvel::screen::Screen &screen);
};

std::string_view keyName(ScreenSet::Key key);

} // namespace terminal
} // namespace quorvel::search
