/*
 * Checks the mapping between mouse shape names and Shape values in both directions. A literal
 * table gives the accepted names for each numeric value; the names go through fromString, and the
 * first one in a row must also be what name returns. A second test feeds near misses and a value
 * past the last shape.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/mouse_shape.h"

using quorvel::mouse::Shape;

// The row index is the numeric value of the shape, so row order is part of what is tested:
// inserting a shape in the middle renumbers the later ones.
TEST(MouseShape, EveryNameGivesItsShapeAndKeywordsRoundTrip) {
    // The accepted names by value, CSS keyword first.
    const std::vector<std::vector<std::string>> by_value = {
        /*  0 */ {"default", "left_ptr"},
        /*  1 */ {"context-menu"},
        /*  2 */ {"help", "question_arrow"},
        /*  3 */ {"pointer", "hand"},
        /*  4 */ {"progress", "left_ptr_watch"},
        /*  5 */ {"wait", "watch"},
        /*  6 */ {"cell"},
        /*  7 */ {"crosshair", "cross"},
        /*  8 */ {"text", "xterm"},
        /*  9 */ {"vertical-text"},
        /* 10 */ {"alias", "dnd-link"},
        /* 11 */ {"copy", "dnd-copy"},
        /* 12 */ {"move", "dnd-move"},
        /* 13 */ {"no-drop", "dnd-no-drop"},
        /* 14 */ {"not-allowed", "crossed_circle"},
        /* 15 */ {"grab", "hand1"},
        /* 16 */ {"grabbing"},
        /* 17 */ {"all-scroll", "fleur"},
        /* 18 */ {"col-resize"},
        /* 19 */ {"row-resize"},
        /* 20 */ {"n-resize", "top_side"},
        /* 21 */ {"e-resize", "right_side"},
        /* 22 */ {"s-resize", "bottom_side"},
        /* 23 */ {"w-resize", "left_side"},
        /* 24 */ {"ne-resize", "top_right_corner"},
        /* 25 */ {"nw-resize", "top_left_corner"},
        /* 26 */ {"se-resize", "bottom_right_corner"},
        /* 27 */ {"sw-resize", "bottom_left_corner"},
        /* 28 */ {"ew-resize"},
        /* 29 */ {"ns-resize"},
        /* 30 */ {"nesw-resize"},
        /* 31 */ {"nwse-resize"},
        /* 32 */ {"zoom-in"},
        /* 33 */ {"zoom-out"},
    };
    ASSERT_EQ(by_value.size(), quorvel::mouse::shape_count);
    std::size_t names = 0;
    for (std::uint32_t v = 0; v < by_value.size(); ++v) {
        for (const std::string &name : by_value[v]) {
            EXPECT_EQ(quorvel::mouse::fromString(name), static_cast<Shape>(v)) << name;
            ++names;
        }
        auto shape = static_cast<Shape>(v);
        // Aliases work as input only: "hand" gives value 3, but the name of value 3 is "pointer".
        EXPECT_EQ(quorvel::mouse::name(shape), by_value[v][0]);
        EXPECT_EQ(quorvel::mouse::fromString(quorvel::mouse::name(shape)), shape);
    }
    // 22 rows with two names and 12 with one give 44 + 12 = 56.
    EXPECT_EQ(names, 56u);
    EXPECT_EQ(quorvel::mouse::fromString("text"), Shape::text);
    EXPECT_EQ(static_cast<std::uint32_t>(Shape::text), 8u);
}

TEST(MouseShape, OtherNamesGiveNone) {
    for (const char *name : {"Pointer", "HAND", "", "abc", "poin", "pointer ", " pointer", "bottom_right_corners",
                             "n_resize", "zoom"})
        EXPECT_EQ(quorvel::mouse::fromString(name), std::nullopt) << '"' << name << '"';
    // The explicit length keeps the NUL inside the view, so a comparison that stopped at the NUL
    // would wrongly find "hand".
    EXPECT_EQ(quorvel::mouse::fromString(std::string_view("hand\0", 5)), std::nullopt);
    // Values run from 0 to 33, which makes 34 the first without a name.
    EXPECT_EQ(quorvel::mouse::name(static_cast<Shape>(34)), "");
}
