// The image placements a render-state frame carries: storage placements positioned against
// the viewport, and placeholder cells decoded into runs of virtual placements.

#include <gtest/gtest.h>

#include <string>

#include "quorvel.h"
#include "support/log_capture.h"
#include "terminal/c/terminal.h"
#include "terminal/kitty/graphics_render.h"
#include "terminal/kitty/graphics_unicode.h"
#include "terminal/render/render_state.h"

namespace vesk::test {
namespace {

using quorvel::render::Kitty;
namespace gu = quorvel::kitty::graphics_unicode;

std::string utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Shifts bind tighter than |, so this is 0xC0 | (c >> 6). U+0305 gives 0xCC here and
            // 0x85 for the trailing byte.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // The four-byte form is needed for diacritics beyond U+FFFF: U+1D242 becomes F0 9D 89
            // 82.
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A 20 x 10 terminal of 10 x 20-pixel cells and a render state over it.
struct Frame {
    QuorvelTerminal *t = nullptr;
    QuorvelRenderState *rs = nullptr;

    // The checks here are EXPECT, since gtest's fatal ASSERT macros cannot be used in a
    // constructor. A failed setup is therefore reported but does not stop the test.
    Frame() {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, 20, 10), QUORVEL_SUCCESS);
        // Creation takes only columns and rows. The cell size comes with this resize, and the
        // pixel expectations depend on it: 3 columns are 30 pixels, 2 rows are 40.
        EXPECT_EQ(quorvel_terminal_resize(t, 20, 10, 10, 20), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_render_state_new(nullptr, &rs), QUORVEL_SUCCESS);
    }
    ~Frame() {
        quorvel_render_state_free(rs);
        quorvel_terminal_free(t);
    }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    // The argument is everything between the G and the terminator, so image() can append its
    // payload after a semicolon.
    void apc(std::string_view control) { write("\x1b_G" + std::string(control) + "\x1b\\"); }
    // An image of w x h RGBA pixels.
    void image(std::uint32_t id, int w, int h) {
        // Zero bytes in base64, three at a time, padded at the end.
        const std::size_t bytes = static_cast<std::size_t>(w * h * 4);
        // Three zero bytes encode to "AAAA". A 1 x 1 image has 4 bytes, which makes one full group
        // and the one-byte tail "AA=="; a 20 x 10 image has 800, which leaves two bytes and needs
        // "AAA=".
        std::string b64((bytes / 3) * 4, 'A');
        if (bytes % 3 == 1) b64 += "AA==";
        if (bytes % 3 == 2) b64 += "AAA=";
        // a=t only stores the image, so a test has to send a=p before anything is placed. Without
        // an f key the protocol's default of 32-bit RGBA applies, which is why the payload has 4
        // bytes per pixel.
        apc("a=t,i=" + std::to_string(id) + ",s=" + std::to_string(w) + ",v=" + std::to_string(h) + ";" + b64);
    }
    // Brings the render state up to date before reading from it. The entries are copied into the
    // returned vector, so a test can keep them across a later update.
    std::vector<QuorvelKittyImagePlacement> update() {
        EXPECT_EQ(quorvel_render_state_update(rs, t), QUORVEL_SUCCESS);
        QuorvelKittyPlacements view{};
        QuorvelKittyPlacements *out = &view;
        EXPECT_EQ(quorvel_render_state_get(rs, QUORVEL_RENDER_STATE_DATA_KITTY_PLACEMENTS, &out), QUORVEL_SUCCESS);
        return {view.placements, view.placements + view.placement_count};
    }
    // Reads the counter without updating the state, so a test calls update() first to have a
    // terminal change counted.
    std::uint64_t generation() {
        std::uint64_t g = 0;
        EXPECT_EQ(quorvel_render_state_get(rs, QUORVEL_RENDER_STATE_DATA_KITTY_GENERATION, &g), QUORVEL_SUCCESS);
        return g;
    }
};

