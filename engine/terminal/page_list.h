#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "datastruct/pointer_set.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page.h"
#include "terminal/page_list_pool.h"
#include "terminal/point.h"

namespace quorvel::page_list {

// Which way an iterator walks: from the end point up to the start point, or top to bottom.
enum class Direction : std::uint8_t {
    left_up = 0,
    right_down = 1,
};

// The scrollback limit an enforcement measures.
enum class LimitKind : std::uint8_t {
    rows,  // history rows against the effective row limit
    bytes, // page memory against the effective byte limit
};

// A screen's rows, history and active area alike: a doubly linked list of pages in screen
// order, with the positions that must survive row movement kept as tracked pins.
struct PageList {
    struct Node;
    struct PinMove;

    // A position in the list. Plain pins are values valid until the next operation that moves
    // rows; tracked pins (trackPin) are kept on their content by the list.
    struct Pin {
        Node *node = nullptr;
        std::uint16_t y = 0; // row within the node's page, below its used rows
        std::uint16_t x = 0; // column, below the page's columns
        bool garbage = false; // the row it marked went away; the pin sits on a fallback

        // The position only: `garbage` is not compared.
        friend bool operator==(const Pin &a, const Pin &b) {
            return a.node == b.node && a.y == b.y && a.x == b.x;
        }

        PinMove downOverflow(std::uint64_t n) const;
        PinMove upOverflow(std::uint64_t n) const;
        std::optional<Pin> down(std::uint64_t n) const;
        std::optional<Pin> up(std::uint64_t n) const;
        // One cell to the right, wrapping to the start of the next row.
        std::optional<Pin> rightWrap() const;
    };

    // The result of moving a pin by rows: the moved pin, or the pin clamped to the end of the
    // list with the rows that could not be moved.
    struct PinMove {
        enum class Tag : std::uint8_t { offset, overflow };
        Tag tag = Tag::offset;
        Pin pin;
        std::uint64_t remaining = 0; // overflow only
    };

    enum class StorageTag : std::uint8_t { resident = 0, compressed = 1 };

    // A page borrowed from a resident node, or decoded into memory of its own.
    struct PreservedPage {
        enum class Tag : std::uint8_t { borrowed = 0, owned = 1 };
        Tag tag = Tag::borrowed;
        const page::Page *borrowed = nullptr;
        page::Page owned;    // its memory is freed with `alloc`
        lib::Allocator alloc;

        const page::Page &page() const { return tag == Tag::borrowed ? *borrowed : owned; }
        void deinit();
    };

    struct Node {
        Node *prev = nullptr;
        Node *next = nullptr;
        // The page record. While compressed its buffer is kept (decommitted) and its content
        // lives in `compressed_bytes`, one LZ4 block of the whole buffer. Nothing in this
        // system compresses a node yet; every operation restores one before touching it.
        page::Page data;
        StorageTag storage_tag = StorageTag::resident;
        std::uint64_t serial = 0;
        bool own_memory = false; // mapped for a layout larger than a standard page
        std::span<std::byte> compressed_bytes; // allocated with an alignment of 1
        lib::Allocator compressed_alloc; // owns compressed_bytes

        // The node's page, resident; every operation reads pages through this. A compressed
        // node is decoded first (page_list/compressed.cpp). Inline: the cursor and every row
        // access come through here, and the node is almost always resident.
        page::Page &restore() { return storage_tag == StorageTag::resident ? data : decompress(); }
        // For operations that throw the content away: resident again without decoding, the
        // buffer's content undefined.
        page::Page &restoreDiscarding();
        // The page without changing the node: borrowed when resident, else decoded into a
        // 4096-aligned buffer from `alloc`.
        Result<PreservedPage> pagePreservingState(lib::Allocator alloc) const;
        const page::Page &page() const;
        page::Page &page() { return restore(); }

    private:
        page::Page &decompress();
    };

    using MemoryPool = page_list::MemoryPool<Node, Pin>;

    struct Limits {
        static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

        std::uint64_t max_bytes = unlimited;
        std::uint64_t min_max_bytes = 0;
        std::uint64_t max_rows = unlimited; // history rows: total_rows - rows
        std::uint64_t min_max_rows = 0;

