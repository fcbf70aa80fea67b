// Transmitting images (a=t, a=T) and placing them (a=p): chunked transfers, automatic ids,
// placements at the cursor, virtual ones and ones relative to another placement.

#include <algorithm>

#include "lib/log.h"
#include "terminal/kitty/graphics_exec.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_exec {

namespace {

// Stores images sent by the client and puts them on the screen. A transmission either continues
// the transfer held in the storage or starts a new one; while more chunks are due it is parked
// there and the reply stays empty. The last chunk completes the image, adds it to the storage and,
// if the transfer asked for display, builds a display command and runs it through the same path as
// a=p. Displaying first settles where the placement is anchored, then stores it, and last moves
// the cursor past it.
constexpr std::string_view log_scope = "kitty_gfx";

using graphics_image::Image;
using graphics_image::LoadingImage;
using graphics_storage::ImageStorage;
using graphics_storage::Placement;
using graphics_storage::PlacementKey;

// Keeps the ids of the reply and replaces only its message, so the client can tell which command
// failed.
Reply failed(Reply identity, std::string_view message) {
    identity.message = message;
    return identity;
}

bool idInUse(const ImageStorage &storage, std::uint32_t id) { return storage.images.contains(id); }

// An id for an image sent without one. With a number the smallest free id is taken; without,
// ids come from the storage's running counter and the image is marked as implicitly named.
void assignId(ImageStorage &storage, Image &image) {
    // With n images stored, at most n ids are taken, so n + 2 distinct candidates must include a
    // free one and both searches end.
    const std::size_t probes = storage.images.size() + 2;
    if (image.number != 0) {
        // Counts up from 1: with ids 1, 2 and 4 in use, the image gets 3.
        for (std::uint32_t id = 1, n = 0; n < probes; ++id, ++n)
            if (!idInUse(storage, id)) {
                image.id = id;
                return;
            }
        return;
    }
    std::uint32_t id = storage.next_image_id;
    for (std::size_t n = 0; n < probes; ++id) {
        // Id 0 stands for no id, so it is passed over when the counter wraps, without using up a
        // probe.
        if (id == 0) continue;
        ++n;
        if (!idInUse(storage, id)) break;
    }
    image.id = id;
    // The next search starts after this id: with the counter at 5 and ids 5 and 6 in use, the
    // image gets 7 and the counter becomes 8.
    storage.next_image_id = id + 1;
    image.flags |= Image::flag_implicit_id;
}

} // namespace

// The command must be one whose `transmission()` is not null. When a still image's transfer is
// open, only the payload, the chunk flag and the quiet level of the new command are used; ids and
// format come from the first chunk.
Reply transmit(lib::Allocator alloc, lib::TinyIo io, terminal::Terminal &t, const graphics_command::Command &command) {
    screen::Screen &s = t.screen();
    ImageStorage &storage = s.images;
    const graphics_command::Transmission &tr = *command.transmission();
    Reply identity{"OK", tr.image_id, tr.image_number, tr.placement_id, 0};

    LoadingImage loading;
    if (storage.loading) {
        // An open transfer for an animation frame takes this chunk too, whatever action the
        // command names.
        if (storage.loading->frame) return transmitAnimationFrame(alloc, io, t, command);
        identity = storage.loading->reply;
        // A failed chunk is missing from the image; the transfer stays open.
        if (auto r = storage.loading->addData(alloc, command.payload); !r) return failed(identity, encodeError(r.error()));
        if (tr.more_chunks) return {};
        // Takes over the parked transfer's contents before its record is destroyed. Clearing the
        // pointer lets the next transmission start afresh.
        loading = *storage.loading;
        alloc.destroy(storage.loading);
        storage.loading = nullptr;
    } else {
        // The image this one replaces is gone even when the new data turns out bad.
        if (tr.image_id != 0) {
            graphics_command::Delete d;
            d.tag = graphics_command::Delete::Tag::id;
            d.image_id = tr.image_id;
            d.delete_images = true;
            storage.delete_(alloc, t, d);
        }
        auto init = LoadingImage::init(alloc, io, command, storage.loading_limits);
        if (!init) return failed(identity, encodeError(init.error()));
        loading = *init;
        // Done at the first chunk, so the id is kept in the parked transfer until the image is
        // complete.
        if (loading.image.id == 0) assignId(storage, loading.image);
        if (tr.more_chunks) {
            // The storage now holds the transfer. If the record cannot be allocated, the loaded
            // data still belongs to this call and is released here.
            storage.loading = alloc.create<LoadingImage>(loading);
            if (!storage.loading) {
                loading.deinit(alloc);
                return failed(identity, out_of_memory);
            }
            return {};
        }
    }

    auto completed = loading.complete(alloc);
    if (!completed) {
        loading.deinit(alloc);
        return failed(identity, encodeError(completed.error()));
    }
    Image image = *completed;
    const std::uint32_t id = image.id;
    const bool implicit = image.flags & Image::flag_implicit_id;
    // Until this succeeds the image belongs to this call, so a failure must release it along with
    // the loading state.
    if (auto r = storage.addImage(alloc, s, image); !r) {
        image.deinit(alloc);
        loading.deinit(alloc);
        return failed(identity, out_of_memory);
    }
    // Copied because the loading state is released before the display step runs.
    const std::optional<graphics_command::Display> shown = loading.display;
    loading.deinit(alloc);

    Reply result = identity;
    // Reports the id actually stored, which is how a client that sent only a number learns it.
    result.image_id = id;
    if (shown) {
        graphics_command::Command place;
        place.action = graphics_command::Action::display;
        place.quiet = command.quiet;
        place.display_params = *shown;
        // Uses the id rather than the number, so the display finds exactly the image just added.
        place.display_params.image_id = id;
        const Reply placed = display(alloc, t, place);
        result.message = placed.message;
        result.image_number = placed.image_number;
        result.placement_id = placed.placement_id;
        result.frame = placed.frame;
    }
    // An image sent with neither id nor number gets an empty reply, even when displaying it
    // failed.
    return implicit ? Reply{} : result;
}

