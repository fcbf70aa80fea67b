// The delete action: which placements each selector reaches, and the images freed with them.

#include <algorithm>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_storage {

namespace {

// Carries out a delete command against the terminal's current screen. One entry point switches on
// the selector: some selectors become a predicate run over the placement table, others resolve to
// an image id, and the cell, row and column ones turn 1-based client coordinates into 0-based ones
// and compare them with the rectangle each placement covers. Placements go first, and an image is
// considered for freeing only afterwards, when the command asks for that. Orphan removal and
// change tracking run last, once the selector has finished with the tables.
constexpr std::string_view log_scope = "kitty_gfx";

using Pin = page_list::PageList::Pin;
using Node = page_list::PageList::Node;

// Whether row `row` lies between the rows of `top` and `bottom` in page-list order.
bool rowBetween(const Pin &top, const Pin &bottom, const Pin &row) {
    // With all three pins on one page the y values alone decide; otherwise y matters only on the
    // page holding an end of the range, since y counts within a page.
    if (row.node == top.node && row.node == bottom.node) return top.y <= row.y && row.y <= bottom.y;
    if (row.node == top.node) return row.y >= top.y;
    if (row.node == bottom.node) return row.y <= bottom.y;
    // Here the row is on neither end page. A range inside one page has no pages between its ends,
    // and the walk below would start past `bottom` and run to the end of the list, matching later
    // pages by mistake.
    if (top.node == bottom.node) return false;
    for (const Node *n = top.node->next; n && n != bottom.node; n = n->next)
        if (n == row.node) return true;
    return false;
}

// The pin of a row of the active area, or none past the end of the list.
std::optional<Pin> activeRow(const screen::Screen &s, std::uint32_t row) {
    // `row` is 0-based from the top of the active area, so 0 is its first row.
    const auto moved = s.page_list.getTopLeft(point::Tag::active).downOverflow(row);
    if (moved.tag == page_list::PageList::PinMove::Tag::overflow) return std::nullopt;
    return moved.pin;
}

} // namespace

// Removes each placement that `pick` accepts. The index stays put after a removal because another
// entry may now sit in that slot; advancing would skip it. `pick` sees live table entries and must
// not change the table itself.
template <typename Pick>
void ImageStorage::removePlacementsWhere(lib::Allocator alloc, screen::Screen &screen, bool free_emptied, Pick &&pick) {
    for (std::size_t i = 0; i < placements.size();) {
        const auto &entry = placements.at(i);
        if (!pick(entry.key, entry.value)) {
            ++i;
            continue;
        }
        // Copied out first: `entry` refers into the table and must not be read once the placement
        // is removed.
        const std::uint32_t image_id = entry.key.image_id;
        removePlacementAt(screen, i);
        if (free_emptied) deleteIfUnused(alloc, image_id);
    }
}

