#pragma once

// The kitty image placements of one render-state frame: storage placements anchored at a pin,
// directly or through a parent chain, positioned against the snapshot's rows.

#include <cstddef>
#include <span>
#include <cstdint>
#include <optional>

#include "datastruct/list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/kitty/graphics_unicode.h"
#include "terminal/page_list.h"
#include "terminal/style.h"

namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::render {

struct RenderState;

struct Kitty {
    // One placement of the frame as the host reads it. The size and offsets are fixed: the
    // host reads the list as an array of these records (QuorvelKittyImagePlacement).
    struct ImagePlacement {
        std::uint64_t image_generation = 0; // changes when the image's pixels change
        std::uint32_t kind = 0;             // 2: placed at a pin; 1: through a parent chain
        std::uint32_t placement_id = 0;     // the client's id, 0 for an engine-named placement
        std::uint32_t image_id = 0;
        std::uint32_t layer = 0; // 0 below z -2^30, 1 below 0, 2 otherwise
        std::int32_t z = 0;
        std::int32_t x = 0; // viewport column of the first cell
        std::int32_t y = 0; // viewport row of the first cell
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        std::uint32_t x_offset = 0;
        std::uint32_t y_offset = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t source_x = 0;
        std::uint32_t source_y = 0;
        std::uint32_t source_width = 0;
        std::uint32_t source_height = 0;
        std::uint32_t unused = 0;

        // Every field but the unused word.
        bool sameAs(const ImagePlacement &o) const;
    };

    // A run of placeholder cells of one snapshot row, and once looked up the part of the image
    // it shows. The host reads a row's runs as an array of these 88-byte records.
    struct PlaceholderRun {
        enum class State : std::uint8_t { fresh = 0, looked_up = 1, visible = 2 };

        kitty::graphics_storage::PlacementKey key; // valid when `found`
        alignas(8) bool found = false;
        std::uint64_t image_generation = 0; // valid when visible, like the geometry below
        std::uint32_t x_offset = 0;
        std::uint32_t y_offset = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t source_x = 0;
        std::uint32_t source_y = 0;
        std::uint32_t source_width = 0;
        std::uint32_t source_height = 0;
        std::uint32_t image_id = 0;     // with its high byte when the cells gave one
        std::uint32_t placement_id = 0; // 24 bits, 0 when none
        std::uint32_t row = 0;          // image row shown by the run
        std::uint32_t col = 0;          // image column of its first cell
        std::uint16_t start = 0;        // column of its first cell in the row
        std::uint16_t cells = 0;
        State state = State::fresh;
    };

    // Gathers the placeholder runs of one row as it is built.
    struct PlaceholderDecoder {
        lib::Allocator alloc;
        datastruct::List<PlaceholderRun> *out = nullptr;
        bool *changed = nullptr;
        std::uint16_t start = 0;
        std::uint16_t next = 0;
        std::optional<kitty::graphics_unicode::IncompletePlacement> pending;

        Result<void> cell(std::uint16_t x, const style::Style &style, std::span<const std::uint32_t> graphemes);
        Result<void> flush();
    };

    // A storage placement resolved for display, positioned again on every update.
    struct Anchored {
        page_list::PageList::Pin *pin = nullptr;              // root at a pin
        std::optional<kitty::graphics_storage::PlacementKey> key; // root virtual
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        ImagePlacement image; // `x` and `y` still 0
    };

    // A stretch of consecutive built rows from one page.
    struct RowNode {
        const page_list::PageList::Node *node = nullptr;
        std::int64_t index = 0;   // of the stretch's first row, counted from the first built row
        std::uint16_t page_row = 0; // that row's row in its page
    };

    struct Size {
        std::uint16_t rows = 0;
        std::uint16_t cols = 0;
        friend bool operator==(const Size &, const Size &) = default;
    };

    std::uint64_t storage_generation = 0;
    std::uint64_t storage_revision = 0;
    datastruct::List<Anchored> anchored;
    datastruct::List<RowNode> row_nodes;
    datastruct::List<ImagePlacement> placements;
    datastruct::List<ImagePlacement> previous;
    std::uint64_t generation = 0; // raised whenever the frame's placements change
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t chained_to_virtual = 0;
    Size size;
    bool placeholders_changed = false;

    // The host-facing record of a placement, or none when it shows nothing.
    static std::optional<ImagePlacement> templateFor(const kitty::graphics_storage::ImageStorage &storage,
                                                     const terminal::Terminal &terminal,
                                                     const kitty::graphics_storage::PlacementKey &key,
                                                     std::uint32_t image_id,
                                                     const kitty::graphics_storage::Placement &placement,
                                                     std::uint32_t kind);
    // Whether the render state's update must call updateSlow, and with force.
    enum class Need : std::uint8_t { none, update, forced };
    Need need(const RenderState &state, const terminal::Terminal &terminal, bool full, bool changed) const;
    Result<void> updateSlow(RenderState &state, lib::Allocator alloc, terminal::Terminal &terminal, bool force);
    void deinit(lib::Allocator alloc);

private:
    void resolveRun(PlaceholderRun &run, const kitty::graphics_storage::ImageStorage &storage,
                    std::uint32_t cell_width, std::uint32_t cell_height) const;
    std::optional<std::int64_t> rowIndexOf(const page_list::PageList::Pin &pin, std::size_t built, std::uint32_t rows,
                                           std::int32_t dy) const;
};

static_assert(sizeof(Kitty::ImagePlacement) == 80, "the host reads placements as 80-byte records");
static_assert(sizeof(Kitty::PlaceholderRun) == 88 && offsetof(Kitty::PlaceholderRun, found) == 16 &&
                  offsetof(Kitty::PlaceholderRun, image_generation) == 24 && offsetof(Kitty::PlaceholderRun, image_id) == 64 &&
                  offsetof(Kitty::PlaceholderRun, start) == 80 && offsetof(Kitty::PlaceholderRun, state) == 84,
              "the host reads placeholder runs as 88-byte records");

} // namespace quorvel::render
