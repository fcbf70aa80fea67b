/*
 * Writes drag-and-drop replies as OSC 72 sequences to the writer it is given. encode does the
 * writing: it sends one sequence without data, or splits the data over several that repeat the
 * keys and id. encodeError builds its keys and "CODE:message" text in stack buffers and passes
 * them to encode as raw bytes. The first failed write ends the reply and is returned, by which
 * time earlier parts may already have gone out.
 */
#pragma once

// OSC 72 replies: ESC ] 72 ; keys [:i=id] [:m=0|1 ; chunk] and the request's terminator.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "simd/base64.h"

namespace quorvel::kitty::dnd_response {

enum class ErrorCode : std::uint8_t { eperm = 1, enoent = 2, eio = 3, einval = 4 };
constexpr std::string_view errorCodeName(ErrorCode c) {
    switch (c) {
    case ErrorCode::eperm: return "EPERM";
    case ErrorCode::enoent: return "ENOENT";
    case ErrorCode::eio: return "EIO";
    case ErrorCode::einval: return "EINVAL";
    }
    // Reached only by a value outside the enum, as the switch covers the four named codes.
    return "EIO";
}

// A multiple of 3, so full pieces encode without padding and only the last piece can end in '='.
inline constexpr std::size_t base64_chunk = 3072; // 4,096 characters once encoded
inline constexpr std::size_t raw_chunk = 4096;

template <typename Writer>
auto encode(Writer &w, std::string_view keys, std::uint32_t i, std::span<const std::uint8_t> data, bool base64, bool bel)
    -> decltype(w.writeAll(std::string_view{})) {
    // ":i=" and at most ten digits take 13 bytes.
    std::array<char, 16> id_buf;
    std::size_t id_len = 0;
    if (i != 0) {
        id_buf[0] = ':';
        id_buf[1] = 'i';
        id_buf[2] = '=';
        id_len = static_cast<std::size_t>(std::to_chars(id_buf.data() + 3, id_buf.data() + id_buf.size(), i).ptr - id_buf.data());
    }
    const std::string_view id(id_buf.data(), id_len);
    const std::string_view terminator = bel ? "\x07" : "\x1b\\";
    // The loop below would write nothing for empty data, so this case sends a sequence of its own,
    // with neither `m` nor a payload. dataRequest uses it as the end marker.
    if (data.empty()) {
        if (auto r = w.writeAll("\x1b]72;"); !r) return r;
        if (auto r = w.writeAll(keys); !r) return r;
        if (auto r = w.writeAll(id); !r) return r;
        return w.writeAll(terminator);
    }
    const std::size_t chunk = base64 ? base64_chunk : raw_chunk;
    // With base64, 7000 bytes go out as pieces of 3072, 3072 and 856 bytes, the first two marked
    // m=1 and the last m=0.
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const std::span<const std::uint8_t> piece = data.subspan(at, std::min(chunk, data.size() - at));
        const bool last = at + piece.size() == data.size();
        if (auto r = w.writeAll("\x1b]72;"); !r) return r;
        if (auto r = w.writeAll(keys); !r) return r;
        if (auto r = w.writeAll(id); !r) return r;
        if (auto r = w.writeAll(last ? ":m=0;" : ":m=1;"); !r) return r;
        if (base64) {
            // Sized for a full piece; a shorter one fills only the front, so the write below takes
            // its length from the piece.
            std::array<char, simd::base64::encodedSize(base64_chunk)> encoded;
            simd::base64::encode(piece, encoded);
            if (auto r = w.writeAll(std::string_view(encoded.data(), simd::base64::encodedSize(piece.size()))); !r) return r;
        } else {
            if (auto r = w.writeAll(std::string_view(reinterpret_cast<const char *>(piece.data()), piece.size())); !r)
                return r;
        }
        if (auto r = w.writeAll(terminator); !r) return r;
    }
    return {};
}

// kind 'E' for the drag side, 'R' for the drop side; x, y and Y are written when not 0.
template <typename Writer>
auto encodeError(Writer &w, char kind, std::int32_t x, std::int32_t y, std::int32_t Y, std::uint32_t i, ErrorCode code,
                 std::string_view message, bool bel) -> decltype(w.writeAll(std::string_view{})) {
    // t=E or t=R and three signed keys fit 64 bytes; the code and message fit 256.
    std::array<char, 64> keys;
    std::size_t n = 0;
    const auto put = [](auto &buf, std::size_t &at, std::string_view text) {
        // Text that does not fit is cut, so a long message is shortened and never runs past the
        // buffer.
        const std::size_t take = std::min(text.size(), buf.size() - at);
        std::copy_n(text.data(), take, buf.data() + at);
        at += take;
    };
    const char head[] = {'t', '=', kind};
    put(keys, n, std::string_view(head, 3));
    const auto key = [&](char name, std::int32_t value) {
        if (value == 0) return;
        const char prefix[] = {':', name, '='};
        put(keys, n, std::string_view(prefix, 3));
        // The longest value, -2147483648, takes 11 characters.
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        put(keys, n, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    };
    key('x', x);
    key('y', y);
    key('Y', Y);
    std::array<char, 256> payload;
    std::size_t p = 0;
    put(payload, p, errorCodeName(code));
    put(payload, p, ":");
    put(payload, p, message);
    // The payload is at least a code and ':' and at most 256 bytes, below raw_chunk, so an error
    // is one sequence with m=0, such as keys "t=R:x=5" with "ENOENT:no drop data available".
    return encode(w, std::string_view(keys.data(), n), i,
                  std::span(reinterpret_cast<const std::uint8_t *>(payload.data()), p), false, bel);
}

} // namespace quorvel::kitty::dnd_response
