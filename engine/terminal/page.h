#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "datastruct/bitmap_allocator.h"
#include "datastruct/offset_hash_map.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/color.h"
#include "terminal/hyperlink.h"
#include "terminal/size.h"
#include "terminal/style.h"

namespace quorvel::page {

// ---------------------------------------------------------------------------------------------
// Rows and cells: one packed 64-bit word each. The bit positions are part of the engine's
// outside interface (the host decodes raw words), so they are fixed here and never move.

enum class SemanticPrompt : std::uint8_t { none = 0, prompt = 1, prompt_continuation = 2 };

struct Row {
    static constexpr std::uint64_t cells_mask = 0xFFFF'FFFF; // bits 0-31
    static constexpr std::uint64_t wrap_bit = std::uint64_t{1} << 32;
    static constexpr std::uint64_t wrap_continuation_bit = std::uint64_t{1} << 33;
    static constexpr std::uint64_t grapheme_bit = std::uint64_t{1} << 34;
    static constexpr std::uint64_t styled_bit = std::uint64_t{1} << 35;
    static constexpr std::uint64_t hyperlink_bit = std::uint64_t{1} << 36;
    static constexpr unsigned semantic_prompt_shift = 37; // bits 37-38
    static constexpr std::uint64_t semantic_prompt_mask = std::uint64_t{3} << semantic_prompt_shift;
    static constexpr std::uint64_t placeholder_bit = std::uint64_t{1} << 39;
    static constexpr std::uint64_t dirty_bit = std::uint64_t{1} << 40;
    static constexpr std::uint64_t used_bits = (std::uint64_t{1} << 41) - 1;
    // Summary flags of cells that refer to data outside their own word.
    static constexpr std::uint64_t reference_flags = grapheme_bit | styled_bit | hyperlink_bit;

    std::uint64_t raw = 0;

    // The page offset of the row's first cell: the only link between a row and its cells.
    constexpr size::Offset cells() const { return static_cast<size::Offset>(raw & cells_mask); }
    constexpr void setCells(size::Offset o) { raw = (raw & ~cells_mask) | o; }

    constexpr bool wrap() const { return raw & wrap_bit; }
    constexpr void setWrap(bool v) { setBit(wrap_bit, v); }
    constexpr bool wrapContinuation() const { return raw & wrap_continuation_bit; }
    constexpr void setWrapContinuation(bool v) { setBit(wrap_continuation_bit, v); }
    // Summary flags: set means "may contain such a cell", clear means "contains none".
    constexpr bool grapheme() const { return raw & grapheme_bit; }
    constexpr void setGrapheme(bool v) { setBit(grapheme_bit, v); }
    constexpr bool styled() const { return raw & styled_bit; }
    constexpr void setStyled(bool v) { setBit(styled_bit, v); }
    constexpr bool hyperlink() const { return raw & hyperlink_bit; }
    constexpr void setHyperlink(bool v) { setBit(hyperlink_bit, v); }
    constexpr bool placeholder() const { return raw & placeholder_bit; }
    constexpr void setPlaceholder(bool v) { setBit(placeholder_bit, v); }
    constexpr SemanticPrompt semanticPrompt() const {
        return static_cast<SemanticPrompt>((raw & semantic_prompt_mask) >> semantic_prompt_shift);
    }
    constexpr void setSemanticPrompt(SemanticPrompt p) {
        raw = (raw & ~semantic_prompt_mask) | (std::uint64_t(p) << semantic_prompt_shift);
    }
    constexpr bool dirty() const { return raw & dirty_bit; }
    constexpr void setDirty(bool v) { setBit(dirty_bit, v); }

