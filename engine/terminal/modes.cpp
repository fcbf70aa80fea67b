/*
 * Maps mode numbers from requests to Mode keys and builds the replies that report a mode's state.
 * The key table is derived from the mode list and sorted at compile time. getReport checks the
 * fixed answers first, then looks the number up and reads its current bit; format writes the
 * result as bytes.
 */
#include "terminal/modes.h"

#include <algorithm>

namespace quorvel::modes {

namespace {

// The 43 keys sorted as 16-bit values: the DEC modes by number, then the ANSI modes.
constexpr std::array<std::uint16_t, mode_count> sortedKeys() {
    std::array<std::uint16_t, mode_count> keys{};
    for (std::size_t i = 0; i < mode_count; ++i) keys[i] = static_cast<std::uint16_t>(entries[i].mode);
    std::sort(keys.begin(), keys.end());
    return keys;
}

constexpr std::array<std::uint16_t, mode_count> sorted_keys = sortedKeys();
static_assert(sorted_keys[21] == 1006, "the search starts its upper half at DEC 1006");

// Numbers whose reports are fixed whatever the mode bits hold.
constexpr std::uint16_t dec_permanently_reset = 117;
constexpr std::array<std::uint16_t, 12> ansi_permanently_reset = {1, 5, 7, 10, 11, 13, 14, 15, 16, 17, 18, 19};

} // namespace

std::optional<Mode> modeFromInt(std::uint16_t number, bool ansi) {
    // Bit 15 marks ANSI keys, so without this test DEC 32772 would pass for ANSI 4.
    if (number & ansi_bit) return std::nullopt;
    std::uint16_t key = number | (ansi ? ansi_bit : 0);
    // The last entry not above key, found with fixed steps instead of a data-dependent loop.
    std::size_t i = key >= sorted_keys[21] ? 21 : 0;
    // The steps add up to 21, so i ends at 42 at most, the last index. DEC 25 goes 0, 5, 8, 9 and
    // matches there.
    for (std::size_t step : {11, 5, 3, 1, 1})
        if (sorted_keys[i + step] <= key) i += step;
    if (sorted_keys[i] != key) return std::nullopt;
    return static_cast<Mode>(key);
}

Report ModeState::getReport(std::uint16_t number, bool ansi) const {
    Report report{number, ansi, Report::State::not_recognized};
    if (!ansi && number == dec_permanently_reset) {
        report.state = Report::State::permanently_reset;
    } else if (ansi && std::ranges::find(ansi_permanently_reset, number) != ansi_permanently_reset.end()) {
        report.state = Report::State::permanently_reset;
    } else if (auto mode = modeFromInt(number, ansi)) {
        report.state = get(*mode) ? Report::State::set : Report::State::reset;
    }
    return report;
}

std::size_t Report::format(char *buf) const {
    std::size_t n = 0;
    buf[n++] = '\x1b';
    buf[n++] = '[';
    if (!ansi) buf[n++] = '?';
    // Five digits hold any 16-bit number. They come out lowest first and are copied back in
    // reverse; the do loop gives 0 one digit.
    char digits[5];
    std::size_t d = 0;
    std::uint16_t v = number;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (d > 0) buf[n++] = digits[--d];
    buf[n++] = ';';
    buf[n++] = static_cast<char>('0' + static_cast<std::uint8_t>(state));
    buf[n++] = '$';
    buf[n++] = 'y';
    return n;
}

} // namespace quorvel::modes
