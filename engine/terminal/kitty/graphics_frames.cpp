/*
 * Receives animation frame data and draws it into an existing frame or a new one.
 * transmitAnimationFrame gathers the bytes, parking a LoadingImage in the storage while more
 * chunks are due, and then calls completeAnimationFrame. That looks the target image up again,
 * compares its generation with the one noted at the start, decodes the frame and composes it in
 * RGBA. Memory for a new frame is counted in the storage before it is allocated, so later failures
 * must give the count back.
 */
#include "terminal/kitty/graphics_frames.h"

#include <algorithm>
#include <cstring>

#include "terminal/kitty/graphics_pixels.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_exec {

namespace {

using graphics_animation::Animation;
using graphics_image::Image;
using graphics_image::LoadingImage;

// A new frame without z shows this long.
constexpr std::uint32_t default_gap = 40;

Reply withMessage(Reply reply, std::string_view message) {
    reply.message = message;
    return reply;
}

// A frame's pixels as RGBA, converting them in place of the old ones.
Result<void> toRgba(lib::Allocator allocator, Image &frame) {
    if (frame.format == graphics_image::Format::rgba) return {};
    auto rgba = graphics_pixel::rgbaFromFormat(allocator, frame.format, frame.pixels());
    if (!rgba) return fail(Error::OutOfMemory);
    // The old pixels are released only after the conversion has succeeded, so on failure the frame
    // still owns valid data.
    allocator.freeArray(frame.data.owned);
    frame.data.owned = *rgba;
    frame.format = graphics_image::Format::rgba;
    return {};
}

} // namespace

Animation *ensureAnimation(lib::Allocator allocator, Image &image) {
    if (!image.animation) image.animation = Animation::create(allocator);
    return image.animation;
}

Reply transmitAnimationFrame(lib::Allocator allocator, lib::TinyIo io, terminal::Terminal &terminal,
                             const graphics_command::Command &command) {
    graphics_storage::ImageStorage &storage = terminal.screen().images;
    const graphics_command::Transmission &t = command.transmission_params;
    const graphics_command::AnimationFrame &f = command.animation_frame_params;

    // A continuation chunk goes to whatever transfer is parked.
    if (LoadingImage *parked = storage.loading) {
        // The parked transfer may be for a whole image instead of a frame; its chunks then belong
        // to transmit.
        if (!parked->frame) return transmit(allocator, io, terminal, command);
        if (auto r = parked->addData(allocator, command.payload); !r)
            return withMessage(parked->reply, graphics_image::replyText(r.error()));
        if (t.more_chunks) return Reply{};
        // The transfer is detached before it is completed, so the storage no longer refers to it
        // while the target is changed or other images are evicted. From here this function owns it
        // and must both deinit and destroy it.
        storage.loading = nullptr;
        const Reply reply = completeAnimationFrame(allocator, terminal, *parked);
        parked->deinit(allocator);
        allocator.destroy(parked);
        return reply;
    }

    Reply reply{"OK", t.image_id, t.image_number, t.placement_id, f.frame};
    if (t.image_id == 0 && t.image_number == 0) return withMessage(reply, "EINVAL: image ID or number required");
    Image *target = storage.imagePtrByIdOrNumber(t.image_id, t.image_number);
    if (!target) return withMessage(reply, "ENOENT: image not found");
    // A target named only by its number is answered with its real id.
    reply.image_id = target->id;

    auto loading = LoadingImage::init(allocator, io, command, storage.loading_limits);
    if (!loading) return withMessage(reply, graphics_image::replyText(loading.error()));
    // The generation is remembered so that completeAnimationFrame can tell whether the image was
    // replaced or altered between the first chunk and the last.
    loading->frame = LoadingImage::FrameRequest{t, f, target->generation};
    loading->reply.image_id = target->id;
    loading->reply.frame = f.frame;

    if (t.more_chunks) {
        // The heap copy takes over the collected bytes, so the local object is freed only if
        // creating the copy fails.
        LoadingImage *parked = allocator.create<LoadingImage>(*loading);
        if (!parked) {
            loading->deinit(allocator);
            return withMessage(reply, "ENOMEM: out of memory");
        }
        storage.loading = parked;
        return Reply{};
    }
    const Reply done = completeAnimationFrame(allocator, terminal, *loading);
    loading->deinit(allocator);
    return done;
}

