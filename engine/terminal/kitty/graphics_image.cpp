/*
 * Turns the payload of a transmission into an Image that owns its pixels. LoadingImage::init
 * gathers bytes from the command itself, a file or a shared memory object, addData appends further
 * chunks, and complete inflates, decodes PNG, checks the length against the dimensions and hands
 * the pixels over. The stages work on one ByteBuffer in the LoadingImage, each replacing it with
 * its own output, and data longer than max_size is refused. The LoadingImage needs deinit even
 * after complete, because a failed stage leaves its bytes there.
 */
#include "terminal/kitty/graphics_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "datastruct/limited_allocator.h"
#include "lib/panic.h"
#include "sys/decode_png.h"

namespace quorvel::kitty::graphics_image {

namespace {

constexpr std::string_view scope = "kitty_gfx";

std::string_view textOf(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char *>(b.data()), b.size()};
}

// Exactly `len` bytes owned by `allocator`, keeping the first `len` of `buffer`; the buffer is
// handed over (or freed) either way. Empty on failure.
std::span<std::uint8_t> shrinkToLength(lib::Allocator allocator, ByteBuffer &buffer, std::size_t len) {
    std::span<std::uint8_t> out;
    if (len == 0) {
        buffer.free(allocator);
        return {};
    }
    // The span returned here is later freed by its own length, so the allocation must be exactly
    // that long. Spare capacity is given back in place where the allocator can do so; otherwise
    // the bytes move to an exact copy.
    if (buffer.capacity == len || allocator.resize(buffer.items, buffer.capacity, 1, len)) {
        out = std::span(buffer.items, len);
    } else {
        auto exact = allocator.allocArray<std::uint8_t>(len);
        // The buffer is still intact at this point and stays with the LoadingImage, whose deinit
        // frees it.
        if (exact.empty()) return {};
        std::memcpy(exact.data(), buffer.items, len);
        allocator.free(buffer.items, buffer.capacity, 1);
        out = exact;
    }
    buffer = ByteBuffer{};
    return out;
}

// An owned scratch buffer of the allocator, freed at the end of the scope.
struct Scratch {
    lib::Allocator allocator;
    std::span<std::uint8_t> bytes;
    Scratch(lib::Allocator a, std::size_t n) : allocator(a), bytes(a.allocArray<std::uint8_t>(n)) {}
    ~Scratch() { allocator.freeArray(bytes); }
    // Copying is ruled out because two copies would free the same bytes.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    bool ok() const { return !bytes.empty(); }
};

struct CloseOnExit {
    lib::TinyIo io;
    lib::Handle fd;
    ~CloseOnExit() { io.fileClose(fd); }
};

// The real path of an open image file, refused when it lies among the system's virtual files.
// Either the path's length in `buffer` or the name of the failure.
std::expected<std::size_t, std::string_view> validatedRealPath(lib::TinyIo io, lib::Handle fd,
                                                               std::span<std::uint8_t> buffer) {
    // The path is resolved from the open handle and not from the name the client sent, so the
    // checks apply to the file that will be read, even through a symbolic link.
    auto len = io.fileRealPath(fd, buffer);
    if (!len) return std::unexpected(lib::ioErrorName(len.error()));
    const std::string_view path = textOf(buffer.first(*len));
    // Device files are refused but shared memory files are allowed: /dev/zero fails while
    // /dev/shm/img passes.
    const bool virtual_file = path.starts_with("/proc/") || path.starts_with("/sys/") ||
                              (path.starts_with("/dev/") && !path.starts_with("/dev/shm/"));
    if (virtual_file) return std::unexpected(errorName(Error::InvalidData));
    return *len;
}

// Steps shared by both file media once the file is open and validated: kind, seek and read.
std::expected<void, Error> readOpenFile(lib::Allocator allocator, lib::TinyIo io, lib::Handle fd,
                                        const graphics_command::Transmission &t, ByteBuffer &out) {
    auto st = io.fileStat(fd);
    if (!st) {
        log::warn(scope, "failed to stat file: ", st.error());
        return std::unexpected(Error::InvalidData);
    }
    // Directories, pipes and devices have no fixed content to read, and a pipe could block the
    // terminal.
    if (st->kind != lib::FileKind::file) {
        log::warn(scope, "file is not a regular file kind=.", lib::fileKindName(st->kind));
        return std::unexpected(Error::InvalidData);
    }
    std::uint8_t reader_buffer[4096];
    lib::FileReader reader(io, fd, reader_buffer);
    if (t.offset != 0) {
        if (auto s = reader.seekTo(t.offset); !s) {
            log::warn(scope, "failed to seek to offset ", t.offset, ": ", s.error());
            return std::unexpected(Error::InvalidData);
        }
    }
    if (t.size == 0) {
        // To the end, within the limit: one byte past it shows the file is longer.
        std::optional<lib::IoError> read_error;
        bool failed = false;
        while (true) {
            if (out.len == out.capacity) {
                // The capacity grows from 0 to 4096, then 12288, then 28672, and so on up to
                // max_size + 1. It cannot be full at that last size here, since the length check
                // below would already have ended the loop.
                const std::size_t grown = std::min<std::size_t>(max_size + 1, out.capacity * 2 + 4096);
                if (!out.setCapacity(allocator, grown)) {
                    failed = true;
                    break;
                }
            }
            auto got = reader.readSome(std::span(out.items + out.len, out.capacity - out.len));
            if (!got) {
                read_error = reader.lastError();
                failed = true;
                break;
            }
            // Zero bytes read means the end of the file and is the loop's only successful exit.
            if (*got == 0) break;
            out.len += *got;
            if (out.len > max_size) {
                failed = true;
                break;
            }
        }
        // Running out of memory and passing the limit leave read_error unset, so both are logged
        // as null. All three failures are reported as InvalidData, unlike the sized read below,
        // which tells OutOfMemory apart.
        if (!failed) return {};
        if (read_error)
            log::warn(scope, "failed to read image file: ", *read_error);
        else
            log::warn(scope, "failed to read image file: null");
        return std::unexpected(Error::InvalidData);
    }
    if (t.size > max_size) return std::unexpected(Error::InvalidData);
    if (!out.setCapacity(allocator, t.size)) {
        log::warn(scope, "failed to read image file: error.OutOfMemory");
        return std::unexpected(Error::OutOfMemory);
    }
    // A file shorter than the requested size is an error; no partial data is accepted. The length
    // is set only after the full read, so a failed one leaves the buffer counting as empty.
    if (auto r = reader.readExact(std::span(out.items, t.size)); !r) {
        if (r.error() == lib::FileReader::Error::ReadFailed)
            log::warn(scope, "failed to read image file: ", reader.lastError());
        else
            log::warn(scope, "failed to read image file: error.", lib::fileReaderErrorName(r.error()));
        return std::unexpected(Error::InvalidData);
    }
    out.len = t.size;
    return {};
}

// Matches whole path components: with dir /tmp, both /tmp and /tmp/a match but /tmpfile does not.
// The equal-size test comes before the index, which would otherwise read past the end of path.
bool inTempDir(std::string_view path, std::string_view dir) {
    if (dir.empty() || !path.starts_with(dir)) return false;
    return path.size() == dir.size() || dir.back() == '/' || path[dir.size()] == '/';
}

std::expected<void, Error> readFile(lib::Allocator allocator, lib::TinyIo io, std::span<const std::uint8_t> path,
                                    const graphics_command::Transmission &t,
                                    std::optional<std::span<const std::uint8_t>> temp_dir, ByteBuffer &out) {
    // Plain files are read once their real path is accepted. Temporary ones must also lie in a
    // temporary directory and carry the protocol's marker in their path, because they are deleted
    // afterwards.
    const bool temporary = t.medium == Medium::temporary_file;
    Scratch real(allocator, lib::max_path_bytes);
    if (!real.ok()) return std::unexpected(Error::OutOfMemory);
    auto fd = io.dirOpenFile(lib::cwd, path);
    if (!fd) {
        log::warn(scope, "failed to open image file: ", fd.error());
        return std::unexpected(Error::InvalidData);
    }
    CloseOnExit closer{io, *fd};
    auto real_len = validatedRealPath(io, *fd, real.bytes);
    if (!real_len) {
        log::warn(scope, "failed to validate image file path: error.", real_len.error());
        return std::unexpected(Error::InvalidData);
    }
    const std::span<const std::uint8_t> real_path = real.bytes.first(*real_len);
    if (!temporary) return readOpenFile(allocator, io, *fd, t, out);

    const std::string_view real_text = textOf(real_path);
    bool in_temp = inTempDir(real_text, "/tmp") || inTempDir(real_text, "/dev/shm");
    if (!in_temp && temp_dir) in_temp = inTempDir(real_text, textOf(*temp_dir));
    // On macOS /tmp is a symbolic link to /private/tmp, so a resolved path there starts with the
    // longer form.
    if (!in_temp) in_temp = inTempDir(real_text, "/private/tmp");
    // real_text has its links resolved but the configured directory may not, so the directory is
    // resolved too before giving up. A failure to resolve it simply leaves in_temp false.
    if (!in_temp && temp_dir && !temp_dir->empty()) {
        Scratch resolved(allocator, lib::max_path_bytes);
        if (resolved.ok())
            if (auto n = io.dirRealPathFile(lib::cwd, *temp_dir, resolved.bytes))
                in_temp = inTempDir(real_text, textOf(resolved.bytes.first(*n)));
    }
    if (!in_temp) return std::unexpected(Error::TemporaryFileNotInTempDir);
    // Both refusals come before reading and deletion, so a file that fails these tests stays on
    // disk.
    if (real_text.find("tty-graphics-protocol") == std::string_view::npos)
        return std::unexpected(Error::TemporaryFileNotNamedCorrectly);
    auto result = readOpenFile(allocator, io, *fd, t, out);
    // The file is removed whether or not the read worked, and by its resolved path, so a link used
    // to name it is not what gets deleted. A failed deletion is logged and does not change the
    // result.
    if (auto d = io.dirDeleteFile(lib::cwd, real_path); !d)
        log::warn(scope, "failed to delete temporary file: ", d.error());
    return result;
}

// errno as ".NOENT": its symbolic name without the leading E.
std::string_view errnoTag(int e) {
    const char *name = strerrorname_np(e);
    if (!name) return "UNKNOWN";
    std::string_view n(name);
    if (n.starts_with('E')) n.remove_prefix(1);
    return n;
}

std::string_view mmapErrorName(int e) {
    switch (e) {
    case EACCES: return "AccessDenied";
    case EPERM: return "PermissionDenied";
    case EAGAIN: return "LockedMemoryLimitExceeded";
    case ENOMEM: return "OutOfMemory";
    case EMFILE: return "ProcessFdQuotaExceeded";
    case ENFILE: return "SystemFdQuotaExceeded";
    default: return "Unexpected";
    }
}

std::expected<void, Error> readSharedMemory(lib::Allocator allocator, lib::TinyIo io,
                                            std::span<const std::uint8_t> name_bytes, const Image &image,
                                            const graphics_command::Transmission &t, ByteBuffer &out) {
    const std::string_view name = textOf(name_bytes);
    // An embedded zero would make shm_open see a shorter name than the one checked here. The
    // length limit also keeps the copy and its terminator inside cname, so max_shm_name must stay
    // below max_path_bytes.
    if (name.empty() || name.size() > max_shm_name || name == "/" || name.find('\0') != std::string_view::npos) {
        log::warn(scope, "invalid shared memory name");
        return std::unexpected(Error::InvalidData);
    }
    char cname[lib::max_path_bytes];
    std::memcpy(cname, name.data(), name.size());
    cname[name.size()] = 0;
    const int fd = ::shm_open(cname, O_RDONLY, 0);
    if (fd < 0) {
        log::warn(scope, "unable to open shared memory ", name, ": .", errnoTag(errno));
        return std::unexpected(Error::InvalidData);
    }
    // Whatever happens next, the object goes: the client handed it over.
    struct Release {
        // Points at cname, which is declared earlier and so outlives this object.
        lib::TinyIo io;
        int fd;
        const char *name;
        ~Release() {
            ::shm_unlink(name);
            io.fileClose(fd);
        }
    } release{io, fd, cname};

    auto st = io.fileStat(fd);
    if (!st) {
        log::warn(scope, "unable to fstat shared memory ", name, ": ", st.error());
        return std::unexpected(Error::InvalidData);
    }
    // mmap rejects a length of zero.
    if (st->size == 0) return std::unexpected(Error::InvalidData);
    auto range = LoadingImage::sharedMemoryRange(image, t.size, t.offset, st->size);
    if (!range) return std::unexpected(range.error());
    // The whole object is mapped from its start, because mmap needs a page-aligned offset and the
    // client's offset can be any number. The range was checked against the same size that is
    // mapped.
    void *map = ::mmap(nullptr, st->size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        log::warn(scope, "unable to mmap shared memory ", name, ": error.", mmapErrorName(errno));
        return std::unexpected(Error::InvalidData);
    }
    // The outcome is kept in a flag so that munmap runs before an allocation failure is returned.
    // An empty range copies nothing and still succeeds, leaving the later checks in complete to
    // judge the empty data.
    const bool copied = range->length == 0 || out.setCapacity(allocator, range->length);
    if (copied && range->length != 0) {
        std::memcpy(out.items, static_cast<const std::uint8_t *>(map) + range->start, range->length);
        out.len = range->length;
    }
    ::munmap(map, st->size);
    if (!copied) return std::unexpected(Error::OutOfMemory);
    return {};
}

// zlib's state comes from the engine's allocator; each block remembers its size in front.
constexpr std::size_t zlib_header = 16;

voidpf zlibAlloc(voidpf opaque, uInt items, uInt size) {
    const auto *allocator = static_cast<const lib::Allocator *>(opaque);
    // Widened before multiplying, as the product of two 32-bit counts may not fit in 32 bits.
    const std::size_t n = std::size_t{items} * size;
    auto *block = static_cast<std::uint8_t *>(allocator->alloc(n + zlib_header, 16));
    if (!block) return Z_NULL;
    std::memcpy(block, &n, sizeof n);
    // zlib is given the address after the header. The header is as large as the requested
    // alignment, so that address is still aligned to 16.
    return block + zlib_header;
}

void zlibFree(voidpf opaque, voidpf address) {
    if (!address) return;
    const auto *allocator = static_cast<const lib::Allocator *>(opaque);
    // zlib passes back only the address, but the allocator needs the size, which is read from in
    // front of the block.
    auto *block = static_cast<std::uint8_t *>(address) - zlib_header;
    std::size_t n;
    std::memcpy(&n, block, sizeof n);
    allocator->free(block, n + zlib_header, 16);
}

std::expected<void, Error> inflateBuffer(lib::Allocator allocator, LoadingImage &loading) {
    const Image &image = loading.image;
    // For raw formats the dimensions tell the inflated size, so the first buffer usually fits: 100
    // by 50 in RGBA gives 20000 bytes. For PNG, or when the dimensions are missing or out of
    // range, the guess is twice the compressed length. The clamp keeps it at 1 or more even for
    // empty input.
    std::optional<std::uint64_t> expected_len;
    if (image.format != Format::png && image.width >= 1 && image.width <= max_dimension && image.height >= 1 &&
        image.height <= max_dimension)
        expected_len = std::uint64_t{image.width} * image.height * bytesPerPixel(image.format);
    std::uint64_t first = expected_len ? *expected_len : std::uint64_t{loading.data.len} * 2;
    first = std::clamp<std::uint64_t>(first, 1, max_size);

    ByteBuffer output;
    if (!output.setCapacity(allocator, first)) return std::unexpected(Error::OutOfMemory);
    const auto failed = [&](Error e) {
        output.free(allocator);
        return std::unexpected(e);
    };

    // zlib keeps a pointer to this copy and uses it again in inflateEnd. It is declared before the
    // End guard so that it is still alive when the guard runs.
    lib::Allocator zlib_allocator = allocator;
    z_stream stream{};
    stream.zalloc = &zlibAlloc;
    stream.zfree = &zlibFree;
    stream.opaque = &zlib_allocator;
    const int init = inflateInit(&stream);
    if (init != Z_OK) {
        if (init == Z_MEM_ERROR) return failed(Error::OutOfMemory);
        log::warn("wuffs_zlib", "decode err=", stream.msg ? stream.msg : "initialize failed");
        return failed(Error::DecompressionFailed);
    }
    struct End {
        z_stream &s;
        ~End() { inflateEnd(&s); }
    } end{stream};

    stream.next_in = loading.data.items;
    // zlib counts in uInt, so max_size, which bounds this length, must stay within that type's
    // range.
    stream.avail_in = static_cast<uInt>(loading.data.len);
    while (true) {
        // Worked out anew each round from total_out, since growing the output may have moved it.
        stream.next_out = output.items + stream.total_out;
        stream.avail_out = static_cast<uInt>(output.capacity - stream.total_out);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        if (status == Z_MEM_ERROR) return failed(Error::OutOfMemory);
        // zlib may report either status when it merely lacks room, so a full output means grow and
        // retry, not failure.
        if ((status == Z_OK || status == Z_BUF_ERROR) && stream.avail_out == 0) {
            // The output is full: double it, up to the limit.
            if (output.capacity >= max_size) {
                log::warn("wuffs_zlib", "decode err=short write");
                return failed(Error::DecompressionFailed);
            }
            const std::size_t more = std::min<std::size_t>(output.capacity, max_size - output.capacity);
            // setCapacity copies only len bytes when it has to move the buffer, so len must first
            // cover what has been inflated so far.
            output.len = stream.total_out;
            if (!output.setCapacity(allocator, output.capacity + more)) return failed(Error::OutOfMemory);
            continue;
        }
        if (status == Z_OK) continue;
        // The input ended before the stream did, or the stream is malformed.
        log::warn("wuffs_zlib", "decode err=", status == Z_BUF_ERROR || !stream.msg ? "short read" : stream.msg);
        return failed(Error::DecompressionFailed);
    }
    // Bytes left over after the end of the stream make the whole payload invalid.
    if (stream.avail_in != 0) return failed(Error::DecompressionFailed);
    output.len = stream.total_out;
    loading.data.free(allocator);
    loading.data = output;
    // Marks the data as plain, so a PNG that was sent compressed goes on to decodePng as ordinary
    // PNG bytes.
    loading.image.compression = Compression::none;
    return {};
}

std::expected<void, Error> decodePng(lib::Allocator allocator, LoadingImage &loading) {
    const sys::DecodePng decoder = sys::decodePng();
    if (!decoder) return std::unexpected(Error::UnsupportedFormat);
    // Caps what the decoder may allocate at max_size, so a small file with huge dimensions cannot
    // exhaust memory. exceeded() later separates hitting this cap, which is the data's fault, from
    // a real shortage of memory.
    datastruct::LimitedAllocator limited(allocator, max_size);
    auto decoded = decoder(limited.allocator(), loading.data.bytes());
    if (!decoded) {
        if (decoded.error() == sys::DecodePngError::OutOfMemory)
            return std::unexpected(limited.exceeded() ? Error::InvalidData : Error::OutOfMemory);
        return std::unexpected(Error::InvalidData);
    }
    const std::span<std::uint8_t> pixels = decoded->pixels;
    if (pixels.size() > max_size) {
        log::warn(scope, "png image too large size=", pixels.size(), " max_size=", max_size);
        limited.allocator().freeArray(pixels);
        return std::unexpected(Error::InvalidData);
    }
    // The pixels were allocated through the limited allocator, which ends with this function. They
    // are copied into a buffer of the main allocator and freed through the one they came from.
    ByteBuffer fresh;
    const std::size_t len = pixels.size();
    if (!fresh.setCapacity(allocator, len + len / 2 + 128)) {
        limited.allocator().freeArray(pixels);
        return std::unexpected(Error::OutOfMemory);
    }
    if (len) std::memcpy(fresh.items, pixels.data(), len);
    fresh.len = len;
    limited.allocator().freeArray(pixels);
    loading.data.free(allocator);
    loading.data = fresh;
    // The decoded size replaces whatever the client declared, and complete then checks this new
    // size against the limits.
    loading.image.width = decoded->width;
    loading.image.height = decoded->height;
    loading.image.format = Format::rgba;
    return {};
}

} // namespace

