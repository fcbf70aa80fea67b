#pragma once

// OSC 5522 replies: ESC ] 5522;type=<op>:status=<status>[:loc=primary][:id=][:mime=][:pw=]
// [;payload] and the request's terminator; base64 for every binary value. Written to any
// writer with writeAll(std::string_view).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "simd/base64.h"
#include "terminal/kitty/clipboard_command.h"

namespace quorvel::kitty::clipboard_response {

using clipboard_command::Operation;

// Lower-case names: the upper-case ones are errno macros. Replies carry statusName().
enum class Status : std::uint8_t { data = 0, done = 1, ebusy = 2, efbig = 3, einval = 4, eio = 5, enosys = 6, eperm = 7, ok = 8 };
constexpr std::string_view statusName(Status s) {
    constexpr std::string_view names[] = {"DATA", "DONE", "EBUSY", "EFBIG", "EINVAL", "EIO", "ENOSYS", "EPERM", "OK"};
    return names[static_cast<std::size_t>(s)];
}

inline std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

struct Response {
    std::string_view id;                 // echoed as it is; empty: left out
    std::span<const std::uint8_t> mime;  // base64; empty: left out
    std::span<const std::uint8_t> pw;    // base64; empty: left out
    std::span<const std::uint8_t> payload; // base64 after ';'; empty: none
    Operation operation = Operation::read;
    Status status = Status::ok;
    bool primary = false;
    bool bel = false;

    // Everything up to the payload.
    template <typename Writer>
    auto encodeMetadata(Writer &w) const -> decltype(w.writeAll(std::string_view{})) {
        if (auto r = w.writeAll("\x1b]5522;type="); !r) return r;
        if (auto r = w.writeAll(clipboard_command::operationName(operation)); !r) return r;
        if (auto r = w.writeAll(":status="); !r) return r;
        if (auto r = w.writeAll(statusName(status)); !r) return r;
        if (primary)
            if (auto r = w.writeAll(":loc=primary"); !r) return r;
        if (!id.empty()) {
            if (auto r = w.writeAll(":id="); !r) return r;
            if (auto r = w.writeAll(id); !r) return r;
        }
        if (!mime.empty()) {
            if (auto r = w.writeAll(":mime="); !r) return r;
            if (auto r = simd::base64::encodeTo(w, mime); !r) return r;
        }
        if (!pw.empty()) {
            if (auto r = w.writeAll(":pw="); !r) return r;
            if (auto r = simd::base64::encodeTo(w, pw); !r) return r;
        }
        return {};
    }

    template <typename Writer>
    auto encode(Writer &w) const -> decltype(w.writeAll(std::string_view{})) {
        if (auto r = encodeMetadata(w); !r) return r;
        if (!payload.empty()) {
            if (auto r = w.writeAll(";"); !r) return r;
            if (auto r = simd::base64::encodeTo(w, payload); !r) return r;
        }
        return w.writeAll(bel ? std::string_view("\x07") : std::string_view("\x1b\\"));
    }
};

struct Entry {
    std::string_view mime;
    std::span<const std::uint8_t> data;
};

// A completed read: OK, the type list when asked, DATA pieces of at most 4,096 bytes per
// entry, then DONE.
struct ReadSuccess {
    // The type list payload, types joined by spaces and ended by "\n", holds at most this.
    static constexpr std::size_t max_type_list = 4096;
    static constexpr std::size_t data_piece = 4096;

    std::string_view id;
    std::span<const std::uint8_t> pw;
    std::span<const std::string_view> types;
    std::span<const Entry> entries;
    bool primary = false;
    bool list_types = false;
    bool bel = false;

    template <typename Writer>
    auto encode(Writer &w) const -> decltype(w.writeAll(std::string_view{})) {
        Response r{.id = id, .mime = {}, .pw = pw, .payload = {}, .operation = Operation::read, .status = Status::ok,
                   .primary = primary, .bel = bel};
        if (auto e = r.encode(w); !e) return e;
        r.primary = false;
        if (list_types) {
            // Types are added while the text with its final "\n" still fits.
            char list[max_type_list];
            std::size_t len = 0;
            for (const std::string_view type : types) {
                const std::size_t need = (len == 0 ? 0 : 1) + type.size();
                if (len + need + 1 > max_type_list) break;
                if (len > 0) list[len++] = ' ';
                std::copy(type.begin(), type.end(), list + len);
                len += type.size();
            }
            list[len++] = '\n';
            r.status = Status::data;
            r.mime = bytesOf(".");
            r.payload = types.empty() ? std::span<const std::uint8_t>{} : bytesOf(std::string_view(list, len));
            if (auto e = r.encode(w); !e) return e;
        }
        r.status = Status::data;
        for (const Entry &entry : entries) {
            r.mime = bytesOf(entry.mime);
            for (std::size_t at = 0; at < entry.data.size(); at += data_piece) {
                r.payload = entry.data.subspan(at, std::min(data_piece, entry.data.size() - at));
                if (auto e = r.encode(w); !e) return e;
            }
        }
        r.status = Status::done;
        r.mime = {};
        r.payload = {};
        return r.encode(w);
    }
};

} // namespace quorvel::kitty::clipboard_response
