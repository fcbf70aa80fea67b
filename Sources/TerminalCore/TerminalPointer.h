#pragma once

// One step of a pointer selection gesture. Grid numbers saturate into their fields.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vesk {

struct TerminalPointer {
    enum class Phase : std::uint8_t { press = 0, release = 1, drag = 2 };

    static constexpr std::optional<Phase> phaseFromRawValue(std::uint8_t rawValue) {
        if (rawValue > static_cast<std::uint8_t>(Phase::drag)) return std::nullopt;
        return static_cast<Phase>(rawValue);
    }

    TerminalPointer(Phase phase, long column, long row, double x, double y, std::uint64_t time,
                    std::uint64_t repeatInterval, long columns, long cellWidth, long screenHeight, bool rectangle)
        : phase(phase), column(saturated<std::uint16_t>(column)), row(saturated<std::uint16_t>(row)), x(x), y(y),
          time(time), repeatInterval(repeatInterval), columns(saturated<std::uint32_t>(columns)),
          cellWidth(saturated<std::uint32_t>(cellWidth)), screenHeight(saturated<std::uint32_t>(screenHeight)),
          rectangle(rectangle) {}

    Phase phase;
    std::uint16_t column;
    std::uint16_t row;
    double x; // across the grid, in the gesture's units
    double y; // down the grid, in the same units
    std::uint64_t time;           // nanoseconds, for counting clicks
    std::uint64_t repeatInterval; // longest gap between clicks of one series, nanoseconds
    std::uint32_t columns;
    std::uint32_t cellWidth;    // in the units of x
    std::uint32_t screenHeight; // in the units of y
    bool rectangle;

private:
    template <typename T>
    static constexpr T saturated(long value) {
        return static_cast<T>(std::clamp<long long>(value, 0, static_cast<long long>(T(~T{0}))));
    }
};

} // namespace vesk
