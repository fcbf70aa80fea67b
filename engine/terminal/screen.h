#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/tiny_io.h"
#include "terminal/hyperlink.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/page.h"
#include "terminal/page_list.h"
#include "terminal/point.h"
#include "terminal/selection.h"
#include "terminal/style.h"

namespace quorvel::screen {

using page_list::PageList;
using Pin = PageList::Pin;
using Node = PageList::Node;

// Character sets a designation can hold, by their stored codes.
enum class Charset : std::uint32_t {
    utf8 = 0,
    ascii = 1,
    british = 2,
    dec_special = 3,
};

// The four designation slots.
enum class CharsetSlot : std::uint8_t { G0 = 0, G1 = 1, G2 = 2, G3 = 3 };

struct Charsets {
    std::array<Charset, 4> sets = {Charset::utf8, Charset::utf8, Charset::utf8, Charset::utf8};
    CharsetSlot gl = CharsetSlot::G0;
    CharsetSlot gr = CharsetSlot::G2;
    std::optional<CharsetSlot> single_shift;

    friend bool operator==(const Charsets &, const Charsets &) = default;
};

enum class ProtectedMode : std::uint32_t { off = 0, iso = 1, dec = 2 };

// What the semantic-prompt operations remember about the shell's prompt.
struct PromptState {
    std::uint32_t click_mode = 0;
    std::uint32_t click_value = 0;
    bool prompts_seen = false;
};

// The kitty keyboard protocol's stack of flag sets (5 bits each), with the index of the
// current entry; pushing past eight entries overwrites the oldest.
struct KittyKeyboard {
    static constexpr std::size_t depth = 8;
    std::array<std::uint8_t, depth> flags = {};
    std::uint8_t idx = 0; // 3 bits

    std::uint8_t current() const { return flags[idx]; }
};

// Marks the render state tests and clears when it takes a frame.
struct Dirty {
    bool selection = false;       // the selection was replaced or dropped as a whole
    bool hyperlink_hover = false; // the hovered link changed
};

enum class CursorStyle : std::uint8_t { bar = 0, block = 1, underline = 2, block_hollow = 3 };

struct SavedCursor {
    style::Style style;
    Charsets charsets;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool protected_ = false;
    bool pending_wrap = false;
    bool origin = false;
};

// Six counters of the memory a screen holds.
struct MemoryUsage {
    std::uint64_t page_count = 0;
    std::uint64_t allocated_bytes = 0;
    std::uint64_t page_bytes = 0;
    std::uint64_t compressed_page_count = 0;
    std::uint64_t compressed_bytes = 0;
    std::uint64_t image_bytes = 0;
};

// Which field a failed row copy has to enlarge; none rebuilds the page at the same size.
std::optional<PageList::IncreaseCapacity> capacityFieldFor(page::CloneError error);

// One of the terminal's display buffers: the page list with scrollback and active area, the
// cursor, the selection, the images and the small state that control sequences keep.
struct Screen {
    struct Cursor {
        // The link applied to cells printed next; owned, present exactly when hyperlink_id != 0.
        hyperlink::Hyperlink *hyperlink = nullptr;
        // Tracked, so the page list keeps it on its cell; moved to another position only by
        // repinCursor.
        Pin *pin = nullptr;
        // Cached from `pin`, recomputed whenever it changes.
        page::Row *row = nullptr;
        page::Cell *cell = nullptr;
        style::Style style;
        std::uint32_t implicit_id_next = 0;
        std::uint16_t x = 0; // column, below cols
        std::uint16_t y = 0; // row within the active area, below rows
        // Registered in the pin's page: that page holds one reference for the cursor.
        style::Id style_id = style::default_id;
        hyperlink::Id hyperlink_id = 0;
        CursorStyle visual_style = CursorStyle::block;
        bool pending_wrap = false;
        bool protected_ = false;
        page::SemanticContent semantic_content = page::SemanticContent::output;
        bool semantic_clear_eol = false;
    };

    struct Options {
        std::optional<std::uint64_t> max_scrollback_bytes;
        std::optional<std::uint64_t> max_scrollback_rows;
        std::uint64_t image_storage_limit = kitty::graphics_storage::ImageStorage::default_total_limit;
        kitty::graphics_storage::LoadingLimits image_loading;
        std::uint16_t cols = 80;
        std::uint16_t rows = 24;
        // Where page memory comes from; the tagged page allocator when absent. Tests pass
        // their own to reach every allocation.
        std::optional<lib::Allocator> page_allocator;
    };

