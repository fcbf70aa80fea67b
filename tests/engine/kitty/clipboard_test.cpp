// The kitty clipboard protocol's codecs and grants, and the base64 they share with OSC 52.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simd/base64.h"
#include "support/failing_allocator.h"
#include "terminal/kitty/clipboard_command.h"
#include "terminal/kitty/clipboard_grants.h"
#include "terminal/kitty/clipboard_response.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using kitty::clipboard_command::Metadata;
using kitty::clipboard_command::Operation;
namespace resp = kitty::clipboard_response;

// Sink for the encoders. Writes append, so one instance gathers several encodes until out is
// cleared, and writeAll reports success each time, so a failed encode in these tests cannot come
// from the sink.
struct StringOut {
    std::string out;
    Result<void> writeAll(std::string_view s) {
        out += s;
        return {};
    }
};

// Views the characters without copying them. The string must outlive the span: literals do, and a
// temporary such as the one in the grant loop lasts just until the end of its full expression.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

// Gives the padded form, "ab" becoming "YWI=". Later tests build their expected text with it, so
// DecodeRules first pins it to literal results.
std::string b64(std::string_view s) {
    StringOut w;
    (void)simd::base64::encodeTo(w, bytes(s));
    return w.out;
}

TEST(Base64, DecodeRules) {
    // One text is put to three decoders. strict_ok is decodeStrict with padding required,
    // unpadded_ok the same call with its last argument true, which lets the padding be absent but
    // not wrong, and loose_ok is decode. "aGk==" shows the gap: both strict forms refuse the
    // surplus "=", while the loose one still yields "hi".
    struct Case {
        std::string text;
        bool strict_ok, unpadded_ok, loose_ok;
        std::string decoded;
    };
    const std::vector<Case> table = {
        {"aGk=", true, true, true, "hi"},
        {"aGk", false, true, true, "hi"},
        {"aGVsbG8=", true, true, true, "hello"},
        {"aGVsbG8", false, true, true, "hello"},
        {"aGVsbA==", true, true, true, "hell"},
        {"", true, true, true, ""},
        {"a", false, false, true, ""},      // 4k + 1: nothing decodes
        {"aG k=", false, false, false, ""}, // a space
        {"a=Gk", false, false, false, ""},  // '=' inside
        {"aGk==", false, false, true, "hi"},
    };
    for (const Case &c : table) {
        // Sixteen bytes hold every result in the table, the longest being the five of "hello". The
        // strict calls are checked for acceptance only; the bytes are compared for the loose
        // decoder, and only where it succeeds.
        std::vector<std::uint8_t> out(16);
        const auto strict = simd::base64::decodeStrict(c.text, out, false);
        EXPECT_EQ(strict.has_value(), c.strict_ok) << c.text;
        const auto unpadded = simd::base64::decodeStrict(c.text, out, true);
        EXPECT_EQ(unpadded.has_value(), c.unpadded_ok) << c.text;
        const auto loose = simd::base64::decode(c.text, out);
        ASSERT_EQ(loose.has_value(), c.loose_ok) << c.text;
        if (loose) {
            EXPECT_EQ(std::string(loose->begin(), loose->end()), c.decoded) << c.text;
        }
    }
    EXPECT_EQ(b64("abc"), "YWJj");
    EXPECT_EQ(b64("ab"), "YWI=");
    std::string big(5000, 'x');
    // 7 and 256 share no factor, so each run of 256 positions holds every byte value once: i = 1
    // gives 7, i = 37 gives 259, which wraps to 3. The round trip therefore covers zero bytes and
    // bytes above 127.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string encoded = b64(big);
    // Sized to the decoded length exactly, so the decoder has to manage without spare room. 5000
    // is 3 * 1666 + 2, so the text ends in one "=", which the strict call below requires.
    std::vector<std::uint8_t> back(big.size());
    const auto decoded = simd::base64::decodeStrict(encoded, back, false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), big);
}

TEST(KittyClipboard, MetadataParse) {
    const auto raw = Metadata::Raw::parse("type=read:loc=primary:id=a1");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, "read");
    EXPECT_EQ(raw->loc, "primary");
    EXPECT_EQ(raw->id, "a1");
    // A trailing ":" fails the whole parse, as does empty metadata, while an unknown key such as
    // "other" is tolerated.
    EXPECT_FALSE(Metadata::Raw::parse("type=read:loc=primary:id=a1:"));
    EXPECT_FALSE(Metadata::Raw::parse(""));
    EXPECT_TRUE(Metadata::Raw::parse("type=read:other=1"));
    // When a key is repeated the last value wins. Operation names are case-sensitive, and a
    // missing type gives nullopt just as an unknown one does.
    EXPECT_EQ(Metadata::operation("type=read:type=write"), Operation::write);
    EXPECT_EQ(Metadata::operation("type=Read"), std::nullopt);
    EXPECT_EQ(Metadata::operation("loc=primary"), std::nullopt);
    EXPECT_EQ(Metadata::operation("type=walias"), Operation::walias);
}