        std::uint64_t effectiveBytes() const { return max_bytes > min_max_bytes ? max_bytes : min_max_bytes; }
        std::uint64_t effectiveRows() const { return max_rows > min_max_rows ? max_rows : min_max_rows; }

        // Recomputes the minimums for a screen size: pages for the active area plus one, and one
        // standard page of history rows.
        void resize(std::uint16_t cols, std::uint16_t rows);

        // Drops whole pages from the top while the measure exceeds its limit; never a page that
        // holds active rows.
        static void enforce(PageList &list, LimitKind kind);
    };

    enum class Viewport : std::uint8_t {
        active = 0, // the active area
        top = 1,    // the first `rows` rows of the list
        pin = 2,    // the `rows` rows starting at viewport_pin
    };

    // What to enlarge when a page is rebuilt with more room.
    enum class IncreaseCapacity : std::uint8_t {
        styles = 0,
        grapheme_bytes = 1,
        hyperlink_bytes = 2,
        string_bytes = 3,
    };

    // A request to move the viewport.
    struct Scroll {
        enum class Tag : std::uint8_t { active = 0, top = 1, row = 2, delta_row = 3, delta_prompt = 4, pin = 5 };
        Tag tag = Tag::active;
        std::uint64_t row = 0;  // `row`: counted from the first row of the list
        std::int64_t delta = 0; // `delta_row`, `delta_prompt`: negative towards the top
        Pin pin_value;          // `pin`

        static Scroll toActive();
        static Scroll toTop();
        static Scroll toRow(std::uint64_t row);
        static Scroll deltaRow(std::int64_t d);
        static Scroll deltaPrompt(std::int64_t d);
        static Scroll toPin(Pin p);
    };

    // Runs of rows within one page.
    struct PageIterator {
        struct Chunk {
            Node *node = nullptr;
            std::uint16_t start = 0;
            std::uint16_t end = 0; // exclusive
        };
        struct Limit {
            enum class Tag : std::uint8_t { none = 0, count = 1, row = 2 };
            Tag tag = Tag::none;
            std::uint64_t count = 0;
            Pin row;
        };

        std::optional<Pin> row; // the next row to yield from
        Limit limit;
        Direction direction = Direction::right_down;

        std::optional<Chunk> next();
    };

    struct RowIterator {
        PageIterator page_it;
        std::optional<PageIterator::Chunk> chunk;
        std::uint16_t offset = 0;

        // The next row, at column 0.
        std::optional<Pin> next();
    };

    struct CellIterator {
        RowIterator row_it;
        std::optional<Pin> cell;

        std::optional<Pin> next();
    };

    // Rows that begin a shell prompt (a prompt row with its continuation rows counts once).
    struct PromptIterator {
        std::optional<Pin> current;
        std::optional<Pin> limit;
        Direction direction = Direction::right_down;

        // The next prompt row, at column 0.
        std::optional<Pin> next();
    };

    // A change of size. The cursor's surroundings are kept in place; only the reflow reads its pin.
    struct Resize {
        struct Cursor {
            Pin *pin = nullptr; // the screen cursor's own tracked pin
            std::uint16_t x = 0;
            std::uint16_t y = 0; // row in the active area
        };
        std::optional<Cursor> cursor;
        std::optional<std::uint16_t> cols; // never 0
        std::optional<std::uint16_t> rows; // never 0
        bool reflow = false;               // a column change re-wraps soft-wrapped rows
        bool pull_history = false;         // growth may bring history rows into the active area
    };

    // What initPages builds.
    struct InitPages {
        Node *first = nullptr;
        Node *last = nullptr;
        std::uint64_t page_size = 0;
    };

    MemoryPool pool;
    Node *first = nullptr; // `pages`: never empty once built
    Node *last = nullptr;
    std::uint64_t page_serial = 0;
    std::uint64_t page_serial_min = 0;
    std::uint64_t page_size = 0;
    Node *spare_node = nullptr;
    // A page with a mapping of its own that a rebuild replaced, kept for the next rebuild to
    // the same size: a style set compacted again and again (every cell a new style) then maps
    // nothing. Not counted in page_size, like spare_node.
    Node *spare_own_node = nullptr;
    Limits limits;
    std::uint64_t total_rows = 0;
    datastruct::PointerSet<Pin> tracked_pins;
    Pin *viewport_pin = nullptr;
    std::optional<std::uint64_t> viewport_pin_row_offset;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    Viewport viewport = Viewport::active;

