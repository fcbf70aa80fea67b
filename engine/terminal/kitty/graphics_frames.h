#pragma once

// Animation frames of stored images: the frame transmission (a=f) that composes a frame's
// pixels onto a fresh canvas or an existing frame.

#include "lib/allocator.h"
#include "terminal/kitty/graphics_animation.h"
#include "terminal/kitty/graphics_exec.h"
#include "terminal/kitty/graphics_image.h"

namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::kitty::graphics_exec {

// The image's animation, created empty when it has none; nullptr when out of memory.
graphics_animation::Animation *ensureAnimation(lib::Allocator allocator, graphics_image::Image &image);

// Composes the frame a loading image with a frame request has collected into its target and
// answers for it. The loading image stays the caller's to free.
Reply completeAnimationFrame(lib::Allocator allocator, terminal::Terminal &terminal,
                             graphics_image::LoadingImage &loading);

} // namespace quorvel::kitty::graphics_exec