// ---- Image

std::span<std::uint8_t> Image::frameData(std::uint32_t frame) const {
    // Frame numbers start at 1, and 1 is the image itself, so the animation holds the rest from
    // index 0: frame 2 is index 0 and frame 5 is index 3. A missing frame gives an empty span.
    if (frame == 0) return {};
    if (frame == 1) return pixels();
    if (!animation) return {};
    return animation->frameData(frame - 2);
}

void Image::deinit(lib::Allocator allocator) {
    // When is_count is set there are no owned bytes to free. Resetting both members afterwards
    // lets deinit run again without freeing anything twice.
    if (!data.is_count) allocator.freeArray(data.owned);
    data = Data{};
    graphics_animation::Animation::destroy(allocator, animation);
    animation = nullptr;
}

// ---- ByteBuffer

bool ByteBuffer::setCapacity(lib::Allocator allocator, std::size_t new_capacity) {
    if (new_capacity == capacity) return true;
    // Capacity may shrink, but not below the bytes in use.
    QUORVEL_ASSERT(new_capacity >= len);
    if (items && allocator.resize(items, capacity, 1, new_capacity)) {
        capacity = new_capacity;
        return true;
    }
    // The new block is obtained before the old one is released, so a failed allocation leaves the
    // contents and capacity as they were.
    auto *fresh = static_cast<std::uint8_t *>(allocator.alloc(new_capacity, 1));
    if (!fresh) return false;
    if (len) std::memcpy(fresh, items, len);
    if (items) allocator.free(items, capacity, 1);
    items = fresh;
    capacity = new_capacity;
    return true;
}

