/*
 * Turns text into a double from 0 to 1 in one left-to-right pass over sign, integer digits and
 * fraction digits. The digits are gathered as integers and joined by a single division, after
 * which the range is checked.
 */
#include "terminal/fraction.h"

#include <cstdint>

namespace quorvel::fraction {

namespace {

// 10^15 < 2^53, so fifteen fraction digits divide exactly into a correctly rounded double.
constexpr std::size_t max_fraction_digits = 15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
    }

    std::size_t i = 0;
    // Anything above 1 is refused, so the integer part only needs to saturate past that.
    std::uint64_t integer = 0;
    bool any_digit = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        any_digit = true;
        // Growth stops at the first value above 1, so "999" stays at 9 and long input cannot
        // overflow, while "001" still gives 1.
        if (integer <= 1) integer = integer * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }

    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (i < text.size() && text[i] == '.') {
        std::size_t counted = 0;
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
            any_digit = true;
            if (counted < max_fraction_digits) {
                fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
                scale *= 10;
                ++counted;
            }
        }
    }
    // Refuses trailing text such as "0.5x" and a lone ".", but lets ".5" and "1." through, since
    // one digit on either side is enough.
    if (i != text.size() || !any_digit) return std::nullopt;

    // For "0.25" this is 0 + 25 / 100.
    double value = static_cast<double>(integer) + static_cast<double>(fraction) / static_cast<double>(scale);
    if (negative) {
        if (value != 0.0) return std::nullopt;
        return -0.0;
    }
    if (value > 1.0) return std::nullopt;
    return value;
}

} // namespace quorvel::fraction