    PageList() = default;
    PageList(const PageList &) = delete;
    PageList &operator=(const PageList &) = delete;
    PageList(PageList &&other) noexcept;
    PageList &operator=(PageList &&other) noexcept;
    ~PageList() { deinit(); }

    // Builds a list of `rows` blank rows of `cols` columns. Page memory comes from
    // `page_alloc` (the tagged page allocator when empty), everything else from `alloc`.
    // Absent limits are unlimited.
    static Result<PageList> init(lib::Allocator alloc, std::uint16_t cols, std::uint16_t rows,
                                 std::optional<std::uint64_t> max_bytes = std::nullopt,
                                 std::optional<std::uint64_t> max_rows = std::nullopt,
                                 std::optional<lib::Allocator> page_alloc = std::nullopt);
    // The allocator the screens' page memory comes from (tag 240).
    static lib::Allocator taggedPageAllocator();

    void deinit();

    // --- positions ---
    Result<Pin *> trackPin(Pin p);
    void untrackPin(Pin *p);
    std::optional<Pin> pin(point::Point pt) const;
    Pin getTopLeft(point::Tag tag) const;
    std::optional<Pin> getBottomRight(point::Tag tag) const;
    std::optional<point::Point> pointFromPin(point::Tag tag, Pin p) const;
    bool pinIsActive(const Node *node, std::uint16_t y) const;
    bool pinIsActive(Pin p) const { return pinIsActive(p.node, p.y); }
    void fixupViewport(std::uint64_t removed);
    // Rows per standard page at a column count (215 when not even one row fits).
    static std::uint16_t rowsPerPage(std::uint16_t cols);

    // --- growth and pruning ---
    static Result<InitPages> initPages(MemoryPool &pool, std::uint64_t &serial, std::uint16_t cols,
                                       std::uint16_t rows);
    // One more row at the end. The result is the page created or recycled for it, or null when
    // the row went into the last page. A line feed into the history comes here for every row:
    // while the last page has room, the row costs no call.
    Result<Node *> grow() {
        if (last->storage_tag == StorageTag::resident && last->data.size.rows < last->data.capacity.rows) {
            addRowToLastPage();
            enforceAfterGrowth();
            return nullptr;
        }
        return growPage();
    }
    // grow() where growStaysInLastPage(): nothing to check or enforce.
    void addRowToLastPage() {
        ++last->data.size.rows;
        ++total_rows;
    }
    // grow() past the fast case: a new or recycled page, or the last page restored first.
    Result<Node *> growPage();
    // Whether grow() would put the next row into the last page's room with both limits still
    // held, changing nothing but the row counts.
    bool growStaysInLastPage() const {
        return last->storage_tag == StorageTag::resident && last->data.size.rows < last->data.capacity.rows &&
               !rowsOverLimit(total_rows + 1) && page_size <= limits.effectiveBytes();
    }
    void erasePage(Node *node);
    void destroyNodeExt(Node *node, std::uint64_t *total);
    // A page a rebuild replaced (already unlinked): kept as spare_own_node or destroyed.
    void retireReplaced(Node *node);
    // Gives spare_own_node's memory back.
    void dropSpareOwn();
    static void releasePages(MemoryPool &pool, Node *first);

    // --- capacity ---
    // `block_copy_held`: when given, a page grown only for grapheme or style room may be copied
    // in blocks (rows and cells as they are, styles under their ids) instead of cell by cell;
    // the value is a style id referenced from outside the page's cells (the cursor's pen, or
    // 0), whose reference the copy gives up, as a cell-by-cell copy never takes it.
    Result<Node *> increaseCapacity(Node *node, std::optional<IncreaseCapacity> field,
                                    std::optional<style::Id> block_copy_held = std::nullopt);
    // The capacity increaseCapacity rebuilds a page with: `field` grown from `old`, with `used`
    // (styles in use, or bytes of grapheme memory in use) over `used_rows` rows projecting the
    // need of a full page. OutOfSpace when the field is at its maximum or the page would reach
    // 4 GiB.
    static Result<page::Capacity> grownCapacity(const page::Capacity &old, IncreaseCapacity field, std::uint64_t used,
                                                std::uint16_t used_rows);
    // Copies every column of a source row over row y of the node's page, rebuilding the page
    // larger as often as needed. The result is the node that holds the row (the given one or
    // its replacement). When the page cannot be made large enough the error is returned and
    // the destination row holds what was copied before the failure.
    Result<Node *> cloneRowGrowCapacity(Node *node, std::uint16_t y, const page::Page &src_page,
                                        const page::Row &src_row);