    // Whether a cell of the row may hold a grapheme, a style or a link.
    constexpr bool mayHoldReferences() const { return raw & reference_flags; }

private:
    constexpr void setBit(std::uint64_t bit, bool v) { raw = v ? raw | bit : raw & ~bit; }
};

enum class ContentTag : std::uint8_t { codepoint = 0, codepoint_grapheme = 1, bg_palette = 2, bg_rgb = 3 };
enum class Wide : std::uint8_t { narrow = 0, wide = 1, spacer_tail = 2, spacer_head = 3 };
enum class SemanticContent : std::uint8_t { output = 0, input = 1, prompt = 2 };

// The codepoint of the graphics protocol's Unicode placeholder.
inline constexpr std::uint32_t placeholder_codepoint = 0x10EEEE;

struct Cell {
    static constexpr std::uint64_t content_tag_mask = 0x3; // bits 0-1
    static constexpr unsigned content_shift = 2;           // bits 2-25
    static constexpr std::uint64_t content_mask = std::uint64_t{0xFFFFFF} << content_shift;
    static constexpr std::uint64_t codepoint_mask = std::uint64_t{0x1FFFFF} << content_shift; // bits 2-22
    static constexpr unsigned style_id_shift = 26; // bits 26-41
    static constexpr std::uint64_t style_id_mask = std::uint64_t{0xFFFF} << style_id_shift;
    static constexpr unsigned wide_shift = 42; // bits 42-43
    static constexpr std::uint64_t wide_mask = std::uint64_t{3} << wide_shift;
    static constexpr std::uint64_t protected_bit = std::uint64_t{1} << 44;
    static constexpr std::uint64_t hyperlink_bit = std::uint64_t{1} << 45;
    static constexpr unsigned semantic_content_shift = 46; // bits 46-47
    static constexpr std::uint64_t semantic_content_mask = std::uint64_t{3} << semantic_content_shift;
    static constexpr std::uint64_t used_bits = (std::uint64_t{1} << 48) - 1;

    // The all-zero word is the blank cell: no text, default style, narrow, unprotected, no
    // link, output.
    std::uint64_t raw = 0;

    static constexpr Cell withCodepoint(std::uint32_t cp) {
        Cell c;
        c.setCodepoint(cp);
        return c;
    }
    static constexpr Cell withBgPalette(std::uint8_t index) {
        Cell c;
        c.setBgPalette(index);
        return c;
    }
    static constexpr Cell withBgRgb(color::RGB rgb) {
        Cell c;
        c.setBgRgb(rgb);
        return c;
    }

    constexpr ContentTag contentTag() const { return static_cast<ContentTag>(raw & content_tag_mask); }
    constexpr void setContentTag(ContentTag t) { raw = (raw & ~content_tag_mask) | std::uint64_t(t); }

    // Tags codepoint and codepoint_grapheme: the (first) codepoint, 21 bits.
    constexpr std::uint32_t codepoint() const {
        return static_cast<std::uint32_t>((raw & codepoint_mask) >> content_shift);
    }
    // Sets the codepoint and leaves the tag alone (a grapheme cell keeps its tag).
    constexpr void setCodepoint(std::uint32_t cp) {
        raw = (raw & ~content_mask) | ((std::uint64_t(cp) << content_shift) & codepoint_mask);
    }
    // Tag bg_palette: the palette index in bits 2-9.
    constexpr std::uint8_t bgPalette() const { return static_cast<std::uint8_t>(raw >> content_shift); }
    constexpr void setBgPalette(std::uint8_t index) {
        raw = (raw & ~(content_mask | content_tag_mask)) | std::uint64_t(ContentTag::bg_palette) |
              (std::uint64_t(index) << content_shift);
    }
    // Tag bg_rgb: red in bits 2-9, green 10-17, blue 18-25.
    constexpr color::RGB bgRgb() const {
        return {static_cast<std::uint8_t>(raw >> content_shift), static_cast<std::uint8_t>(raw >> (content_shift + 8)),
                static_cast<std::uint8_t>(raw >> (content_shift + 16))};
    }
    constexpr void setBgRgb(color::RGB c) {
        const std::uint64_t packed = c.r | (std::uint64_t(c.g) << 8) | (std::uint64_t(c.b) << 16);
        raw = (raw & ~(content_mask | content_tag_mask)) | std::uint64_t(ContentTag::bg_rgb) |
              (packed << content_shift);
    }

