/*
 * Stores a screen's kitty images and their placements, and keeps them within a byte budget by
 * evicting images when room is needed. Three things must stay in step: total_bytes with the sizes
 * byteSize reports, the placement count inside each image's flags with the placement list, and the
 * tracked pins with the placements that hold them. For that reason placements are removed through
 * removePlacementAt, and before their image is freed. Removing a parent can strand its children,
 * so bulk removals are followed by removeOrphans and then markChanged. The geometry methods turn a
 * placement into pixels and cells, and the margin scrolling code uses them to move or clip
 * placements.
 */
#include "terminal/kitty/graphics_storage.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/kitty/graphics_pixels.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_storage {

namespace {

constexpr std::string_view log_scope = "kitty_gfx";
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
// The placement count has the 30 bits above the image's own two flag bits.
constexpr std::uint32_t max_placement_count = (1u << 30) - 1;

// Shared by all storages in the process, so two storages do not hand out the same number.
std::atomic<std::uint64_t> generation_counter{0};

std::uint32_t saturate(std::uint64_t v) { return v > u32_max ? u32_max : static_cast<std::uint32_t>(v); }
std::uint32_t saturatingSub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
// Adds in 64 bits, because signed 32-bit overflow is undefined: 2147483647 plus 1 stays
// 2147483647.
std::int32_t saturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

// The part of the image a placement shows, clamped to the image.
struct Source {
    std::uint32_t x, y, width, height;
};
// A source width or height of 0 means the whole image side. The start is capped first, so the
// subtractions cannot wrap, and a start at or past the edge leaves a size of 0.
Source sourceOf(const Placement &p, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t sx = std::min(p.source_x, w);
    const std::uint32_t sy = std::min(p.source_y, h);
    const std::uint32_t sw = std::min(p.source_width == 0 ? w : p.source_width, w - sx);
    const std::uint32_t sh = std::min(p.source_height == 0 ? h : p.source_height, h - sy);
    return {sx, sy, sw, sh};
}

// An offset counts only while it stays inside its cell.
std::uint32_t effectiveOffset(std::uint32_t offset, std::uint32_t cell) { return cell == 0 ? 0 : std::min(offset, cell - 1); }

// The divisor must not be 0. The sum is taken in 64 bits so that large pixel counts do not wrap:
// 25 over 10 gives 3.
std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b); }

} // namespace

// The first number is 1, which leaves 0 free as a starting value. Relaxed order is enough because
// only the uniqueness of the number matters.
std::uint64_t nextGeneration() {
    const std::uint64_t previous = generation_counter.fetch_add(1, std::memory_order_relaxed);
    QUORVEL_ASSERT(previous != UINT64_MAX);
    return previous + 1;
}

// Whole pixels only: 805 pixels over 80 columns give 10. The result is 0 when there are fewer
// pixels than cells, so code that divides by it must check.
CellSize CellSize::of(const terminal::Terminal &t) {
    QUORVEL_ASSERT(t.cols != 0 && t.rows != 0);
    return {t.width_px / t.cols, t.height_px / t.rows};
}

// What an image costs against the budget. A frame with a nonzero byte_count is charged that amount
// in place of its data's length. Bytes are charged and released by this measure, so its result
// must not change for a stored image unless total_bytes changes with it.
std::uint64_t byteSize(const Image &image) {
    std::uint64_t size = image.data.length();
    if (image.animation)
        for (const auto &f : image.animation->frames.span()) size += f.byte_count != 0 ? f.byte_count : f.data.size();
    return size;
}

// ---------------------------------------------------------------------------------------------
// Placement geometry

