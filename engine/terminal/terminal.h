#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/tiny_io.h"
#include "terminal/apc/glyph.h"
#include "terminal/color.h"
#include "terminal/kitty/dnd_drop.h"
#include "terminal/modes.h"
#include "terminal/mouse_shape.h"
#include "terminal/osc/parsers/semantic_prompt.h"
#include "terminal/screen.h"
#include "terminal/scroll_viewport.h"
#include "terminal/tabstops.h"

namespace quorvel::terminal {

using screen::Screen;
using screen::ScreenSet;

// What creating a terminal can fail with: a zero size, or what building its screen and tab
// stops reported.
enum class InitError {
    InvalidValue,
    OutOfMemory,
    OutOfSpace,
    NeedsRehash,
};
std::string_view errorName(InitError e);

// Margins, inclusive and 0-based. The full screen is {0, rows - 1, 0, cols - 1}.
struct ScrollingRegion {
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 0;

    static constexpr ScrollingRegion full(std::uint16_t cols, std::uint16_t rows) {
        return {0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
    }
    friend bool operator==(const ScrollingRegion &, const ScrollingRegion &) = default;
};

struct Colors {
    color::DynamicRGB background;
    color::DynamicRGB foreground;
    color::DynamicRGB cursor;
    color::DynamicPalette palette;
};

// Mouse report encodings, by the mode that selects them.
enum class MouseFormat : std::uint32_t { x10 = 0, utf8 = 1, sgr = 2, urxvt = 3, sgr_pixels = 4 };
// Which mouse events are reported, by the mode that selects them.
enum class MouseTracking : std::uint32_t { none = 0, x10 = 1, normal = 2, button = 3, any = 4 };
// XTSHIFTESCAPE.
enum class MouseShiftCapture : std::uint8_t { unset = 0, off = 1, on = 2 };

// The terminal's flag word. Field order is the packed order, least significant first.
struct Flags {
    // What the render state must redo; it reads and clears all five.
    struct Dirty {
        bool colors_changed = false; // a palette entry or a default colour changed
        bool second = false;         // never set by the terminal itself
        bool redraw_all = false;     // the whole screen must be drawn again
        bool fourth = false;         // never set by the terminal itself
        bool apc = false;            // set by the APC handler

        friend bool operator==(const Dirty &, const Dirty &) = default;
    };

    Screen::PromptRedraw prompt_redraw = Screen::PromptRedraw::full;
    bool modify_other_keys = false;
    MouseFormat mouse_format = MouseFormat::x10;
    MouseTracking mouse_tracking = MouseTracking::none;
    MouseShiftCapture mouse_shift_capture = MouseShiftCapture::unset;
    std::uint8_t checksum_flags = 0; // XTCHECKSUM, 5 bits
    // Read by the embedding interface; the terminal only sets it at creation and full reset.
    bool unnamed = true;
    bool visible = true;
    bool pull_history = true;
    std::uint8_t reset_bits = 0; // 3 bits, cleared by a full reset
    Dirty dirty;
    std::uint8_t kept_bits = 0; // 3 bits, kept by a full reset

    friend bool operator==(const Flags &, const Flags &) = default;
};

// A new size in cells and, optionally, the cell size in pixels.
struct ResizeSize {
    std::uint32_t cell_width_px = 0;
    std::uint32_t cell_height_px = 0;
    bool has_pixels = false;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

enum class ResizeError { InvalidValue, OutOfMemory };
std::string_view errorName(ResizeError e);

// DECSASD: printing does nothing while the status line is the active display.
enum class StatusDisplay : std::uint32_t { main = 0, status_line = 1 };

// The three alternate-screen modes, as the switch kind the handler passes.
enum class ScreenSwitch : std::uint8_t {
    alternate_buffer_plain = 0,       // DEC 47
    alternate_buffer = 1,             // DEC 1047: the alternate screen is erased when left
    alternate_buffer_with_cursor = 2, // DEC 1049: saves the cursor, enters an erased screen
};

enum class EraseLineMode : std::uint8_t { right = 0, left = 1, complete = 2, right_unless_pending_wrap = 4 };
enum class EraseDisplayMode : std::uint8_t { below = 0, above = 1, complete = 2, scrollback = 3, scroll_complete = 22 };

// A byte string kept with one 0 byte after it, so the host can read it as a C string.
class StringBuffer {
public:
    StringBuffer() = default;
    StringBuffer(const StringBuffer &) = delete;
    StringBuffer &operator=(const StringBuffer &) = delete;
    ~StringBuffer() { deinit(); }

    void init(lib::Allocator allocator) { allocator_ = allocator; }
    // Replaces the content; OutOfMemory leaves the old content.
    Result<void> assign(std::string_view bytes);
    void clearRetainingCapacity();
    void deinit();