TEST(GraphicsRender, PlacementsOfTheFrame) {
    Frame f;
    f.image(1, 1, 1);
    // Cursor addresses count from 1, so row 4, column 6 is the cell x = 5, y = 3 expected below.
    f.write("\x1b[4;6H");
    f.apc("a=p,i=1,p=1,c=3,r=2,C=1,z=-5");
    // This placement hangs on placement 1 of image 1 through P and Q. H=2 and V=-1 shift it from
    // the parent's cell (5, 3) to (7, 2).
    f.apc("a=p,i=1,p=2,P=1,Q=1,H=2,V=-1");
    auto placed = f.update();
    ASSERT_EQ(placed.size(), 2u);
    // Sorting by placement id keeps the checks independent of the order in which the frame lists
    // its placements.
    std::sort(placed.begin(), placed.end(), [](auto &a, auto &b) { return a.placement_id < b.placement_id; });
    const auto &direct = placed[0];
    EXPECT_EQ(direct.kind, 2u);
    EXPECT_EQ(direct.image_id, 1u);
    EXPECT_EQ(direct.layer, 1u);
    EXPECT_EQ(direct.z, -5);
    EXPECT_EQ(direct.x, 5);
    EXPECT_EQ(direct.y, 3);
    EXPECT_EQ(direct.columns, 3u);
    EXPECT_EQ(direct.rows, 2u);
    EXPECT_EQ(direct.width, 30u);
    EXPECT_EQ(direct.height, 40u);
    EXPECT_EQ(direct.source_width, 1u);
    const auto &child = placed[1];
    EXPECT_EQ(child.kind, 1u);
    EXPECT_EQ(child.x, 7);
    EXPECT_EQ(child.y, 2);

    const auto g = f.generation();
    f.update();
    EXPECT_EQ(f.generation(), g); // nothing changed
    // Naming both i and p deletes just the child, so the direct placement is the one left in the
    // next frame.
    f.apc("a=d,d=i,i=1,p=2");
    EXPECT_EQ(f.update().size(), 1u);
    EXPECT_GT(f.generation(), g);
}

TEST(GraphicsRender, PlacementsAboveTheViewport) {
    for (std::uint32_t rows : {2u, 3u}) {
        SCOPED_TRACE(rows);
        Frame f;
        f.image(1, 1, 1);
        f.write("\x1b[1;1H");
        f.apc("a=p,i=1,C=1,c=1,r=" + std::to_string(rows));
        // The cursor is on the last row, so each newline scrolls one row and the placement's top
        // moves from 0 to -2. Two rows then cover -2 and -1 and are out of view; three rows still
        // reach row 0, and y stays negative instead of being clamped.
        f.write("\x1b[10;1H\n\n");
        const auto placed = f.update();
        if (rows == 2) {
            EXPECT_TRUE(placed.empty());
        } else {
            ASSERT_EQ(placed.size(), 1u);
            EXPECT_EQ(placed[0].y, -2);
        }
    }
}

TEST(GraphicsRender, APixelSizeChangeRebuildsTheFrame) {
    Frame f;
    f.image(1, 10, 10);
    f.apc("a=p,i=1,C=1");
    ASSERT_EQ(f.update().size(), 1u);
    const auto g = f.generation();
    // The grid stays 20 x 10 and just the cell size changes, from 10 x 20 to 5 x 10 pixels. The
    // placement has no c or r, so its cell count depends on that size and the frame must be
    // rebuilt.
    EXPECT_EQ(quorvel_terminal_resize(f.t, 20, 10, 5, 10), QUORVEL_SUCCESS);
    const auto placed = f.update();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].columns, 2u); // 10 pixels over 5-pixel cells
    EXPECT_GT(f.generation(), g);
}

TEST(GraphicsUnicode, DiacriticNumbers) {
    // An empty optional means that the code point is no row or column diacritic, which has to stay
    // distinct from U+0305, whose number is 0. Numbers are positions in a list with gaps: U+030E
    // is 2 and U+0310 is 3.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {0x305, 0},  {0x30D, 1},   {0x30E, 2},   {0x310, 3},  {0x312, 4},   {0x1D242, 294},
        {0x1D244, 296}, {0xA66F, 245}, {0x300, {}}, {0x304, {}}, {0x2DFF, 244}, {0x2E00, {}}, {0x10EEEE, {}},
    };
    for (const auto &[cp, number] : cases) EXPECT_EQ(gu::diacriticNumber(cp), number) << std::hex << cp;
}

// The runs the render state decodes from the rows, as "row:start+cells image/placement r,c".
std::vector<std::string> runs(QuorvelTerminal *t, quorvel::render::RenderState &state) {
    // The rows are read after beginUpdate and endUpdate have both run. The check is EXPECT because
    // a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(state.beginUpdate({}, *t->terminal));
    state.endUpdate();
    std::vector<std::string> out;
    const auto rows = state.builtRows();
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (const auto &r : rows[y].placeholders.span())
            out.push_back(std::to_string(y) + ":" + std::to_string(r.start) + "+" + std::to_string(r.cells) + " " +
                          std::to_string(r.image_id) + "/" + std::to_string(r.placement_id) + " " +
                          std::to_string(r.row) + "," + std::to_string(r.col) + " s" +
                          std::to_string(static_cast<int>(r.state)));
    return out;
}

