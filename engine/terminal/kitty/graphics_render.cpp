/*
 * Turns stored kitty placements and the placeholder cells of the built rows into the rectangles
 * the host draws. need compares the storage, the pixel size and the grid size with what the last
 * update recorded, and so tells whether updateSlow has work and whether it must be forced. A
 * forced update rebuilds the anchored list from storage; an unforced one keeps that list and only
 * positions it again against the snapshot's rows. PlaceholderDecoder gathers cells into runs
 * beforehand, and updateSlow resolves those runs before it positions anything, because a chain
 * that hangs off a virtual placement is located through its resolved runs.
 */
#include "terminal/kitty/graphics_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/log.h"

#include "terminal/render/render_state.h"
#include "terminal/terminal.h"

namespace quorvel::render {

namespace {

using kitty::graphics_storage::Image;
using kitty::graphics_storage::ImageStorage;
using kitty::graphics_storage::Placement;
using kitty::graphics_storage::PlacementKey;

// Judges the frame being shown, not the image as a whole: frame 0 is the image's own pixels, and a
// later one is asked for as current_frame + 1, so index 1 reads frameData(2).
bool drawable(const Image &image) {
    if (image.animation && image.animation->current_frame != 0)
        return !image.frameData(image.animation->current_frame + 1).empty();
    return !image.pixels().empty();
}

// The lower bound is exclusive: z of exactly -1073741824 already belongs to layer 1.
std::uint32_t layerOf(std::int32_t z) { return z < -1'073'741'824 ? 0 : z < 0 ? 1 : 2; }

// The cap comes before the cast because converting a double beyond the 32-bit range is undefined.
// Zero and negative values give 0.
std::uint32_t rounded(double v) { return v <= 0 ? 0 : static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0)); }

// One axis of a run's share of the padded image: where it starts in the image and how much of
// the image it takes, where the image starts inside the run, and how long it is drawn. `start`
// and `span` are the run's place on the padded image, `whole` the run's own length on screen.
struct AxisSlice {
    double source, length, offset, drawn;
};

// With pad 10, image 80, span 20 and scale 1, a run at start 0 gives source 0, length 10, offset
// 10; at start 20 it gives source 10 and length 20; at start 80 it gives source 70 and length 10.
// A run wholly inside the padding comes out with a length of zero or less, which resolveRun takes
// as nothing to draw.
AxisSlice sliceAxis(double pad, double start, double span, double image, double whole, double scale) {
    if (pad > start) {
        const double d = pad - start;
        // The run reaches past both ends of the image, so the whole image is drawn, at its own
        // scaled length instead of the run's.
        if (span - d > image) return {0, image, d, scale * image};
        return {0, span - d, d, whole - scale * d};
    }
    const double source = start - pad;
    if (start + span > image + pad) return {source, image - source, 0, scale * (image - source)};
    return {source, span, 0, whole};
}

} // namespace

// Extends the pending run while cells are adjacent and append accepts them; otherwise the pending
// run is written out and this cell starts a new one. The last run stays in `pending` until flush
// is called.
Result<void> Kitty::PlaceholderDecoder::cell(std::uint16_t x, const style::Style &style,
                                             std::span<const std::uint32_t> graphemes) {
    auto p = kitty::graphics_unicode::IncompletePlacement::init(style.fg_color, style.underline_color, graphemes);
    if (pending && x == next && pending->append(p)) {
        ++next;
        return {};
    }
    if (auto r = flush(); !r) return r;
    // Missing positions become 0 only here, after append has had the chance to see that they were
    // missing.
    if (!p.row) p.row = 0;
    if (!p.col) p.col = 0;
    pending = p;
    start = x;
    next = static_cast<std::uint16_t>(x + 1);
    return {};
}

Result<void> Kitty::PlaceholderDecoder::flush() {
    if (!pending) return {};
    const auto p = *pending;
    // Cleared before the append to `out`, so a run whose append fails is dropped and not written
    // again by a later flush.
    pending.reset();
    *changed = true;
    PlaceholderRun run;
    run.image_id = p.fullImageId();
    run.placement_id = p.placement_id.value_or(0) & 0xFFFFFF;
    run.row = p.row.value_or(0);
    run.col = p.col.value_or(0);
    run.start = start;
    run.cells = static_cast<std::uint16_t>(p.width);
    return out->append(alloc, run);
}