    // How the cursor's shell redraws its prompt on resize.
    enum class PromptRedraw : std::uint8_t { full = 0, none = 1, last = 2 };

    lib::TinyIo io_interface;
    lib::Allocator allocator;
    PageList page_list;
    Cursor cursor;
    std::optional<selection::Selection> selection;
    kitty::graphics_storage::ImageStorage images;
    std::optional<SavedCursor> saved_cursor;
    Charsets charsets;
    ProtectedMode protected_mode = ProtectedMode::off;
    PromptState prompt_state;
    bool no_scrollback = false;
    KittyKeyboard kitty_keyboard;
    Dirty dirty;

    Screen() = default;
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
    ~Screen() { deinit(); }

    // Built in place: the cursor's cached row and cell point into the screen's own pages and
    // its records, so a screen is never copied. `out` is a default-constructed record.
    static Result<void> init(Screen &out, lib::TinyIo io, lib::Allocator alloc, const Options &options);
    // Frees everything the screen owns; the record itself stays its owner's. Safe to repeat.
    void deinit();

    MemoryUsage memoryUsage() const;

    // --- cursor movement ---
    // Positions must already be inside the screen: callers clamp, these never scroll.
    void cursorAbsolute(std::uint16_t x, std::uint16_t y);
    // The same move walking pins and going through repinCursor: the reference the same-page
    // shortcut of cursorAbsolute is tested against.
    void cursorAbsoluteReference(std::uint16_t x, std::uint16_t y);
    void cursorHorizontalAbsolute(std::uint16_t x);
    // As cursorAbsolute, but only the rows the cursor leaves and enters are marked dirty: a
    // move along its row marks nothing, as cursorLeft, cursorRight and cursorHorizontalAbsolute
    // leave it.
    void cursorTo(std::uint16_t x, std::uint16_t y);
    // Along the row: inline, as printing moves over every run it writes.
    void cursorLeft(std::uint16_t n) {
        QUORVEL_ASSERT(n <= cursor.x);
        cursor.cell -= n;
        cursor.pin->x = static_cast<std::uint16_t>(cursor.pin->x - n);
        cursor.x = static_cast<std::uint16_t>(cursor.x - n);
    }
    void cursorRight(std::uint16_t n) {
        QUORVEL_ASSERT(std::uint32_t{cursor.x} + n < page_list.cols);
        cursor.cell += n;
        cursor.pin->x = static_cast<std::uint16_t>(cursor.pin->x + n);
        cursor.x = static_cast<std::uint16_t>(cursor.x + n);
    }
    // The pin moves down n rows in its column: the absolute move, with its same-page path.
    void cursorDown(std::uint16_t n) {
        QUORVEL_ASSERT(std::uint32_t{cursor.y} + n < page_list.rows);
        cursorAbsolute(cursor.x, static_cast<std::uint16_t>(cursor.y + n));
    }
    // The last cell of the row above the cursor's, which may be on an earlier page.
    page::Cell *cursorCellEndOfPrev();
    // Re-derives x, y, row and cell after page-list operations moved the pin; a pin left in
    // the scrollback brings the cursor to the active area's top-left.
    void cursorReload();
    // Registers the cursor's style and link in the page that replaced the pin's page (which
    // holds nothing for the cursor yet), then reloads.
    void cursorPageReplaced();
    // Ends a pending wrap and the soft-wrap link from the cursor's row to the next.
    void cursorResetWrap();
    // The one way the cursor moves to another position: dirty bits and the cursor's style
    // and link registrations follow it into the new pin's page.
    void repinCursor(Pin new_pin);

    // --- scrolling ---
    // Moves the rows from the active top down to the cursor's row up by one (the top one into
    // the scrollback, or away without scrollback); rows below keep their place and the cursor
    // stays on its screen row, now blank. Rows move as row words; only page breaks cost a
    // row copy. A failed page allocation is returned and leaves a consistent screen.
    Result<void> cursorScrollAbove();
    // The part of cursorScrollAbove that moves rows below the cursor across page breaks;
    // `new_node` is the page growing just created, if any.
    Result<void> cursorScrollAboveRotate(Node *new_node);
    // Scrolls active rows y - n to y up by one: the top one is discarded, the cursor's row
    // becomes blank, the others keep their content one row higher.
    Result<void> cursorScrollRegionUp(std::uint16_t n);