PixelSize Placement::pixelSize(std::uint32_t w, std::uint32_t h, const terminal::Terminal &t) const {
    const Source src = sourceOf(*this, w, h);
    // With neither columns nor rows given, the source is shown pixel for pixel and the cell size
    // plays no part.
    if (columns == 0 && rows == 0) return {src.width, src.height};
    const CellSize cell = CellSize::of(t);
    // The offset moves the image into its first cell, so it takes that much from the width to
    // fill: 4 columns of 10 pixels with an offset of 3 leave 37.
    const auto fillWidth = [&] {
        return saturatingSub(saturate(std::uint64_t{cell.width} * columns), effectiveOffset(x_offset, cell.width));
    };
    const auto fillHeight = [&] {
        return saturatingSub(saturate(std::uint64_t{cell.height} * rows), effectiveOffset(y_offset, cell.height));
    };
    if (columns != 0 && rows != 0) return {fillWidth(), fillHeight()};
    // With one side given, the other follows the source's aspect ratio, and adding half the
    // divisor rounds to nearest. A 200x100 source over 5 rows of 20 pixels is 100 high and 200
    // wide.
    if (rows != 0) {
        const std::uint32_t height = fillHeight();
        const std::uint32_t width =
            src.height == 0 ? 0 : saturate((std::uint64_t{src.width} * height + src.height / 2) / src.height);
        return {width, height};
    }
    const std::uint32_t width = fillWidth();
    const std::uint32_t height =
        src.width == 0 ? 0 : saturate((std::uint64_t{src.height} * width + src.width / 2) / src.width);
    return {width, height};
}

// Undoes the offset that pixelSize took away: 37 pixels plus an offset of 3 over 10-pixel cells is
// 4 columns again. A cell size of 0 gives 0 cells, which callers treat as covering nothing.
GridSize Placement::gridSize(const Image &image, const terminal::Terminal &t) const {
    if (columns != 0 && rows != 0) return {columns, rows};
    const PixelSize px = pixelSize(image.width, image.height, t);
    const CellSize cell = CellSize::of(t);
    const auto cells = [](std::uint32_t pixels, std::uint32_t offset, std::uint32_t size) -> std::uint32_t {
        if (size == 0) return 0;
        return ceilDiv(saturate(std::uint64_t{pixels} + effectiveOffset(offset, size)), size);
    };
    return {cells(px.width, x_offset, cell.width), cells(px.height, y_offset, cell.height)};
}

std::optional<Placement::Rect> Placement::rect(const Image &image, const terminal::Terminal &t) const {
    // The tag is tested before the pin is read, since a placement of another kind has no pin to
    // follow.
    if (location.tag != Location::Tag::pin || location.pin->garbage) return std::nullopt;
    const GridSize grid = gridSize(image, t);
    if (grid.columns == 0 || grid.rows == 0) return std::nullopt;
    const page_list::PageList::Pin top_left = *location.pin;
    page_list::PageList::Pin bottom_right = top_left.downOverflow(grid.rows - 1).pin;
    // The corner stays on the screen: a pin at column 78 with 5 columns would end at 82, and on 80
    // columns it becomes 79.
    const std::uint32_t last_col = saturate(std::uint64_t{top_left.x} + grid.columns - 1);
    bottom_right.x = static_cast<std::uint16_t>(std::min<std::uint32_t>(last_col, t.cols - 1u));
    return Rect{top_left, bottom_right};
}

// Takes `cut` of the `grid` rows off the top by moving the source window down. Returns false, with
// the placement untouched, when nothing of the source would remain; the caller then removes it.
bool Placement::clipTop(std::uint32_t w, std::uint32_t h, const terminal::Terminal &t, std::uint32_t cut,
                        std::uint32_t grid) {
    QUORVEL_ASSERT(cut < grid);
    const Source src = sourceOf(*this, w, h);
    // A placement with set rows loses a proportional share: 2 of 5 rows of a 100-pixel source is
    // 40 pixels. Otherwise the cut is counted in cell heights, so 2 rows of 20-pixel cells use up
    // a 30-pixel source.
    const std::uint64_t cut_px =
        rows != 0 ? std::uint64_t{cut} * src.height / grid : saturate(std::uint64_t{CellSize::of(t).height} * cut);
    if (cut_px >= src.height) return false;
    // The resolved source is written back in full. A width or height left at 0 would again mean
    // the whole image.
    source_x = src.x;
    source_y = src.y + static_cast<std::uint32_t>(cut_px);
    source_width = src.width;
    source_height = src.height - static_cast<std::uint32_t>(cut_px);
    if (rows != 0) rows -= cut;
    return true;
}

