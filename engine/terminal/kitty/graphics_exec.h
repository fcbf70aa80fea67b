#pragma once

// Execution of kitty graphics commands against the active screen's image storage, and the
// replies to the client.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/tiny_io.h"
#include "terminal/apc/capture.h"
#include "terminal/kitty/graphics_command.h"
#include "terminal/kitty/graphics_image.h"

namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::kitty::graphics_exec {

// {message, image id, image number, placement id, frame number}. A reply without an image id
// and an image number is never sent, so "OK" with all numbers 0 stands for no reply.
using Reply = graphics_image::LoadingImage::Reply;

inline constexpr std::string_view out_of_memory = "ENOMEM: out of memory";

// Replies are built in a buffer of this size and sent in one write; one that does not fit is
// dropped rather than sent cut.
inline constexpr std::size_t reply_capacity = 1024;

constexpr std::string_view encodeError(graphics_image::Error e) { return graphics_image::replyText(e); }

// What executing one command leaves to answer.
struct Outcome {
    Reply reply;
    std::uint8_t quiet = 0;
};

// Runs one finished command; none when the storage accepts no images (the command is dropped).
std::optional<Outcome> execute(lib::Allocator alloc, lib::TinyIo io, terminal::Terminal &terminal,
                               const graphics_command::Command &command, const apc::KittyIdentity &identity);

// The bytes to send for an outcome, in `buffer`; empty when nothing is to be sent. Logs an
// error message whether or not it is sent.
std::span<const std::uint8_t> encodeReply(const Outcome &outcome, std::span<std::uint8_t, reply_capacity> buffer);

// a=t and a=T: starts, continues or completes a transfer and stores the image; a=T places it.
Reply transmit(lib::Allocator alloc, lib::TinyIo io, terminal::Terminal &terminal, const graphics_command::Command &command);
// a=p, and the display half of a=T.
Reply display(lib::Allocator alloc, terminal::Terminal &terminal, const graphics_command::Command &command);
// a=f, and any chunk that continues a frame transfer.
Reply transmitAnimationFrame(lib::Allocator alloc, lib::TinyIo io, terminal::Terminal &terminal,
                             const graphics_command::Command &command);

} // namespace quorvel::kitty::graphics_exec