    // --- cursor style, hyperlink and graphemes ---
    // Registers `cursor.style` in the cursor's page (after the caller changed it), growing the
    // page, or splitting it when it cannot grow, when its style set is full. The registration
    // in a resident page with room is inline: a pen change per cell is common.
    Result<void> manualStyleUpdate() { return registerCursorStyle([this] { return style::Set::hash(cursor.style); }); }
    // The same with the pen's hash worked out by the caller (style::Set::hash of cursor.style),
    // inline: the caller registers a pen per cell.
    [[gnu::always_inline]] Result<void> manualStyleUpdate(std::uint64_t hash) {
        return registerCursorStyle([hash] { return hash; });
    }
    // The rest of manualStyleUpdate: from the start (`failed` none, for a page to decode first),
    // or after the registration failed with `failed` and the cursor holds no style reference.
    Result<void> manualStyleUpdateGrowing(std::optional<Error> failed);

private:
    template <typename Hash>
    [[gnu::always_inline]] Result<void> registerCursorStyle(Hash hash) {
        Node *node = cursor.pin->node;
        if (node->storage_tag != PageList::StorageTag::resident) [[unlikely]]
            return manualStyleUpdateGrowing(std::nullopt);
        page::Page &page = node->data;
        if (cursor.style_id != style::default_id) page.styles.release(page.memory.data(), cursor.style_id);
        if (cursor.style.isDefault()) {
            cursor.style_id = style::default_id;
            return {};
        }
        auto id = page.styles.addHashed(page.memory.data(), cursor.style, hash());
        if (!id) [[unlikely]] {
            cursor.style_id = style::default_id;
            return manualStyleUpdateGrowing(id.error());
        }
        cursor.style_id = *id;
        return {};
    }

public:
    // Makes a link current for the cells printed next; without an id it gets the next
    // implicit one. An empty URI only ends the current link.
    Result<void> startHyperlink(std::string_view uri, std::optional<std::string_view> id);
    // Errors beyond OutOfMemory say which page container was full.
    enum class HyperlinkError : std::uint8_t { OutOfMemory, StringsOutOfMemory, SetOutOfMemory, SetNeedsRehash };
    // One attempt in the cursor's page as it is; the link is copied, not kept.
    std::expected<void, HyperlinkError> startHyperlinkOnce(const hyperlink::Hyperlink &link);
    void endHyperlink();
    // Links the cell under the cursor to the cursor's link.
    Result<void> cursorSetHyperlink();
    // Grapheme data for a cell of the cursor's row; the page grows when it has no room.
    Result<void> appendGrapheme(page::Cell *cell, std::uint32_t cp);
    // For a cell with a codepoint and no grapheme data yet; at most 64 codepoints are kept.
    Result<void> setGraphemes(page::Cell *cell, std::span<const std::uint32_t> cps);

    // --- page capacity recovery ---
    // Rebuilds a page larger (or at the same size for a rehash) and keeps the cursor's
    // registrations when it is the cursor's page. The result replaces `node`.
    Result<Node *> increaseCapacity(Node *node, std::optional<PageList::IncreaseCapacity> field);
    // Copies columns [x_start, x_end) of a row of another page over row `dst_y` of `dst`,
    // rebuilding the destination as often as its containers need and, when it cannot grow
    // any further, splitting it and trying once more. The result is the node that holds the
    // row. OutOfMemory, or OutOfSpace after the split, is returned with the row partly copied
    // and every page consistent: a copy never reports success when cells were lost.
    Result<Node *> clonePartialRowGrowCapacity(Node *dst, std::uint16_t dst_y, const page::Page &src_page,
                                               const page::Row &src_row, std::uint16_t x_start,
                                               std::uint16_t x_end);
    // Splits the pin's page in two so the part with the pin's row (the lighter part, the lower
    // one on a tie) gets room; rows above the split stay where they are. OutOfSpace for a page
    // of fewer than two rows.
    Result<void> splitForCapacity(Pin pin);

