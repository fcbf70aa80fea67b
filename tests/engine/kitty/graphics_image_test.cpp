// Kitty image loading: every medium, compression, the PNG hook, and the checks of size and
// length that decide what becomes an image.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "simd/base64.h"
#include "support/failing_allocator.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "sys/decode_png.h"
#include "terminal/kitty/graphics_image.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using namespace quorvel::kitty::graphics_image;
using kitty::graphics_command::Command;
using kitty::graphics_command::Parser;
using Limits = LoadingImage::Limits;
using Error = quorvel::kitty::graphics_image::Error;
using Format = quorvel::kitty::graphics_image::Format;
using Compression = quorvel::kitty::graphics_image::Compression;
namespace fs = std::filesystem;

// Only a view: the text behind it has to outlive the span, which holds for literals and for
// temporaries used within one full expression.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

struct Base64Out {
    std::string out;
    Result<void> writeAll(std::string_view s) {
        out += s;
        return {};
    }
};

// A command from its control data and raw (not yet encoded) payload.
Command command(std::string_view control, std::string_view payload = {}, lib::Allocator alloc = {}) {
    Base64Out b64;
    (void)simd::base64::encodeTo(b64, bytes(payload));
    Parser parser(alloc, 1u << 30);
    std::string content(control);
    if (!payload.empty()) content += ";" + b64.out;
    EXPECT_TRUE(parser.feedSlice(bytes(content)));
    // A parse failure is recorded as a test failure and an empty Command goes back, so callers
    // need no check of their own. They do have to release the result with deinit.
    auto c = parser.complete();
    EXPECT_TRUE(c) << control;
    return c ? std::move(*c) : Command{};
}

// Allows files, temporary files and shared memory. The default directory is one that should not
// exist, so temporary files are then accepted only from built-in places such as /tmp.
Limits allMedia(std::span<const std::uint8_t> temp_dir = bytes("/nonexistent-dir")) {
    Limits l;
    l.setFile(true);
    l.setSharedMemory(true);
    l.setTempDir(temp_dir);
    return l;
}

// init then complete, as one transfer; the image's pixels as text.
std::expected<std::string, Error> load(std::string_view control, std::string_view payload,
                                       const Limits &limits = Limits::directOnly()) {
    Command c = command(control, payload);
    auto loading = LoadingImage::init({}, lib::TinyIo::system(), c, limits);
    // Released before the load is finished, so the loading record cannot depend on the command's
    // payload any longer.
    c.deinit({});
    if (!loading) return std::unexpected(loading.error());
    auto image = loading->complete({});
    // The image owns its pixels by now, so they can be read after the loading record is gone; they
    // are copied into a string before the image is released too.
    loading->deinit({});
    if (!image) return std::unexpected(image.error());
    std::string pixels(reinterpret_cast<const char *>(image->pixels().data()), image->pixels().size());
    image->deinit({});
    return pixels;
}

// compressBound gives the worst-case size for the buffer; compress then writes the real length
// back into len and the string is cut to it.
std::string zlibCompress(std::string_view raw) {
    uLongf len = compressBound(raw.size());
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
    out.resize(len);
    return out;
}

// The length must match exactly: width x height x 3 bytes for f=24 and x 4 when no f is given, so
// the 2 x 1 image takes 6 bytes and the 1 x 2 one takes 8.
TEST(KittyImageLoading, DirectPixelsAndTheirChecks) {
    EXPECT_EQ(*load("f=24,s=2,v=1,i=1", "abcdef"), "abcdef");
    EXPECT_EQ(*load("s=1,v=2", "abcdefgh"), "abcdefgh");
    struct Case {
        std::string_view control;
        std::string_view payload;
        Error error;
    } cases[] = {
        {"f=24,s=0,v=1", "abc", Error::DimensionsRequired},
        {"f=24,s=1,v=0", "abc", Error::DimensionsRequired},
        {"f=24,s=10001,v=1", "abc", Error::DimensionsTooLarge},
        {"f=8,s=1,v=1", "abcd", Error::UnsupportedFormat},
        {"f=100", "png?", Error::UnsupportedFormat}, // no decoder installed
        {"f=24,s=1,v=1", "abcd", Error::InvalidData}, // one byte too many
        {"f=24,s=2,v=1", "abc", Error::InvalidData},
    };
    for (const Case &c : cases) EXPECT_EQ(load(c.control, c.payload).error(), c.error) << c.control;

    CapturedLog log;
    EXPECT_FALSE(load("i=9,f=24,s=2,v=1", "abcdefg"));
    EXPECT_EQ(log.lines().back(), "kitty_gfx: unexpected length image id=9 width=2 height=1 bpp=3 expected_len=6 actual_len=7");
}