    constexpr style::Id styleId() const { return static_cast<style::Id>((raw & style_id_mask) >> style_id_shift); }
    constexpr void setStyleId(style::Id id) { raw = (raw & ~style_id_mask) | (std::uint64_t(id) << style_id_shift); }
    constexpr Wide wide() const { return static_cast<Wide>((raw & wide_mask) >> wide_shift); }
    constexpr void setWide(Wide w) { raw = (raw & ~wide_mask) | (std::uint64_t(w) << wide_shift); }
    constexpr bool isProtected() const { return raw & protected_bit; }
    constexpr void setProtected(bool v) { raw = v ? raw | protected_bit : raw & ~protected_bit; }
    // The page's hyperlink map has an entry for this cell.
    constexpr bool hyperlink() const { return raw & hyperlink_bit; }
    constexpr void setHyperlink(bool v) { raw = v ? raw | hyperlink_bit : raw & ~hyperlink_bit; }
    constexpr SemanticContent semanticContent() const {
        return static_cast<SemanticContent>((raw & semantic_content_mask) >> semantic_content_shift);
    }
    constexpr void setSemanticContent(SemanticContent s) {
        raw = (raw & ~semantic_content_mask) | (std::uint64_t(s) << semantic_content_shift);
    }

    // Text: tag codepoint or codepoint_grapheme (bit 1 clear) with a non-zero codepoint.
    constexpr bool hasText() const { return (raw & codepoint_mask) != 0 && (raw & 0x2) == 0; }
    constexpr bool hasGrapheme() const { return contentTag() == ContentTag::codepoint_grapheme; }
    constexpr bool hasStyling() const { return styleId() != style::default_id; }
    constexpr bool isBlank() const { return raw == 0; }
    // A text cell holding the Unicode placeholder.
    constexpr bool isPlaceholder() const { return (raw & 0x2) == 0 && codepoint() == placeholder_codepoint; }

