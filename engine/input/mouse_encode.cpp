/*
 * Each pointer event becomes at most one report. It is filtered by tracking mode and position,
 * mapped to a cell, compared with the previous cell, given a button number and only then written
 * in the chosen format, so a rejected event leaves the sink untouched. The one state kept between
 * events is the last cell, which belongs to the caller.
 */
#include "input/mouse_encode.h"

#include <algorithm>
#include <cmath>

#include "input/key.h"
#include "lib/log.h"

namespace quorvel::input::mouse_encode {

namespace {

namespace m = key::mods;
constexpr std::uint8_t esc = 0x1B;

// The X10 form puts each coordinate plus 33 in one byte.
constexpr std::uint32_t x10_limit = 223;

// Normal tracking drops motion, while button tracking keeps it only when the event names a button.
bool tracked(const Event &e, Tracking tracking) {
    switch (tracking) {
    case Tracking::none: return false;
    case Tracking::x10:
        // The range relies on the enum's numbering: left is 1, right 2 and middle 3, so it covers
        // exactly these three.
        return e.action == Action::press && e.button && *e.button >= Button::left && *e.button <= Button::middle;
    case Tracking::normal: return e.action != Action::motion;
    case Tracking::button: return e.button.has_value();
    case Tracking::any: return true;
    }
    return false;
}

// One axis: the grid's cell count and the cell holding `pos` pixels into the grid.
std::uint32_t cellCount(std::uint32_t screen, std::uint32_t pad_a, std::uint32_t pad_b, std::uint32_t cell) {
    // Signed 64-bit arithmetic lets padding wider than the surface go negative rather than wrap:
    // 100 less 60 and 60 is -20, so zero cells. A partial cell at the end is not counted.
    const std::int64_t span = std::int64_t(screen) - std::int64_t(pad_a) - std::int64_t(pad_b);
    return span <= 0 ? 0 : static_cast<std::uint32_t>(span / cell);
}
std::uint32_t cellIndex(double pos, std::uint32_t cell, std::uint32_t count) {
    if (count == 0) return 0;
    if (!(pos > 0)) pos = 0; // NaN too
    const double index = std::floor(pos / cell);
    const double last = count - 1;
    // The comparison is made in double before the cast, because converting a double too large for
    // 32 bits is undefined. With 79 cells of 10 pixels, position 795 gives index 79 and is held to
    // 78.
    return index >= last ? count - 1 : static_cast<std::uint32_t>(index);
}

// The button part of the report, or none for a button that cannot be reported.
std::optional<std::uint32_t> buttonCode(const Event &e, const Options &o) {
    std::uint32_t b;
    // These three formats have no way to say which button was released, so every release is sent
    // as 3. The SGR formats keep the button and mark the release with their final letter.
    const bool legacy_release =
        e.action == Action::release && (o.format == Format::x10 || o.format == Format::utf8 || o.format == Format::urxvt);
    if (!e.button || legacy_release) {
        b = 3;
    } else {
        switch (*e.button) {
        case Button::left: b = 0; break;
        case Button::middle: b = 1; break;
        case Button::right: b = 2; break;
        case Button::button_4: b = 64; break;
        case Button::button_5: b = 65; break;
        case Button::button_6: b = 66; break;
        case Button::button_7: b = 67; break;
        case Button::button_8: b = 128; break;
        case Button::button_9: b = 129; break;
        default: return std::nullopt; // unknown, 10 and 11 have no code
        }
    }
    // Modifiers and motion add bits that no button code uses. A left drag with Ctrl is 0 + 16 + 32
    // = 48, and motion without a button or modifiers is 3 + 32 = 35.
    if (o.tracking != Tracking::x10) {
        if (e.mods & m::shift) b += 4;
        if (e.mods & m::alt) b += 8;
        if (e.mods & m::ctrl) b += 16;
    }
    if (e.action == Action::motion) b += 32;
    return b;
}

// A pixel coordinate for the pixel format: rounded half away from zero, kept to a range that
// any real surface lies well inside.
std::int64_t pixel(float pos, std::uint32_t padding) {
    double v = double(pos) - double(padding);
    // NaN must be replaced before the clamp, which would let it through. The clamp then keeps
    // infinities and huge values within what llround can return.
    if (!(v == v)) v = 0;
    v = std::clamp(v, -1e15, 1e15);
    return std::llround(v);
}

} // namespace

// With a left padding of 4 and cells 10 wide, x = 27 is 23 pixels into the grid, so column 2. A
// point in the padding gets the nearest edge cell.
Cell cellAt(const Size &s, float x, float y) {
    const double tx = double(x) - double(s.padding_left);
    const double ty = double(y) - double(s.padding_top);
    const std::uint32_t columns = cellCount(s.screen_width, s.padding_left, s.padding_right, s.cell_width);
    const std::uint32_t rows = cellCount(s.screen_height, s.padding_top, s.padding_bottom, s.cell_height);
    return Cell{cellIndex(tx, s.cell_width, columns), cellIndex(ty, s.cell_height, rows)};
}

void encode(const Event &e, const Options &o, std::optional<Cell> &last_cell, Sink &out) {
    if (!tracked(e, o.tracking)) return;

    // A release is reported wherever it happens, so a program that saw the press also learns of
    // its end.
    if (e.action != Action::release) {
        const bool outside = e.x < 0 || e.y < 0 || e.x > float(o.size.screen_width) || e.y > float(o.size.screen_height);
        // With a button held, a press or motion outside the surface still counts in these two
        // modes and is clamped to an edge cell.
        const bool dragging = (o.tracking == Tracking::button || o.tracking == Tracking::any) && o.any_button_pressed;
        if (outside && !dragging) return;
    }

    const Cell cell = cellAt(o.size, e.x, e.y);
    if (o.track_last_cell) {
        // Presses and releases update the cell too, so the first motion within the cell just
        // pressed is already a repeat. The pixel format is exempt because the position can change
        // inside one cell.
        const bool repeated = e.action == Action::motion && last_cell && *last_cell == cell;
        last_cell = cell;
        if (repeated && o.format != Format::sgr_pixels) return;
    }

    const auto b = buttonCode(e, o);
    if (!b) return;

    switch (o.format) {
    case Format::x10:
        // Cells count from zero here: 222 + 33 = 255 still fits the byte, 223 would not.
        if (cell.column >= x10_limit || cell.row >= x10_limit) {
            log::info("mouse_encode", "X10 mouse format can only encode X/Y up to 223");
            return;
        }
        out.put(esc);
        out.put("[M");
        out.put(static_cast<std::uint8_t>(*b + 32));
        out.put(static_cast<std::uint8_t>(cell.column + 33));
        out.put(static_cast<std::uint8_t>(cell.row + 33));
        return;
    case Format::utf8:
        out.put(esc);
        out.put("[M");
        // The same three values as in the X10 form, written as code points: column 100 becomes
        // 133, which takes two bytes.
        out.putUtf8(*b + 32);
        out.putUtf8(cell.column + 33);
        out.putUtf8(cell.row + 33);
        return;
    case Format::sgr:
        out.put(esc);
        out.put("[<");
        out.putDecimal(*b);
        out.put(';');
        // Widened before adding 1, so the largest 32-bit index cannot wrap to 0.
        out.putDecimal(std::uint64_t(cell.column) + 1);
        out.put(';');
        out.putDecimal(std::uint64_t(cell.row) + 1);
        out.put(e.action == Action::release ? 'm' : 'M');
        return;
    case Format::urxvt:
        out.put(esc);
        out.put('[');
        out.putDecimal(*b + 32);
        out.put(';');
        out.putDecimal(std::uint64_t(cell.column) + 1);
        out.put(';');
        out.putDecimal(std::uint64_t(cell.row) + 1);
        out.put('M');
        return;
    case Format::sgr_pixels:
        out.put(esc);
        out.put("[<");
        out.putDecimal(*b);
        out.put(';');
        // Pixels count from the grid's corner, starting at 0, and are negative in the left or top
        // padding.
        out.putSignedDecimal(pixel(e.x, o.size.padding_left));
        out.put(';');
        out.putSignedDecimal(pixel(e.y, o.size.padding_top));
        out.put(e.action == Action::release ? 'm' : 'M');
        return;
    }
}

} // namespace quorvel::input::mouse_encode
