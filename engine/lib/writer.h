#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/error.h"

namespace quorvel::lib {

// The engine's buffered byte writer. Bytes collect in `buffer` until it is full; then `drain`
// takes the buffered bytes and the data that did not fit. A writer with an empty buffer hands
// every write straight to drain.
class Writer {
public:
    // Hands on the buffered bytes (and marks the buffer empty), then every data slice but the
    // last, then the last one `splat` times; returns how many bytes of `data` it took, the
    // last slice counted splat times.
    using DrainFn = Result<std::size_t> (*)(Writer &writer, std::span<const std::span<const std::uint8_t>> data,
                                            std::size_t splat);

    Writer(std::span<std::uint8_t> buffer, DrainFn drain) : buffer(buffer), drain_(drain) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    Result<void> writeAll(std::span<const std::uint8_t> bytes);
    Result<void> writeAll(std::string_view text) {
        return writeAll(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    }
    Result<void> writeByte(std::uint8_t byte) { return writeAll(std::span(&byte, 1)); }
    // Drains until nothing is buffered.
    Result<void> flush();

    Result<std::size_t> drain(std::span<const std::span<const std::uint8_t>> data, std::size_t splat) {
        return drain_(*this, data, splat);
    }
    std::span<const std::uint8_t> buffered() const { return buffer.first(end); }

    std::span<std::uint8_t> buffer;
    std::size_t end = 0; // bytes buffered

private:
    DrainFn drain_;
};

inline Result<void> Writer::writeAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (bytes.size() <= buffer.size() - end) {
            for (std::size_t i = 0; i < bytes.size(); ++i) buffer[end + i] = bytes[i];
            end += bytes.size();
            return {};
        }
        const std::span<const std::uint8_t> one[] = {bytes};
        auto taken = drain(one, 1);
        if (!taken) return std::unexpected(taken.error());
        bytes = bytes.subspan(*taken < bytes.size() ? *taken : bytes.size());
    }
    return {};
}

inline Result<void> Writer::flush() {
    while (end > 0) {
        auto taken = drain({}, 1);
        if (!taken) return std::unexpected(taken.error());
    }
    return {};
}

} // namespace quorvel::lib
