#pragma once

// The xterm colour OSCs (4, 5, 10-19, 104, 105, 110-119): one command holding the list of
// set, query and reset requests, applied in order by the handler.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/color.h"

namespace quorvel::osc::parsers::color {

struct Target {
    enum class Kind : std::uint8_t { palette = 0, special = 1, dynamic = 2 };
    Kind kind = Kind::palette;
    // The palette index, the special colour 0-4, or the dynamic colour's OSC number 10-19.
    std::uint8_t index = 0;
    friend bool operator==(const Target &, const Target &) = default;
};

struct Request {
    enum class Tag : std::uint8_t { set = 0, query = 1, reset = 2, reset_palette = 3, reset_special = 4 };
    Tag tag = Tag::query;
    Target target;          // set, query, reset
    quorvel::color::RGB rgb; // set
};

// The OSC number the command came from, in this order.
enum class Source : std::uint8_t {
    osc_4, osc_5, osc_10, osc_11, osc_12, osc_13, osc_14, osc_15, osc_16, osc_17, osc_18, osc_19,
    osc_104, osc_105, osc_110, osc_111, osc_112, osc_113, osc_114, osc_115, osc_116, osc_117, osc_118, osc_119,
};

// Requests in a list that never moves them: the first two inside the list itself, the rest in
// segments of 4, 8, 16 ... requests from the allocator. The common one- and two-request OSCs
// allocate nothing.
class SegmentedList {
public:
    static constexpr std::size_t prealloc = 2;
    static constexpr std::size_t max_segments = 40;

    Result<Request *> addOne(lib::Allocator allocator);
    void deinit(lib::Allocator allocator);

    std::size_t size() const { return len_; }
    const Request &operator[](std::size_t i) const;
    Request &operator[](std::size_t i) { return const_cast<Request &>(std::as_const(*this)[i]); }

private:
    // Segment k holds 4 << k requests.
    static std::size_t segmentSize(std::size_t k) { return std::size_t{4} << k; }

    std::array<Request, prealloc> first_{};
    std::array<Request *, max_segments> segments_{};
    std::size_t len_ = 0;
};

} // namespace quorvel::osc::parsers::color

namespace quorvel::osc {

// The payload of a color_operation command. The list belongs to the OSC parser, which frees it
// at its next reset.
struct ColorOperation {
    parsers::color::SegmentedList requests;
    parsers::color::Source source = parsers::color::Source::osc_4;
    bool bel_terminated = false;
};

} // namespace quorvel::osc

namespace quorvel::osc::parsers::color {

// Fills `out` from the payload of OSC `number` (one of the numbers of Source). Never fails as a
// whole: bad content ends or shortens the list; an allocation failure empties it and is logged.
void parse(ColorOperation &out, lib::Allocator allocator, std::uint16_t number, std::string_view payload);

// The requests of OSC 10-19 from the dynamic colour `first` on, one token each.
Result<void> parseGetSetDynamicColor(SegmentedList &list, lib::Allocator allocator, std::uint8_t first,
                                     std::span<const std::string_view> tokens);

} // namespace quorvel::osc::parsers::color
