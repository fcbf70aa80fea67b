#pragma once

// Kitty images and their loading: pixel bytes arrive in chunks of the command payload, from a
// file, from a temporary file that is deleted afterwards, or from a shared-memory object, and
// are inflated and checked into an image the storage keeps.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/log.h"
#include "lib/tiny_io.h"
#include "terminal/kitty/graphics_animation.h"
#include "terminal/kitty/graphics_command.h"

namespace quorvel::kitty::graphics_image {

using graphics_command::bytesPerPixel;
using graphics_command::Compression;
using graphics_command::Format;
using graphics_command::Medium;

// 400 MiB: the most collected, read, mapped, inflated or decoded bytes of one image.
inline constexpr std::uint64_t max_size = 419'430'400;
// Per side, in pixels.
inline constexpr std::uint32_t max_dimension = 10'000;
// Shared-memory object names.
inline constexpr std::size_t max_shm_name = 255;

enum class Error : std::uint16_t {
    OutOfMemory,
    UnsupportedFormat,
    InvalidData,
    UnsupportedMedium,
    TemporaryFileNotInTempDir,
    TemporaryFileNotNamedCorrectly,
    DimensionsTooLarge,
    DecompressionFailed,
    DimensionsRequired,
    InsufficientData,
};

constexpr std::string_view errorName(Error e) {
    switch (e) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::UnsupportedFormat: return "UnsupportedFormat";
    case Error::InvalidData: return "InvalidData";
    case Error::UnsupportedMedium: return "UnsupportedMedium";
    case Error::TemporaryFileNotInTempDir: return "TemporaryFileNotInTempDir";
    case Error::TemporaryFileNotNamedCorrectly: return "TemporaryFileNotNamedCorrectly";
    case Error::DimensionsTooLarge: return "DimensionsTooLarge";
    case Error::DecompressionFailed: return "DecompressionFailed";
    case Error::DimensionsRequired: return "DimensionsRequired";
    case Error::InsufficientData: return "InsufficientData";
    }
    return "Unknown";
}

// What a reply to the client says for each loading error.
constexpr std::string_view replyText(Error e) {
    switch (e) {
    case Error::OutOfMemory: return "ENOMEM: out of memory";
    case Error::UnsupportedFormat: return "EINVAL: unsupported format";
    case Error::InvalidData: return "EINVAL: invalid data";
    case Error::UnsupportedMedium: return "EINVAL: unsupported medium";
    case Error::TemporaryFileNotInTempDir: return "EINVAL: temporary file not in temp dir";
    case Error::TemporaryFileNotNamedCorrectly: return "EINVAL: temporary file not named correctly";
    case Error::DimensionsTooLarge: return "EINVAL: dimensions too large";
    case Error::DecompressionFailed: return "EINVAL: decompression failed";
    case Error::DimensionsRequired: return "EINVAL: dimensions required";
    case Error::InsufficientData: return "ENODATA: insufficient data";
    }
    return "EINVAL: invalid data";
}

inline void put(log::Record &r, Error e) {
    r.append("error.");
    r.append(errorName(e));
}

// One stored image. The storage keeps it by value; whoever holds it last calls deinit.
struct Image {
    // The pixels, row by row from the top, or only their size when the pixels are not held.
    struct Data {
        std::span<std::uint8_t> owned;
        std::uint64_t byte_count = 0; // meaningful only while `owned` is empty and `is_count`
        bool is_count = false;

        std::uint64_t length() const { return is_count ? byte_count : owned.size(); }
    };

    static constexpr std::uint32_t flag_n = 1;           // lowest bit of the transmission's N
    static constexpr std::uint32_t flag_implicit_id = 2; // the engine chose the id
    static constexpr unsigned placement_count_shift = 2; // the storage's placement count

    Data data;
    std::uint64_t generation = 0;         // content stamp; 0 until stored
    std::uint64_t storage_generation = 0; // the storage's stamp at insertion; 0 until stored
    graphics_animation::Animation *animation = nullptr; // owned; frames 2 and up
    std::uint32_t id = 0;
    std::uint32_t number = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Format format = Format::rgba;
    Compression compression = Compression::none;
    std::uint32_t flags = 0;