// The counterpart of clipTop: the source keeps its start and only its height shrinks. False again
// means nothing remains and no field was changed.
bool Placement::clipBottom(std::uint32_t w, std::uint32_t h, const terminal::Terminal &t, std::uint32_t cut,
                           std::uint32_t grid) {
    QUORVEL_ASSERT(cut < grid);
    const Source src = sourceOf(*this, w, h);
    if (src.height == 0) return false;
    if (rows != 0) {
        const std::uint64_t cut_px = std::uint64_t{cut} * src.height / grid;
        if (src.height <= cut_px) return false;
        source_height = src.height - static_cast<std::uint32_t>(cut_px);
        rows -= cut;
    } else {
        const CellSize cell = CellSize::of(t);
        // Without set rows, the kept height is what fits in the remaining cells below the offset:
        // 3 rows cut by 1, at 20 pixels and offset 5, keep 35.
        const std::uint32_t keep =
            saturatingSub(saturate(std::uint64_t{cell.height} * (grid - cut)), effectiveOffset(y_offset, cell.height));
        if (keep == 0) return false;
        source_height = std::min(src.height, keep);
    }
    source_x = src.x;
    source_y = src.y;
    source_width = src.width;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Images

void ImageStorage::addPlacementCount(std::uint32_t image_id, std::int32_t delta) {
    // The image must be stored, so placements have to go before their image does.
    Image *image = images.get(image_id);
    QUORVEL_ASSERT(image != nullptr);
    const std::uint32_t count = placementCount(*image);
    QUORVEL_ASSERT(delta > 0 ? count < max_placement_count : count >= 1);
    // The count starts at bit 2, so one placement is worth 4: flags 9 hold a count of 2 with bit 0
    // set, and adding one makes 13. Only the sign of delta is used.
    image->flags = static_cast<std::uint32_t>(image->flags + (delta > 0 ? 4u : 0u) - (delta < 0 ? 4u : 0u));
}

// Does not look at placements: the callers first remove them or check that the count is 0. The
// size is read before the image leaves the list.
void ImageStorage::freeImageAt(lib::Allocator alloc, std::size_t index) {
    const std::uint64_t size = byteSize(images.at(index).value);
    QUORVEL_ASSERT(size <= total_bytes);
    total_bytes -= size;
    Image image = images.takeAt(index);
    image.deinit(alloc);
}

// Takes over the image only on success and leaves an empty one behind. On failure the caller still
// owns it, though other images may already have been evicted.
Result<void> ImageStorage::addImage(lib::Allocator alloc, screen::Screen &screen, Image &image) {
    const std::uint64_t need = byteSize(image);
    if (need > total_limit) return fail(Error::OutOfMemory);
    std::uint64_t old = 0;
    // Room for a new entry is reserved before anything is evicted or moved, so the insertion below
    // cannot fail.
    if (const Image *stored = images.get(image.id)) {
        old = byteSize(*stored);
    } else if (auto r = images.ensureUnusedCapacity(alloc, 1); !r) {
        return r;
    }
    // An image being replaced gives its bytes back: with 90 used, 30 of them old, 50 needed and a
    // limit of 100, only 10 must be evicted.
    if (total_bytes - old + need > total_limit) {
        const std::uint64_t excess = total_bytes - old + need - total_limit;
        log::info(log_scope, "evicting images to make space for ", excess, " bytes");
        // The image with the same id is spared, because its bytes are already counted as freed.
        if (!evictImageExcept(alloc, screen, excess, image.id, true)) {
            log::warn(log_scope, "failed to evict enough images for required bytes");
            return fail(Error::OutOfMemory);
        }
    }

    Image *slot = nullptr;
    // The index is looked up after the eviction, which may have shifted the entries.
    if (const auto index = images.indexOf(image.id)) {
        // A new image under an old id starts without placements. After a removal another entry
        // takes index i, so i advances only when nothing was removed.
        for (std::size_t i = 0; i < placements.size();) {
            if (placements.at(i).key.image_id == image.id)
                removePlacementAt(screen, i);
            else
                ++i;
        }
        removeOrphans(screen, std::nullopt);
        Image &stored = images.at(*images.indexOf(image.id)).value;
        const std::uint64_t size = byteSize(stored);
        QUORVEL_ASSERT(size <= total_bytes);
        total_bytes -= size;
        stored.deinit(alloc);
        stored = std::move(image);
        slot = &stored;
    } else {
        slot = &images.putAssumeCapacity(image.id, std::move(image)).value;
    }
    image = Image{};
    // Keeps the two flag bits and clears the placement count, since a newly stored image has none.
    slot->flags &= 3;
    total_bytes += need;
    markChanged();
    // Read after markChanged, so the image carries the storage's new generation. Eviction and
    // lookup by number use it as the image's age.
    slot->generation = generation;
    slot->storage_generation = generation;
    return {};
}

// Works on an image already counted in total_bytes, and does nothing for rgba or empty pixels. If
// the conversion fails, the old pixels stay in place.
Result<void> ImageStorage::convertImageToRgba(lib::Allocator alloc, Image &image) {
    const auto pixels = image.pixels();
    if (image.format == graphics_command::Format::rgba || pixels.empty()) return {};
    auto converted = graphics_pixel::rgbaFromFormat(alloc, image.format, pixels);
    if (!converted) return fail(converted.error());
    QUORVEL_ASSERT(pixels.size() <= total_bytes);
    // Exchanges the old size for the new one: 300 bytes of three-byte pixels become 400.
    total_bytes = total_bytes - pixels.size() + converted->size();
    alloc.freeArray(pixels);
    image.data = Image::Data{*converted, 0, false};
    image.format = graphics_command::Format::rgba;
    markChanged();
    // The pixels have a new layout, and the render side copies this number into its records as the
    // sign of changed pixels. It also makes the image the youngest for eviction.
    image.generation = generation;
    return {};
}

// A nonzero id decides alone. Several images may share a number, and then the one with the highest
// generation is returned.
Image *ImageStorage::imagePtrByIdOrNumber(std::uint32_t id, std::uint32_t number) {
    if (id != 0) return images.get(id);
    Image *newest = nullptr;
    for (auto &e : images.entries())
        if (e.value.number == number && (!newest || e.value.generation > newest->generation)) newest = &e.value;
    return newest;
}

// Frees images until at least `needed` bytes are gone. It returns false when it runs out of
// candidates, and what was evicted by then stays evicted.
bool ImageStorage::evictImageExcept(lib::Allocator alloc, screen::Screen &screen, std::uint64_t needed,
                                    std::uint32_t spare_id, bool spare) {
    QUORVEL_ASSERT(needed <= total_limit);
    if (needed == 0) return true;
    std::uint64_t freed = 0;
    bool evicted = false;
    // Stranded children are removed and the change is marked once for the whole batch, and only if
    // something was evicted.
    const auto finish = [&](bool enough) {
        if (evicted) {
            removeOrphans(screen, std::nullopt);
            markChanged();
        }
        return enough;
    };
    for (;;) {
        // Unplaced before placed, images marked disposable (flag bit 0) first, then the oldest.
        std::optional<std::size_t> victim;
        std::tuple<std::uint32_t, std::uint64_t, std::uint32_t> best{};
        const auto entries = images.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Image &img = entries[i].value;
            if (spare && img.id == spare_id) continue;
            // The classes run 0 for unplaced disposable, 1 for unplaced, 2 for placed disposable
            // and 3 for placed images. The tuple compares class first, then generation, then id,
            // so ties have a fixed order.
            const std::uint32_t cls = (placementCount(img) == 0 ? 0u : 2u) + ((img.flags & 1) ? 0u : 1u);
            const auto rank = std::tuple{cls, img.generation, img.id};
            if (!victim || rank < best) {
                victim = i;
                best = rank;
            }
        }
        if (!victim) return finish(false);
        const std::uint32_t id = images.at(*victim).value.id;
        for (std::size_t i = 0; i < placements.size();) {
            if (placements.at(i).key.image_id == id)
                removePlacementAt(screen, i);
            else
                ++i;
        }
        // Looked up again by id before the image is freed; the placements had to go first because
        // their removal lowers the count in this image.
        const std::size_t index = *images.indexOf(id);
        const std::uint64_t size = byteSize(images.at(index).value);
        log::info(log_scope, "evicting image id=", id, " bytes=", size);
        freeImageAt(alloc, index);
        freed += size;
        evicted = true;
        if (freed >= needed) return finish(true);
    }
}

