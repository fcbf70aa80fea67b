// The kitty graphics command parser: control keys and values, the action records and the
// payload's base64.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/failing_allocator.h"
#include "support/log_capture.h"
#include "terminal/kitty/graphics_command.h"

namespace vesk::test {
namespace {

using namespace quorvel::kitty::graphics_command;
using quorvel::lib::Allocator;

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

// The content after "G", fed byte by byte, or split once at `split` with the bulk path after it.
quorvel::Expected<Command, Error> parse(std::string_view content, Allocator alloc = {}, std::size_t split = SIZE_MAX,
                                    std::uint64_t max_bytes = 1 << 20) {
    // Errors from feeding and from complete() are returned alike, so a test sees which error arose
    // but not at which stage. max_bytes limits the payload text, and its default is far above what
    // these tests send.
    Parser parser(alloc, max_bytes);
    if (split == SIZE_MAX) {
        for (char c : content)
            if (auto r = parser.feed(static_cast<std::uint8_t>(c)); !r) return std::unexpected(r.error());
    } else {
        // A split beyond the end is clamped, which leaves the second slice empty; a split of 0
        // leaves the first one empty. Both are inputs feedSlice has to take.
        const std::size_t at = std::min(split, content.size());
        if (auto r = parser.feedSlice(bytes(content.substr(0, at))); !r) return std::unexpected(r.error());
        if (auto r = parser.feedSlice(bytes(content.substr(at))); !r) return std::unexpected(r.error());
    }
    // The parser ends with this function while the command lives on. Its payload belongs to the
    // caller, who releases it with deinit and the same allocator.
    return parser.complete();
}

// Copies the payload before deinit releases it, so the command has no payload to read afterwards.
// It passes a default allocator and so fits only commands parsed with the default one.
std::string payloadOf(Command &c) {
    std::string s(reinterpret_cast<const char *>(c.payload.data()), c.payload.size());
    c.deinit({});
    return s;
}

// The errors fall into three groups. Broken structure or a letter with no meaning is
// InvalidFormat, a value that does not read as a number is InvalidCharacter, and a number outside
// its key's range is Overflow. 4294967296 is one above the unsigned 32-bit maximum and 2147483648
// one above the signed one.
TEST(GraphicsCommand, ControlDataErrors) {
    struct Case {
        std::string_view content;
        Error error;
    } cases[] = {
        {"", Error::InvalidFormat},      // "G" alone
        {"i", Error::InvalidFormat},     // no "=" for the last key
        {"a=q,", Error::InvalidFormat},  // a key started and never given a value
        {"a=x", Error::InvalidFormat},   // unknown action
        {"a=1", Error::InvalidFormat},   // a digit is a number, not an action
        {"q=,i=1", Error::InvalidCharacter},
        {"i=1x", Error::InvalidCharacter},
        {"i=_1", Error::InvalidCharacter},
        {"i=1_", Error::InvalidCharacter},
        {"i=-_1", Error::InvalidCharacter},
        {"i=4294967296", Error::Overflow},
        {"i=-3", Error::Overflow},       // unsigned key
        {"z=2147483648", Error::Overflow},
        {"t=x", Error::InvalidFormat},
        {"o=y", Error::InvalidFormat},
        {"a=d,d=w", Error::InvalidFormat},
        {"t=1", Error::InvalidFormat},   // a single digit is a number, not a medium
    };
    for (const Case &c : cases) {
        auto got = parse(c.content);
        ASSERT_FALSE(got) << c.content;
        EXPECT_EQ(got.error(), c.error) << c.content;
    }
}

TEST(GraphicsCommand, QueryAndNumbers) {
    auto q = parse("a=q,i=31");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->action, Action::query);
    EXPECT_EQ(q->transmission()->image_id, 31u);
    EXPECT_TRUE(q->payload.empty());

