/*
 * Turns the base64 text of a glyph registration into contour ends and absolute points, for simple
 * unhinted glyphs only. The text is decoded into a stack buffer, and one Reader walks it in layout
 * order: header, contour ends, instruction length, flags, x deltas, y deltas. That order is fixed,
 * since where a part starts depends on the parts before it. On success the arrays belong to the
 * caller; a failure frees whatever was allocated.
 */
#include "terminal/apc/glyf_payload.h"

#include <array>
#include <limits>

#include "datastruct/limited_allocator.h"
#include "simd/base64.h"

namespace quorvel::apc::glyph {
namespace {

// A forward reader over the decoded bytes; every read past the end fails.
struct Reader {
    std::span<const std::uint8_t> bytes;
    // Stays at or below bytes.size(), so the subtraction in u16 cannot wrap: reads check before
    // they advance, and the one direct assignment follows a length check.
    std::size_t at = 0;

    bool u8(std::uint8_t &out) {
        if (at >= bytes.size()) return false;
        out = bytes[at++];
        return true;
    }
    bool u16(std::uint16_t &out) {
        if (bytes.size() - at < 2) return false;
        // High byte first: 0x01 0x2C reads as 300.
        out = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        at += 2;
        return true;
    }
    bool i16(std::int16_t &out) {
        std::uint16_t u;
        if (!u16(u)) return false;
        out = static_cast<std::int16_t>(u);
        return true;
    }
};

constexpr std::uint8_t on_curve_bit = 0x01, x_short = 0x02, y_short = 0x04, repeat = 0x08, x_same = 0x10,
                       y_same = 0x20;

// One coordinate axis: deltas by the flags' short and same bits, summed from 0.
bool readAxis(Reader &r, std::span<const std::uint8_t> flags, std::span<Point> points, bool is_x) {
    const std::uint8_t short_bit = is_x ? x_short : y_short;
    const std::uint8_t same_bit = is_x ? x_same : y_same;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t f = flags[i];
        std::int64_t delta = 0;
        // The same bit has two meanings. With the short bit it is the sign of a one-byte delta, so
        // byte 5 gives +5 when set and -5 when clear. Without the short bit, set means a delta of
        // 0 with nothing read, and clear means a signed 16-bit delta follows.
        if (f & short_bit) {
            std::uint8_t b;
            if (!r.u8(b)) return false;
            delta = (f & same_bit) ? b : -static_cast<std::int64_t>(b);
        } else if (!(f & same_bit)) {
            std::int16_t d;
            if (!r.i16(d)) return false;
            delta = d;
        }
        sum += delta;
        if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max())
            return false;
        (is_x ? points[i].x : points[i].y) = static_cast<std::int32_t>(sum);
    }
    return true;
}

} // namespace

void Outline::deinit(lib::Allocator allocator) {
    allocator.freeArray(end_points);
    allocator.freeArray(points);
    *this = Outline{};
}

std::expected<Outline, Error> decodeGlyfPayload(std::string_view text, lib::Allocator allocator) {
    if (text.size() % 4 != 0) return std::unexpected(Error::MalformedPayload);
    // Four characters give three bytes, less one for each "=" among the last two: 8 characters
    // ending in "==" give 6 - 2 = 4. Knowing the size first lets the limit be checked before a
    // slice of the work buffer is taken.
    std::size_t size = text.size() / 4 * 3;
    for (std::size_t i = text.size() >= 2 ? text.size() - 2 : 0; i < text.size(); ++i)
        if (text[i] == '=') --size;
    if (size > max_glyf_bytes) return std::unexpected(Error::PayloadTooLarge);

    std::array<std::uint8_t, max_glyf_bytes> work;
    const auto decoded = simd::base64::decodeStrict(text, std::span(work).first(size), false);
    if (!decoded) return std::unexpected(Error::MalformedPayload);
    Reader r{*decoded};

    std::int16_t contours;
    // The length check has to come before the jump to offset 10 below, which bypasses the reader's
    // own checks.
    if (!r.i16(contours) || r.bytes.size() < 10) return std::unexpected(Error::MalformedPayload);
    if (contours < 0) return std::unexpected(Error::CompositeUnsupported);
    r.at = 10; // the bounding box is not used
    if (contours == 0) {
        // A glyph without contours may end right after the header; the instruction length counts
        // only if its two bytes are present.
        std::uint16_t instructions = 0;
        if (r.u16(instructions) && instructions != 0) return std::unexpected(Error::HintingUnsupported);
        return Outline{};
    }

    datastruct::LimitedAllocator limited(allocator, max_glyf_bytes);
    const lib::Allocator a = limited.allocator();
    Outline outline;
    std::span<std::uint8_t> heap_flags;
    // Separates a refusal by the size limit, which is reported as the payload's fault, from a real
    // lack of memory.
    const auto failAlloc = [&] { return limited.exceeded() ? Error::PayloadTooLarge : Error::OutOfMemory; };
    const auto failWith = [&](Error e) {
        allocator.freeArray(heap_flags);
        outline.deinit(allocator);
        return std::unexpected(e);
    };

    outline.end_points = a.allocArray<std::uint16_t>(static_cast<std::size_t>(contours));
    if (outline.end_points.empty()) return failWith(failAlloc());
    for (std::size_t i = 0; i < outline.end_points.size(); ++i) {
        if (!r.u16(outline.end_points[i])) return failWith(Error::MalformedPayload);
        // Strictly increasing ends mean no contour is empty and the last end is the highest point
        // index, which sizes the arrays below.
        if (i > 0 && outline.end_points[i] <= outline.end_points[i - 1]) return failWith(Error::MalformedPayload);
    }
    const std::size_t count = std::size_t{outline.end_points.back()} + 1;
    std::uint16_t instructions;
    if (!r.u16(instructions)) return failWith(Error::MalformedPayload);
    if (instructions != 0) return failWith(Error::HintingUnsupported);

    static_assert(sizeof(Point) == 12, "the point budget counts 12 bytes per point");
    // At 12 bytes a point the 65,536-byte limit admits at most 5,461 points, although the ends
    // could ask for 65,536.
    outline.points = a.allocArray<Point>(count);
    if (outline.points.empty()) return failWith(failAlloc());

    std::array<std::uint8_t, 4096> scratch;
    std::span<std::uint8_t> flags = std::span(scratch).first(std::min(count, scratch.size()));
    if (count > scratch.size()) {
        heap_flags = a.allocArray<std::uint8_t>(count);
        if (heap_flags.empty()) return failWith(failAlloc());
        flags = heap_flags;
    }
    for (std::size_t i = 0; i < count;) {
        std::uint8_t f;
        if (!r.u8(f)) return failWith(Error::MalformedPayload);
        flags[i++] = f;
        if (!(f & repeat)) continue;
        std::uint8_t more;
        if (!r.u8(more)) return failWith(Error::MalformedPayload);
        // With 5 points and one flag stored, a repeat of 4 fills the array and a repeat of 5 is
        // refused before it could write past the end.
        if (more > count - i) return failWith(Error::MalformedPayload);
        for (std::uint8_t k = 0; k < more; ++k) flags[i++] = f;
    }
    // The x deltas of all points come before the first y delta, so the two calls share the reader
    // and cannot be swapped.
    if (!readAxis(r, flags, outline.points, true) || !readAxis(r, flags, outline.points, false))
        return failWith(Error::MalformedPayload);
    for (std::size_t i = 0; i < count; ++i) outline.points[i].on_curve = flags[i] & on_curve_bit;
    allocator.freeArray(heap_flags);
    return outline;
}

} // namespace quorvel::apc::glyph
