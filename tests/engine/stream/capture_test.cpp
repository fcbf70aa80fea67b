// The OSC payload capture and the APC string capture: limits, identification, and bulk
// writes that leave exactly what byte-at-a-time feeding leaves.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recorder.h"
#include "support/failing_allocator.h"
#include "terminal/apc/capture.h"
#include "terminal/osc/capture.h"

using vesk::test::bytesOf;
using vesk::test::FailingAllocator;
using vesk::test::LogCapture;

namespace {

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// --- OSC -------------------------------------------------------------------------------------

TEST(OscCapture, WriteSliceStopsAtTheLimitAndKeepsWhatFits) {
    auto capture = quorvel::osc::Capture::allocated(quorvel::lib::Allocator{}, 10);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->capacity(), 10u);
    EXPECT_TRUE(capture->writeSlice(bytesOf("abcdef")).has_value());
    // Four places are left for five bytes: ghij is stored, k is dropped, and the call reports
    // failure even though it wrote something.
    EXPECT_FALSE(capture->writeSlice(bytesOf("ghijk")).has_value());
    EXPECT_EQ(text(capture->bytes()), "abcdefghij");
    EXPECT_FALSE(capture->push('x'));
    // An empty write succeeds on a full capture, since no byte had to be refused.
    EXPECT_TRUE(capture->writeSlice({}).has_value());
}