TEST(GraphicsUnicode, PlaceholderCellsBecomeRuns) {
    const std::u32string p(1, gu::placeholder);
    const std::u32string d0(1, 0x305), d1(1, 0x30D), d2(1, 0x30E), bad(1, 0x300);
    struct Case {
        std::string text; // written at the top-left with SGR 38;5;7 (image 7)
        std::vector<std::string> runs;
        // An empty string means that the case does not check the log.
        std::string log = "";
    };
    // A bare placeholder continues the cell to its left: after row 1, column 0 the next one is row
    // 1, column 1, and both form one run. A jump from column 0 to 2 starts a new run, and so does
    // any other character in between, after which counting restarts at 0,0. An unusable diacritic
    // is logged and ignored. The third one is the high byte of the image id, so 1 gives (1 << 24)
    // + 7 = 16777223, while 294 does not fit in a byte.
    const Case cases[] = {
        {utf8(p + p), {"0:0+2 7/0 0,0 s1"}},
        {utf8(p + d1 + d0 + p), {"0:0+2 7/0 1,0 s1"}},
        {utf8(p + d0 + d0 + p + d0 + d2), {"0:0+1 7/0 0,0 s1", "0:1+1 7/0 0,2 s1"}},
        {utf8(p + U"x" + p), {"0:0+1 7/0 0,0 s1", "0:2+1 7/0 0,0 s1"}},
        {utf8(p + bad), {"0:0+1 7/0 0,0 s1"}, "kitty_gfx: virtual placement with invalid row diacritic cp=300"},
        {utf8(p + d0 + d0 + std::u32string(1, 0x1D242)), {"0:0+1 7/0 0,0 s1"},
         "kitty_gfx: virtual placement with invalid high diacritic cp=1D242 value=294"},
        {utf8(p + d0 + d0 + d1), {"0:0+1 16777223/0 0,0 s1"}}, // high byte 1 over the 24 bits of 7
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Frame f;
        // Capturing starts before the text is written and decoded, so the first line is the
        // diacritic message.
        CapturedLog log;
        f.write("\x1b[38;5;7m" + c.text);
        quorvel::render::RenderState state;
        EXPECT_EQ(runs(f.t, state), c.runs);
        if (!c.log.empty()) {
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines()[0], c.log);
        }
        // The state is released by hand, with the same default allocator that runs() gave to
        // beginUpdate.
        state.deinit({});
    }
}

TEST(GraphicsUnicode, RunsShowTheirPartOfAVirtualPlacement) {
    Frame f;
    f.image(7, 20, 10); // twice as wide as high
    f.apc("a=p,i=7,U=1,c=2,r=2");
    const std::u32string p(1, gu::placeholder);
    // A 2 x 2 box of 20 x 40 pixels: the image is 20 x 10 in it, centred vertically.
    f.write("\x1b[38;5;7m" + utf8(p + p) + "\r\n" + utf8(p + std::u32string(1, 0x30D) + p));
    quorvel::render::RenderState state;
    // The second line gives just a row diacritic, so its column defaults to 0 and the next cell
    // takes over row 1.
    ASSERT_EQ(runs(f.t, state), (std::vector<std::string>{"0:0+2 7/0 0,0 s2", "1:0+2 7/0 1,0 s2"}));
    const auto &top = state.builtRows()[0].placeholders[0];
    EXPECT_EQ(top.y_offset, 15u);
    EXPECT_EQ(top.height, 5u);
    EXPECT_EQ(top.width, 20u);
    EXPECT_EQ(top.source_height, 5u);
    const auto &bottom = state.builtRows()[1].placeholders[0];
    EXPECT_EQ(bottom.y_offset, 0u);
    EXPECT_EQ(bottom.source_y, 5u);
    EXPECT_EQ(bottom.height, 5u);

    // A placement relative to the virtual one lands where its cells first appear.
    f.apc("a=p,i=7,p=9,P=7,H=1,V=1");
    ASSERT_TRUE(state.beginUpdate({}, *f.t->terminal));
    state.endUpdate();
    // The virtual placement itself is not listed; the one entry is the relative placement, at the
    // first placeholder cell (0, 0) plus H and V.
    ASSERT_EQ(state.kitty.placements.len, 1u);
    EXPECT_EQ(state.kitty.placements[0].x, 1);
    EXPECT_EQ(state.kitty.placements[0].y, 1);
    state.deinit({});
}

} // namespace
} // namespace vesk::test