void ByteBuffer::free(lib::Allocator allocator) {
    if (items) allocator.free(items, capacity, 1);
    *this = ByteBuffer{};
}

// ---- LoadingImage

Expected<LoadingImage, Error> LoadingImage::init(lib::Allocator allocator, lib::TinyIo io,
                                                      const graphics_command::Command &command, const Limits &limits) {
    // The caller must pass a command that carries a transmission; anything else stops at the
    // assertion.
    const graphics_command::Transmission *t = command.transmission();
    QUORVEL_ASSERT(t != nullptr);
    if (t->bad_format) return std::unexpected(Error::UnsupportedFormat);

    LoadingImage loading;
    loading.image.id = t->image_id;
    loading.image.number = t->image_number;
    loading.image.width = t->width;
    loading.image.height = t->height;
    loading.image.format = t->format;
    loading.image.compression = t->compression;
    loading.image.flags = t->N & Image::flag_n;
    loading.reply = Reply{"OK", t->image_id, t->image_number, t->placement_id, 0};
    if (limits.hasTempDir()) loading.temp_dir = limits.tempDir();
    // The display part is kept only for the combined action, as the last chunk of a transfer need
    // not repeat it.
    if (const graphics_command::Display *d = command.display();
        d && command.action == graphics_command::Action::transmit_and_display)
        loading.display = *d;
    loading.quiet = command.quiet;

    // Failures after this point release what was already collected, so the caller gets an error
    // and nothing to free.
    const auto failed = [&](Error e) {
        loading.deinit(allocator);
        return std::unexpected(e);
    };
    // With the direct medium the payload is the image data itself, possibly its first chunk. For
    // the other media it is a file path or the name of a shared memory object.
    if (t->medium == Medium::direct) {
        if (auto r = loading.addData(allocator, command.payload); !r) return failed(r.error());
        return loading;
    }

    // Refused before anything is opened, so a temporary file or shared memory object is not used
    // up for a PNG that could not be decoded. Direct PNG data is refused later, in complete.
    if (t->format == Format::png && !sys::decodePng()) return failed(Error::UnsupportedMedium);
    const bool accepted = (t->medium == Medium::file && limits.file()) ||
                          (t->medium == Medium::temporary_file && limits.hasTempDir()) ||
                          (t->medium == Medium::shared_memory && limits.sharedMemory());
    if (!accepted) return failed(Error::UnsupportedMedium);
    const std::span<const std::uint8_t> path = command.payload;
    // A zero byte would end the path early once it is passed to the system as a C string.
    if (std::find(path.begin(), path.end(), 0) != path.end()) {
        log::warn(scope, "invalid image path: BadPathName");
        return failed(Error::InvalidData);
    }
    const auto read = t->medium == Medium::shared_memory
                          ? readSharedMemory(allocator, io, path, loading.image, *t, loading.data)
                          : readFile(allocator, io, path, *t, loading.temp_dir, loading.data);
    if (!read) return failed(read.error());
    return loading;
}