    // Underscores may stand between digits, so 1_000 is 1000, though the cases above refuse them
    // at either end. A leading "+" is accepted, and H takes the lowest signed 32-bit value.
    auto n = parse("a=p,z=-3,i=1_000,H=-2147483648,V=+7,q=7");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->display()->z, -3);
    EXPECT_EQ(n->display()->image_id, 1000u);
    EXPECT_EQ(n->display()->horizontal_offset, INT32_MIN);
    EXPECT_EQ(n->display()->vertical_offset, 7);
    // Values of q above 2 are held at 2, so 7 is neither an error nor stored as given.
    EXPECT_EQ(n->quiet, 2);
    // A minus sign is accepted on an unsigned key when the value is zero; -3 on the same key is an
    // Overflow.
    EXPECT_EQ(parse("i=-0,q=1")->quiet, 1);
    EXPECT_EQ(parse("i=-0")->transmission()->image_id, 0u);

    // A number equal to a letter's byte stands for the letter.
    EXPECT_EQ(parse("a=84")->action, Action::transmit_and_display);
    // 100 is the byte of "d", as 84 above is that of "T". That is also why a=1 fails: it means
    // byte 1, which is no action letter.
    EXPECT_EQ(parse("t=100,a=t")->transmission()->medium, Medium::direct);
}

TEST(GraphicsCommand, SkippedKeysAndValues) {
    // The value of a several-letter key is skipped, and so is every later key.
    auto c = parse("i=5,foo=1,a=d;");
    ASSERT_TRUE(c);
    // Had a=d been read, this would be a delete. The default action stands, and i, which came
    // before the skipped key, is kept.
    EXPECT_EQ(c->action, Action::transmit);
    EXPECT_EQ(c->transmission()->image_id, 5u);

    // A value of 12 characters is dropped with the keys after it; 11 are kept.
    auto twelve = parse("i=7,s=123456789012,a=q");
    ASSERT_TRUE(twelve);
    EXPECT_EQ(twelve->action, Action::transmit);
    // The width stays at its default: the long value is dropped rather than cut short or reported,
    // and the command still parses.
    EXPECT_EQ(twelve->transmission()->width, 0u);
    EXPECT_EQ(twelve->transmission()->image_id, 7u);
    // Leading zeros count towards the 11 characters but not towards the value, so the text at the
    // limit gives 4294967.
    EXPECT_EQ(parse("s=00004294967")->transmission()->width, 4294967u);

    // Later values replace earlier ones; non-letter keys are parsed and dropped.
    auto later = parse("i=1,i=2,1=5");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->transmission()->image_id, 2u);
    // The key 1 has no meaning, but its value must still be a number, so x5 fails the whole
    // command.
    EXPECT_FALSE(parse("1=x5"));
}