// Follows one record from first chunk to finished image: init takes ids, quiet level and display
// request from the command, addData appends bytes, and complete hands over the pixels.
TEST(KittyImageLoading, ChunksFramesAndTheLoadingRecord) {
    Command first = command("a=T,i=4,I=5,p=6,f=24,s=2,v=1,N=3,q=1,m=1,c=7", "abc");
    auto loading = LoadingImage::init({}, lib::TinyIo::system(), first, Limits::directOnly());
    first.deinit({});
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->reply.message, "OK");
    EXPECT_EQ(loading->reply.image_id, 4u);
    EXPECT_EQ(loading->reply.image_number, 5u);
    EXPECT_EQ(loading->reply.placement_id, 6u);
    EXPECT_EQ(loading->quiet, 1);
    ASSERT_TRUE(loading->display);
    EXPECT_EQ(loading->display->columns, 7u);
    EXPECT_FALSE(loading->temp_dir);
    EXPECT_EQ(loading->image.flags, Image::flag_n);
    ASSERT_TRUE(loading->addData({}, bytes("")));
    ASSERT_TRUE(loading->addData({}, bytes("defXY")));
    // A frame keeps what it needs of a longer buffer; a plain image would refuse it.
    loading->frame = LoadingImage::FrameRequest{};
    auto image = loading->complete({});
    ASSERT_TRUE(image);
    // abc and defXY make 8 bytes, of which the first 2 x 1 x 3 = 6 are kept.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(image->pixels().data()), image->pixels().size()), "abcdef");
    EXPECT_EQ(image->id, 4u);
    EXPECT_TRUE(loading->data.bytes().empty());
    loading->deinit({});
    // Frames count from 1 and the first is the image itself; 0 and 2, which do not exist here,
    // give an empty span.
    EXPECT_EQ(image->frameData(1).size(), 6u);
    EXPECT_TRUE(image->frameData(0).empty());
    EXPECT_TRUE(image->frameData(2).empty());
    image->deinit({});

    CapturedLog log;
    Command short_frame = command("f=24,s=2,v=1,i=3", "abc");
    auto frame = LoadingImage::init({}, lib::TinyIo::system(), short_frame, Limits::directOnly());
    frame->frame = LoadingImage::FrameRequest{};
    // Too few bytes for a frame is an error of its own; a plain image with the same 3 bytes gets
    // InvalidData.
    EXPECT_EQ(frame->complete({}).error(), Error::InsufficientData);
    EXPECT_EQ(log.lines().back(), "kitty_gfx: insufficient frame data image id=3 expected_len=6 actual_len=3");
    frame->deinit({});
    short_frame.deinit({});
}