    std::string_view view() const { return {data_.data(), len_}; }
    // The bytes followed by their 0 byte; "" when nothing was ever stored.
    const char *cString() const { return data_.empty() ? "" : data_.data(); }
    bool empty() const { return len_ == 0; }
    std::size_t capacity() const { return data_.size(); }

private:
    lib::Allocator allocator_;
    std::span<char> data_; // capacity, including room for the 0 byte
    std::size_t len_ = 0;
};

// The engine's whole terminal state. A terminal is built in place (its screens and buffers
// keep their allocator, and callers hold it by address): `out` is a default-constructed record.
struct Terminal {
    struct Options {
        std::optional<std::uint64_t> max_scrollback_bytes;
        std::optional<std::uint64_t> max_scrollback_rows;
        color::DynamicRGB background;
        color::DynamicRGB foreground;
        color::DynamicRGB cursor;
        // The palette's default; none is the built-in table.
        const color::Palette *default_palette = nullptr;
        modes::ModePacked default_modes = modes::builtin_defaults;
        std::uint64_t image_storage_limit = Screen::Options{}.image_storage_limit;
        kitty::graphics_storage::LoadingLimits image_loading;
        std::uint16_t cols = 80;
        std::uint16_t rows = 24;
        screen::CursorStyle cursor_style = screen::CursorStyle::block;
        std::optional<bool> cursor_blink;
        std::uint8_t checksum_flags = 0; // 5 bits
        // Where page memory comes from; the tagged page allocator when absent. Tests pass
        // their own to reach every allocation.
        std::optional<lib::Allocator> page_allocator;
    };

    ScreenSet screens;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    ScrollingRegion scrolling_region;
    modes::ModeState modes;
    Tabstops tabstops;
    Colors colors;
    Flags flags;
    StringBuffer title;
    StringBuffer pwd;
    apc::glyph::Glossary glossary;
    kitty::dnd_drop::State *dnd_drop = nullptr; // owned
    StatusDisplay status_display = StatusDisplay::main;
    std::optional<std::uint32_t> previous_char; // for REP
    mouse::Shape mouse_shape = mouse::Shape::text;
    bool cursor_style_default = true;
    screen::CursorStyle default_cursor_style = screen::CursorStyle::block;
    std::optional<bool> default_cursor_blink;
    std::uint8_t default_checksum_flags = 0;
    lib::Allocator allocator; // owns everything the terminal allocates

    Terminal() = default;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    ~Terminal() { deinit(); }

    static std::expected<void, InitError> init(Terminal &out, lib::TinyIo io, lib::Allocator alloc,
                                               const Options &options);
    // Frees everything the terminal owns; a second call does nothing.
    void deinit();

    Screen &screen() { return *screens.active; }
    const Screen &screen() const { return *screens.active; }
    bool isFullWidth() const { return scrolling_region.left == 0 && scrolling_region.right == cols - 1; }

    // RIS. Needs no memory and cannot fail: the pages go back to their pool and are rebuilt
    // from it.
    void fullReset();
    Result<void> switchScreenMode(ScreenSwitch kind, bool enabled);
    // Both screens to a new size (terminal_resize.cpp): the primary one re-wrapped while
    // auto-wrap is on, cursors and saved cursors on their text, tab stops rebuilt for a new
    // width, margins the whole screen. A failure leaves the terminal as it was; a failure on
    // the alternate screen replaces that screen instead.
    std::expected<void, ResizeError> resize(lib::Allocator alloc, const ResizeSize &size);
    // DECSC / DECRC (and mode 1048).
    void saveCursor();
    void restoreCursor();

    // --- editing ---
    void insertBlanks(std::uint16_t n);
    void insertLines(std::uint16_t n);
    void deleteLines(std::uint16_t n);
    void eraseDisplay(EraseDisplayMode mode, bool protected_);
    void eraseLine(EraseLineMode mode, bool protected_);
    // Keeps wide characters whole at the margins of a row whose cells move sideways or whose
    // part between the margins is replaced.
    void rowWillBeShifted(page::Page &page, page::Row &row);
    // Gives every node from first to last a new serial.
    void invalidateFullWidthRowRange(screen::Node *first, screen::Node *last);