std::expected<void, Error> LoadingImage::addData(lib::Allocator allocator, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    QUORVEL_ASSERT(bytes.size() <= SIZE_MAX - data.len);
    const std::size_t new_len = data.len + bytes.size();
    // Checked before the buffer is touched, so a refused chunk leaves the earlier data unchanged.
    if (new_len > max_size) {
        log::warn(scope, "image data too large max_size=", max_size);
        return std::unexpected(Error::InvalidData);
    }
    // Grows by half plus 128 so that many small chunks do not each cause a copy: needing 4096
    // bytes reserves 6272.
    if (data.capacity < new_len && !data.setCapacity(allocator, new_len + new_len / 2 + 128))
        return std::unexpected(Error::OutOfMemory);
    std::memcpy(data.items + data.len, bytes.data(), bytes.size());
    data.len = new_len;
    return {};
}

Expected<Image, Error> LoadingImage::complete(lib::Allocator allocator) {
    // The order matters: a PNG may itself be compressed, and its dimensions are known only after
    // decoding, so they are checked last.
    if (image.compression == Compression::zlib_deflate)
        if (auto r = inflateBuffer(allocator, *this); !r) return std::unexpected(r.error());
    if (image.format == Format::png)
        if (auto r = decodePng(allocator, *this); !r) return std::unexpected(r.error());
    if (image.width == 0 || image.height == 0) return std::unexpected(Error::DimensionsRequired);
    if (image.width > max_dimension || image.height > max_dimension) return std::unexpected(Error::DimensionsTooLarge);

    const std::uint32_t bpp = bytesPerPixel(image.format);
    const std::uint64_t expected_len = std::uint64_t{bpp} * image.width * image.height;
    // A frame may bring more bytes than it needs and is cut to size, while an image must match
    // exactly. For 2 by 3 RGBA pixels 24 bytes are expected: 25 pass for a frame but are refused
    // for an image, and 23 fail for both.
    if (frame) {
        if (data.len < expected_len) {
            log::warn(scope, "insufficient frame data image id=", image.id, " expected_len=", expected_len,
                      " actual_len=", data.len);
            return std::unexpected(Error::InsufficientData);
        }
        data.len = expected_len;
    } else if (data.len != expected_len) {
        log::warn(scope, "unexpected length image id=", image.id, " width=", image.width, " height=", image.height,
                  " bpp=", bpp, " expected_len=", expected_len, " actual_len=", data.len);
        return std::unexpected(Error::InvalidData);
    }
    const std::span<std::uint8_t> pixels = shrinkToLength(allocator, data, expected_len);
    // Both dimensions are nonzero by now, so expected_len is too, and an empty result can only
    // mean that memory ran out.
    if (pixels.empty()) return std::unexpected(Error::OutOfMemory);
    Image result = image;
    result.data = Image::Data{};
    result.data.owned = pixels;
    // The pixels now belong to result. Clearing image and the emptied data buffer lets the later
    // deinit run without freeing them.
    image = Image{};
    return result;
}