// One byte is already held when max_size more are offered, so the total goes over by exactly one.
TEST(KittyImageLoading, CollectedBytesStopAtTheLimit) {
    Command c = command("s=1,v=1", "x");
    auto loading = LoadingImage::init({}, lib::TinyIo::system(), c, Limits::directOnly());
    c.deinit({});
    ASSERT_TRUE(loading);
    // Never read: the length alone is refused, and the buffer stays as it was.
    void *huge = mmap(nullptr, max_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // The mapping reserves addresses without access rights, so reading even one byte of it would
    // crash the test.
    ASSERT_NE(huge, MAP_FAILED);
    CapturedLog log;
    EXPECT_EQ(loading->addData({}, std::span(static_cast<const std::uint8_t *>(huge), max_size)).error(),
              Error::InvalidData);
    EXPECT_EQ(log.lines().back(), "kitty_gfx: image data too large max_size=419430400");
    EXPECT_EQ(loading->data.len, 1u);
    munmap(huge, max_size);
    loading->deinit({});
}

TEST(KittyImageLoading, MediaRefusedByTheLimits) {
    TempDir dir;
    writeFile(dir.path() / "f", "abc");
    const std::string path = (dir.path() / "f").native();
    // The file is there with the right 3 bytes, so t=f fails only because the default limits admit
    // nothing but direct data.
    for (std::string_view t : {"t=f", "t=t", "t=s"}) {
        EXPECT_EQ(load(std::string(t) + ",f=24,s=1,v=1", path).error(), Error::UnsupportedMedium) << t;
        // PNG from anywhere but the payload needs a decoder first.
        EXPECT_EQ(load(std::string(t) + ",f=100", path, allMedia()).error(), Error::UnsupportedMedium) << t;
    }
    CapturedLog log;
    // The explicit length 3 keeps the NUL inside the path; built from the literal alone, the view
    // would stop after the a.
    EXPECT_EQ(load("t=f,f=24,s=1,v=1", std::string_view("a\0b", 3), allMedia()).error(), Error::InvalidData);
    EXPECT_EQ(log.lines().back(), "kitty_gfx: invalid image path: BadPathName");
}

// O is the start and S the number of bytes. Without S the read goes on to the end, so O=2 gives 8
// of the 10 bytes, just right for 1 x 2 RGBA.
TEST(KittyImageLoading, Files) {
    TempDir dir;
    const fs::path file = dir.path() / "pixels";
    writeFile(file, "0123456789");
    EXPECT_EQ(*load("t=f,f=24,s=2,v=1,O=2,S=6", file.native(), allMedia()), "234567");
    EXPECT_EQ(*load("t=f,s=1,v=2,O=2", file.native(), allMedia()), "23456789");
    EXPECT_TRUE(fs::exists(file)); // only temporary files are deleted

    // A link in an ordinary folder that leads into /dev must be refused like a path naming /dev
    // directly, so the check has to consider the link's target.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    struct Case {
        std::string control;
        std::string path;
        std::string line;
    } cases[] = {
        {"t=f,s=1,v=1", (dir.path() / "missing").native(), "failed to open image file: error.FileNotFound"},
        {"t=f,s=1,v=1", dir.path().native(), "file is not a regular file kind=.directory"},
        {"t=f,s=1,v=1", "/dev/null", "failed to validate image file path: error.InvalidData"},
        {"t=f,s=1,v=1", (dir.path() / "zero").native(), "failed to validate image file path: error.InvalidData"},
        {"t=f,s=1,v=1,S=11", file.native(), "failed to read image file: error.EndOfStream"},
        {"t=f,s=1,v=1,O=20,S=1", file.native(), "failed to read image file: error.EndOfStream"},
    };
    for (const Case &c : cases) {
        CapturedLog log;
        EXPECT_EQ(load(c.control, c.path, allMedia()).error(), Error::InvalidData) << c.path;
        ASSERT_FALSE(log.lines().empty()) << c.path;
        EXPECT_EQ(log.lines().back(), "kitty_gfx: " + c.line) << c.path;
    }
    CapturedLog quiet;
    // One byte above the largest size allowed, 419430400. This is refused without a log line,
    // unlike the cases above.
    EXPECT_EQ(load("t=f,s=1,v=1,S=419430401", file.native(), allMedia()).error(), Error::InvalidData);
    EXPECT_TRUE(quiet.lines().empty());
}