    // --- clearing ---
    // What cleared cells become: the cursor's background when its registered style has one.
    page::Cell blankCell() const;
    // Releases what a run of cells of `row` refers to and fills it with the blank cell; the
    // row's summary flags stay truthful. Sets no dirty bit.
    void clearCells(page::Page &page, page::Row &row, page::Cell *first, std::uint16_t count);
    // Clears whole rows, to the end of the top-left point's region without a bottom-right;
    // with `protected_` protected cells keep their content and the rows their flags.
    void clearRows(point::Point top_left, std::optional<point::Point> bottom_right, bool protected_);
    // Clears what a shell is about to redraw of its prompt.
    void clearPromptForRedraw(PromptRedraw mode);
    // Clears the wide characters and spacers in the cursor's row that a boundary before
    // column x (0 to cols) would cut in half.
    void splitCellBoundary(std::uint16_t x);

    // --- selection ---
    // Replaces the selection with a tracked copy of `sel` (nullopt drops it).
    Result<void> select(std::optional<selection::Selection> sel);
    void clearSelection();

    // --- word, line and output selection (screen/select.cpp); results are untracked ---
    struct SelectLine {
        Pin pin;
        // Codepoints trimmed at both ends; none keeps the line whole.
        std::optional<std::span<const std::uint32_t>> whitespace;
        // Stop where the cells' semantic content (prompt, input, output) changes.
        bool semantic_prompt_boundary = false;
    };
    // The codepoint that stands for a cell in word selection: a spacer stands for its wide
    // character; a cell without text for none.
    static std::optional<std::uint32_t> selectWordCodepoint(Pin pin);
    // The run of cells around the pin that are all boundary codepoints or all not.
    std::optional<selection::Selection> selectWord(Pin pin, std::span<const std::uint32_t> boundaries) const;
    // The first word met walking from `start` towards `end`.
    std::optional<selection::Selection> selectWordBetween(Pin start, Pin end,
                                                          std::span<const std::uint32_t> boundaries) const;
    // The soft-wrapped line around the pin.
    std::optional<selection::Selection> selectLine(const SelectLine &options) const;
    // The output of the shell command around the pin, between its prompt marks.
    std::optional<selection::Selection> selectOutput(Pin pin) const;

    // Recomputes the cached row and cell from the pin.
    void reloadCursorCache();

private:
    void backgroundFillCursorRow();
    void clearCellsWith(page::Page &page, page::Row &row, page::Cell *first, std::uint16_t count, page::Cell blank);
    Result<void> rotateAbove(Node *new_node, bool move_cursor);
    Result<void> eraseActiveTopRow();
    Result<void> eraseRegionTopRow(std::uint16_t n);
    // Splits the pin's page for room; the result is where the pin's row is afterwards.
    Result<Pin> splitPage(Pin pin);
    // Drops pages of history while the page list is over its byte limit, after a page was added
    // or made larger.
    void enforceByteLimit();
    Result<Node *> createNodeLike(const page::Capacity &capacity);
};

std::string_view hyperlinkErrorName(Screen::HyperlinkError e);

// The primary and (once used) alternate screens, the active one and the replacement counters.
struct ScreenSet {
    enum class Key : std::uint32_t { primary = 0, alternate = 1 };
    static constexpr std::size_t key_count = 2;

    Screen *active = nullptr;
    std::array<Screen *, key_count> screens = {nullptr, nullptr};
    std::array<std::uint64_t, key_count> generations = {0, 0};
    Key active_key = Key::primary;

    // A set whose primary screen is created with `options`; it becomes the active one.
    static Result<ScreenSet> init(lib::TinyIo io, lib::Allocator alloc, const Screen::Options &options);
    void deinit(lib::Allocator alloc);

    Screen *get(Key key) const { return screens[static_cast<std::size_t>(key)]; }
    std::uint64_t generation(Key key) const { return generations[static_cast<std::size_t>(key)]; }
    // Stores a screen under a key (the previous one, if any, is destroyed and its generation
    // counted).
    void put(lib::Allocator alloc, Key key, Screen *screen);
    // Destroys the screen under a key and counts the replacement.
    void remove(lib::Allocator alloc, Key key);
    void switchTo(Key key);
};

} // namespace quorvel::screen
