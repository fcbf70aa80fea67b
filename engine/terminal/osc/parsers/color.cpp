// The xterm colour OSCs and the kitty colour protocol (OSC 21).

#include "terminal/osc/parsers/color.h"

#include <charconv>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/kitty/color.h"
#include "terminal/osc/parsers/parsers.h"

namespace quorvel::osc::parsers::color {

using quorvel::color::RGB;

// --- SegmentedList ---------------------------------------------------------------------------

const Request &SegmentedList::operator[](std::size_t i) const {
    // The index must be below the length, because neither the inline array nor the segment walk
    // checks it again.
    QUORVEL_ASSERT(i < len_);
    if (i < prealloc) return first_[i];
    // Walks the segments from the smallest, taking off each size that does not hold the slot. For
    // i = 7, at starts at 5, segment 0 takes 4 of it, and the request is segments_[1][1].
    std::size_t at = i - prealloc;
    std::size_t k = 0;
    while (at >= segmentSize(k)) {
        at -= segmentSize(k);
        ++k;
    }
    return segments_[k][at];
}

// Hands out the next slot without clearing it. After deinit an inline slot still holds its old
// request, so the caller must write the whole request, as add does.
Result<Request *> SegmentedList::addOne(lib::Allocator allocator) {
    if (len_ < prealloc) return &first_[len_++];
    std::size_t at = len_ - prealloc;
    std::size_t k = 0;
    while (at >= segmentSize(k)) {
        at -= segmentSize(k);
        ++k;
    }
    // Must come before segments_[k] is read, since k can have run past the end of the pointer
    // array.
    if (k >= max_segments) return fail(Error::OutOfMemory);
    // A segment is allocated when its first slot is needed: the third request brings 4 slots, the
    // seventh brings 8 more.
    if (!segments_[k]) {
        const std::span<Request> segment = allocator.allocArray<Request>(segmentSize(k));
        if (segment.empty()) return fail(Error::OutOfMemory);
        segments_[k] = segment.data();
    }
    // Counted only once the slot exists, so a failed allocation leaves the list as it was.
    ++len_;
    return &segments_[k][at];
}

// Needs the allocator that addOne was given. Only the pointers are stored, so the length of each
// segment is worked out again from k. The list ends up empty and can be filled again, and a second
// call finds nothing to free.
void SegmentedList::deinit(lib::Allocator allocator) {
    for (std::size_t k = 0; k < max_segments; ++k) {
        if (!segments_[k]) continue;
        allocator.freeArray(std::span<Request>(segments_[k], segmentSize(k)));
        segments_[k] = nullptr;
    }
    len_ = 0;
}

// --- xterm colour OSCs -----------------------------------------------------------------------

namespace {

// Tokens split at ';', empty ones skipped; f returns false to stop.
template <typename F>
void eachToken(std::string_view payload, F f) {
    std::size_t at = 0;
    while (at < payload.size()) {
        // With no further ';' find gives npos, and the minimum makes the token run to the end of
        // the payload.
        const std::size_t end = std::min(payload.find(';', at), payload.size());
        if (end > at && !f(payload.substr(at, end - at))) return;
        at = end + 1;
    }
}

// A decimal index of 9 bits (0-511).
std::optional<std::uint16_t> index(std::string_view token) {
    std::uint16_t value = 0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars stops at the first byte that is not a digit, so the end pointer is compared to
    // refuse "12x". A number such as 70000 fails as out of range, and 512 fails the last test.
    if (token.empty() || ec != std::errc{} || ptr != token.data() + token.size() || value > 511) return std::nullopt;
    return value;
}

// Appends a copy of the request; the only failure is that of the allocation.
Result<void> add(SegmentedList &list, lib::Allocator allocator, Request request) {
    auto slot = list.addOne(allocator);
    if (!slot) return fail(slot.error());
    **slot = request;
    return {};
}

// OSC 4 and 5: index and value pairs.
Result<void> parsePairs(SegmentedList &list, lib::Allocator allocator, std::string_view payload, bool special_only) {
    // Holds an index until its value token arrives. A last index without a value adds nothing:
    // "1;?;2" gives one query, for palette colour 1.
    std::optional<std::string_view> pending_index;
    Result<void> result;
    eachToken(payload, [&](std::string_view token) {
        if (!pending_index) {
            pending_index = token;
            return true;
        }
        const std::optional<std::uint16_t> i = index(*pending_index);
        pending_index.reset();
        // A bad index, and likewise a bad colour below, stops the walk but leaves result
        // successful, so the pairs before it are kept.
        if (!i) return false;
        Target target;
        if (special_only) {
            if (*i > 4) return false;
            target = {Target::Kind::special, static_cast<std::uint8_t>(*i)};
        } else if (*i <= 255) {
            target = {Target::Kind::palette, static_cast<std::uint8_t>(*i)};
        } else if (*i <= 260) {
            // OSC 4 reaches the special colours after the 256 palette entries: 258 is special
            // colour 2, which OSC 5 calls 2 directly.
            target = {Target::Kind::special, static_cast<std::uint8_t>(*i - 256)};
        } else {
            return false;
        }
        Request request{.tag = Request::Tag::query, .target = target, .rgb = {}};
        if (token != "?") {
            const auto rgb = RGB::parse(token);
            if (!rgb) return false;
            request.tag = Request::Tag::set;
            request.rgb = *rgb;
        }
        // Only an allocation failure is stored in result, and it also ends the walk.
        result = add(list, allocator, request);
        return static_cast<bool>(result);
    });
    return result;
}

} // namespace

Result<void> parseGetSetDynamicColor(SegmentedList &list, lib::Allocator allocator, std::uint8_t first,
                                     std::span<const std::string_view> tokens) {
    // Each token moves on to the next colour number. OSC 10 with "?;?" queries 10 and then 11,
    // while OSC 18 with three tokens fills 18 and 19 and drops the third.
    std::uint8_t n = first;
    for (const std::string_view token : tokens) {
        if (n > 19) break;
        Request request{.tag = Request::Tag::query, .target = {Target::Kind::dynamic, n}, .rgb = {}};
        if (token != "?") {
            const auto rgb = RGB::parse(token);
            // A bad colour ends the list here, since the numbers of later tokens depend on their
            // position; the requests already added stay.
            if (!rgb) break;
            request.tag = Request::Tag::set;
            request.rgb = *rgb;
        }
        if (auto r = add(list, allocator, request); !r) return r;
        ++n;
    }
    return {};
}

void parse(ColorOperation &out, lib::Allocator allocator, std::uint16_t number, std::string_view payload) {
    // Requests are appended to the list as it stands, so it should come in empty: the branch for
    // 104 and 105 judges by its size whether an index was usable.
    SegmentedList &list = out.requests;
    Result<void> result;
    if (number == 4 || number == 5) {
        result = parsePairs(list, allocator, payload, number == 5);
    } else if (number >= 10 && number <= 19) {
        // At most ten dynamic colours follow the first; more tokens are never looked at.
        std::array<std::string_view, 10> taken;
        std::size_t count = 0;
        eachToken(payload, [&](std::string_view token) {
            // The token is stored before the count is tested, so the walk stops right after the
            // tenth and never writes past the array. Empty tokens are skipped and do not advance
            // the colour number.
            taken[count++] = token;
            return count < taken.size();
        });
        result = parseGetSetDynamicColor(list, allocator, static_cast<std::uint8_t>(number),
                                         std::span<const std::string_view>(taken.data(), count));
    } else if (number == 104 || number == 105) {
        eachToken(payload, [&](std::string_view token) {
            const std::optional<std::uint16_t> i = index(token);
            // Unlike in the pairs of OSC 4, a bad or out-of-range index is passed over and the
            // walk goes on: "1;x;300;2" on OSC 104 resets palette colours 1 and 2.
            if (!i) return true;
            std::optional<Target> target;
            if (number == 104 && *i <= 255) target = Target{Target::Kind::palette, static_cast<std::uint8_t>(*i)};
            else if (number == 104 && *i <= 260) target = Target{Target::Kind::special, static_cast<std::uint8_t>(*i - 256)};
            else if (number == 105 && *i <= 4) target = Target{Target::Kind::special, static_cast<std::uint8_t>(*i)};
            if (!target) return true;
            result = add(list, allocator, Request{.tag = Request::Tag::reset, .target = *target, .rgb = {}});
            return static_cast<bool>(result);
        });
        // With no usable index the whole set is reset, which covers an empty payload as well as
        // one like "999".
        if (result && list.size() == 0)
            result = add(list, allocator,
                         Request{.tag = number == 104 ? Request::Tag::reset_palette : Request::Tag::reset_special,
                                 .target = {}, .rgb = {}});
    } else if (number >= 110 && number <= 119) {
        // One non-empty token is enough to suppress the reset, and the command then has an empty
        // list. A payload of only ';' counts as empty.
        bool any = false;
        eachToken(payload, [&](std::string_view) {
            any = true;
            return false;
        });
        if (!any)
            result = add(list, allocator,
                         Request{.tag = Request::Tag::reset,
                                 .target = {Target::Kind::dynamic, static_cast<std::uint8_t>(number - 100)},
                                 .rgb = {}});
    }
    // Drops the requests added before the failure too, so the handler never gets half a list. Bad
    // content does not come here, because it leaves result successful.
    if (!result) {
        list.deinit(allocator);
        log::info("osc_color", "failed to parse OSC ", number, " color request err=", result.error(), " data=", payload);
    }
}

} // namespace quorvel::osc::parsers::color