// The command must be one whose `display()` is not null. Errors up to the storing step return
// before the cursor is touched.
Reply display(lib::Allocator alloc, terminal::Terminal &t, const graphics_command::Command &command) {
    screen::Screen &s = t.screen();
    ImageStorage &storage = s.images;
    const graphics_command::Display &d = *command.display();
    Reply reply{"OK", d.image_id, d.image_number, d.placement_id, 0};

    if (d.image_id == 0 && d.image_number == 0) return Reply{"EINVAL: image ID or number required", 0, 0, 0, 0};
    if (d.virtual_placement && d.parent_id != 0)
        return failed(reply, "EINVAL: virtual placement cannot refer to a parent");
    const Image *image = storage.imagePtrByIdOrNumber(d.image_id, d.image_number);
    if (!image) return failed(reply, "ENOENT: image not found");
    // The id is kept instead of the pointer, since the tables may change below; the image is
    // looked up again when its grid size is needed.
    const std::uint32_t image_id = image->id;
    reply.image_id = image_id;
    const PlacementKey own_key = PlacementKey::external(image_id, d.placement_id);

    Placement placement;
    if (d.virtual_placement) {
        placement.location = Placement::Location::virtualPlacement();
    } else if (d.parent_id != 0) {
        // Clears out dead placements first, so that none of them is picked as the parent.
        storage.reapGarbagePlacements(s);
        if (!storage.images.contains(d.parent_id)) return failed(reply, "ENOPARENT: parent image not found");
        std::optional<PlacementKey> parent;
        if (d.parent_placement_id != 0) {
            const auto key = PlacementKey::external(d.parent_id, d.parent_placement_id);
            if (storage.placements.contains(key)) parent = key;
        } else {
            // A client-named placement before an engine-named one, then the lowest id.
            for (const auto &e : storage.placements.entries()) {
                const PlacementKey &k = e.key;
                if (k.image_id != d.parent_id) continue;
                if (!parent || k.tag > parent->tag || (k.tag == parent->tag && k.id < parent->id)) parent = k;
            }
        }
        if (!parent) return failed(reply, "ENOPARENT: parent placement not found");
        // Without a placement id the new placement gets a fresh key, so it cannot equal its parent
        // or an ancestor.
        if (d.placement_id != 0 && *parent == own_key) return failed(reply, "EINVAL: placement cannot be its own parent");
        const Placement *at = storage.placements.get(*parent);
        // Walks from the parent up to a placement that is not itself relative. Example of a cycle:
        // B hangs from A, and A is displayed again with parent B; the walk starts at B, finds A as
        // its parent and stops, since A is the key being placed.
        for (std::uint32_t ancestors = 0; at->location.tag == Placement::Location::Tag::parent;) {
            const Placement *next = storage.placements.get(at->location.key);
            if (!next) return failed(reply, "ENOENT: parent chain ancestor not found");
            if (d.placement_id != 0 && at->location.key == own_key)
                return failed(reply, "ECYCLE: parent chain creates a cycle");
            // With the new placement the chain must stay within what resolveChain draws.
            if (++ancestors >= ImageStorage::max_chain_parent_steps) return failed(reply, "ETOODEEP: parent chain too deep");
            at = next;
        }
        placement.location = Placement::Location::parent(*parent, d.horizontal_offset, d.vertical_offset);
    } else {
        // A tracked pin of its own is needed because the cursor's pin moves on with the cursor. It
        // has to be untracked if the placement is not stored.
        auto pin = s.page_list.trackPin(*s.cursor.pin);
        if (!pin) {
            log::warn(log_scope, "failed to create pin for Kitty graphics err=", pin.error());
            return failed(reply, "EINVAL: failed to prepare terminal state");
        }
        placement.location = Placement::Location::atPin(*pin);
    }

    const graphics_storage::CellSize cell = graphics_storage::CellSize::of(t);
    // Keeps the offset inside the first cell: in a cell 10 pixels wide, X=15 becomes 9. A cell
    // size of 0 leaves the offset as sent, as 0 - 1 would wrap.
    placement.x_offset = cell.width >= 1 ? std::min(d.x_offset, cell.width - 1) : d.x_offset;
    placement.y_offset = cell.height >= 1 ? std::min(d.y_offset, cell.height - 1) : d.y_offset;
    placement.source_x = d.x;
    placement.source_y = d.y;
    placement.source_width = d.width;
    placement.source_height = d.height;
    placement.columns = d.columns;
    placement.rows = d.rows;
    placement.z = d.z;

    storage.reapGarbagePlacements(s);
    // A placement id names a fixed key, so sending it again addresses the same placement. Without
    // one, each display takes a new engine-side key and adds another placement.
    const PlacementKey key = d.placement_id != 0 ? own_key : PlacementKey::internal(image_id, storage.next_placement_id++);
    if (auto r = storage.putPlacement(alloc, s, key, placement); !r) {
        if (placement.location.tag == Placement::Location::Tag::pin) s.page_list.untrackPin(placement.location.pin);
        return failed(reply, out_of_memory);
    }
    storage.markChanged();

    // Virtual and relative placements are not anchored at the cursor and leave it where it is.
    if (placement.location.tag == Placement::Location::Tag::pin && !d.no_cursor_move) {
        const graphics_storage::GridSize grid = placement.gridSize(*storage.images.get(image_id), t);
        // Read before the scrolling below, which may affect the pin.
        const std::uint32_t pin_col = placement.location.pin->x;
        // The cursor ends on the image's last row, so a 4-row image moves it 3 lines; the zero
        // test avoids an unsigned wrap.
        std::uint64_t lines = grid.rows == 0 ? 0 : grid.rows - 1;
        // An image that reaches the right edge leaves no column after it, so the cursor goes to
        // the start of the next line. On 80 columns, a 5-column image at column 75 gives 80: one
        // extra line, and column 0 below.
        if (std::uint64_t{pin_col} + grid.columns >= t.cols) lines += 1;
        const terminal::ScrollingRegion &r = t.scrolling_region;
        const screen::Screen::Cursor &c = s.cursor;
        const bool in_region = c.y >= r.top && c.y <= r.bottom && c.x >= r.left && c.x <= r.right;
        // Bounds the loop for a very tall image: enough steps to reach the bottom of the region
        // and then scroll a full screen height.
        lines = std::min<std::uint64_t>(lines, t.rows + (in_region ? r.bottom - c.y : 0u));
        for (std::uint64_t i = 0; i < lines; ++i)
            if (auto moved = t.index(); !moved) {
                log::warn(log_scope, "failed to move cursor: ", moved.error());
                break;
            }
        // The cursor is being placed explicitly, so a wrap still due from earlier printing must
        // not carry the next character to another line.
        s.cursor.pending_wrap = false;
        const std::uint64_t col = std::uint64_t{pin_col} + grid.columns;
        s.cursorHorizontalAbsolute(col >= t.cols ? 0 : static_cast<std::uint16_t>(col));
    }
    return Reply{"OK", image_id, d.image_number, d.placement_id, 0};
}

} // namespace quorvel::kitty::graphics_exec