    // --- iteration ---
    PageIterator pageIterator(Direction dir, point::Point start, std::optional<point::Point> end = std::nullopt) const;
    RowIterator rowIterator(Direction dir, point::Point start, std::optional<point::Point> end = std::nullopt) const;
    CellIterator cellIterator(Direction dir, point::Point start, std::optional<point::Point> end = std::nullopt) const;
    static PromptIterator promptIterator(Pin start, std::optional<Pin> limit, Direction dir);

    // --- viewport ---
    void scroll(Scroll request);
    Result<void> scrollClear();

    // --- history ---
    void eraseHistory();

    // --- resize (page_list/resize.cpp, page_list/reflow.cpp) ---
    // Changes the columns and rows. OutOfMemory leaves the list as it was: its rows, pages,
    // tracked pins and limits.
    Result<void> resize(const Resize &request);
    // The column change without re-wrapping (rows cut or widened in place) and the row change.
    Result<void> resizeWithoutReflow(const Resize &request);

    // A detached node with a fresh page of `cap` (a spare, pooled or own-memory buffer) and a
    // new serial; the caller links it in. `filling`: the page follows a full one at the bottom
    // and rows fill it next.
    Result<Node *> createNode(const page::Capacity &cap, bool filling = false);

private:
    friend struct ColumnReflow;
    friend struct ResizeJournal;
    Pin activeTopLeft() const;
    page::Capacity capacityForCols() const;
    // The capacity of a page added at the end of the list (grow).
    page::Capacity capacityForNewPage() const;
    // How many more standard pages the history may take before its limits recycle pages.
    std::uint64_t fillRoom() const;
    void placeViewport(Pin p);
    void scrollToRow(std::uint64_t v);
    void scrollDeltaRow(std::int64_t d);
    void scrollDeltaPrompt(std::int64_t d);
    void movePinsOnNode(const Node *from, Pin to, bool set_garbage);
    void settleRecycledViewport();
    // Recycling replaces at most one old page per new one, and pages split or rebuilt larger in
    // the active area become history as rows are added: every new row also enforces the byte
    // limit, so history never holds more than it allows. Within the limits that is two
    // comparisons.
    void enforceAfterGrowth() {
        if (rowsOverLimit(total_rows)) Limits::enforce(*this, LimitKind::rows);
        if (page_size > limits.effectiveBytes()) Limits::enforce(*this, LimitKind::bytes);
    }
    bool rowsOverLimit(std::uint64_t total) const { return total > rows && total - rows > limits.effectiveRows(); }
    // Every tracked pin on `from` moves to the same row and column of `to`.
    void retargetPins(const Node *from, Node *to);
};

inline PageList::Scroll PageList::Scroll::toActive() { return Scroll{}; }
inline PageList::Scroll PageList::Scroll::toTop() {
    Scroll s;
    s.tag = Tag::top;
    return s;
}
inline PageList::Scroll PageList::Scroll::toRow(std::uint64_t row) {
    Scroll s;
    s.tag = Tag::row;
    s.row = row;
    return s;
}
inline PageList::Scroll PageList::Scroll::deltaRow(std::int64_t d) {
    Scroll s;
    s.tag = Tag::delta_row;
    s.delta = d;
    return s;
}
inline PageList::Scroll PageList::Scroll::deltaPrompt(std::int64_t d) {
    Scroll s;
    s.tag = Tag::delta_prompt;
    s.delta = d;
    return s;
}
inline PageList::Scroll PageList::Scroll::toPin(Pin p) {
    Scroll s;
    s.tag = Tag::pin;
    s.pin_value = p;
    return s;
}

} // namespace quorvel::page_list