    // --- printing (terminal_print.cpp) ---
    // One codepoint at the cursor: character set, width, grapheme joining, wrap, insert mode.
    Result<void> print(std::uint32_t c);
    // The same as print for each codepoint in order, stopping at the first error; runs of
    // plain text are written a row at a time.
    Result<void> printSlice(std::span<const std::uint32_t> cps);
    // `count` copies of `cp`, as printSlice would print them (the repeat sequence, REP).
    // Inside a region whose scrolled rows vanish, the lines that would scroll out unseen are
    // left out, so a repeat costs what the lines it leaves on the screen cost.
    Result<void> printRepeat(std::uint32_t cp, std::size_t count);
    // printSlice of bytes from 0x20 to 0x7F, each the codepoint of its value. `readable`: the
    // bytes from the text's start that may be read, the text and what follows it in the
    // caller's buffer (less than the text's size counts as the text alone); short text is
    // loaded 16 bytes at once where that many can be read.
    Result<void> printAscii(std::span<const std::uint8_t> text, std::size_t readable = 0);
    // Soft wrap: the cursor to the left margin of the next row, scrolling when it must.
    Result<void> printWrap();
    // Where printSgrCells stopped, and what the caller still owes the stop.
    struct SgrCells {
        enum class Stop : std::uint8_t {
            end,          // the bytes are no longer such pairs
            pen_failed,   // the pen of the list at `list` could not be registered
            print_failed, // the character ending `taken` could not be printed: `error`
        };
        std::size_t taken = 0; // bytes applied and printed, through the stop's list or character
        Stop stop = Stop::end;
        std::size_t list = 0;  // pen_failed: where that list starts (its m ends `taken`)
        style::Style old;      // pen_failed: the pen before the list
        Error error{};
    };
    // From the first byte after ESC [ of a list sgr::Parser::applyBytes takes, followed by one
    // printable ASCII character and another "ESC [ list m" again and again: each pen is set
    // and registered as a CSI m sets it and each character printed as printAscii prints it, in
    // order, until the bytes are no longer such a pair (a last list without its character is
    // applied too) or a step fails. Styled output is mostly such pairs, and each costs here no
    // trip through the stream's CSI state. Nothing done (taken 0) when the first list is not
    // one applyBytes takes.
    SgrCells printSgrCells(std::span<const std::uint8_t> bytes);
    // Writes the cursor cell with the cursor's pen, keeping wide characters whole.
    void writeCell(std::uint32_t c, page::Wide width);

    // --- cursor movement and scrolling (terminal_cursor.cpp) ---
    Result<void> index();
    // Whether CR then LF would scroll rows off the top of the screen: the cursor on the bottom
    // row of a full-width region that starts at the top, as at the end of every line of
    // scrolling text (index's case; the left margin at 0 takes the carriage return to column 0
    // whatever the origin mode, and there index's column checks hold).
    bool lineEndScrollsFromTop() const {
        const Screen &s = screen();
        const ScrollingRegion &r = scrolling_region;
        return s.cursor.y == r.bottom && r.top == 0 && isFullWidth() && (!s.no_scrollback || r.bottom == 0) &&
               !s.images.hasPlacements();
    }
    // CR then LF where lineEndScrollsFromTop: the cursor to column 0, then the scroll.
    Result<void> carriageReturnIndex();
    Result<void> scrollUp(std::uint16_t n);
    void scrollDown(std::uint16_t n);
    void cursorUp(std::uint16_t n);
    void cursorLeft(std::uint16_t n);
    // 1-based; 0 counts as 1.
    void setCursorPos(std::uint16_t row, std::uint16_t col);
    // CUU, CUD, CUF or CUB by its final byte ('A' to 'D'): the four worked out alike, without a
    // branch on which one it is (programs send them in an order as random as their output).
    // Ends where cursorUp, cursor down, cursor right and cursorLeft end.
    void cursorBy(std::uint8_t final, std::uint16_t count);
    void scrollViewport(ScrollViewport behavior);
    // The pin's row becomes the top row shown (the active area when the pin lies in it).
    void scrollViewport(screen::Pin target);
    // Placements to re-anchor around a scroll of `delta` rows inside the margins; hand the
    // record to end() after the scroll.
    kitty::graphics_storage::ImageStorage::ScrollMargins kittyScrollMarginsBegin(std::int32_t delta,
                                                                                 bool region_only);

    // --- semantic prompts (terminal_prompt.cpp) ---
    Result<void> semanticPrompt(const osc::parsers::semantic_prompt::Command &command);

private:
    void resetPrimaryPageList();
    void resetPrimaryCursor();
    void eraseDisplayComplete(bool protected_);
    void repinAfterScrollClear(screen::Node *old_node);
    bool erasesSelectively(bool protected_) const;
};

// Takes another screen's cursor (style, shape, flags and position) into `screen`, whose own pin
// moves to that position. On failure the cursor is as before.
Result<void> cursorCopy(Screen &screen, const Screen::Cursor &other);

} // namespace quorvel::terminal