    friend constexpr bool operator==(const Cell &, const Cell &) = default;
};

// The words are the engine's shared representation and are handed to the host raw.
static_assert(sizeof(Row) == 8 && alignof(Row) == 8 && std::is_trivially_copyable_v<Row>);
static_assert(sizeof(Cell) == 8 && alignof(Cell) == 8 && std::is_trivially_copyable_v<Cell>);

// `count` cells set to one word. Erases and scrolls fill runs of up to a row; a word at a
// time (what the compiler makes of std::fill here) costs a store per cell.
inline void fillCells(Cell *first, std::size_t count, Cell value) {
    if (value.raw == 0) {
        std::memset(static_cast<void *>(first), 0, count * sizeof(Cell));
        return;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i pair = _mm_set1_epi64x(static_cast<long long>(value.raw));
    for (; i + 2 <= count; i += 2) _mm_storeu_si128(reinterpret_cast<__m128i *>(first + i), pair);
#endif
    for (; i < count; ++i) first[i] = value;
}

// ---------------------------------------------------------------------------------------------
// The containers of a page.

using GraphemeAlloc = datastruct::BitmapAllocator<16>; // 4 codepoints a chunk
using StringAlloc = datastruct::BitmapAllocator<32>;
// Cell offset → the slice of codepoints that follow the cell's first one. Full at 100 per cent.
using GraphemeMap = datastruct::OffsetHashMap<size::Slice<std::uint32_t>, 100>;
// Cell offset → hyperlink id. Full at 80 per cent.
using HyperlinkMap = datastruct::OffsetHashMap<hyperlink::Id, 80>;

// At most this many codepoints follow a grapheme cluster's first one; more are dropped.
inline constexpr std::size_t grapheme_max_extra = 64;

// ---------------------------------------------------------------------------------------------

// What a page is built to hold.
struct Capacity {
    std::uint32_t grapheme_bytes = 0;  // extra codepoints of grapheme clusters
    std::uint32_t string_bytes = 0;    // hyperlink URIs and explicit ids
    size::CellCountInt cols = 0;
    size::CellCountInt rows = 0;
    std::uint16_t styles = 0;          // style slots requested for the style set
    std::uint16_t hyperlink_bytes = 0; // one hyperlink entry per 48 bytes

    // A capacity with `cols` columns (unchanged without) whose page is no larger than this
    // one's, with as many rows as fit; OutOfMemory when not even one row fits.
    Result<Capacity> adjust(std::optional<size::CellCountInt> cols) const;

    friend bool operator==(const Capacity &, const Capacity &) = default;
};

// The standard page: 215 × 215 cells in 401,408 bytes, the size the memory pool keeps.
inline constexpr Capacity std_capacity{
    .grapheme_bytes = 8192, .string_bytes = 2048, .cols = 215, .rows = 215, .styles = 128, .hyperlink_bytes = 192};

struct Size {
    size::CellCountInt cols = 0;
    size::CellCountInt rows = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

// The row copy failures; each names the destination container that ran out, so the caller
// knows which capacity to grow before copying again.
enum class CloneError {
    GraphemeAllocOutOfMemory,
    GraphemeMapOutOfMemory,
    HyperlinkMapOutOfMemory,
    StringAllocOutOfMemory,
    HyperlinkSetOutOfMemory,
    HyperlinkSetNeedsRehash,
    StyleSetOutOfMemory,
    StyleSetNeedsRehash,
};
std::string_view errorName(CloneError e);
// Logged as "error.<Name>", like Error.
inline void put(log::Record &r, CloneError e) {
    r.append("error.");
    r.append(errorName(e));
}

// Page buffers: 4096-aligned, zeroed, a multiple of 4096 bytes. The one place page memory is
// allocated and freed, so a pool can take over.
Result<std::span<std::byte>> allocPageMemory(lib::Allocator alloc, std::size_t len);
void freePageMemory(lib::Allocator alloc, std::span<std::byte> memory);

// One page: rows of cells and everything they refer to, in one 4096-aligned buffer addressed
// by page-relative offsets. The record holds the buffer and the small records of the page's
// containers (offsets and counters only), so copying the buffer and the record copies the page.
class Page {
public:
    // The metadata block after the cells: six regions, offsets relative to the block.
    struct MetaLayout {
        std::size_t total_size = 0;
        std::size_t styles_start = 0;
        style::StyleSet::Layout styles_layout;
        std::size_t grapheme_alloc_start = 0;
        GraphemeAlloc::Layout grapheme_alloc_layout;
        std::size_t grapheme_map_start = 0;
        GraphemeMap::Layout grapheme_map_layout;
        std::size_t string_alloc_start = 0;
        StringAlloc::Layout string_alloc_layout;
        std::size_t hyperlink_set_start = 0;
        hyperlink::HyperlinkSet::Layout hyperlink_set_layout;
        std::size_t hyperlink_map_start = 0;
        HyperlinkMap::Layout hyperlink_map_layout;

        // Depends only on grapheme_bytes, string_bytes, styles and hyperlink_bytes.
        static constexpr MetaLayout init(const Capacity &cap);
    };

    // The whole buffer: rows at 0, cells at a 128-byte boundary, then the metadata block.
    struct Layout {
        Capacity capacity;
        std::size_t total_size = 0; // a multiple of 4096
        std::size_t rows_start = 0;
        std::size_t rows_size = 0;
        std::size_t cells_start = 0;
        std::size_t cells_size = 0;
        std::size_t meta_start = 0;
        MetaLayout meta;

        static constexpr Layout init(const Capacity &cap) { return init(cap, MetaLayout::init(cap)); }
        static constexpr Layout init(const Capacity &cap, const MetaLayout &meta);
    };

    std::span<std::byte> memory;
    size::Offset rows = 0; // the row array, always at 0
    size::Offset cells = 0;
    style::StyleSet styles;
    GraphemeAlloc grapheme_alloc;
    GraphemeMap grapheme_map;
    StringAlloc string_alloc;
    hyperlink::HyperlinkSet hyperlink_set;
    HyperlinkMap hyperlink_map;
    Capacity capacity;
    Size size;
    bool dirty = false; // rows moved within the page

    // A page on its own zeroed buffer from `alloc`. OutOfSpace for a capacity whose layout
    // does not fit in 32-bit offsets (4 GiB).
    static Result<Page> init(lib::Allocator alloc, const Capacity &cap);
    // Frees a buffer that `init` allocated.
    void deinit(lib::Allocator alloc);
    // Lays a page out on a zeroed, 4096-aligned buffer of at least the layout's size.
    static Page initBuf(std::span<std::byte> buffer, const Layout &layout);
    static Page initBuf(std::span<std::byte> buffer, const Capacity &cap) { return initBuf(buffer, Layout::init(cap)); }
    // Copies this page byte for byte into `buffer` (the same length) and returns its record.
    Page cloneBuf(std::span<std::byte> buffer) const;

    // Rows and cells.
    Row &getRow(std::size_t y) {
        QUORVEL_ASSERT(y < size.rows);
        return size::at<Row>(memory.data(), rows)[y];
    }
    const Row &getRow(std::size_t y) const {
        QUORVEL_ASSERT(y < size.rows);
        return size::at<Row>(memory.data(), rows)[y];
    }
    // The row's `size.cols` cells, found through its cells offset.
    std::span<Cell> getCells(const Row &row) {
        return {size::at<Cell>(memory.data(), row.cells()), size.cols};
    }
    std::span<const Cell> getCells(const Row &row) const {
        return {size::at<Cell>(memory.data(), row.cells()), size.cols};
    }
    struct RowAndCell {
        Row *row;
        Cell *cell;
    };
    RowAndCell getRowAndCell(std::size_t x, std::size_t y) {
        QUORVEL_ASSERT(x < size.cols);
        Row &row = getRow(y);
        return {&row, &getCells(row)[x]};
    }
    size::Offset offsetOf(const void *p) const { return size::offsetOf(memory.data(), p); }

    // Graphemes: the codepoints that follow a cell's first one.
    Result<void> appendGrapheme(Row &row, Cell &cell, std::uint32_t cp);
    void clearGrapheme(Cell &cell);
    std::optional<std::span<const std::uint32_t>> lookupGrapheme(const Cell &cell) const;

    // Hyperlinks: a cell's link is its entry in the hyperlink map.
    std::optional<hyperlink::Id> lookupHyperlink(const Cell &cell) const;
    // Links the cell to `id` (which gains one reference; a previous link loses one) and sets
    // the row's flag. OutOfMemory when the map is at its maximum load.
    Result<void> setHyperlink(Row &row, Cell &cell, hyperlink::Id id);
    // setHyperlink for `n` cells of a row from `first` on, none of which has a link, in their
    // order; the map must have room for all of them.
    void setHyperlinks(Row &row, Cell *first, std::size_t n, hyperlink::Id id);
    void clearHyperlink(Cell &cell);
    // Removes the links of columns [x_start, x_end) of rows [y_start, y_end) and clears the
    // link flag of each row that no linked cell is left in; the cells keep everything else.
    // Many links at once go in one pass over the map instead of one removal each.
    void clearHyperlinks(std::size_t y_start, std::size_t y_end, std::size_t x_start, std::size_t x_end);

    // Copies columns [x_start, x_end) of `src_row` in `src` over the same columns of `dst_row`,
    // re-creating styles, graphemes and links in this page. On an error the copied cells before
    // the failing one stay, the later ones are blank.
    std::expected<void, CloneError> clonePartialRowFrom(const Page &src, Row &dst_row, const Row &src_row,
                                                         std::size_t x_start, std::size_t x_end);
    std::expected<void, CloneError> cloneRowFrom(const Page &src, Row &dst_row, const Row &src_row) {
        return clonePartialRowFrom(src, dst_row, src_row, 0, size.cols);
    }

    // The last source id a copy between pages mapped, and the destination id it got: cells come
    // in runs of one style or link, and the run's later cells need no set lookup.
    struct CloneIds {
        style::Id src_style = 0;
        style::Id dst_style = 0;
        hyperlink::Id src_link = 0;
        hyperlink::Id dst_link = 0;
    };
    // A whole-row copy from another page into a row that holds no references yet, for copying
    // many rows into a new page: `ids` carries over from one row to the next, so a link or
    // style that spans rows is looked up (its URI hashed and compared) once, not once per row.
    std::expected<void, CloneError> cloneRowInto(const Page &src, Row &dst_row, const Row &src_row, CloneIds &ids);
    // Copies all of `src`'s rows into this fresh page of the same rows and columns (its other
    // containers may differ): a rebuild. Each row keeps the cells it points at, so the cells
    // lie where they did and the link map's keys carry over as they are, in one pass over
    // src's map rather than a lookup in it per linked cell. Fails as cloneRowInto does.
    std::expected<void, CloneError> cloneAllRowsFrom(const Page &src);
    // cloneAllRowsFrom for a source of the same capacity without graphemes or links, as a
    // same-size rebuild of a full style set: rows and cells are copied as blocks, and each styled
    // cell's id is mapped to its style's new one, the style registered once where the copy meets
    // it first. The result is cloneAllRowsFrom's byte for byte. False when the new set refused a
    // style: this page is then half written, and a rebuild starts again on a fresh one.
    bool canCloneAllRowsInBlocks(const Page &src) const;
    bool cloneAllRowsInBlocks(const Page &src);
    // Moves `len` cells between two different rows of this page, with what they refer to.
    // Exchanges two cells of one row. Style ids travel in the words; grapheme data and links
    // are keyed by cell offset, so their entries move with the cells.
    void swapCells(const Row &row, Cell &a, Cell &b);
    void moveCells(Row &src_row, std::size_t src_x, Row &dst_row, std::size_t dst_x, std::size_t len);
    // Gives back what the cells of [x_start, x_end) refer to, clears the row's summary flags
    // that no cell needs any more, and blanks the range.
    void clearCellRange(Row &row, std::size_t x_start, std::size_t x_end) { emptyRange(row, x_start, x_end); }
    // The capacity that holds exactly rows [y_start, y_end) of this page.
    Capacity exactRowCapacity(std::size_t y_start, std::size_t y_end) const;

    Layout layout() const { return Layout::init(capacity); }

private:
    // `links` false leaves the copied cells without links, for the caller to carry over.
    std::expected<void, CloneError> copyRow(const Page &src, Row &dst_row, const Row &src_row, std::size_t x_start,
                                            std::size_t x_end, CloneIds &ids, bool links = true);
    void emptyRange(Row &row, std::size_t x_start, std::size_t x_end);
    std::expected<void, CloneError> cloneCell(const Page &src, bool same_page, Row &dst_row, Cell &dst,
                                              const Cell &src_cell, CloneIds &ids, bool links);
    // The id in this page for link `src_id` of another page, with one reference taken: found
    // by its URI and id, or copied over.
    std::expected<hyperlink::Id, CloneError> linkIdFrom(const Page &src, hyperlink::Id src_id, CloneIds &ids);
};

static_assert(std::is_trivially_copyable_v<Page>);

// ---------------------------------------------------------------------------------------------

constexpr Page::MetaLayout Page::MetaLayout::init(const Capacity &cap) {
    using size::alignForward;
    MetaLayout m;
    m.styles_start = 0;
    m.styles_layout = style::StyleSet::Layout::init(cap.styles);
    m.grapheme_alloc_start = alignForward(m.styles_start + m.styles_layout.total_size, 8);
    m.grapheme_alloc_layout = GraphemeAlloc::Layout::init(cap.grapheme_bytes);
    m.grapheme_map_start = m.grapheme_alloc_start + m.grapheme_alloc_layout.total_size;
    m.grapheme_map_layout = GraphemeMap::Layout::init(size::ceilDiv(cap.grapheme_bytes, GraphemeAlloc::chunk));
    m.string_alloc_start = alignForward(m.grapheme_map_start + m.grapheme_map_layout.total_size, 8);
    m.string_alloc_layout = StringAlloc::Layout::init(cap.string_bytes);
    m.hyperlink_set_start = m.string_alloc_start + m.string_alloc_layout.total_size;
    const std::size_t entries = cap.hyperlink_bytes / 48;
    m.hyperlink_set_layout = hyperlink::HyperlinkSet::Layout::init(entries);
    m.hyperlink_map_start = alignForward(m.hyperlink_set_start + m.hyperlink_set_layout.total_size, 4);
    // 16 map slots per entry at the map's maximum load of 80 per cent.
    m.hyperlink_map_layout = HyperlinkMap::Layout::init(entries * 20);
    m.total_size = m.hyperlink_map_start + m.hyperlink_map_layout.total_size;
    return m;
}

// Every field is at most 32 bits wide, so no figure here comes near 64 bits.
constexpr Page::Layout Page::Layout::init(const Capacity &cap, const MetaLayout &meta) {
    Layout l;
    l.capacity = cap;
    l.rows_start = 0;
    l.rows_size = std::size_t{cap.rows} * sizeof(Row);
    l.cells_start = size::alignForward(l.rows_size, 128);
    l.cells_size = std::size_t{cap.rows} * cap.cols * sizeof(Cell);
    l.meta_start = l.cells_start + l.cells_size;
    l.meta = meta;
    l.total_size = size::alignForward(l.meta_start + meta.total_size, 4096);
    return l;
}

inline constexpr std::size_t std_size = Page::Layout::init(std_capacity).total_size;
static_assert(std_size == 401'408);

} // namespace quorvel::page
