/*
 * Turns the size, align and pad options of a registration into a Constraint. An absent option
 * leaves the struct's defaults: no sizing, centred on both axes, no padding. The first value that
 * does not parse ends the work with InvalidOptions, so a partly filled record is not returned.
 */
#include "terminal/apc/glyph_constraint.h"

#include <array>

#include "terminal/fraction.h"

namespace quorvel::apc::glyph {
namespace {

// Two pairs of words share a code, so the result no longer tells "contain" from "cover".
std::optional<std::uint8_t> sizeCode(std::string_view v) {
    if (v == "height" || v == "advance") return Constraint::size_none;
    if (v == "contain" || v == "cover") return Constraint::size_fit;
    if (v == "stretch") return Constraint::size_stretch;
    return std::nullopt;
}

std::optional<std::uint8_t> alignCode(std::string_view v, bool vertical) {
    if (v == "start") return Constraint::align_start;
    if (v == "center") return Constraint::align_center;
    if (v == "end") return Constraint::align_end;
    // "start,baseline" is accepted and stores align_start on both axes; "baseline,start" is
    // refused.
    if (vertical && v == "baseline") return Constraint::align_start;
    return std::nullopt;
}

} // namespace

std::expected<Constraint, Error> constraintFromRegister(const Request &registration) {
    Constraint c;
    const auto invalid = std::unexpected(Error::InvalidOptions);

    if (const auto size = registration.optionValue("size")) {
        const auto code = sizeCode(*size);
        if (!code) return invalid;
        c.size = *code;
    }

    if (const auto align = registration.optionValue("align")) {
        const std::size_t comma = align->find(',');
        if (comma == std::string_view::npos) return invalid;
        const auto horizontal = alignCode(align->substr(0, comma), false);
        const auto vertical = alignCode(align->substr(comma + 1), true); // a second "," fails here
        if (!horizontal || !vertical) return invalid;
        c.align_horizontal = *horizontal;
        c.align_vertical = *vertical;
    }

    if (const auto pad = registration.optionValue("pad")) {
        std::array<double, 4> p{};
        std::string_view rest = *pad;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const std::size_t comma = rest.find(',');
            // A comma must follow each of the first three values and not the fourth, so lists of
            // three or five values both fail.
            if ((comma == std::string_view::npos) != (i + 1 == p.size())) return invalid;
            const auto value = fraction::parse(rest.substr(0, comma));
            if (!value) return invalid;
            p[i] = *value;
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        // Pads that leave nothing of the cell on one axis are dropped rather than refused.
        if (p[1] + p[3] >= 1.0 || p[0] + p[2] >= 1.0) p = {};
        // Field names give the position in the option, not in the struct. Values 0, 0.5, 0, 0.5
        // add up to 1.0 for the second and fourth, so all four arrive here as 0.
        c.pad_first = p[0];
        c.pad_fourth = p[3];
        c.pad_second = p[1];
        c.pad_third = p[2];
    }
    return c;
}

} // namespace quorvel::apc::glyph
