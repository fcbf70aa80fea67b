/*
 * Runs one parsed graphics command against the active screen's image storage and turns the result
 * into bytes for the client. execute chooses the identity to answer with, settles the quiet level
 * of a chunked transfer and dispatches on the action. The Outcome it returns then goes through
 * encodeReply, which applies the quiet level and writes the escape sequence. The handlers share
 * the storage's parked transfer and its change generation; an image takes over that generation
 * when the frame it currently shows is altered.
 */
#include "terminal/kitty/graphics_exec.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "terminal/kitty/graphics_pixels.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_exec {

namespace {

constexpr std::string_view log_scope = "kitty_gfx";

using graphics_command::Action;
using graphics_image::Image;
using graphics_image::LoadingImage;
using graphics_storage::ImageStorage;

Reply query(lib::Allocator alloc, lib::TinyIo io, ImageStorage &storage, const graphics_command::Command &command,
            Reply reply) {
    if (reply.image_id == 0) return Reply{"EINVAL: image ID required", 0, 0, 0, 0};
    // A query only tries the load: nothing is stored, replaced or parked.
    auto loading = LoadingImage::init(alloc, io, command, storage.loading_limits);
    if (!loading) {
        reply.message = encodeError(loading.error());
        return reply;
    }
    // complete runs the full decode and length check, so a query reports the errors a real
    // transfer would meet there. The finished pixels belong to this function and are freed at
    // once; loading still needs its own deinit, because a failed decode leaves the collected bytes
    // in it.
    auto image = loading->complete(alloc);
    if (image) {
        image->deinit(alloc);
    } else {
        reply.message = encodeError(image.error());
    }
    loading->deinit(alloc);
    return reply;
}

Reply controlAnimation(lib::Allocator alloc, ImageStorage &storage, const graphics_command::AnimationControl &c,
                       Reply reply) {
    if (c.image_id == 0 && c.image_number == 0) return Reply{"EINVAL: image ID or number required", 0, 0, 0, 0};
    Image *image = storage.imagePtrByIdOrNumber(c.image_id, c.image_number);
    if (!image) {
        reply.message = "ENOENT: image not found";
        return reply;
    }
    if (!image->animation) {
        image->animation = graphics_animation::Animation::create(alloc);
        if (!image->animation) {
            reply.message = out_of_memory;
            return reply;
        }
    }
    graphics_animation::Animation &a = *image->animation;
    const std::uint32_t count = a.frameCount();
    // Frame numbers from the client start at 1 while the animation's indexes start at 0, and 0
    // means the key was not given. A negative gap is stored as 0; cast directly it would become a
    // huge unsigned delay.
    if (c.frame != 0 && c.frame <= count && c.gap != 0) {
        a.setGapAt(c.frame - 1, static_cast<std::uint32_t>(std::max(c.gap, 0)));
        storage.markChanged();
    }
    // Selecting the frame already shown changes nothing. A real switch restarts the timing and
    // gives the image a new generation, since its visible pixels differ.
    if (c.shown_frame != 0 && c.shown_frame <= count && c.shown_frame - 1 != a.current_frame) {
        a.current_frame = c.shown_frame - 1;
        a.timing[0] = a.timing[1] = 0;
        storage.markChanged();
        image->generation = storage.generation;
    }
    // The client's states are shifted by one so that 0 can mean unchanged: 1 is stored as 0, 2 as
    // 1, 3 as 2. Timing restarts only when leaving stored state 0, so going from 1 to 2 keeps the
    // running frame's elapsed time, but the loop counter restarts either way.
    if (c.state != 0) {
        const std::uint8_t previous = a.state;
        a.state = static_cast<std::uint8_t>(c.state - 1);
        if (a.state != 0 && previous == 0) a.timing[0] = a.timing[1] = 0;
        a.loop_counter = 0;
        storage.markChanged();
    }
    // Also shifted by one: a value of 1 stores a loop_count of 0, and 5 stores 4.
    if (c.loops != 0) {
        a.loop_count = c.loops - 1;
        storage.markChanged();
    }
    return {};
}

Reply composeAnimation(lib::Allocator alloc, ImageStorage &storage, const graphics_command::Composition &c, Reply reply) {
    if (c.image_id == 0 && c.image_number == 0) return Reply{"EINVAL: image ID or number required", 0, 0, 0, 0};
    Image *image = storage.imagePtrByIdOrNumber(c.image_id, c.image_number);
    if (!image) {
        reply.message = "ENOENT: image not found";
        return reply;
    }
    reply.image_id = image->id;
    const auto fail = [&](std::string_view message) {
        reply.message = message;
        return reply;
    };
    if (image->data.is_count) return fail("EINVAL: image data incomplete");
    // Frame 1 is the image's own pixels, already known to be complete here. Later frames exist
    // when frameData finds bytes for them, and frame 0 is refused.
    const auto frameExists = [&](std::uint32_t n) { return n == 1 || (n >= 2 && !image->frameData(n).empty()); };
    if (!frameExists(c.source_frame)) return fail("ENOENT: source frame not found");
    if (!frameExists(c.destination_frame)) return fail("ENOENT: destination frame not found");

    // The sizes are widened to 64 bits so that an offset plus a width near the 32-bit limit cannot
    // wrap around and pass the bounds checks.
    const std::uint64_t W = image->width, H = image->height;
    const std::uint64_t w = c.width == 0 ? W : c.width;
    const std::uint64_t h = c.height == 0 ? H : c.height;
    if (c.x + w > W || c.y + h > H) return fail("EINVAL: destination rectangle out of bounds");
    if (c.source_x + w > W || c.source_y + h > H) return fail("EINVAL: source rectangle out of bounds");
    if (c.source_frame == c.destination_frame) {
        // Two equal-sized rectangles overlap when their offsets differ by less than the size on
        // both axes. With w = 10, x values of 0 and 9 give 9 < 10 and overlap; 0 and 10 give 10 <
        // 10, which is false, so they merely touch.
        const bool overlap = std::max(c.x, c.source_x) < std::min(c.x, c.source_x) + w &&
                             std::max(c.y, c.source_y) < std::min(c.y, c.source_y) + h;
        if (overlap) return fail("EINVAL: source and destination rectangles overlap");
    }
    // Conversion comes before the frameData calls below, because it may replace the pixel buffer
    // that those spans point into.
    if (auto r = storage.convertImageToRgba(alloc, *image); !r) return fail(out_of_memory);
    graphics_pixel::composeCanvasRect(image->frameData(c.destination_frame), image->frameData(c.source_frame),
                                      image->width, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                      c.source_x, c.source_y, c.x, c.y, c.replace);
    storage.markChanged();
    const std::uint32_t current = image->animation ? image->animation->current_frame : 0;
    if (c.destination_frame - 1 == current) image->generation = storage.generation;
    return reply;
}

} // namespace

