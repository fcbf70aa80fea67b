/*
 * Runs the formatters into strings that tests can compare. A StringSink gathers the bytes; runPage
 * drives one page and also hands back the point map and the state held back at the end, while
 * screenText drives a whole screen or a selection. The prepared formatters only point at a screen
 * and its pages, so the terminal must outlive them. A failed run is reported as a test failure,
 * but the text gathered so far is still returned.
 */
#pragma once

// Terminals driven by control sequences, and their pages, screens and terminals run through
// the formatters into strings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/handler/vt_fixture.h"
#include "lib/byte_sinks.h"
#include "terminal/formatter/page_formatter.h"
#include "terminal/formatter/screen_formatter.h"
#include "terminal/formatter/terminal_formatter.h"

namespace vesk::test {

using namespace quorvel;
using formatter::Format;
using formatter::Options;
using formatter::PageFormatter;
using formatter::TrailingState;
using point::Coordinate;

// A writer that keeps everything in a std::string, failing after `limit` bytes when given.
class StringSink final : public lib::Writer {
public:
    StringSink() : lib::Writer({}, &StringSink::drainAppend) {}
    std::string out;
    std::optional<std::size_t> limit;

private:
    static Result<std::size_t> drainAppend(lib::Writer &w, std::span<const std::span<const std::uint8_t>> data,
                                           std::size_t splat) {
        // The cast holds because only the StringSink constructor above passes this function to the
        // base.
        auto &self = static_cast<StringSink &>(w);
        return lib::drainEach(w, data, splat, [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            // The limit is checked before appending, so a piece that would cross it is refused
            // whole. With limit 5 and 3 bytes held, a piece of 2 fits, while a piece of 3 fails
            // and leaves out at 3 bytes.
            if (self.limit && self.out.size() + bytes.size() > *self.limit) return fail(Error::OutOfMemory);
            self.out.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
            return {};
        });
    }
};

struct PageOutput {
    std::string text;
    std::vector<Coordinate> map;
    TrailingState state;
};

// One page run into a string; with `map` the point map is collected too.
inline PageOutput runPage(PageFormatter pf, bool map = false) {
    PageOutput out;
    StringSink sink;
    datastruct::ArrayList<Coordinate> coords;
    if (map) pf.point_map = formatter::PointMap{lib::Allocator{}, &coords, 0};
    auto r = pf.formatWithState(sink);
    EXPECT_TRUE(r.has_value());
    if (r) out.state = *r;
    out.text = sink.out;
    // Copied into a vector that owns its entries before the list is released below.
    out.map.assign(coords.items, coords.items + coords.len);
    coords.deinit(lib::Allocator{});
    return out;
}

inline PageFormatter pageOf(const screen::Screen &s, Format format = Format::plain) {
    PageFormatter pf;
    pf.page = &s.page_list.first->page();
    pf.options.format = format;
    return pf;
}

inline std::string screenText(const screen::Screen &s, Options options,
                              std::optional<selection::Selection> sel = std::nullopt) {
    formatter::ScreenFormatter sf;
    sf.screen = &s;
    sf.options = options;
    sf.selection = sel;
    StringSink sink;
    EXPECT_TRUE(sf.format(sink).has_value());
    return sink.out;
}

inline Options withFormat(Format f, bool unwrap = false, bool trim = false) {
    Options o;
    o.format = f;
    o.unwrap = unwrap;
    o.trim = trim;
    return o;
}

} // namespace vesk::test