TEST(GraphicsCommand, Transmission) {
    // a=T fills two records: transmission() describes the data and display() how to show it. The
    // image id and number are read from the display record here, and the placement id from the
    // transmission.
    auto t = parse("a=T,f=24,t=f,s=10,v=20,S=30,O=40,i=1,I=2,p=3,o=z,N=5,m=1,c=4,r=6,C=1,U=2");
    ASSERT_TRUE(t);
    const Transmission &tx = *t->transmission();
    EXPECT_EQ(tx.format, Format::rgb);
    EXPECT_EQ(tx.medium, Medium::file);
    EXPECT_EQ(tx.width, 10u);
    EXPECT_EQ(tx.height, 20u);
    EXPECT_EQ(tx.size, 30u);
    EXPECT_EQ(tx.offset, 40u);
    EXPECT_EQ(tx.placement_id, 3u);
    EXPECT_EQ(tx.compression, Compression::zlib_deflate);
    EXPECT_EQ(tx.N, 5u);
    EXPECT_FALSE(tx.more_chunks); // m only counts for the direct medium
    const Display &d = *t->display();
    EXPECT_EQ(d.image_id, 1u);
    EXPECT_EQ(d.image_number, 2u);
    EXPECT_EQ(d.columns, 4u);
    EXPECT_EQ(d.rows, 6u);
    EXPECT_TRUE(d.no_cursor_move);
    // U=2 is enough to turn this on, whereas C turns on no_cursor_move only at exactly 1, as the
    // next check shows with C=2.
    EXPECT_TRUE(d.virtual_placement);
    EXPECT_FALSE(parse("a=p,C=2")->display()->no_cursor_move);

    struct FormatCase {
        std::string_view content;
        Format format;
        bool bad;
    } formats[] = {{"a=t", Format::rgba, false},     {"f=0", Format::rgba, false},   {"f=32", Format::rgba, false},
                   {"f=24", Format::rgb, false},     {"f=100", Format::png, false},  {"f=8", Format::rgba, true}};
    // An unsupported format does not fail the parse. f=8 leaves the format at rgba and sets
    // bad_format, so code that reads format alone would take it for a valid rgba image. f=0 counts
    // as the default.
    for (const auto &f : formats) {
        auto c = parse(f.content);
        ASSERT_TRUE(c) << f.content;
        EXPECT_EQ(c->transmission()->format, f.format) << f.content;
        EXPECT_EQ(c->transmission()->bad_format, f.bad) << f.content;
    }
    // No t is given, so the medium is the default direct one and m counts here, unlike in the file
    // transfer above.
    EXPECT_TRUE(parse("m=1")->transmission()->more_chunks);
    EXPECT_FALSE(parse("m=0")->transmission()->more_chunks);
    EXPECT_EQ(parse("t=s")->transmission()->medium, Medium::shared_memory);
    EXPECT_EQ(parse("t=t")->transmission()->medium, Medium::temporary_file);
}

// The same key letter means different things under different actions. c is a column count when
// displaying, the base frame for a=f, the shown frame for a=a and the destination frame for a=c; X
// is the replace flag for a=f but a source offset for a=c.
TEST(GraphicsCommand, ActionRecords) {
    auto del = parse("a=d,d=R,x=2,y=9");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->action, Action::delete_);
    EXPECT_EQ(del->delete_params.tag, Delete::Tag::id_range);
    // The capital letter asks for the images to go too; a lower-case selector, or none at all,
    // clears this flag. x and y serve as the ends of the id range.
    EXPECT_TRUE(del->delete_params.delete_images);
    EXPECT_EQ(del->delete_params.first, 2u);
    EXPECT_EQ(del->delete_params.last, 9u);
    // A delete has no transmission record, so callers must test the pointer before reading it.
    EXPECT_EQ(del->transmission(), nullptr);

    auto all = parse("a=d");
    EXPECT_EQ(all->delete_params.tag, Delete::Tag::all);
    EXPECT_FALSE(all->delete_params.delete_images);
    auto cellz = parse("a=d,d=q,x=1,y=2,z=-4");
    EXPECT_EQ(cellz->delete_params.tag, Delete::Tag::intersect_cell_z);
    EXPECT_EQ(cellz->delete_params.z, -4);

    auto frame = parse("a=f,i=3,x=1,y=2,c=3,r=4,z=-5,Y=4278190335,X=1,s=2,v=2");
    ASSERT_TRUE(frame);
    // A frame command carries pixel data as well, so s and v still reach the transmission record
    // beside the frame's own parameters.
    EXPECT_EQ(frame->transmission()->width, 2u);
    const AnimationFrame &f = frame->animation_frame_params;
    EXPECT_EQ(f.base_frame, 3u);
    EXPECT_EQ(f.frame, 4u);
    EXPECT_EQ(f.gap, -5);
    // 4278190335 is 0xff0000ff. It exceeds the signed range, so the key has to be read as
    // unsigned.
    EXPECT_EQ(f.background, 0xff0000ffu);
    EXPECT_TRUE(f.replace);

    // s and v are the state and loop count of a=a.
    auto control = parse("a=a,i=1,s=3,v=5,c=2,r=1,z=80");
    EXPECT_EQ(control->animation_control_params.state, 3u);
    EXPECT_EQ(control->animation_control_params.loops, 5u);
    EXPECT_EQ(control->animation_control_params.shown_frame, 2u);
    // 3 is kept as given above, while the unknown state 4 becomes 0 and does not fail the command.
    EXPECT_EQ(parse("a=a,s=4")->animation_control_params.state, 0u);

    auto compose = parse("a=c,i=1,c=2,r=3,x=4,y=5,w=6,h=7,X=8,Y=9,C=1");
    const Composition &k = compose->composition_params;
    EXPECT_EQ(k.destination_frame, 2u);
    EXPECT_EQ(k.source_frame, 3u);
    EXPECT_EQ(k.source_x, 8u);
    EXPECT_EQ(k.source_y, 9u);
    EXPECT_EQ(k.width, 6u);
    EXPECT_TRUE(k.replace);
}

