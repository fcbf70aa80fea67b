// Stands in for animation-frame transmission until frames are built: a frame command names its
// image as a real one would, and is then refused without touching the image.

#include "terminal/kitty/graphics_exec.h"
#include "terminal/kitty/graphics_storage.h"
#include "terminal/terminal.h"

namespace quorvel::kitty::graphics_exec {

Reply transmitAnimationFrame(lib::Allocator alloc, lib::TinyIo, terminal::Terminal &t,
                             const graphics_command::Command &command) {
    auto &storage = t.screen().images;
    const graphics_command::Transmission &tr = *command.transmission();
    Reply reply{"OK", tr.image_id, tr.image_number, tr.placement_id, command.animation_frame_params.frame};
    if (storage.loading) {
        // A continuation chunk of a frame transfer: nothing of it can be kept.
        reply = storage.loading->reply;
        storage.discardLoading(alloc);
        reply.message = "EINVAL: frame data incomplete";
        return reply;
    }
    if (tr.image_id == 0 && tr.image_number == 0) return Reply{"EINVAL: image ID or number required", 0, 0, 0, 0};
    const auto *image = storage.imagePtrByIdOrNumber(tr.image_id, tr.image_number);
    if (!image) {
        reply.message = "ENOENT: image not found";
        return reply;
    }
    reply.image_id = image->id;
    reply.message = "EINVAL: frame data incomplete";
    return reply;
}

} // namespace quorvel::kitty::graphics_exec
