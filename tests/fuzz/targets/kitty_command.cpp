// The kitty graphics command parser and the direct image load behind it: content fed byte by
// byte and through the payload run path must give the same command, and a command that carries
// pixels loads (inflating them when asked) without faults or leaks.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "terminal/kitty/graphics_image.h"

namespace {

using namespace quorvel::kitty;
using graphics_command::Parser;

// Flattens a parse result into one string, so that the results of both parsers compare with a
// single string comparison. A failed parse becomes "error " and the error's name. A parser field
// that is not written here is not compared, so a new one must be added to be covered.
std::string describe(const quorvel::Expected<graphics_command::Command, graphics_command::Error> &c) {
    if (!c) return "error " + std::string(graphics_command::errorName(c.error()));
    std::string out = std::string(graphics_command::actionName(c->action)) + " q" + std::to_string(c->quiet) + " ";
    // The payload is appended by pointer and length, so zero bytes inside it stay part of the
    // comparison.
    out.append(reinterpret_cast<const char *>(c->payload.data()), c->payload.size());
    if (const auto *t = c->transmission())
        out += " t" + std::to_string(static_cast<int>(t->format)) + "/" + std::to_string(static_cast<int>(t->medium)) +
               "/" + std::to_string(t->width) + "x" + std::to_string(t->height) + "/" + std::to_string(t->image_id) +
               (t->more_chunks ? "m" : "");
    if (c->action == graphics_command::Action::delete_)
        out += " d" + std::to_string(static_cast<int>(c->delete_params.tag)) + std::to_string(c->delete_params.z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    // Bit 0 of config picks a byte limit from the input, bit 1 a failing allocation and bit 2 a
    // frame request. The first two also decide whether their value is read at all, so the order of
    // these reads fixes where the content starts.
    const std::uint8_t config = in.byte();
    const std::uint64_t max_bytes = config & 1 ? in.u16() : 1u << 20;
    const std::size_t split = in.u16();
    // The remainder keeps the failure point within 0 to 63. It is given only to the image loading
    // below; the parsers' heap is built without it.
    const std::size_t fail_at = config & 2 ? in.u16() % 64 : vesk::test::FailingAllocator::never;
    const std::string_view content = in.rest();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(content.data());

    vesk::test::FailingAllocator heap;
    Parser by_byte(heap.allocator(), max_bytes);
    std::expected<void, graphics_command::Error> fed;
    // A default expected holds a value, so empty content counts as fed. The loop stops at the
    // first error, just as the second slice below is skipped when the first one fails.
    for (std::size_t i = 0; i < content.size() && fed; ++i) fed = by_byte.feed(bytes[i]);
    Parser in_runs(heap.allocator(), max_bytes);
    // Clamping keeps both slices inside the content: a split of 500 in 20 bytes gives one slice of
    // 20 and an empty one.
    const std::size_t at = std::min(split, content.size());
    std::expected<void, graphics_command::Error> ran = in_runs.feedSlice({bytes, at});
    if (ran) ran = in_runs.feedSlice({bytes + at, content.size() - at});
    if (fed.has_value() != ran.has_value()) vesk::fuzz::fail("byte-wise and run feeding fail differently");
    if (!fed) return 0;

    auto one = by_byte.complete();
    auto two = in_runs.complete();
    // Both descriptions read the payloads, so they are made before either command is released.
    const std::string a = describe(one), b = describe(two);
    if (a != b) vesk::fuzz::fail("byte-wise and run feeding give different commands", a + "\n" + b);
    if (two) two->deinit(heap.allocator());
    if (!one) return 0;

    // Only the direct medium: the fuzzer must not name files to open.
    const auto *t = one->transmission();
    // The cast makes the product 64 bits wide; in 32 bits 65536 by 65536 would wrap to 0 and pass.
    // 256x256 is just within the limit, 257x256 is not.
    if (t && std::uint64_t{t->width} * t->height <= (1u << 16)) {
        // A separate allocator lets the block count below speak for the loading alone, while the
        // command's own memory still lives in heap.
        vesk::test::FailingAllocator budget(fail_at);
        auto loading = graphics_image::LoadingImage::init(budget.allocator(), quorvel::lib::TinyIo::system(), *one,
                                                          graphics_image::LoadingImage::Limits::directOnly());
        // A refused or failed load is an accepted outcome. What must hold either way is that no
        // block of budget stays live.
        if (loading) {
            if (config & 4) loading->frame = graphics_image::LoadingImage::FrameRequest{};
            auto image = loading->complete(budget.allocator());
            if (image) {
                if (image->pixels().size() !=
                    std::uint64_t{image->width} * image->height * graphics_command::bytesPerPixel(image->format))
                    vesk::fuzz::fail("an image's pixels do not match its size");
                image->deinit(budget.allocator());
            }
            // The loader is released whether or not complete gave an image; the image is released
            // separately, before it.
            loading->deinit(budget.allocator());
        }
        vesk::fuzz::require(budget.liveBlocks() == 0, "image loading leaked");
    }
    one->deinit(heap.allocator());
    vesk::fuzz::require(heap.liveBlocks() == 0, "the parser leaked");
    return 0;
}