// updateSlow decides with this whether the frame changed, so a field left out here could change
// without `generation` rising.
bool Kitty::ImagePlacement::sameAs(const ImagePlacement &o) const {
    return image_generation == o.image_generation && kind == o.kind && placement_id == o.placement_id &&
           image_id == o.image_id && layer == o.layer && z == o.z && x == o.x && y == o.y && columns == o.columns &&
           rows == o.rows && x_offset == o.x_offset && y_offset == o.y_offset && width == o.width &&
           height == o.height && source_x == o.source_x && source_y == o.source_y &&
           source_width == o.source_width && source_height == o.source_height;
}

// Returns nothing for an image that is gone or has no pixels, and for a placement that covers no
// cells or pixels, so the callers keep only placements that can show something.
std::optional<Kitty::ImagePlacement> Kitty::templateFor(const ImageStorage &storage, const terminal::Terminal &t,
                                                        const PlacementKey &key, std::uint32_t image_id,
                                                        const Placement &p, std::uint32_t kind) {
    const Image *image = storage.images.get(image_id);
    if (!image || !drawable(*image)) return std::nullopt;
    const auto grid = p.gridSize(*image, t);
    if (grid.columns == 0 || grid.rows == 0) return std::nullopt;
    const auto px = p.pixelSize(image->width, image->height, t);
    if (px.width == 0 || px.height == 0) return std::nullopt;

    ImagePlacement out;
    out.image_generation = image->generation;
    out.kind = kind;
    out.placement_id = key.tag == PlacementKey::Tag::external ? key.id : 0;
    out.image_id = image_id;
    out.layer = layerOf(p.z);
    out.z = p.z;
    out.columns = grid.columns;
    out.rows = grid.rows;
    // The offset stays inside one cell: 800 pixels over 80 columns make 10-pixel cells, so an
    // offset of 12 becomes 9. With fewer pixels than columns the cell width is 0, and the test
    // keeps `- 1` from wrapping.
    out.x_offset = t.width_px < t.cols ? 0 : std::min(p.x_offset, t.width_px / t.cols - 1);
    out.y_offset = t.height_px < t.rows ? 0 : std::min(p.y_offset, t.height_px / t.rows - 1);
    out.width = px.width;
    out.height = px.height;
    out.source_x = std::min(p.source_x, image->width);
    out.source_y = std::min(p.source_y, image->height);
    // source_x was capped to the image first, so the subtraction cannot wrap. An image 100 wide
    // with source_x 30 and no source width yields 70.
    out.source_width = std::min(p.source_width == 0 ? image->width : p.source_width, image->width - out.source_x);
    out.source_height = std::min(p.source_height == 0 ? image->height : p.source_height, image->height - out.source_y);
    return out;
}

// Forced is tested first because a forced update also does what a plain one does. The grid size is
// compared only on a full update.
Kitty::Need Kitty::need(const RenderState &state, const terminal::Terminal &t, bool full, bool changed) const {
    const ImageStorage &storage = t.screen().images;
    if (storage.generation != storage_generation || t.width_px != width_px || t.height_px != height_px ||
        (full && size != Size{state.rows_count, state.cols}))
        return Need::forced;
    if (placeholders_changed) return Need::update;
    // Anchored placements move with the rows, so a full update or new storage contents call for
    // positioning them again. Changed rows alone matter only when a chain hangs off placeholder
    // cells, which those rows may have moved.
    if (!anchored.empty() && (full || storage.image_generation != storage_revision || (changed && chained_to_virtual > 0)))
        return Need::update;
    return Need::none;
}