    // The owned pixels; empty when the image holds a byte count alone.
    std::span<std::uint8_t> pixels() const { return data.is_count ? std::span<std::uint8_t>() : data.owned; }
    // Frame 1 is the image's own pixels, frame n >= 2 the animation's entry n - 2; empty for
    // frame 0, a missing frame or one without pixels.
    std::span<std::uint8_t> frameData(std::uint32_t frame) const;
    // Frees owned pixels, every frame and the animation record.
    void deinit(lib::Allocator allocator);
};

// A growable byte buffer whose owner passes the allocator to every call.
struct ByteBuffer {
    std::uint8_t *items = nullptr;
    std::size_t len = 0;
    std::size_t capacity = 0;

    std::span<std::uint8_t> bytes() const { return {items, len}; }
    // Exactly `new_capacity` bytes of room, keeping the contents; false when out of memory.
    bool setCapacity(lib::Allocator allocator, std::size_t new_capacity);
    void free(lib::Allocator allocator);
};

struct LoadingImage {
    // How pixel data may arrive on one screen. Stored as four words the terminal options set:
    // words 0 and 1 the accepted temporary-file directory (pointer and length, borrowed from the
    // embedding); word 2 bit 0: no temporary-file directory, so that medium is refused; word 3
    // bit 0: files accepted, bit 1: shared memory accepted.
    struct Limits {
        std::uint64_t words[4] = {0, 0, 1, 0};
        friend bool operator==(const Limits &, const Limits &) = default;

        // Only the direct medium: the defaults.
        static constexpr Limits directOnly() { return Limits{{0, 0, 1, 0}}; }

        bool hasTempDir() const { return (words[2] & 1) == 0; }
        std::span<const std::uint8_t> tempDir() const {
            if (!hasTempDir() || words[1] == 0) return {};
            return {reinterpret_cast<const std::uint8_t *>(words[0]), static_cast<std::size_t>(words[1])};
        }
        void setTempDir(std::span<const std::uint8_t> dir) {
            words[0] = reinterpret_cast<std::uintptr_t>(dir.data());
            words[1] = dir.size();
            words[2] &= ~std::uint64_t{1};
        }
        void clearTempDir() {
            words[0] = words[1] = 0;
            words[2] |= 1;
        }
        bool file() const { return words[3] & 1; }
        void setFile(bool on) { words[3] = on ? words[3] | 1 : words[3] & ~std::uint64_t{1}; }
        bool sharedMemory() const { return words[3] & 2; }
        void setSharedMemory(bool on) { words[3] = on ? words[3] | 2 : words[3] & ~std::uint64_t{2}; }
    };

    // Present while an animation frame is loading: the frame command's parameters and the
    // target image's generation at the first chunk.
    struct FrameRequest {
        graphics_command::Transmission transmission;
        graphics_command::AnimationFrame parameters;
        std::uint64_t generation = 0;
    };

    // What later replies for this transfer carry.
    struct Reply {
        std::string_view message = "OK";
        std::uint32_t image_id = 0;
        std::uint32_t image_number = 0;
        std::uint32_t placement_id = 0;
        std::uint32_t frame = 0;
    };

    struct Range {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
    };

    Image image;
    ByteBuffer data;
    std::optional<FrameRequest> frame;
    Reply reply;
    std::optional<std::span<const std::uint8_t>> temp_dir; // absent: temporary files refused
    std::optional<graphics_command::Display> display;      // a=T only
    std::uint8_t quiet = 0;

    // The command's action carries a transmission. Every medium but `direct` is read whole here.
    static Expected<LoadingImage, Error> init(lib::Allocator allocator, lib::TinyIo io,
                                                   const graphics_command::Command &command, const Limits &limits);
    // One more chunk of the direct medium.
    std::expected<void, Error> addData(lib::Allocator allocator, std::span<const std::uint8_t> bytes);
    // Inflates, decodes and checks the collected bytes. On success the image owns them and this
    // loading image is left empty.
    Expected<Image, Error> complete(lib::Allocator allocator);
    void deinit(lib::Allocator allocator);

    // The bytes of a shared-memory object of `object_size` to copy for `image`, given S and O.
    static Expected<Range, Error> sharedMemoryRange(const Image &image, std::uint32_t size, std::uint32_t offset,
                                                         std::uint64_t object_size);
};

} // namespace quorvel::kitty::graphics_image