// A limit of 0 empties the storage and keeps only the loading limits; another limit evicts down to
// it and is then recorded, even if too little could be freed.
void ImageStorage::setLimit(lib::Allocator alloc, screen::Screen &screen, std::uint64_t limit) {
    if (limit == 0) {
        const LoadingLimits kept = loading_limits;
        // Must come before the assignment, which would otherwise drop the lists without freeing
        // them or untracking their pins.
        deinit(alloc, screen);
        *this = ImageStorage{};
        loading_limits = kept;
        image_generation = 1;
        // A fresh number, so that a reader comparing generations notices that the storage was
        // emptied.
        generation = nextGeneration();
        total_limit = 0;
        return;
    }
    if (limit < total_bytes) {
        const std::uint64_t excess = total_bytes - limit;
        log::info(log_scope, "evicting images to lower limit, evicting=", excess);
        // Eviction may not be asked for more than the budget it works within.
        if (excess > total_limit || !evictImageExcept(alloc, screen, excess, 0, false))
            log::warn(log_scope, "failed to evict enough images for required bytes");
    }
    total_limit = limit;
}

// Charges the bytes before a frame holds them. The frame must then report the same amount to
// byteSize, or freeing the image would take a different sum from total_bytes. The spared image is
// not evicted to make room.
Result<void> ImageStorage::reserveAnimationBytes(lib::Allocator alloc, screen::Screen &screen, std::uint32_t spare_id,
                                                 std::uint64_t bytes) {
    if (bytes > total_limit) return fail(Error::OutOfMemory);
    if (total_bytes + bytes <= total_limit) {
        total_bytes += bytes;
        return {};
    }
    // With 90 used, 30 wanted and a limit of 100, 20 bytes must go.
    const std::uint64_t excess = total_bytes + bytes - total_limit;
    // Possible only when more than the limit is already in use; evictImageExcept asserts that it
    // is not asked for more than the limit.
    if (excess > total_limit) return fail(Error::OutOfMemory);
    log::info(log_scope, "evicting images for animation frame, evicting=", excess);
    if (!evictImageExcept(alloc, screen, excess, spare_id, true)) {
        log::warn(log_scope, "failed to evict enough images for animation frame");
        return fail(Error::OutOfMemory);
    }
    total_bytes += bytes;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Removal

Result<void> ImageStorage::putPlacement(lib::Allocator alloc, screen::Screen &screen, const PlacementKey &key,
                                        const Placement &placement) {
    // The key names the same image, so its placement count stays as it is, but the old pin has to
    // be untracked. On success the storage holds the new placement's pin.
    if (Placement *old = placements.get(key)) {
        if (old->location.tag == Placement::Location::Tag::pin) screen.page_list.untrackPin(old->location.pin);
        *old = placement;
        return {};
    }
    // Reserved before the count is raised, so a failed allocation leaves count and list in
    // agreement. Marking the change is left to the caller.
    if (auto r = placements.ensureUnusedCapacity(alloc, 1); !r) return r;
    addPlacementCount(key.image_id, 1);
    placements.putAssumeCapacity(key, placement);
    return {};
}

// The pin and the count are settled while the entry still exists, as takeAt invalidates the
// reference. Children of the placement are not handled here.
void ImageStorage::removePlacementAt(screen::Screen &screen, std::size_t index) {
    auto &entry = placements.at(index);
    if (entry.value.location.tag == Placement::Location::Tag::pin) screen.page_list.untrackPin(entry.value.location.pin);
    addPlacementCount(entry.key.image_id, -1);
    placements.takeAt(index);
}

void ImageStorage::removePlacement(screen::Screen &screen, const PlacementKey &key) {
    if (const auto index = placements.indexOf(key)) removePlacementAt(screen, *index);
}

// Does nothing for an unknown id or an image that still has placements.
void ImageStorage::deleteIfUnused(lib::Allocator alloc, std::uint32_t image_id) {
    const auto index = images.indexOf(image_id);
    if (!index || placementCount(images.at(*index).value) != 0) return;
    freeImageAt(alloc, *index);
}

// Repeats until a pass removes nothing, because each removal can strand placements that the pass
// has already gone by: if A hangs off B and B off a missing C, removing B strands A. With an
// allocator, images left without placements are freed as well.
void ImageStorage::removeOrphans(screen::Screen &screen, std::optional<lib::Allocator> alloc) {
    for (bool removed = true; removed;) {
        removed = false;
        for (std::size_t i = 0; i < placements.size();) {
            const auto &entry = placements.at(i);
            if (entry.value.location.tag != Placement::Location::Tag::parent ||
                placements.contains(entry.value.location.key)) {
                ++i;
                continue;
            }
            // Copied first, since the entry is gone after the removal.
            const std::uint32_t image_id = entry.key.image_id;
            removePlacementAt(screen, i);
            if (alloc) deleteIfUnused(*alloc, image_id);
            removed = true;
        }
    }
}

void ImageStorage::reapGarbagePlacements(screen::Screen &screen) {
    bool removed = false;
    for (std::size_t i = 0; i < placements.size();) {
        const Placement &p = placements.at(i).value;
        if (p.location.tag == Placement::Location::Tag::pin && p.location.pin->garbage) {
            removePlacementAt(screen, i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (!removed) return;
    removeOrphans(screen, std::nullopt);
    markChanged();
}

// Must run while the history rows are still counted in the page list, as it finds them from the
// row totals.
void ImageStorage::eraseHistory(screen::Screen &screen) {
    const auto &list = screen.page_list;
    const std::uint64_t history = list.total_rows - list.rows;
    if (history == 0) return;
    bool removed = false;
    for (std::size_t i = 0; i < placements.size();) {
        const Placement &p = placements.at(i).value;
        if (p.location.tag == Placement::Location::Tag::pin) {
            const auto pt = list.pointFromPin(point::Tag::screen, *p.location.pin);
            // Only the first row decides: with 100 rows in total and 24 active, history is 76, so
            // a placement starting at row 75 goes and one at 76 stays, even if the first reaches
            // into the active rows.
            if (pt && pt->coord.y < history) {
                removePlacementAt(screen, i);
                removed = true;
                continue;
            }
        }
        ++i;
    }
    if (!removed) return;
    removeOrphans(screen, std::nullopt);
    markChanged();
}

// Neither removes stranded children nor marks the change; clearScreen does both afterwards.
void ImageStorage::deleteVisiblePlacements(lib::Allocator alloc, terminal::Terminal &terminal, bool free_emptied) {
    screen::Screen &screen = terminal.screen();
    const auto &list = screen.page_list;
    for (std::size_t i = 0; i < placements.size();) {
        const auto &entry = placements.at(i);
        const Placement &p = entry.value;
        bool visible = false;
        if (p.location.tag == Placement::Location::Tag::pin && !p.location.pin->garbage) {
            visible = list.pinIsActive(*p.location.pin);
            // A placement that starts in the history still counts as visible when its bottom right
            // corner lies in the active area.
            if (!visible)
                if (const Image *image = images.get(entry.key.image_id))
                    if (const auto r = p.rect(*image, terminal)) visible = list.pinIsActive(r->bottom_right);
        }
        if (!visible) {
            ++i;
            continue;
        }
        const std::uint32_t image_id = entry.key.image_id;
        removePlacementAt(screen, i);
        if (free_emptied) deleteIfUnused(alloc, image_id);
    }
}

// The order matters: removing visible placements can strand children, and removing those can empty
// further images. The last loop frees images without placements, including those that never had
// one.
void ImageStorage::clearScreen(lib::Allocator alloc, terminal::Terminal &terminal) {
    const std::size_t image_count = images.size();
    const std::size_t placement_count = placements.size();
    deleteVisiblePlacements(alloc, terminal, true);
    removeOrphans(terminal.screen(), std::nullopt);
    for (std::size_t i = 0; i < images.size();) {
        if (placementCount(images.at(i).value) == 0)
            freeImageAt(alloc, i);
        else
            ++i;
    }
    // Entries are only removed here, so comparing the sizes is enough to detect a change.
    if (images.size() != image_count || placements.size() != placement_count) markChanged();
}

// The pointer is cleared, so a second call does nothing.
void ImageStorage::discardLoading(lib::Allocator alloc) {
    if (!loading) return;
    loading->deinit(alloc);
    alloc.destroy(loading);
    loading = nullptr;
}

void ImageStorage::deinit(lib::Allocator alloc, screen::Screen &screen) {
    discardLoading(alloc);
    // Untracks the pins directly, without lowering the counts, because the images are freed right
    // after.
    for (const auto &e : placements.entries())
        if (e.value.location.tag == Placement::Location::Tag::pin) screen.page_list.untrackPin(e.value.location.pin);
    placements.deinit(alloc);
    for (auto &e : images.entries()) e.value.deinit(alloc);
    images.deinit(alloc);
    total_bytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Parent chains

std::optional<ImageStorage::ResolvedPlacement> ImageStorage::resolveChain(PlacementKey key, std::int32_t x,
                                                                          std::int32_t y) const {
    // Adds up the offsets from the child to the root: a child at 2, 1 under a parent at 3, 0 that
    // hangs off a pinned root gives 5, 1. A missing link gives nothing, and the step limit also
    // ends a chain that loops.
    for (std::uint32_t steps = 0;; ++steps) {
        const Placement *p = placements.get(key);
        if (!p) return std::nullopt;
        // Tested before the step limit, so a root reached after exactly max_chain_parent_steps
        // links still counts. The root may be pinned or virtual.
        if (p->location.tag != Placement::Location::Tag::parent) return ResolvedPlacement{key, *p, x, y};
        if (steps == max_chain_parent_steps) return std::nullopt;
        x = saturatingAdd(x, p->location.x);
        y = saturatingAdd(y, p->location.y);
        key = p->location.key;
    }
}

// ---------------------------------------------------------------------------------------------
// Scrolling inside margins

Result<void> ImageStorage::ScrollMargins::save(Saved entry) {
    // Capacity grows from 0 to 8, then 20, then 38. If the allocation fails, the entries saved so
    // far stay intact.
    if (saved_len == saved.size()) {
        auto grown = alloc.allocArray<Saved>(saved.size() + saved.size() / 2 + 8);
        if (grown.empty()) return fail(Error::OutOfMemory);
        std::copy_n(saved.data(), saved_len, grown.data());
        alloc.freeArray(saved);
        saved = grown;
    }
    saved[saved_len++] = entry;
    return {};
}

// Called after the rows have scrolled: it puts the saved pins on their target rows. The pins must
// still be tracked then. The list is emptied, so calling it again moves nothing.
void ImageStorage::ScrollMargins::end() {
    if (screen) {
        const auto &list = screen->page_list;
        for (const Saved &s : saved.first(saved_len)) {
            if (s.x >= list.cols) continue;
            // Resolved only now, because the scroll may have changed which page row stands at that
            // active row.
            const auto target = list.pin(point::Point::active(s.x, s.row));
            if (!target) continue;
            s.pin->node = target->node;
            s.pin->y = target->y;
            s.pin->x = target->x;
        }
    }
    alloc.freeArray(saved);
    saved = {};
    saved_len = 0;
    active = false;
}

// Call before the scroll and finish with end() on the result. Placements wholly inside the region
// move by delta and are clipped at its edges; others are saved with their present row so that they
// stay where they are.
ImageStorage::ScrollMargins ImageStorage::beginScrollMargins(terminal::Terminal &t, std::int64_t delta,
                                                             bool region_only) {
    const terminal::ScrollingRegion &region = t.scrolling_region;
    // Page-list scrolling already keeps placements on their rows when the region is the
    // whole screen.
    if (region == terminal::ScrollingRegion::full(t.cols, t.rows)) return {};
    screen::Screen &s = t.screen();
    ImageStorage &storage = s.images;
    ScrollMargins margins;
    margins.screen = &s;
    margins.alloc = s.allocator;
    margins.active = true;

    const std::int64_t top = region.top;
    const std::int64_t bottom = region.bottom;
    bool changed = false;
    for (std::size_t i = 0; i < storage.placements.size();) {
        auto &entry = storage.placements.at(i);
        Placement &p = entry.value;
        if (p.location.tag != Placement::Location::Tag::pin || p.location.pin->garbage) {
            ++i;
            continue;
        }
        const auto pt = s.page_list.pointFromPin(point::Tag::active, *p.location.pin);
        // A pin outside the active area has no row there to be held on.
        if (!pt) {
            ++i;
            continue;
        }
        const std::int64_t row = pt->coord.y;
        const std::uint16_t col = pt->coord.x;
        // With region_only, placements starting outside the region's rows are left to the scroll
        // itself.
        if (region_only && (row < top || row > bottom)) {
            ++i;
            continue;
        }
        std::int64_t target = row;
        bool remove = false;
        if (const Image *image = storage.images.get(entry.key.image_id)) {
            const GridSize grid = p.gridSize(*image, t);
            // All four edges must lie within the region. The right edge is first capped to the
            // screen, so an image running off it can still count as inside.
            const bool inside = grid.columns != 0 && grid.rows != 0 && row >= top &&
                                row + std::int64_t{grid.rows} - 1 <= bottom && col >= region.left &&
                                std::min<std::int64_t>(std::int64_t{col} + grid.columns, t.cols) - 1 <= region.right;
            if (inside) {
                const std::int64_t moved = row + delta;
                // With region rows 2 to 10, a 4-row image at 3 moved by -2 lands on 1 and loses 1
                // row above. One at 7 moved by 2 lands on 9 and loses 2 below. It fitted the
                // region before, so it cannot stick out at both ends.
                const std::int64_t above = std::max<std::int64_t>(0, top - moved);
                const std::int64_t below = std::max<std::int64_t>(0, moved + grid.rows - 1 - bottom);
                target = moved;
                // Nothing would remain in the region. Past this test the cut is smaller than the
                // grid, as clipTop and clipBottom assert.
                if (grid.rows <= above || grid.rows <= below) {
                    remove = true;
                } else if (above > 0) {
                    remove = !p.clipTop(image->width, image->height, t, static_cast<std::uint32_t>(above), grid.rows);
                    // The rows above the region are cut away, so the first one left sits on the
                    // region's top row.
                    target = top;
                    changed = true;
                } else if (below > 0) {
                    remove = !p.clipBottom(image->width, image->height, t, static_cast<std::uint32_t>(below), grid.rows);
                    changed = true;
                }
            }
        }
        if (remove) {
            storage.removePlacementAt(s, i);
            changed = true;
            continue;
        }
        if (!margins.save({p.location.pin, static_cast<std::uint32_t>(target), col}))
            log::warn(log_scope, "OOM adjusting image placement for scroll");
        ++i;
    }
    // Plain moves are not marked, as they alter only pins; clipping and removal alter the stored
    // placements.
    if (changed) {
        storage.removeOrphans(s, std::nullopt);
        storage.markChanged();
    }
    return margins;
}

} // namespace quorvel::kitty::graphics_storage
