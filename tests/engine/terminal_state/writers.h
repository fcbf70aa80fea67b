#pragma once

#include <expected>
#include <string>
#include <string_view>

// Writers for the encoders: one collects what it is given, the other refuses everything.
struct StringWriter {
    std::string out;
    int calls = 0;
    std::expected<void, int> writeAll(std::string_view bytes) {
        out += bytes;
        ++calls;
        return {};
    }
};

struct FullWriter {
    static constexpr int no_space_left = 28;
    std::expected<void, int> writeAll(std::string_view) { return std::unexpected(no_space_left); }
};
