// Pointer events to mouse reports: one line per event, on an 800 x 600 surface of 10 x 20
// cells unless a case says otherwise.

#include <gtest/gtest.h>

#include <string>

#include "input/key.h"
#include "input/mouse_encode.h"
#include "support/log_capture.h"

namespace vesk::test {
namespace {

using namespace quorvel::input::mouse_encode;
namespace m = quorvel::input::key::mods;
using quorvel::input::Sink;

// The surface gives 800/10 = 80 columns and 600/20 = 30 rows, with no padding. Cases that need
// another shape change the returned copy.
Options opts(Tracking t = Tracking::normal, Format f = Format::sgr) {
    Options o;
    o.tracking = t;
    o.format = f;
    o.size = Size{800, 600, 10, 20, 0, 0, 0, 0};
    return o;
}

// An empty button stands for motion with nothing held, which only the any tracking mode reports.
Event ev(Action a, std::optional<Button> b, float x, float y, std::uint16_t mods = 0) { return Event{a, b, x, y, mods}; }

// The caller owns last and passes it again to the next call, which is how a test observes what the
// encoder remembers between events. The full name makes clear that the library's function is
// meant, not one of these overloads.
std::string encode(const Options &o, const Event &e, std::optional<Cell> &last) {
    std::uint8_t buf[64];
    Sink sink(buf, sizeof buf);
    quorvel::input::mouse_encode::encode(e, o, last, sink);
    return std::string(reinterpret_cast<const char *>(buf), sink.length());
}
// Starts with an empty last cell on each call, so the table cases cannot influence one another and
// their order does not matter.
std::string encode(const Options &o, const Event &e) {
    std::optional<Cell> last;
    return encode(o, e, last);
}

constexpr auto press = Action::press;
constexpr auto release = Action::release;
constexpr auto motion = Action::motion;
constexpr auto none = std::nullopt;

struct Case {
    const char *name;
    Options options;
    Event event;
    std::string expected;
};

// Takes the options by value, lets the callable change that copy and returns it, so that a single
// field can be adjusted inside a table row.
Options with(Options o, auto &&change) {
    change(o);
    return o;
}

// Pixel 15,45 lies in cell 15/10 = 1, 45/20 = 2, reported from one as 2;3. The button number adds
// 4 for shift, 8 for alt, 16 for ctrl and 32 for motion: right with shift and ctrl is 2+4+16 = 22,
// and motion without a button is 32+3 = 35. The x10 format adds 32 to each value and sends it as
// one byte, hence 0x20 0x22 0x23.
TEST(MouseEncode, Reports) {
    // Zero-based column 222 is the last that fits x10, since 222+1+32 = 255. Column 250 becomes
    // 283, which utf8 sends as 0xc4 0x9b. Pixel reports subtract the padding and round: 15.5-4 =
    // 11.5 gives 12, and -2.5 gives -3. A release outside the surface is still sent, clamped to
    // the nearest cell, so that a program is not left with a button held down.
    const Case cases[] = {
        {"sgr press", opts(), ev(press, Button::left, 15, 45), "\x1b[<0;2;3M"},
        {"sgr release", opts(), ev(release, Button::left, 15, 45), "\x1b[<0;2;3m"},
        {"x10 press", opts(Tracking::normal, Format::x10), ev(press, Button::left, 15, 45), "\x1b[M\x20\x22\x23"},
        {"x10 release has no button", opts(Tracking::normal, Format::x10), ev(release, Button::left, 15, 45),
         "\x1b[M\x23\x22\x23"},
        {"utf8 release has no button", opts(Tracking::normal, Format::utf8), ev(release, Button::left, 15, 45),
         "\x1b[M\x23\x22\x23"},
        {"shift and ctrl", opts(), ev(press, Button::right, 15, 45, m::shift | m::ctrl), "\x1b[<22;2;3M"},
        {"alt", opts(), ev(press, Button::middle, 15, 45, m::alt), "\x1b[<9;2;3M"},
        {"x10 tracking drops modifiers", opts(Tracking::x10), ev(press, Button::right, 15, 45, m::shift | m::ctrl),
         "\x1b[<2;2;3M"},
        {"x10 tracking has no wheel", opts(Tracking::x10), ev(press, Button::button_4, 15, 45), ""},
        {"x10 tracking has no release", opts(Tracking::x10), ev(release, Button::left, 15, 45), ""},
        {"normal has no motion", opts(), ev(motion, Button::left, 15, 45), ""},
        {"button reports drags", opts(Tracking::button), ev(motion, Button::left, 15, 45), "\x1b[<32;2;3M"},
        {"button has no bare motion", opts(Tracking::button), ev(motion, none, 15, 45), ""},
        {"any reports bare motion", opts(Tracking::any), ev(motion, none, 15, 45), "\x1b[<35;2;3M"},
        {"no tracking", opts(Tracking::none), ev(press, Button::left, 15, 45), ""},
        {"wheel", opts(), ev(press, Button::button_4, 15, 45), "\x1b[<64;2;3M"},
        {"wheel down", opts(), ev(press, Button::button_5, 15, 45), "\x1b[<65;2;3M"},
        {"side button", opts(), ev(press, Button::button_8, 15, 45), "\x1b[<128;2;3M"},
        {"button 9", opts(), ev(press, Button::button_9, 15, 45), "\x1b[<129;2;3M"},
        {"button 10 has no code", opts(), ev(press, Button::button_10, 15, 45), ""},
        {"unknown button", opts(), ev(press, Button::unknown, 15, 45), ""},
        {"urxvt", opts(Tracking::normal, Format::urxvt), ev(press, Button::left, 15, 45), "\x1b[32;2;3M"},
        {"urxvt release", opts(Tracking::normal, Format::urxvt), ev(release, Button::left, 15, 45), "\x1b[35;2;3M"},
        {"outside is dropped", opts(), ev(press, Button::left, -5, 45), ""},
        {"outside below is dropped", opts(), ev(press, Button::left, 15, 600.5f), ""},
        {"the edge is inside", opts(), ev(press, Button::left, 800, 600), "\x1b[<0;80;30M"},
        {"outside while dragging", with(opts(Tracking::button), [](Options &o) { o.any_button_pressed = true; }),
         ev(motion, Button::left, -5, 45), "\x1b[<32;1;3M"},
        {"outside needs drag tracking", with(opts(), [](Options &o) { o.any_button_pressed = true; }),
         ev(press, Button::left, -5, 45), ""},
        {"far right clamps", with(opts(Tracking::any), [](Options &o) { o.any_button_pressed = true; }),
         ev(press, Button::left, 2500, 45), "\x1b[<0;80;3M"},
        {"release anywhere", opts(), ev(release, Button::left, -50, -50), "\x1b[<0;1;1m"},
        {"x10 beyond column 222", with(opts(Tracking::normal, Format::x10), [](Options &o) { o.size.screen_width = 3000; }),
         ev(press, Button::left, 2505, 45), ""},
        {"x10 at column 222", with(opts(Tracking::normal, Format::x10), [](Options &o) { o.size.screen_width = 3000; }),
         ev(press, Button::left, 2225, 45), "\x1b[M\x20\xff\x23"},
        {"utf8 beyond 95", with(opts(Tracking::normal, Format::utf8), [](Options &o) { o.size.screen_width = 3000; }),
         ev(press, Button::left, 2505, 45), "\x1b[M\x20\xc4\x9b\x23"},
        {"pixels", with(opts(Tracking::normal, Format::sgr_pixels), [](Options &o) { o.size.padding_left = 4; }),
         ev(press, Button::left, 15.5f, 45), "\x1b[<0;12;45M"},
        {"pixels are signed", opts(Tracking::any, Format::sgr_pixels), ev(release, Button::left, -2.5f, 3), "\x1b[<0;-3;3m"},
        {"padding moves the grid", with(opts(), [](Options &o) { o.size.padding_left = 10;
             // With both paddings taken off, 15,45 becomes 5,25, which is cell 0,1 and is reported
             // as 1;2.
             o.size.padding_top = 20; }),
         ev(press, Button::left, 15, 45), "\x1b[<0;1;2M"},
        {"no grid at all", with(opts(), [](Options &o) { o.size.padding_left = 900; }), ev(press, Button::left, 15, 45),
         "\x1b[<0;1;3M"},
    };
    for (const Case &c : cases) EXPECT_EQ(encode(c.options, c.event), c.expected) << c.name;
}

TEST(MouseEncode, X10LimitIsLogged) {
    // Has to exist before the encode call, or the message would not be captured.
    CapturedLog log;
    Options o = opts(Tracking::normal, Format::x10);
    // Without the wider surface, x = 2505 would count as outside and be dropped for that reason,
    // before the format's limit came into play.
    o.size.screen_width = 3000;
    EXPECT_EQ(encode(o, ev(press, Button::left, 2505, 45)), "");
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "mouse_encode: X10 mouse format can only encode X/Y up to 223");
    EXPECT_EQ(log.levels()[0], 2u);
}

// Points 11,41 and 18,58 both fall in cell 1,2, so a cell format has nothing new to say about the
// second, while the pixel format does.
TEST(MouseEncode, RepeatedMotionInOneCell) {
    for (Format f : {Format::sgr, Format::sgr_pixels}) {
        Options o = opts(Tracking::any, f);
        o.track_last_cell = true;
        // Declared inside the loop so that each format starts with nothing remembered; a cell left
        // from the first pass would suppress the first motion of the second.
        std::optional<Cell> last;
        const std::string first = encode(o, ev(motion, none, 11, 41), last);
        const std::string second = encode(o, ev(motion, none, 18, 58), last);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(second.empty(), f == Format::sgr) << "pixel reports always move";
        // The cell is stored for the pixel format too, although it does not suppress any report
        // there.
        EXPECT_EQ(last, (Cell{1, 2}));
        // A press in the same cell is still reported, and a move to a new cell too.
        EXPECT_FALSE(encode(o, ev(press, Button::left, 12, 42), last).empty());
        // x = 25 is column 2, a new cell, so the motion is reported and the remembered cell moves
        // on.
        EXPECT_FALSE(encode(o, ev(motion, none, 25, 42), last).empty());
        EXPECT_EQ(last, (Cell{2, 2}));
    }
    // Without the option nothing is remembered.
    std::optional<Cell> last;
    // opts() leaves track_last_cell alone, so this also relies on the option being off by default.
    EXPECT_FALSE(encode(opts(Tracking::any), ev(motion, none, 11, 41), last).empty());
    EXPECT_FALSE(last);
}

// cellAt counts from zero; the one-based numbers appear only in the reports.
TEST(MouseEncode, CellConversion) {
    const Size s{800, 600, 10, 20, 0, 0, 0, 0};
    EXPECT_EQ(cellAt(s, 0, 0), (Cell{0, 0}));
    // Positions are cut down, not rounded: 9.99 is still column 0, and exactly 10 starts column 1.
    EXPECT_EQ(cellAt(s, 9.99f, 19.99f), (Cell{0, 0}));
    EXPECT_EQ(cellAt(s, 10, 20), (Cell{1, 1}));
    // Converting a float this large to an integer type that cannot hold it is undefined in C++, so
    // the limits have to be applied before the conversion.
    EXPECT_EQ(cellAt(s, 1e30f, 1e30f), (Cell{79, 29}));
    // NaN fails every ordered comparison, so a plain range check can let it through. It must end
    // in the first row like a negative value.
    EXPECT_EQ(cellAt(s, -1e30f, std::numeric_limits<float>::quiet_NaN()), (Cell{0, 0}));
    // 805 pixels hold 80 whole cells; the remainder is no column.
    EXPECT_EQ(cellAt(Size{805, 600, 10, 20, 0, 0, 0, 0}, 804, 0), (Cell{79, 0}));
}

} // namespace
} // namespace vesk::test