void ImageStorage::delete_(lib::Allocator alloc, terminal::Terminal &terminal, const graphics_command::Delete &d) {
    using Tag = graphics_command::Delete::Tag;
    screen::Screen &screen = terminal.screen();
    const std::size_t image_count = images.size();
    const std::size_t placement_count = placements.size();
    const bool free_emptied = d.delete_images;

    switch (d.tag) {
    case Tag::all: deleteVisiblePlacements(alloc, terminal, free_emptied); break;
    case Tag::id: deleteById(alloc, screen, d.image_id, d.placement_id, free_emptied); break;
    case Tag::newest: {
        const Image *newest = nullptr;
        // Several images may carry the same number; the one with the highest generation wins.
        for (const auto &e : images.entries())
            if (e.value.number == d.image_number && (!newest || e.value.generation > newest->generation))
                newest = &e.value;
        if (newest) deleteById(alloc, screen, newest->id, d.placement_id, free_emptied);
        break;
    }
    case Tag::intersect_cursor:
        deleteIntersecting(alloc, terminal, screen.cursor.x, screen.cursor.y, free_emptied, std::nullopt);
        break;
    case Tag::intersect_cell:
    case Tag::intersect_cell_z: {
        // Tested before the subtraction, which would wrap an unsigned 0 to the largest value.
        if (d.x == 0 || d.y == 0) {
            log::warn(log_scope, "delete intersect cell coords must be at least 1");
            break;
        }
        // Keeps the narrowing cast below exact: x=65537 gives 65536, which 16 bits would turn into
        // column 0 and so hit the wrong cell.
        if (d.x - 1 > 0xFFFF || d.y - 1 > 0xFFFF) break;
        const auto z = d.tag == Tag::intersect_cell_z ? std::optional(d.z) : std::nullopt;
        deleteIntersecting(alloc, terminal, static_cast<std::uint16_t>(d.x - 1), d.y - 1, free_emptied, z);
        break;
    }
    case Tag::id_range: {
        // A missing y reads as 0 and selects nothing. A missing x is accepted and starts the range
        // at 0.
        if (d.last == 0 || d.first > d.last) break;
        const auto inRange = [&](std::uint32_t id) { return d.first <= id && id <= d.last; };
        // Passes false so that no image is freed in this pass; the loop below does it by id. That
        // also reaches images in the range that had no placement to begin with, which freeing per
        // removed placement would miss.
        removePlacementsWhere(alloc, screen, false, [&](const PlacementKey &k, const Placement &) { return inRange(k.image_id); });
        if (free_emptied)
            for (std::size_t i = 0; i < images.size();) {
                const Image &image = images.at(i).value;
                if (inRange(image.id) && placementCount(image) == 0)
                    freeImageAt(alloc, i);
                else
                    ++i;
            }
        break;
    }
    case Tag::column: {
        if (d.x == 0) {
            log::warn(log_scope, "delete column must be greater than zero");
            break;
        }
        const std::uint64_t col = d.x - 1;
        // A placement whose image is gone or that yields no rectangle never matches. Both edges
        // are inclusive: x=3 becomes column 2 and hits a rectangle spanning columns 2 to 5.
        removePlacementsWhere(alloc, screen, free_emptied, [&](const PlacementKey &k, const Placement &p) {
            const Image *image = images.get(k.image_id);
            const auto r = image ? p.rect(*image, terminal) : std::nullopt;
            return r && r->top_left.x <= col && col <= r->bottom_right.x;
        });
        break;
    }
    case Tag::row: {
        if (d.y == 0) {
            log::warn(log_scope, "delete row must be greater than zero");
            break;
        }
        if (d.y - 1 > 0xFFFF || screen.page_list.cols == 0) break;
        const auto row = activeRow(screen, d.y - 1);
        if (!row || row->node->page().size.cols == 0) break;
        removePlacementsWhere(alloc, screen, free_emptied, [&](const PlacementKey &k, const Placement &p) {
            const Image *image = images.get(k.image_id);
            const auto r = image ? p.rect(*image, terminal) : std::nullopt;
            return r && rowBetween(r->top_left, r->bottom_right, *row);
        });
        break;
    }
    case Tag::z_index:
        // Virtual placements are left alone even when their z is equal.
        removePlacementsWhere(alloc, screen, free_emptied, [&](const PlacementKey &, const Placement &p) {
            return p.location.tag != Placement::Location::Tag::virtual_ && p.z == d.z;
        });
        break;
    case Tag::animation_frames: deleteAnimationFrame(alloc, screen, d); break;
    }

    // Gets the allocator only when the command may free images.
    removeOrphans(screen, free_emptied ? std::optional(alloc) : std::nullopt);
    // Deleting only shrinks these tables, so comparing sizes is enough to notice a change.
    // Removing an animation frame can leave both sizes as they were, which is why
    // deleteAnimationFrame marks the change itself.
    if (images.size() != image_count || placements.size() != placement_count) markChanged();
}