std::optional<Outcome> execute(lib::Allocator alloc, lib::TinyIo io, terminal::Terminal &t,
                               const graphics_command::Command &command, const apc::KittyIdentity &keys) {
    ImageStorage &storage = t.screen().images;
    if (storage.total_limit == 0) return std::nullopt;

    Reply identity{"OK", keys.image_id, keys.image_number, keys.placement_id, 0};
    // Commands that carry a transmission answer with its numbers; the others fall back to the keys
    // captured from the escape sequence.
    if (const auto *tr = command.transmission()) identity = {"OK", tr->image_id, tr->image_number, tr->placement_id, 0};
    Outcome out{identity, command.quiet};
    if (identity.image_id != 0 && identity.image_number != 0) {
        out.reply.message = "EINVAL: image ID and number are mutually exclusive";
        return out;
    }

    switch (command.action) {
    case Action::query: out.reply = query(alloc, io, storage, command, identity); break;
    case Action::transmit:
    case Action::transmit_and_display:
    case Action::transmit_animation_frame:
        // A parked transfer continues only with direct data, so another medium drops it and starts
        // afresh. Otherwise a chunk without a quiet level inherits the parked one, and a chunk
        // with one updates it: a start with 2 followed by a chunk with 0 is answered at level 2.
        // This has to happen before the call below, which may finish and free the parked transfer.
        if (storage.loading) {
            if (command.transmission_params.medium != graphics_command::Medium::direct) {
                storage.discardLoading(alloc);
            } else if (out.quiet == 0) {
                out.quiet = storage.loading->quiet;
            } else {
                storage.loading->quiet = out.quiet;
            }
        }
        out.reply = command.action == Action::transmit_animation_frame ? transmitAnimationFrame(alloc, io, t, command)
                                                                       : transmit(alloc, io, t, command);
        break;
    case Action::display: out.reply = display(alloc, t, command); break;
    case Action::delete_:
        // A deletion also abandons a half-received transfer, before the storage itself is changed.
        storage.discardLoading(alloc);
        storage.delete_(alloc, t, command.delete_params);
        out.reply = {};
        break;
    case Action::control_animation:
        out.reply = controlAnimation(alloc, storage, command.animation_control_params, identity);
        break;
    case Action::compose_animation:
        out.reply = composeAnimation(alloc, storage, command.composition_params, identity);
        break;
    }
    return out;
}

std::span<const std::uint8_t> encodeReply(const Outcome &outcome, std::span<std::uint8_t, reply_capacity> buffer) {
    const Reply &r = outcome.reply;
    const bool ok = r.message == "OK";
    if (!ok) log::warn(log_scope, "erroneous kitty graphics response: ", r.message);
    // Level 1 silences successes and level 2 silences errors as well.
    if (outcome.quiet >= 2 || (outcome.quiet == 1 && ok)) return {};
    if (r.image_id == 0 && r.image_number == 0) return {};

    std::size_t len = 0;
    const auto put = [&](std::string_view text) {
        // len never exceeds the buffer size, so the subtraction cannot wrap. Text that does not
        // fit is not written at all.
        if (text.size() > buffer.size() - len) return false;
        std::memcpy(buffer.data() + len, text.data(), text.size());
        len += text.size();
        return true;
    };
    bool fits = put("\x1b_G");
    bool first = true;
    // Writes one numeric key and leaves out zero values. Ten digits hold the largest 32-bit
    // number, 4294967295; they come out lowest first and are then reversed. With image 7 and
    // placement 3 the keys read i=7,p=3, the comma appearing only from the second written key on.
    const auto key = [&](std::string_view name, std::uint32_t value) {
        if (value == 0 || !fits) return;
        char digits[10];
        std::size_t n = 0;
        for (std::uint32_t v = value; v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        std::reverse(digits, digits + n);
        fits = (first || put(",")) && put(name) && put(std::string_view(digits, n));
        first = false;
    };
    key("i=", r.image_id);
    key("I=", r.image_number);
    key("p=", r.placement_id);
    key("r=", r.frame);
    fits = fits && put(";") && put(r.message) && put("\x1b\\");
    return fits ? buffer.first(len) : std::span<const std::uint8_t>{};
}

} // namespace quorvel::kitty::graphics_exec