// A folder outside every built-in temporary directory, for the directory rule.
class OutsideDir {
public:
    OutsideDir() {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string. The
        // folder goes under the working directory, since one in /tmp would pass the directory
        // rule.
        std::string pattern = (fs::current_path() / "kitty-outside-XXXXXX").native();
        path_ = mkdtemp(pattern.data());
    }
    ~OutsideDir() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// A temporary file must carry tty-graphics-protocol in its name and lie in a temporary directory.
// Failing either check leaves the file alone; once both pass, deletion is attempted even if the
// load then fails.
TEST(KittyImageLoading, TemporaryFiles) {
    const fs::path tmp = fs::path("/tmp") / ("vesk-" + std::to_string(getpid()) + "-a-tty-graphics-protocol-b");
    writeFile(tmp, "abc");
    EXPECT_EQ(*load("t=t,f=24,s=1,v=1", tmp.native(), allMedia()), "abc");
    EXPECT_FALSE(fs::exists(tmp));

    // Deleted whatever the outcome once the name passed: here the length is wrong.
    writeFile(tmp, "abcd");
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", tmp.native(), allMedia()).error(), Error::InvalidData);
    EXPECT_FALSE(fs::exists(tmp));

    // Refused for its name: left in place.
    TempDir in_tmp;
    const fs::path unnamed = in_tmp.path() / "pixels";
    writeFile(unnamed, "abc");
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", unnamed.native(), allMedia()).error(), Error::TemporaryFileNotNamedCorrectly);
    EXPECT_TRUE(fs::exists(unnamed));

    OutsideDir outside;
    // With the build tree under /tmp this folder would not count as outside, so the remaining
    // checks are skipped; those above have run by then.
    if (std::string_view(outside.path().native()).starts_with("/tmp")) GTEST_SKIP() << "the build tree is in /tmp";
    const fs::path far = outside.path() / "tty-graphics-protocol";
    writeFile(far, "abc");
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", far.native(), allMedia()).error(), Error::TemporaryFileNotInTempDir);
    EXPECT_TRUE(fs::exists(far));
    // A link in /tmp is judged by where it leads.
    const fs::path link = in_tmp.path() / "tty-graphics-protocol-link";
    fs::create_symlink(far, link);
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", link.native(), allMedia()).error(), Error::TemporaryFileNotInTempDir);
    EXPECT_TRUE(fs::exists(far));

    // The configured directory counts, as given and resolved, but only as a whole component.
    const std::string dir = outside.path().native();
    // Without its last character the configured path is still a string prefix of the file's path
    // but names a different folder, so a bare prefix comparison would accept the file.
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", far.native(), allMedia(bytes(dir.substr(0, dir.size() - 1)))).error(),
              Error::TemporaryFileNotInTempDir);
    EXPECT_EQ(*load("t=t,f=24,s=1,v=1", far.native(), allMedia(bytes(dir))), "abc");
    EXPECT_FALSE(fs::exists(far));
    writeFile(far, "abc");
    // The /. form matches the folder only once it is resolved.
    const std::string dotted = dir + "/.";
    EXPECT_EQ(*load("t=t,f=24,s=1,v=1", far.native(), allMedia(bytes(dotted))), "abc");
    // An empty directory name adds no folder, not even the current one (where `outside` lies).
    writeFile(far, "abc");
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", far.native(), allMedia(bytes(""))).error(), Error::TemporaryFileNotInTempDir);
    EXPECT_TRUE(fs::exists(far));
    writeFile(tmp, "abc");
    EXPECT_EQ(*load("t=t,f=24,s=1,v=1", tmp.native(), allMedia(bytes(""))), "abc");

    // A directory with the right name passes both checks, is no file, and cannot be unlinked.
    const fs::path folder = in_tmp.path() / "tty-graphics-protocol-folder";
    fs::create_directory(folder);
    CapturedLog log;
    EXPECT_EQ(load("t=t,f=24,s=1,v=1", folder.native(), allMedia()).error(), Error::InvalidData);
    // The read fails first and the deletion is tried afterwards, so the lines come in this order;
    // the load reports the first error.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "kitty_gfx: file is not a regular file kind=.directory");
    EXPECT_EQ(log.lines()[1], "kitty_gfx: failed to delete temporary file: error.IsDir");
}

// A shared-memory object holding `content`, named after the test.
std::string makeShm(std::string_view tag, std::string_view content) {
    // The process id and the tag keep objects of different runs and tests apart; O_TRUNC empties
    // one left over under the same name.
    const std::string name = "/vesk-kitty-" + std::to_string(getpid()) + "-" + std::string(tag);
    const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return name;
}