namespace quorvel::osc::parsers {

namespace {

// Relies on Source listing 10 to 19 and 110 to 119 without gaps: 15 is osc_10 plus 5. Whatever is
// not matched earlier is taken as 110 to 119, so the number must be one that Source has.
color::Source sourceOf(std::uint16_t number) {
    using color::Source;
    if (number == 4) return Source::osc_4;
    if (number == 5) return Source::osc_5;
    if (number >= 10 && number <= 19) return static_cast<Source>(static_cast<unsigned>(Source::osc_10) + number - 10);
    if (number == 104) return Source::osc_104;
    if (number == 105) return Source::osc_105;
    return static_cast<Source>(static_cast<unsigned>(Source::osc_110) + number - 110);
}

} // namespace

// Returns nothing because the command stands even when its list is empty.
void colorOperation(Command &out, const Input &in, lib::Allocator allocator, std::uint16_t number) {
    out.key = Key::color_operation;
    out.color.source = sourceOf(number);
    out.color.bel_terminated = in.bel_terminated;
    color::parse(out.color, allocator, number, in.payload);
}

// Reads pieces of the form key=value. A bad piece is logged and skipped; only too many requests
// reject the OSC. "12=?" queries palette colour 12, while "12=" and a bare "12" reset it.
bool kittyColor(Command &out, const Input &in, lib::Allocator allocator) {
    using kitty::color::ColorKey;
    using kitty::color::Request;
    static constexpr std::string_view scope = "osc_kitty_color";
    kitty::color::OSC osc{.items = nullptr, .len = 0, .capacity = 0, .bel_terminated = in.bel_terminated};
    std::size_t at = 0;
    const std::string_view p = in.payload;
    // The bound includes the size, so an empty payload or a trailing ';' still gives one empty
    // piece, logged as a zero length key.
    while (at <= p.size()) {
        const std::size_t end = std::min(p.find(';', at), p.size());
        const std::string_view piece = p.substr(at, end - at);
        at = end + 1;
        // Tested before the piece is read, so once the list is full even an empty piece rejects
        // the OSC. The list has not reached the command yet and must be freed here.
        if (osc.len >= kitty::color::OSC::max_requests) {
            log::warn(scope, "exceeded limit for number of keys in kitty color protocol, ignoring");
            osc.deinit(allocator);
            return false;
        }
        const std::size_t eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        if (key.empty()) {
            log::warn(scope, "zero length key in kitty color protocol");
            continue;
        }
        std::optional<ColorKey> color_key;
        // A special name is looked for only at these lengths, so a name in the table outside 6 to
        // 29 bytes would never match. The position in the table becomes the colour's index.
        if (key.size() >= 6 && key.size() <= 29)
            for (std::size_t i = 0; i < kitty::color::special_names.size(); ++i)
                if (key == kitty::color::special_names[i]) color_key = ColorKey{ColorKey::Kind::special, static_cast<std::uint8_t>(i)};
        if (!color_key) {
            // The 8-bit type sets the range: "256" overflows and is logged as an unknown key.
            std::uint8_t palette = 0;
            const auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), palette);
            if (ec == std::errc{} && ptr == key.data() + key.size()) color_key = ColorKey{ColorKey::Kind::palette, palette};
        }
        if (!color_key) {
            log::warn(scope, "unknown key in kitty color protocol: ", key);
            continue;
        }
        // Only spaces are trimmed, and a value made of nothing else counts as empty and so resets
        // the colour.
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        Request request{.tag = Request::Tag::reset, .key = *color_key, .rgb = {}};
        if (value == "?") {
            request.tag = Request::Tag::query;
        } else if (!value.empty()) {
            const auto rgb = quorvel::color::RGB::parse(value);
            if (!rgb) {
                log::warn(scope, "invalid color format in kitty color protocol: ", value);
                continue;
            }
            request.tag = Request::Tag::set;
            request.rgb = *rgb;
        }
        // A failed append loses this one request; the others are kept and the command still goes
        // out.
        if (auto r = osc.append(allocator, request); !r)
            log::warn(scope, "unable to append kitty color protocol option: ", r.error());
    }
    out.key = Key::kitty_color_protocol;
    // The command takes over the list here, so this function must not free it afterwards.
    out.kitty_color = osc;
    return true;
}

} // namespace quorvel::osc::parsers
