#include "lib/log.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quorvel::log {
namespace {
Sink g_sink = nullptr;
void *g_user_data = nullptr;
} // namespace

void setSink(Sink sink, void *user_data) {
    g_sink = sink;
    g_user_data = user_data;
}

bool enabled() { return g_sink != nullptr; }

void Record::append(std::string_view text) {
    while (!text.empty()) {
        if (used_ == capacity) {
            g_sink(g_user_data, static_cast<std::uint32_t>(level_), scope_, {buffer_, used_});
            used_ = 0;
        }
        const std::size_t n = std::min(text.size(), capacity - used_);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void Record::appendSigned(std::int64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Record::appendUnsigned(std::uint64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Record::appendHex(std::uint64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void Record::flush() {
    if (g_sink && used_ > 0)
        g_sink(g_user_data, static_cast<std::uint32_t>(level_), scope_, {buffer_, used_});
    used_ = 0;
}

} // namespace quorvel::log