// Surplus "=" at the end is ignored, so AAAA with two or five of them still gives three zero
// bytes. Those expected values need an explicit length, because a literal would end at its first
// zero.
TEST(GraphicsCommand, Payload) {
    struct Case {
        std::string_view content;
        std::string_view payload;
    } cases[] = {
        {"a=t;aGVsbG8=", "hello"},
        {"a=t;AAAA==", std::string_view("\0\0\0", 3)},
        {"a=t;AAAA=====", std::string_view("\0\0\0", 3)},
        {"a=t;AAAAA", ""}, // an impossible length decodes as nothing
        {";aGk", "hi"},
        {"a=q,i=1;", ""},
    };
    for (const Case &c : cases) {
        // Each text is fed in four ways. For "a=t;aGVsbG8=", 3 cuts just before the ";" and 6 cuts
        // inside a base64 group, so decoding must not depend on where a slice ends.
        for (std::size_t split : {SIZE_MAX, std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
            auto got = parse(c.content, {}, split);
            ASSERT_TRUE(got) << c.content;
            EXPECT_EQ(payloadOf(*got), c.payload) << c.content << " split " << split;
        }
    }
    // Set up before the parse, so that the line logged for the bad character is caught.
    CapturedLog log;
    auto bad = parse("a=t;AA-A");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::InvalidData);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "kitty_gfx: failed to decode base64 payload data: error.Base64Invalid");
    EXPECT_EQ(parse("a=t;AA=AAA").error(), Error::InvalidData); // "=" before the last character
}

TEST(GraphicsCommand, PayloadLimitAndAllocation) {
    // The limit counts the base64 text: exactly the limit is accepted.
    for (std::size_t split : {SIZE_MAX, std::size_t{0}}) {
        // Four characters meet the limit of 4 and decode to three bytes, so the limit applies to
        // the text and not to the result.
        auto at_limit = parse("a=t;AAAA", {}, split, 4);
        ASSERT_TRUE(at_limit);
        EXPECT_EQ(payloadOf(*at_limit).size(), 3u);
    }
    auto over = parse("a=t;AAAAA", {}, SIZE_MAX, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), Error::OutOfMemory);
    // The split after "a=" puts the rest of the control data and all eight payload characters into
    // one slice, so the limit is also tested in the bulk path. Exceeding it is reported as
    // OutOfMemory there too.
    EXPECT_EQ(parse("a=t;AAAAAAAA", {}, 2, 4).error(), Error::OutOfMemory);

    sweepAllocationFailures([](FailingAllocator &fa) {
        // The split at 8 falls right after the ";", so the whole payload arrives as one slice. Its
        // 16 characters with one "=" decode to 11 bytes.
        auto got = parse("a=t,i=1;aGVsbG8gd29ybGQ=", fa.allocator(), 8);
        if (got) {
            EXPECT_EQ(got->payload.size(), 11u);
            got->deinit(fa.allocator());
        } else {
            EXPECT_EQ(got.error(), Error::OutOfMemory);
        }
        // The parser is already gone here, so this covers its working storage as well as the
        // payload.
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

} // namespace
} // namespace vesk::test