// Gives the pin's row counted from the first built row; the result may be negative or past the
// last one. row_nodes must not be empty, which updateSlow ensures by calling this only with built
// rows.
std::optional<std::int64_t> Kitty::rowIndexOf(const page_list::PageList::Pin &pin, std::size_t built,
                                              std::uint32_t rows, std::int32_t dy) const {
    // A stretch starting at index 5 with page row 10 puts a pin at page row 12 on index 7. A pin
    // above the stretch in the same page gives a smaller, possibly negative, index.
    for (const RowNode &n : row_nodes.span())
        if (n.node == pin.node) return n.index + pin.y - std::int64_t{n.page_row};
    // Pages above the snapshot, as far up as a placement there could still reach it.
    const RowNode &first = row_nodes[0];
    // The lowest row index from which the placement can still touch row 0. With 4 rows and dy 0
    // this is -3, where its last row lands on row 0; a downward shift extends the reach by dy.
    const std::int64_t reach = 1 - (std::int64_t{rows} + std::max<std::int32_t>(dy, 0));
    std::int64_t top = first.index - first.page_row;
    for (const auto *n = first.node->prev; n; n = n->prev) {
        top -= n->page().size.rows;
        // Pages further up lie higher still, so the walk can stop once a page's last row is out of
        // reach.
        if (top + n->page().size.rows - 1 < reach) break;
        if (n == pin.node) return top + pin.y;
    }
    // Pages below, for placements shifted up onto the snapshot.
    if (dy < 0) {
        const RowNode &last = row_nodes[row_nodes.len - 1];
        std::int64_t next = last.index - last.page_row + last.node->page().size.rows;
        // `next` is the index of the page's first row. With 24 built rows and dy -5, a page
        // starting at 28 is still looked at, since 28 - 5 is 23.
        for (const auto *n = last.node->next; n && next + dy < static_cast<std::int64_t>(built); n = n->next) {
            if (n == pin.node) return next + pin.y;
            next += n->page().size.rows;
        }
    }
    return std::nullopt;
}