// Deletes one frame of an image, found by id or number, and keeps the byte total and the current
// frame in step with the shorter list.
void ImageStorage::deleteAnimationFrame(lib::Allocator alloc, screen::Screen &screen, const graphics_command::Delete &d) {
    if (d.image_id == 0 && d.image_number == 0) {
        log::warn(log_scope, "delete animation frames requires image id or number");
        return;
    }
    Image *image = imagePtrByIdOrNumber(d.image_id, d.image_number);
    if (!image) {
        log::warn(log_scope, "delete animation frames for unknown image id=", d.image_id, " number=", d.image_number);
        return;
    }
    graphics_animation::Animation *animation = image->animation;
    if (!animation || animation->frames.empty()) {
        // With no extra frames, the image's own pixels are its only frame. Removing that means
        // removing the image with all its placements, done only for the image-freeing form of the
        // command.
        if (d.delete_images) deleteById(alloc, screen, image->id, 0, true);
        return;
    }

    auto &frames = animation->frames;
    const std::size_t n = frames.len;
    // Frame 1 is the image's own pixels and frame k from 2 up is `frames[k - 2]`. Numbers past the
    // end mean the last frame: with 3 extra frames, r=9 becomes 4 and removes `frames[2]`. A
    // missing r is 0 and is treated as frame 1.
    const std::size_t k = std::min<std::size_t>(d.frame, n + 1);
    const auto frameSize = [](const graphics_animation::Animation::Frame &f) {
        return f.byte_count != 0 ? f.byte_count : std::uint64_t{f.data.size()};
    };
    std::size_t removed = 0;
    if (k <= 1) {
        // The first extra frame becomes the image's own pixels.
        const std::uint64_t own = image->data.length();
        QUORVEL_ASSERT(own <= total_bytes);
        // Only the old pixels leave the total. The first extra frame's bytes were counted already
        // and stay counted, now as the image's own.
        total_bytes -= own;
        alloc.freeArray(image->pixels());
        // Copied before the shift below overwrites slot 0. Its buffer passes to the image, so it
        // must not be freed here.
        const graphics_animation::Animation::Frame first = frames[0];
        image->data = first.byte_count != 0 ? Image::Data{{}, first.byte_count, true} : Image::Data{first.data, 0, false};
        animation->root_gap = first.gap;
    } else {
        removed = k - 2;
        const std::uint64_t size = frameSize(frames[removed]);
        QUORVEL_ASSERT(size <= total_bytes);
        total_bytes -= size;
        alloc.freeArray(frames[removed].data);
    }
    // Closes the gap by moving later frames down one slot. In the frame 1 case `removed` is 0,
    // which drops the slot whose pixels the image took over.
    std::copy(frames.items + removed + 1, frames.items + n, frames.items + removed);
    frames.len = n - 1;

    const std::uint32_t m = static_cast<std::uint32_t>(frames.len);
    std::uint32_t &current = animation->current_frame;
    // Comes before the branches that copy `generation` into the image, so they stamp the value
    // left by this call.
    markChanged();
    if (current > m) {
        current = m;
        animation->timing[0] = animation->timing[1] = 0;
        image->generation = generation;
    } else if (current == removed) {
        animation->timing[0] = animation->timing[1] = 0;
        image->generation = generation;
    } else if (current > removed) {
        current -= 1;
    }
}

// Placement id 0 means all placements of the image; any other id names a single client-named one.
// If that one does not exist the call ends before the image is considered, so a wrong id never
// frees an image.
void ImageStorage::deleteById(lib::Allocator alloc, screen::Screen &screen, std::uint32_t image_id,
                              std::uint32_t placement_id, bool delete_images) {
    if (placement_id != 0) {
        const auto index = placements.indexOf(PlacementKey::external(image_id, placement_id));
        if (!index) return;
        removePlacementAt(screen, *index);
    } else {
        for (std::size_t i = 0; i < placements.size();) {
            if (placements.at(i).key.image_id == image_id)
                removePlacementAt(screen, i);
            else
                ++i;
        }
    }
    if (delete_images) deleteIfUnused(alloc, image_id);
}

// Removes placements covering one cell, given 0-based; `z` narrows the match when set.
void ImageStorage::deleteIntersecting(lib::Allocator alloc, terminal::Terminal &terminal, std::uint16_t col,
                                      std::uint32_t row, bool delete_images, std::optional<std::int32_t> z) {
    screen::Screen &screen = terminal.screen();
    if (col >= screen.page_list.cols) return;
    const auto cell = activeRow(screen, row);
    // The page holding the row has its own column count, so the column is checked against that as
    // well as the list's.
    if (!cell || col >= cell->node->page().size.cols) return;
    for (std::size_t i = 0; i < placements.size();) {
        const auto &entry = placements.at(i);
        const Image *image = images.get(entry.key.image_id);
        const auto r = image ? entry.value.rect(*image, terminal) : std::nullopt;
        const bool covers = r && r->top_left.x <= col && col <= r->bottom_right.x &&
                            rowBetween(r->top_left, r->bottom_right, *cell) && (!z || entry.value.z == *z);
        if (!covers) {
            ++i;
            continue;
        }
        const std::uint32_t image_id = entry.key.image_id;
        removePlacementAt(screen, i);
        if (delete_images) deleteIfUnused(alloc, image_id);
    }
}

} // namespace quorvel::kitty::graphics_storage