// decodeValue returns memory that the caller hands back through freeValue with the same allocator.
// The last argument limits the decoded bytes, and each kind of bad input has its own error.
TEST(KittyClipboard, DecodeValue) {
    const lib::Allocator heap;
    const auto mime = Metadata::decodeValue(heap, b64("text/plain"), 256);
    ASSERT_TRUE(mime);
    EXPECT_EQ(std::string(mime->begin(), mime->end()), "text/plain");
    Metadata::freeValue(heap, *mime);
    // Ten bytes encode to 16 characters ending in "==". Stripping those leaves 14, which is
    // refused: metadata values need their padding.
    std::string unpadded = b64("text/plain");
    while (unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(Metadata::decodeValue(heap, unpadded, 256).error(), Metadata::DecodeError::InvalidBase64);
    EXPECT_EQ(Metadata::decodeValue(heap, "dGV4 dA==", 256).error(), Metadata::DecodeError::InvalidBase64);
    // 128 and 129 bytes both encode to 172 characters (43 groups of four), so the length of the
    // text cannot tell them apart. The decoded size has to be checked as well.
    EXPECT_EQ(Metadata::decodeValue(heap, b64(std::string(129, 'p')), 128).error(), Metadata::DecodeError::Overflow);
    // 173 characters is one more than 128 bytes can need. It is also no valid base64 length, so
    // the expected Overflow shows that the size is judged before the alphabet and padding.
    EXPECT_EQ(Metadata::decodeValue(heap, std::string(173, 'A'), 128).error(), Metadata::DecodeError::Overflow);
    // Valid base64 whose bytes are not UTF-8, so this error can arise only after decoding.
    EXPECT_EQ(Metadata::decodeValue(heap, b64("\xff\xfe"), 128).error(), Metadata::DecodeError::InvalidUtf8);
    // Under a failing allocator the call must either deliver a value, which is freed here, or
    // report OutOfMemory. Both ways must end with no live block.
    sweepAllocationFailures([&](FailingAllocator &fa) {
        const auto v = Metadata::decodeValue(fa.allocator(), b64("text/plain"), 256);
        if (v) {
            Metadata::freeValue(fa.allocator(), *v);
        } else {
            EXPECT_EQ(v.error(), Metadata::DecodeError::OutOfMemory);
        }
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

// Pins the exact bytes, including the field order, which does not depend on the order of
// assignment here. The id goes out as plain text, whereas mime, pw and the payload are base64.
TEST(KittyClipboard, ResponseBytes) {
    StringOut w;
    resp::Response ok;
    ok.id = "x";
    ok.operation = Operation::write;
    ok.status = resp::Status::ok;
    ASSERT_TRUE(ok.encode(w));
    EXPECT_EQ(w.out, "\x1b]5522;type=write:status=OK:id=x\x1b\\");
    // encode appends to the sink, so the first response has to go before the second is compared.
    w.out.clear();
    resp::Response data;
    data.mime = bytes("a/b");
    data.pw = bytes("pwd");
    data.payload = bytes("xyz");
    data.status = resp::Status::data;
    data.primary = true;
    // Ends the reply with the single byte 0x07 in place of ESC and a backslash. This response
    // never sets operation, and the expected text shows that it defaults to read.
    data.bel = true;
    ASSERT_TRUE(data.encode(w));
    EXPECT_EQ(w.out, "\x1b]5522;type=read:status=DATA:loc=primary:mime=YS9i:pw=cHdk;eHl6\x07");
}

// Splits at each ESC-backslash pair and drops the pair, so the items compare without their
// terminator. Empty output gives an empty list.
std::vector<std::string> replies(const std::string &out) {
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find("\x1b\\", at);
        list.push_back(out.substr(at, end - at));
        at = end + 2;
    }
    return list;
}

TEST(KittyClipboard, ReadSuccessChunks) {
    // 10,000 bytes go out as 4096 + 4096 + 1808. With the opening OK and the closing DONE that
    // makes five replies, so the entry with no data adds none.
    const std::string data(10'000, 'd');
    const resp::Entry entries[] = {{"text/plain", bytes(data)}, {"empty/type", {}}};
    StringOut w;
    resp::ReadSuccess read;
    read.id = "r";
    read.entries = entries;
    ASSERT_TRUE(read.encode(w));
    const auto list = replies(w.out);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], "\x1b]5522;type=read:status=OK:id=r");
    const std::string head = "\x1b]5522;type=read:status=DATA:id=r:mime=" + b64("text/plain") + ";";
    // The chunks are cut from the raw data and encoded one by one. 4096 is 3 * 1365 + 1, so each
    // full chunk carries its own "==" and can be decoded without its neighbours.
    EXPECT_EQ(list[1], head + b64(data.substr(0, 4096)));
    EXPECT_EQ(list[2], head + b64(data.substr(4096, 4096)));
    EXPECT_EQ(list[3], head + b64(data.substr(8192)));
    EXPECT_EQ(list[4], "\x1b]5522;type=read:status=DONE:id=r");

    const std::string_view types[] = {"text/plain", "image/png"};
    w.out.clear();
    resp::ReadSuccess announce_types;
    announce_types.pw = bytes("p");
    announce_types.types = types;
    announce_types.primary = true;
    announce_types.list_types = true;
    ASSERT_TRUE(announce_types.encode(w));
    const auto announce = replies(w.out);
    // A type listing is three replies: OK, one DATA and a last one. loc appears on the OK reply
    // but not on DATA, while pw is on both. The names are joined by spaces and closed with a
    // newline.
    ASSERT_EQ(announce.size(), 3u);
    EXPECT_EQ(announce[0], "\x1b]5522;type=read:status=OK:loc=primary:pw=cA==");
    EXPECT_EQ(announce[1], "\x1b]5522;type=read:status=DATA:mime=Lg==:pw=cA==;" + b64("text/plain image/png\n"));
    // A name of 5000 characters is left out whole rather than cut or spread over several replies,
    // which leaves just the closing newline as payload.
    const std::string huge(5000, 't');
    const std::string_view too_long[] = {huge};
    w.out.clear();
    resp::ReadSuccess long_list;
    long_list.types = too_long;
    long_list.list_types = true;
    ASSERT_TRUE(long_list.encode(w));
    EXPECT_EQ(replies(w.out)[1], "\x1b]5522;type=read:status=DATA:mime=Lg==;" + b64("\n"));
}

TEST(KittyClipboard, Grants) {
    using kitty::clipboard_grants::Grants;
    using kitty::clipboard_grants::Kind;
    const lib::Allocator heap;
    Grants g;
    // One grant more than the 32 that are kept, so p0 is pushed out and p1 becomes the oldest.
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(g.grant(heap, bytes("p" + std::to_string(i)), Kind::read, false));
    EXPECT_EQ(g.grants().size(), 32u);
    EXPECT_FALSE(g.use(heap, bytes("p0"), Kind::read)); // the oldest went
    EXPECT_TRUE(g.use(heap, bytes("p1"), Kind::read));
    // The password alone is not enough: p1 was granted for reading, so a write is refused.
    EXPECT_FALSE(g.use(heap, bytes("p1"), Kind::write));
    // A lasting grant stays lasting when granted again as one-shot.
    ASSERT_TRUE(g.grant(heap, bytes("p2"), Kind::write, true));
    // p2 began as a read grant, so the first success shows that the new kind was taken over. The
    // second shows that the first use did not spend it.
    EXPECT_TRUE(g.use(heap, bytes("p2"), Kind::write));
    EXPECT_TRUE(g.use(heap, bytes("p2"), Kind::write));
    // A one-shot grant is used up by any lookup, and the others keep their order.
    ASSERT_TRUE(g.grant(heap, bytes("once"), Kind::read, true));
    // Asking for the wrong kind fails and still spends the grant, which is why the right kind
    // fails on the next line.
    EXPECT_FALSE(g.use(heap, bytes("once"), Kind::write));
    EXPECT_FALSE(g.use(heap, bytes("once"), Kind::read));
    ASSERT_TRUE(g.grant(heap, bytes("mid"), Kind::read, true));
    ASSERT_TRUE(g.grant(heap, bytes("last"), Kind::read, false));
    EXPECT_TRUE(g.use(heap, bytes("mid"), Kind::read));
    EXPECT_EQ(std::string(g.grants().back().password.begin(), g.grants().back().password.end()), "last");
    // An empty password matches no grant.
    EXPECT_FALSE(g.use(heap, {}, Kind::read));
    // The call reports success although nothing is stored, so a caller cannot tell from the
    // result. The failed use below is what shows it.
    ASSERT_TRUE(g.grant(heap, bytes(std::string(129, 'x')), Kind::read, false)); // ignored
    EXPECT_FALSE(g.use(heap, bytes(std::string(129, 'x')), Kind::read));
    g.clearAndFree(heap);
    // Either grant may fail here, so their results are dropped. What counts is that clearAndFree,
    // given the same allocator, releases whatever was stored.
    sweepAllocationFailures([&](FailingAllocator &fa) {
        Grants grants;
        (void)grants.grant(fa.allocator(), bytes("a"), Kind::read, false);
        (void)grants.grant(fa.allocator(), bytes("b"), Kind::write, true);
        grants.clearAndFree(fa.allocator());
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

} // namespace
} // namespace vesk::test