void LoadingImage::deinit(lib::Allocator allocator) {
    image.deinit(allocator);
    data.free(allocator);
}

Expected<LoadingImage::Range, Error> LoadingImage::sharedMemoryRange(const Image &image, std::uint32_t size,
                                                                          std::uint32_t offset,
                                                                          std::uint64_t object_size) {
    std::uint64_t expected_len = 0;
    if (image.format != Format::png) {
        // Oversized dimensions are turned away before the multiplication, which keeps the product
        // within range.
        if (image.width > max_dimension || image.height > max_dimension)
            return std::unexpected(Error::DimensionsTooLarge);
        expected_len = std::uint64_t{image.width} * image.height * bytesPerPixel(image.format);
    }
    // Ensures that the subtraction below cannot wrap. An offset equal to the size is allowed and
    // leaves nothing available.
    if (offset > object_size) return std::unexpected(Error::InvalidData);
    const std::uint64_t available = object_size - offset;
    std::uint64_t length;
    // An explicit size wins. Otherwise raw pixels take what their dimensions need, and compressed
    // or PNG data, whose length cannot be derived, takes the rest of the object. At offset 96 in a
    // 4096-byte object, a raw 10 by 10 RGBA image takes 400 bytes and a PNG takes 4000.
    if (size != 0)
        length = size;
    else if (image.compression == Compression::none && image.format != Format::png)
        length = expected_len;
    else
        length = available;
    if (length > available || length > max_size) return std::unexpected(Error::InvalidData);
    return Range{offset, length};
}

} // namespace quorvel::kitty::graphics_image