Reply completeAnimationFrame(lib::Allocator allocator, terminal::Terminal &terminal, LoadingImage &loading) {
    screen::Screen &screen = terminal.screen();
    graphics_storage::ImageStorage &storage = screen.images;
    Reply reply = loading.reply;
    // Requires loading.frame to be set. That request also makes complete accept surplus bytes and
    // cut them off.
    const LoadingImage::FrameRequest request = *loading.frame;
    const graphics_command::AnimationFrame &f = request.parameters;

    Image *target = storage.imagePtrByIdOrNumber(loading.image.id, loading.image.number);
    // Replaced or changed since the first chunk: the frame was meant for another image.
    if (!target || target->generation != request.generation) return withMessage(reply, "ENOENT: image not found");
    if (target->pixels().empty()) return withMessage(reply, "EINVAL: image data incomplete");

    auto completed = loading.complete(allocator);
    if (!completed) return withMessage(reply, graphics_image::replyText(completed.error()));
    Image frame = *completed;
    // Frees the decoded frame on every return below. It holds a reference, so it also releases the
    // buffer that toRgba may swap in.
    struct FreeFrame {
        lib::Allocator allocator;
        Image &frame;
        ~FreeFrame() { frame.deinit(allocator); }
    } free_frame{allocator, frame};

    if (frame.width > target->width || frame.height > target->height)
        return withMessage(reply, "EINVAL: frame dimensions exceed image");
    if (!toRgba(allocator, frame)) return withMessage(reply, "ENOMEM: out of memory");
    if (!storage.convertImageToRgba(allocator, *target)) return withMessage(reply, "ENOMEM: out of memory");
    Animation *animation = ensureAnimation(allocator, *target);
    if (!animation) return withMessage(reply, "ENOMEM: out of memory");

    const std::uint32_t count = animation->frameCount();
    const std::uint32_t next = count + 1;
    // Frame 0 and numbers beyond the end all mean the next free frame. With count 3, next is 4: a
    // request for 0 or 9 gives 4, while 2 edits frame 2.
    const std::uint32_t chosen = f.frame == 0 || f.frame > next ? next : f.frame;
    reply.frame = chosen;
    const std::uint32_t width = target->width;
    const std::uint32_t height = target->height;

    if (chosen <= count) {
        const std::span<std::uint8_t> pixels = target->frameData(chosen);
        if (pixels.empty()) return withMessage(reply, "EINVAL: frame data incomplete");
        // On an edit a gap of 0 leaves the stored delay alone and a negative one sets it to 0.
        if (f.gap != 0) animation->setGapAt(chosen - 1, static_cast<std::uint32_t>(std::max(f.gap, 0)));
        graphics_pixel::composeRect(pixels, width, height, frame.pixels(), frame.width, frame.height, f.x, f.y,
                                    f.replace);
        storage.markChanged();
        // Only an edit of the frame on display alters what is visible, so only then does the image
        // get a new generation and its timing restart.
        if (chosen - 1 == animation->current_frame) {
            animation->timing[0] = animation->timing[1] = 0;
            target->generation = storage.generation;
        }
    } else {
        // For a new frame a missing gap becomes the default: 100 stays 100, 0 becomes 40 and -1
        // becomes 0.
        const std::uint32_t gap = f.gap > 0 ? static_cast<std::uint32_t>(f.gap) : f.gap == 0 ? default_gap : 0;
        // Checked before any bytes are reserved, so this refusal has nothing to undo.
        if (f.base_frame != 0 && target->frameData(f.base_frame).empty())
            return withMessage(reply, "EINVAL: base frame not found");
        // A canvas covers the whole image at four bytes per pixel, whatever the size of the sent
        // rectangle: 100 by 50 takes 20000 bytes.
        const std::uint64_t canvas_size = std::uint64_t{width} * height * 4;
        const std::uint32_t target_id = target->id;
        if (!storage.reserveAnimationBytes(allocator, screen, target_id, canvas_size))
            return withMessage(reply, "ENOSPC: animation frame storage full");
        // Eviction may have moved the image within the map.
        target = storage.imagePtrByIdOrNumber(target_id, 0);
        QUORVEL_ASSERT(target != nullptr);
        // Read again along with target, since the earlier pointers were taken before the eviction.
        animation = target->animation;
        auto canvas = allocator.allocArray<std::uint8_t>(canvas_size);
        // The reservation already counted these bytes in total_bytes, so they are taken off again
        // when no canvas comes of it.
        if (canvas.empty()) {
            storage.total_bytes -= canvas_size;
            return withMessage(reply, "ENOMEM: out of memory");
        }
        if (f.base_frame != 0)
            std::memcpy(canvas.data(), target->frameData(f.base_frame).data(), canvas_size);
        else
            graphics_pixel::fillBackground(canvas, f.background);
        graphics_pixel::composeRect(canvas, width, height, frame.pixels(), frame.width, frame.height, f.x, f.y,
                                    f.replace);
        // On success the animation owns the canvas. On failure it is still ours, so both the
        // memory and its reservation are returned.
        if (!animation->appendFrame(allocator, Animation::Frame{canvas, 0, gap})) {
            allocator.freeArray(canvas);
            storage.total_bytes -= canvas_size;
            return withMessage(reply, "ENOMEM: out of memory");
        }
        // An appended frame is not the one on display, so the image keeps its generation.
        storage.markChanged();
    }
    reply.message = "OK";
    reply.image_id = target->id;
    return reply;
}

} // namespace quorvel::kitty::graphics_exec