// Works in a fixed order: rebuild the anchored list if forced, resolve the placeholder runs,
// position the anchored placements, then compare with the previous frame.
Result<void> Kitty::updateSlow(RenderState &state, lib::Allocator alloc, terminal::Terminal &t, bool force) {
    const ImageStorage &storage = t.screen().images;
    bool changed = false;
    if (force) {
        // These are the values need compares against, so recording them is what ends the forced
        // state.
        storage_generation = storage.generation;
        width_px = t.width_px;
        height_px = t.height_px;
        size = {state.rows_count, state.cols};
        anchored.clearRetainingCapacity();
        chained_to_virtual = 0;
        for (const auto &e : storage.placements.entries()) {
            const Placement &p = e.value;
            switch (p.location.tag) {
            case Placement::Location::Tag::pin:
                if (const auto tmpl = templateFor(storage, t, e.key, e.key.image_id, p, 2))
                    if (auto r = anchored.append(alloc, Anchored{p.location.pin, std::nullopt, 0, 0, *tmpl}); !r) return r;
                break;
            case Placement::Location::Tag::parent: {
                // Starting from 0, 0 makes root->x and root->y the summed offset of the whole
                // chain, which later becomes dx and dy.
                const auto root = storage.resolveChain(e.key, 0, 0);
                if (!root) break;
                const auto tmpl = templateFor(storage, t, e.key, e.key.image_id, p, 1);
                if (!tmpl) break;
                Anchored a{nullptr, std::nullopt, root->x, root->y, *tmpl};
                if (root->placement.location.tag == Placement::Location::Tag::pin) {
                    a.pin = root->placement.location.pin;
                } else {
                    // A virtual root has no pin. Its key is kept, and its position is searched
                    // among the placeholder runs on each update.
                    a.key = root->key;
                    ++chained_to_virtual;
                }
                if (auto r = anchored.append(alloc, a); !r) return r;
                break;
            }
            case Placement::Location::Tag::virtual_: break; // shown through placeholder cells
            }
        }
    }
    // Runs are looked up once; a forced update looks every run up again.
    const bool runs_due = force || placeholders_changed;
    changed = placeholders_changed;
    placeholders_changed = false;
    const std::span<Row> built =
        state.rows.len == 0 ? std::span<Row>() : state.rows.span().subspan(state.builtBegin(), state.builtEnd() - state.builtBegin());
    if (runs_due) {
        // Cell sizes use the grid recorded by the last forced update. A zero size leaves runs
        // found but not visible.
        const std::uint32_t cw = size.cols == 0 ? 0 : t.width_px / size.cols;
        const std::uint32_t ch = size.rows == 0 ? 0 : t.height_px / size.rows;
        for (Row &row : built)
            for (PlaceholderRun &run : row.placeholders.span()) {
                if (!force && run.state != PlaceholderRun::State::fresh) continue;
                changed = true;
                resolveRun(run, storage, cw, ch);
            }
    }

    // Swapping keeps the last frame for the comparison below and reuses both lists' memory.
    std::swap(placements, previous);
    placements.clearRetainingCapacity();

    if (!anchored.empty() && !built.empty()) {
        row_nodes.clearRetainingCapacity();
        for (std::size_t i = 0; i < built.size(); ++i)
            if (i == 0 || built[i].pin.node != built[i - 1].pin.node)
                if (auto r = row_nodes.append(alloc, RowNode{built[i].pin.node, static_cast<std::int64_t>(i), built[i].pin.y});
                    !r)
                    return r;
        const std::int64_t count = static_cast<std::int64_t>(built.size());
        for (const Anchored &a : anchored.span()) {
            std::int64_t x = 0, r = 0;
            if (a.pin) {
                // The pin is read again on each update, so a placement follows its pin without the
                // anchored list being rebuilt.
                if (a.pin->garbage) continue;
                const auto row = rowIndexOf(*a.pin, built.size(), a.image.rows, a.dy);
                if (!row) continue;
                x = a.pin->x;
                r = *row;
            } else {
                // A virtual root is where its placeholder cells first appear.
                std::optional<std::int64_t> first_row, first_col;
                for (std::size_t i = 0; i < built.size(); ++i)
                    for (const PlaceholderRun &run : built[i].placeholders.span()) {
                        if (!run.found || run.key != *a.key || run.image_id != a.key->image_id) continue;
                        if (!first_row) first_row = static_cast<std::int64_t>(i);
                        // The column is the smallest start among the matching runs of all built
                        // rows, while the row is the first one that has a match.
                        first_col = std::min<std::int64_t>(first_col.value_or(run.start), run.start);
                    }
                if (!first_row) continue;
                r = *first_row;
                x = *first_col;
            }
            x += a.dx;
            r += a.dy;
            // Drops placements wholly outside the built rows or the columns. One that is partly
            // outside stays, with a negative x or y where needed; the INT32_MIN test protects the
            // cast of x.
            if (r + a.image.rows - 1 < 0 || r >= count || x + a.image.columns - 1 < 0 || x < INT32_MIN ||
                x >= state.cols)
                continue;
            ImagePlacement placed = a.image;
            placed.x = static_cast<std::int32_t>(x);
            // Row indexes count from the first built row, so with 2 margin rows above, index 5 is
            // viewport row 3 and index 0 is -2.
            placed.y = static_cast<std::int32_t>(r - state.margin.above);
            if (auto res = placements.append(alloc, placed); !res) return res;
        }
    }
    storage_revision = storage.image_generation;

    // Entries are compared pairwise, so a change of order counts as a change too.
    const bool same = placements.len == previous.len &&
                      std::equal(placements.items, placements.items + placements.len, previous.items,
                                 [](const ImagePlacement &a, const ImagePlacement &b) { return a.sameAs(b); });
    if (changed || !same) ++generation;
    return {};
}