bool shmExists(const std::string &name) {
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The object is gone after each of the first three loads, whether it succeeds, finds no data, or
// finds 3 bytes where 2 x 1 RGB needs 6. In the first, O=2 skips the xx.
TEST(KittyImageLoading, SharedMemory) {
    const std::string name = makeShm("ok", "xxabcdef");
    EXPECT_EQ(*load("t=s,f=24,s=2,v=1,O=2", name, allMedia()), "abcdef");
    EXPECT_FALSE(shmExists(name));

    const std::string empty = makeShm("empty", "");
    EXPECT_EQ(load("t=s,f=24,s=1,v=1", empty, allMedia()).error(), Error::InvalidData);
    EXPECT_FALSE(shmExists(empty));

    const std::string small = makeShm("small", "abc");
    EXPECT_EQ(load("t=s,f=24,s=2,v=1", small, allMedia()).error(), Error::InvalidData);
    EXPECT_FALSE(shmExists(small)); // unlinked whatever the outcome

    CapturedLog log;
    EXPECT_EQ(load("t=s,s=1,v=1", "/vesk-kitty-missing", allMedia()).error(), Error::InvalidData);
    EXPECT_EQ(log.lines().back(), "kitty_gfx: unable to open shared memory /vesk-kitty-missing: .NOENT");
    // A lone slash leaves no name, and 256 characters is one more than the usual limit of 255.
    for (const std::string &bad : {std::string("/"), std::string(256, 'n')}) {
        EXPECT_EQ(load("t=s,s=1,v=1", bad, allMedia()).error(), Error::InvalidData);
        EXPECT_EQ(log.lines().back(), "kitty_gfx: invalid shared memory name");
    }
}

// The range is worked out from numbers alone, with no object opened; object is the total size, and
// a size of 0 means none was given. Raw 2 x 1 RGB then takes 6 bytes, while compressed data and
// PNG take all that follows the offset: 100 - 10 = 90 and 100 - 1 = 99. An offset of 95 fails
// because 95 + 6 = 101 exceeds 100.
TEST(KittyImageLoading, SharedMemoryRange) {
    const auto image = [](std::uint32_t w, std::uint32_t h, Format f, Compression c = Compression::none) {
        Image i;
        i.width = w;
        i.height = h;
        i.format = f;
        i.compression = c;
        return i;
    };
    struct Case {
        Image image;
        std::uint32_t size, offset;
        std::uint64_t object;
        std::optional<LoadingImage::Range> range;
        Error error = Error::InvalidData;
    } cases[] = {
        {image(2, 1, Format::rgb), 0, 0, 100, LoadingImage::Range{0, 6}},
        {image(2, 1, Format::rgb), 4, 10, 100, LoadingImage::Range{10, 4}},
        {image(2, 1, Format::rgb, Compression::zlib_deflate), 0, 10, 100, LoadingImage::Range{10, 90}},
        {image(0, 0, Format::png), 0, 1, 100, LoadingImage::Range{1, 99}},
        {image(2, 1, Format::rgb), 0, 101, 100, std::nullopt},
        {image(2, 1, Format::rgb), 0, 95, 100, std::nullopt},
        {image(2, 1, Format::rgb), 10, 95, 100, std::nullopt},
        {image(10001, 1, Format::rgba), 0, 0, 100, std::nullopt, Error::DimensionsTooLarge},
        {image(1, 1, Format::png), 0, 0, 419'430'401, std::nullopt},
    };
    for (const Case &c : cases) {
        auto got = LoadingImage::sharedMemoryRange(c.image, c.size, c.offset, c.object);
        if (c.range) {
            ASSERT_TRUE(got) << c.offset;
            EXPECT_EQ(got->start, c.range->start);
            EXPECT_EQ(got->length, c.range->length);
        } else {
            ASSERT_FALSE(got) << c.offset;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// The raw text is 12 bytes, which is 4 x 1 RGB. The stream has to end exactly where the payload
// does: bytes after it fail, and so does a stream cut by two bytes, which loses part of its
// closing checksum.
TEST(KittyImageLoading, Zlib) {
    const std::string raw = "abcdefabcdef";
    const std::string z = zlibCompress(raw);
    EXPECT_EQ(*load("o=z,f=24,s=4,v=1", z), raw);
    EXPECT_EQ(load("o=z,f=24,s=4,v=1", z + "trailing").error(), Error::DecompressionFailed);
    EXPECT_EQ(load("o=z,f=24,s=4,v=1", z.substr(0, z.size() - 2)).error(), Error::DecompressionFailed);
    // More data than the pixels need outgrows the first output, then fails the length check.
    EXPECT_EQ(load("o=z,f=24,s=2,v=1", z).error(), Error::InvalidData);
    CapturedLog log;
    EXPECT_EQ(load("o=z,f=24,s=4,v=1", "not zlib at all").error(), Error::DecompressionFailed);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines().back().starts_with("wuffs_zlib: decode err=")) << log.lines().back();

    // Allocation failures anywhere in a compressed load leave nothing behind.
    const std::string zc = zlibCompress(std::string(300, 'q'));
    // Only the load uses the failing allocator; the command is parsed with the default one, so a
    // failure belongs to init or complete. Each may succeed or report OutOfMemory, and no other
    // error is accepted.
    sweepAllocationFailures([&](FailingAllocator &fa) {
        Command c = command("o=z,s=5,v=15", zc);
        auto loading = LoadingImage::init(fa.allocator(), lib::TinyIo::system(), c, Limits::directOnly());
        c.deinit({});
        if (loading) {
            auto image = loading->complete(fa.allocator());
            if (image) {
                EXPECT_EQ(image->pixels().size(), 300u);
                image->deinit(fa.allocator());
            } else {
                EXPECT_EQ(image.error(), Error::OutOfMemory);
            }
            loading->deinit(fa.allocator());
        } else {
            EXPECT_EQ(loading.error(), Error::OutOfMemory);
        }
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

// Decoders for the PNG hook: "1x1" gives one red pixel, "big" asks for more than the budget,
// and the input must arrive inflated.
Expected<sys::DecodedPng, sys::DecodePngError> fakeDecoder(lib::Allocator alloc, std::span<const std::uint8_t> png) {
    const std::string_view text(reinterpret_cast<const char *>(png.data()), png.size());
    if (text.starts_with("big")) {
        // One byte more than an image may have, so the allocator passed in is expected to refuse
        // it.
        if (alloc.allocArray<std::uint8_t>(max_size + 1).empty()) return std::unexpected(sys::DecodePngError::OutOfMemory);
    }
    if (text.starts_with("oom")) return std::unexpected(sys::DecodePngError::OutOfMemory);
    if (!text.starts_with("1x1")) return std::unexpected(sys::DecodePngError::InvalidData);
    auto px = alloc.allocArray<std::uint8_t>(4);
    if (px.empty()) return std::unexpected(sys::DecodePngError::OutOfMemory);
    px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 255;
    return sys::DecodedPng{px, 1, 1};
}

TEST(KittyImageLoading, PngHook) {
    sys::setDecodePng(&fakeDecoder);
    // The hook is global, so it is removed on every way out of the test. Left installed, it would
    // break the tests that expect f=100 to be refused for want of a decoder.
    struct Reset {
        ~Reset() { sys::setDecodePng(nullptr); }
    } reset;
    EXPECT_EQ(*load("f=100", "1x1"), std::string("\xff\0\0\xff", 4));
    // Inflated first; the doubling output grows past twice the compressed length.
    EXPECT_EQ(*load("f=100,o=z", zlibCompress("1x1" + std::string(5000, ' '))), std::string("\xff\0\0\xff", 4));
    EXPECT_EQ(load("f=100", "junk").error(), Error::InvalidData);
    // The decoder answers OutOfMemory to this input and to the next, but a request over the budget
    // counts as bad data, while a real shortage keeps its own error.
    EXPECT_EQ(load("f=100", "big").error(), Error::InvalidData);
    EXPECT_EQ(load("f=100", "oom").error(), Error::OutOfMemory);

    TempDir dir;
    writeFile(dir.path() / "p", "1x1");
    // With a decoder installed a PNG may come from a file too; s and v are absent because the
    // decoder supplies the size.
    EXPECT_EQ(*load("t=f,f=100", (dir.path() / "p").native(), allMedia()), std::string("\xff\0\0\xff", 4));
}

} // namespace
} // namespace vesk::test
