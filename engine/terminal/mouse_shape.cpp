/*
 * Maps mouse shape names to Shape values and back through one table built at compile time. The
 * pair list feeds buildTable, which groups names by length for lookups by name and picks one name
 * per shape for the opposite direction. fromString scans just the names as long as its input,
 * while name indexes by the shape's numeric value. Static assertions on the list guard the
 * fixed-size arrays behind both lookups.
 */
#include "terminal/mouse_shape.h"

#include <array>
#include <cstddef>

namespace quorvel::mouse {

namespace {

struct Named {
    std::string_view name;
    Shape shape;
};

// By value; where a shape has two names the CSS keyword comes first.
constexpr Named names[] = {
    {"default", Shape::default_},
    {"left_ptr", Shape::default_},
    {"context-menu", Shape::context_menu},
    {"help", Shape::help},
    {"question_arrow", Shape::help},
    {"pointer", Shape::pointer},
    {"hand", Shape::pointer},
    {"progress", Shape::progress},
    {"left_ptr_watch", Shape::progress},
    {"wait", Shape::wait},
    {"watch", Shape::wait},
    {"cell", Shape::cell},
    {"crosshair", Shape::crosshair},
    {"cross", Shape::crosshair},
    {"text", Shape::text},
    {"xterm", Shape::text},
    {"vertical-text", Shape::vertical_text},
    {"alias", Shape::alias},
    {"dnd-link", Shape::alias},
    {"copy", Shape::copy},
    {"dnd-copy", Shape::copy},
    {"move", Shape::move},
    {"dnd-move", Shape::move},
    {"no-drop", Shape::no_drop},
    {"dnd-no-drop", Shape::no_drop},
    {"not-allowed", Shape::not_allowed},
    {"crossed_circle", Shape::not_allowed},
    {"grab", Shape::grab},
    {"hand1", Shape::grab},
    {"grabbing", Shape::grabbing},
    {"all-scroll", Shape::all_scroll},
    {"fleur", Shape::all_scroll},
    {"col-resize", Shape::col_resize},
    {"row-resize", Shape::row_resize},
    {"n-resize", Shape::n_resize},
    {"top_side", Shape::n_resize},
    {"e-resize", Shape::e_resize},
    {"right_side", Shape::e_resize},
    {"s-resize", Shape::s_resize},
    {"bottom_side", Shape::s_resize},
    {"w-resize", Shape::w_resize},
    {"left_side", Shape::w_resize},
    {"ne-resize", Shape::ne_resize},
    {"top_right_corner", Shape::ne_resize},
    {"nw-resize", Shape::nw_resize},
    {"top_left_corner", Shape::nw_resize},
    {"se-resize", Shape::se_resize},
    {"bottom_right_corner", Shape::se_resize},
    {"sw-resize", Shape::sw_resize},
    {"bottom_left_corner", Shape::sw_resize},
    {"ew-resize", Shape::ew_resize},
    {"ns-resize", Shape::ns_resize},
    {"nesw-resize", Shape::nesw_resize},
    {"nwse-resize", Shape::nwse_resize},
    {"zoom-in", Shape::zoom_in},
    {"zoom-out", Shape::zoom_out},
};
constexpr std::size_t name_count = std::size(names);
// Adding or dropping a name means updating this number. Table keeps offsets in eight bits, so the
// total must not pass 255.
static_assert(name_count == 56);

constexpr std::size_t min_len = 4;
// Set by "bottom_right_corner"; min_len is set by names such as "help".
constexpr std::size_t max_len = 19;

struct Table {
    std::array<Named, name_count> sorted{};
    // by_length[n] is the first name of length n; names of length n end at by_length[n + 1].
    std::array<std::uint8_t, max_len + 2> by_length{};
    // Indexed by the numeric value of Shape.
    std::array<std::string_view, shape_count> css{};
};

// Stable counting sort by length, so the index by length falls out of the counts.
constexpr Table buildTable() {
    Table t;
    // Index 19 counts the longest names; index 20 stays zero and exists so that the longest group
    // also gets an end offset.
    std::array<std::uint8_t, max_len + 2> count{};
    for (const Named &n : names) ++count[n.name.size()];
    std::uint8_t start = 0;
    // Running sum of the counts: eight names have length 4 and six have length 5, so by_length[4]
    // is 0, by_length[5] is 8 and by_length[6] is 14.
    for (std::size_t len = 0; len < count.size(); ++len) {
        t.by_length[len] = start;
        start = static_cast<std::uint8_t>(start + count[len]);
    }
    // A copy, because the write positions advance while by_length must keep the group starts.
    auto next = t.by_length;
    for (const Named &n : names) t.sorted[next[n.name.size()]++] = n;
    for (const Named &n : names) {
        auto &css = t.css[static_cast<std::uint32_t>(n.shape)];
        // The first name listed wins, so pointer gets "pointer" and not "hand"; reordering the
        // list changes what name() returns.
        if (css.empty()) css = n.name;
    }
    return t;
}

// buildTable uses each name's length as an array index, so a name outside the bounds must stop the
// build.
constexpr bool namesFit() {
    for (const Named &n : names)
        if (n.name.size() < min_len || n.name.size() > max_len) return false;
    return true;
}
static_assert(namesFit());

constexpr Table table = buildTable();

} // namespace

std::optional<Shape> fromString(std::string_view name) {
    // Also keeps the index size() + 1 below inside by_length. Matching is exact and
    // case-sensitive.
    if (name.size() < min_len || name.size() > max_len) return std::nullopt;
    for (std::size_t i = table.by_length[name.size()]; i < table.by_length[name.size() + 1]; ++i)
        if (table.sorted[i].name == name) return table.sorted[i].shape;
    return std::nullopt;
}

std::string_view name(Shape shape) {
    // The unsigned cast lets one comparison reject any value outside the table, which yields an
    // empty view.
    auto i = static_cast<std::uint32_t>(shape);
    return i < shape_count ? table.css[i] : std::string_view();
}

} // namespace quorvel::mouse