void Kitty::resolveRun(PlaceholderRun &run, const ImageStorage &storage, std::uint32_t cell_width,
                       std::uint32_t cell_height) const {
    // Set before the first early return: a run that shows nothing still counts as looked up, and
    // an unforced update does not try it again.
    run.state = PlaceholderRun::State::looked_up;
    run.key = {};
    run.found = false;
    // With a placement id the client named it; without, the image's virtual placement, one the
    // client named before one the engine did, then the lowest id.
    std::optional<PlacementKey> key;
    if (run.placement_id != 0) {
        const auto named = PlacementKey::external(run.image_id, run.placement_id);
        if (storage.placements.contains(named)) key = named;
    } else {
        for (const auto &e : storage.placements.entries()) {
            if (e.key.image_id != run.image_id || e.value.location.tag != Placement::Location::Tag::virtual_) continue;
            if (!key || e.key.tag > key->tag || (e.key.tag == key->tag && e.key.id < key->id)) key = e.key;
        }
    }
    if (!key) return;
    run.key = *key;
    // Set before the image is checked, so that a chain rooted at this placement can find its cells
    // even when the run itself draws nothing.
    run.found = true;
    const Placement &p = *storage.placements.get(*key);
    const Image *image = storage.images.get(run.image_id);
    if (!image || !drawable(*image) || cell_width == 0 || cell_height == 0) return;

    // A missing count is the image size in whole cells, rounded up: 95 pixels at 10 per cell make
    // 10 columns. The 64-bit sum cannot overflow.
    const std::uint64_t columns = p.columns != 0 ? p.columns : (std::uint64_t{image->width} + cell_width - 1) / cell_width;
    const std::uint64_t rows = p.rows != 0 ? p.rows : (std::uint64_t{image->height} + cell_height - 1) / cell_height;
    if (columns > 65535 || rows > 65535) {
        log::warn("render_state", "error resolving virtual placement err=error.PlacementGridOutOfBounds");
        return;
    }

    // The image fitted into the placement's box, centred along the side it does not fill; the
    // padding is counted in image pixels.
    const double iw = image->width, ih = image->height;
    const double bw = static_cast<double>(columns) * cell_width, bh = static_cast<double>(rows) * cell_height;
    double scale, pad_x = 0, pad_y = 0;
    // The cross products compare the aspect ratios without dividing. A 200x100 image in a 100x100
    // box gives 20000 > 10000, so the width decides: scale 0.5, with 25 screen pixels of padding
    // above and below.
    if (iw * bh > ih * bw) {
        scale = bw / std::max(iw, 1.0);
        pad_y = (bh - scale * ih) * 0.5;
    } else {
        scale = bh / std::max(ih, 1.0);
        pad_x = (bw - scale * iw) * 0.5;
    }
    // In that example py is 50 and padded_h 200, so 10 rows take 20 image pixels each. Row 2
    // starts at 40, skips 10 pixels of padding and shows the image's first 10, drawn 5 high at
    // y_offset 5.
    const double px = pad_x / scale, py = pad_y / scale;
    const double padded_w = iw + 2 * px, padded_h = ih + 2 * py;

    const double row_h = padded_h / static_cast<double>(rows);
    const AxisSlice y = sliceAxis(py, run.row * row_h, row_h, ih, cell_height, scale);
    const double col_w = padded_w / static_cast<double>(columns);
    const AxisSlice x = sliceAxis(px, run.col * col_w, run.cells * col_w, iw,
                                  static_cast<double>(run.cells) * cell_width, scale);
    if (x.length <= 0 || y.length <= 0) return;
    const std::uint32_t width = rounded(x.drawn), height = rounded(y.drawn);
    if (width == 0 || height == 0) return;
    run.image_generation = image->generation;
    run.x_offset = rounded(scale * x.offset);
    run.y_offset = rounded(scale * y.offset);
    run.width = width;
    run.height = height;
    run.source_x = rounded(x.source);
    run.source_y = rounded(y.source);
    run.source_width = rounded(x.length);
    run.source_height = rounded(y.length);
    run.state = PlaceholderRun::State::visible;
}

// Frees the lists only; the pins that `anchored` points at are untracked by ImageStorage.
void Kitty::deinit(lib::Allocator alloc) {
    anchored.deinit(alloc);
    row_nodes.deinit(alloc);
    placements.deinit(alloc);
    previous.deinit(alloc);
}

} // namespace quorvel::render