TEST(OscCapture, AllocatedCaptureGrowsToItsLimit) {
    auto capture = quorvel::osc::Capture::allocated(quorvel::lib::Allocator{}, 100'000);
    ASSERT_TRUE(capture);
    // The large limit is not reserved up front; a new capture starts with the inline capacity and
    // grows only when a write needs it.
    EXPECT_EQ(capture->capacity(), quorvel::osc::inline_capacity);
    // Larger than twice the inline capacity, so the size needed decides the growth and not the
    // doubling.
    const std::string big(5000, 'x');
    EXPECT_TRUE(capture->writeSlice(bytesOf(big)).has_value());
    EXPECT_EQ(capture->capacity(), 5000u); // max(end + n, 2 x capacity) capped by the limit
    EXPECT_EQ(capture->end(), 5000u);
    // A zero limit has no storage at all and refuses every byte.
    auto none = quorvel::osc::Capture::allocated(quorvel::lib::Allocator{}, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->capacity(), 0u);
    EXPECT_FALSE(none->push('a'));
}

TEST(OscCapture, BulkWritesLeaveWhatPushesLeave) {
    std::mt19937 rng(3);
    quorvel::osc::InlineBuffer storage;
    for (int round = 0; round < 300; ++round) {
        // Limits run from 0 to 299, while six chunks can add up to 714 bytes, so many rounds cross
        // the limit and some start with no room at all.
        const std::size_t limit = rng() % 300;
        const bool inline_capture = rng() % 3 == 0;
        // Builds both captures with the same limit and the same kind of storage. An inline capture
        // writes into the buffer it is handed, so the two need separate buffers or they would
        // overwrite each other.
        auto make = [&](std::optional<quorvel::osc::Capture> &slot, quorvel::osc::InlineBuffer &buffer) {
            if (inline_capture)
                slot.emplace(quorvel::osc::Capture::inlineIn(buffer, limit));
            else
                slot = quorvel::osc::Capture::allocated(quorvel::lib::Allocator{}, limit);
        };
        std::optional<quorvel::osc::Capture> bulk, single;
        quorvel::osc::InlineBuffer other;
        make(bulk, storage);
        make(single, other);
        bool bulk_ok = true, single_ok = true;
        for (int w = 0; w < 6; ++w) {
            // A different letter for each chunk makes a lost, repeated or misplaced chunk visible
            // in the final bytes.
            std::string chunk(rng() % 120, static_cast<char>('a' + w));
            // The short circuit stops writing after the first refusal, here and in the byte loop
            // below. Both sides must therefore agree on where the limit struck and on what was
            // kept before it.
            bulk_ok = bulk_ok && bulk->writeSlice(bytesOf(chunk)).has_value();
            for (char c : chunk) single_ok = single_ok && single->push(static_cast<std::uint8_t>(c));
        }
        EXPECT_EQ(bulk_ok, single_ok) << "limit " << limit;
        EXPECT_EQ(text(bulk->bytes()), text(single->bytes())) << "limit " << limit;
    }
}

TEST(OscCapture, FailedGrowthKeepsThePrefixAndLeaksNothing) {
    // Longer than the inline capacity, so the write cannot succeed without allocating.
    const std::string payload(9000, 'p');
    vesk::test::sweepAllocationFailures([&](FailingAllocator &fa) {
        auto capture = quorvel::osc::Capture::allocated(fa.allocator(), 1'000'000);
        // Creating the capture may itself be what fails; then there is nothing to write to or
        // compare.
        if (!capture) return;
        const bool ok = capture->writeSlice(bytesOf(payload)).has_value();
        // The limit of 1,000,000 is far above 9,000 bytes, so a failed allocation is the only
        // reason left for the write to fail.
        EXPECT_EQ(ok, !fa.failed());
        EXPECT_EQ(text(capture->bytes()), payload.substr(0, capture->end()));
        // When growth fails, the inline part has been filled to its end and the rest of the
        // payload is dropped.
        if (!ok) {
            EXPECT_EQ(capture->end(), quorvel::osc::inline_capacity);
        }
    });
}

// --- APC -------------------------------------------------------------------------------------

struct ApcCase {
    const char *content;
    // With 0, a string of no known protocol is dropped. A smaller limit than the string keeps its
    // beginning: hello with 3 gives hel, marked truncated.
    std::uint64_t unknown_max_bytes;
    // The value 3 turns both protocols on, 1 leaves the glyph protocol off and 2 leaves kitty
    // graphics off.
    std::uint8_t enabled;
    const char *result; // "kind=<n> <bytes>[ truncated]" or "dropped"
};

// Ends the string and turns the resulting command into one comparable line. The text is copied out
// before deinit releases the command, so the result does not refer to freed storage. For kitty the
// decoded payload is shown: YWJj comes out as abc.
std::string finish(quorvel::apc::Handler &apc, quorvel::lib::Allocator allocator) {
    quorvel::apc::Command command = apc.finish();
    std::string out = "dropped";
    if (command.kind == quorvel::apc::Kind::kitty) {
        out = "kind=3 a=" + std::to_string(static_cast<int>(command.kitty.action)) + " " + text(command.kitty.payload);
    } else if (command.kind != quorvel::apc::Kind::inactive) {
        out = "kind=" + std::to_string(static_cast<int>(command.kind)) + " " + text(command.bytes.bytes());
        if (command.truncated) out += " truncated";
    }
    command.deinit(allocator);
    return out;
}

TEST(ApcCapture, IdentificationByteAtATimeAndInBulk) {
    // Identification may hold bytes back before it decides. In 25a1x123 the x rules out the glyph
    // protocol, and the 25a1 already consumed must still open the unknown string. The same content
    // with a limit of 0 is dropped.
    const std::vector<ApcCase> cases = {
        {"Ga=T;YWJj", 0, 3, "kind=3 a=2 abc"},
        {"G", 0, 3, "dropped"}, // no key: the command does not complete
        {"25a1;q;cp=e000", 0, 3, "kind=4 q;cp=e000"},
        {"25a1", 0, 3, "dropped"},
        {"25a1", 100, 3, "dropped"}, // a leading part of 25a1 never leaves identification
        {"hello", 0, 3, "dropped"},
        {"hello", 3, 3, "kind=5 hel truncated"},
        {"2x", 100, 3, "kind=5 2x"},
        {"25a1x123", 100, 3, "kind=5 25a1x123"},
        {"25a1x123", 0, 3, "dropped"},
        {"ab;cd", 100, 3, "kind=5 ab;cd"},
        {"xG", 100, 3, "kind=5 xG"},
        {"25a1;x", 0, 1, "dropped"}, // glyph protocol off
        {"Gx", 0, 2, "dropped"},     // kitty graphics off
        {"", 100, 3, "dropped"},
    };
    for (const ApcCase &c : cases) {
        for (bool bulk : {false, true}) {
            quorvel::apc::Handler apc;
            apc.unknown_max_bytes = c.unknown_max_bytes;
            apc.enabled = c.enabled;
            apc.start({});
            if (bulk)
                apc.feedSlice({}, bytesOf(c.content));
            else
                for (const char *p = c.content; *p; ++p) apc.feed({}, static_cast<std::uint8_t>(*p));
            EXPECT_EQ(finish(apc, {}), c.result) << c.content << (bulk ? " in bulk" : " byte by byte");
            // Whatever the outcome, finishing leaves the handler inactive and ready for another
            // start.
            EXPECT_EQ(apc.kind(), quorvel::apc::Kind::inactive);
        }
    }
}

TEST(ApcCapture, GlyphRequestLimitIsExact) {
    // Fills the limit to the last byte. The 25a1; prefix is fed separately and does not count,
    // otherwise the run without the extra byte would fail too.
    const std::string request(quorvel::apc::default_glyph_max_bytes, 'r');
    for (bool over : {false, true}) {
        LogCapture log;
        quorvel::apc::Handler apc;
        apc.start({});
        apc.feedSlice({}, bytesOf("25a1;"));
        apc.feedSlice({}, bytesOf(request));
        if (over) apc.feed({}, 'r');
        if (over) {
            // One byte too many discards the whole request and logs one warning; unlike an unknown
            // string, no shortened version is delivered.
            EXPECT_EQ(finish(apc, {}), "dropped");
            EXPECT_EQ(log.lines, std::vector<std::string>{"warn terminal_apc: glyph protocol error: OutOfMemory"});
        } else {
            EXPECT_EQ(finish(apc, {}), "kind=4 " + request);
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(ApcCapture, KittyPayloadPastItsLimitAbandonsTheString) {
    LogCapture log;
    quorvel::apc::Handler apc;
    // The limit counts payload characters as they arrive, before decoding. YWJjZGVm is eight
    // characters and just fits, though it decodes to six bytes; the Z after it is the ninth.
    apc.kitty_max_bytes = 8;
    apc.start({});
    // The limit counts the payload only, not the control data before it.
    apc.feedSlice({}, bytesOf("Ga=t,i=12345;YWJjZGVm"));
    EXPECT_EQ(apc.kind(), quorvel::apc::Kind::kitty);
    apc.feedSlice({}, bytesOf("Z"));
    EXPECT_EQ(apc.kind(), quorvel::apc::Kind::ignore);
    EXPECT_EQ(finish(apc, {}), "dropped");
    EXPECT_EQ(log.lines, std::vector<std::string>{"warn terminal_apc: kitty graphics protocol error: OutOfMemory"});
    // The built-in limit applies when the configured one is switched off.
    apc.max_bytes_set = 0;
    // The limit of 8 is still stored but no longer applies: the next payload has twelve characters
    // and decodes to the nine bytes abcdefghi. Without an a= key the action is reported as 1.
    apc.start({});
    apc.feedSlice({}, bytesOf("Gi=1;YWJjZGVmZ2hp"));
    EXPECT_EQ(finish(apc, {}), "kind=3 a=1 abcdefghi");
}

TEST(ApcCapture, FailedAllocationsLeakNothingAndKeepAPrefix) {
    const std::string unknown = "unknown:" + std::string(6000, 'u');
    const std::string glyph = "25a1;" + std::string(6000, 'g');
    for (const std::string *content : {&unknown, &glyph}) {
        vesk::test::sweepAllocationFailures([&](FailingAllocator &fa) {
            quorvel::apc::Handler apc;
            // Far above the 6,008 bytes sent, so truncation can only come from a failed
            // allocation.
            apc.unknown_max_bytes = 1 << 20;
            apc.start(fa.allocator());
            for (std::size_t at = 0; at < content->size(); at += 700)
                apc.feedSlice(fa.allocator(), bytesOf(std::string_view(*content).substr(at, 700)));
            quorvel::apc::Command command = apc.finish();
            const std::string kept = text(command.bytes.bytes());
            // An unknown string survives a failed allocation as a shortened prefix flagged as
            // truncated, while a glyph request is delivered whole or not at all.
            if (content == &unknown) {
                EXPECT_EQ(kept, content->substr(0, kept.size()));
                EXPECT_EQ(command.truncated, fa.failed());
            } else if (fa.failed()) {
                EXPECT_EQ(command.kind, quorvel::apc::Kind::inactive); // the request is given up whole
            } else {
                EXPECT_EQ(kept, content->substr(5));
            }
            // Command and handler are both released with the allocator that served them before the
            // live blocks are counted; a block left in either would show up.
            command.deinit(fa.allocator());
            apc.deinit(fa.allocator());
            EXPECT_EQ(fa.liveBlocks(), 0u);
        });
    }
}

} // namespace
