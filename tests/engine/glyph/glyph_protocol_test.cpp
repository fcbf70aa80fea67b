// The glyph protocol as a program sees it: requests written into a terminal, replies read
// from the host's write callback, and the glossary they leave behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glyph_fixture.h"
#include "quorvel.h"
#include "support/log_capture.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// Drives a real terminal through its C interface and checks the glyph protocol from both ends: the
// reply text and the glossary state. A Host owns one terminal and registers itself as the callback
// userdata, so whatever the terminal sends back is gathered in `replies`. Tests mostly go through
// request(), which frames a body, writes it and returns the reply body, with an empty string
// standing for no reply. Checks on stored glyphs, order and dirty flags then read the terminal's
// own fields.
struct Host {
    QuorvelTerminal *t = nullptr;
    std::string replies;
    std::vector<std::string> unknown;

    Host() {
        // The size check is an EXPECT because ASSERT macros contain a return statement that a
        // constructor does not accept.
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
        set(QUORVEL_TERMINAL_OPT_USERDATA, this);
        set(QUORVEL_TERMINAL_OPT_WRITE_PTY,
            reinterpret_cast<const void *>(+[](QuorvelTerminal *, void *h, const uint8_t *d, size_t n) {
                // Appends rather than assigns, so a reply handed over in several pieces still ends
                // up whole.
                static_cast<Host *>(h)->replies.append(reinterpret_cast<const char *>(d), n);
            }));
    }
    ~Host() { quorvel_terminal_free(t); }
    // The terminal keeps this object's address as userdata and the destructor frees `t`, so a copy
    // would free the same terminal twice.
    Host(const Host &) = delete;

    // ASSERT returns only from this helper; a failed option is reported but the calling test goes
    // on.
    void set(std::uint32_t option, const void *value) { ASSERT_EQ(quorvel_terminal_set(t, option, value), QUORVEL_SUCCESS); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    // One request, and the reply body it gave (the APC frame checked and stripped).
    std::string request(std::string_view content) {
        // Cleared before the write so that output left by an earlier step cannot be taken for this
        // reply.
        replies.clear();
        write("\x1b_25a1;" + std::string(content) + "\x1b\\");
        const std::string reply = replies;
        replies.clear();
        if (reply.empty()) return "";
        const std::string head = "\x1b_25a1;", tail = "\x1b\\";
        EXPECT_TRUE(reply.starts_with(head) && reply.ends_with(tail)) << reply;
        return reply.substr(head.size(), reply.size() - head.size() - tail.size());
    }
    const quorvel::apc::glyph::Glossary &glossary() const { return t->terminal->glossary; }
};

// 23 bytes before encoding: a 10-byte header, 4 bytes for the last point index and the instruction
// length, 3 flags and 6 coordinates.
const std::string tri = triangle().base64();

TEST(GlyphProtocol, SupportQueryAndRegistration) {
    Host host;
    EXPECT_EQ(host.request("s"), "s;fmt=glyf");
    // The answer names what the terminal supports, whatever format the query asks about.
    EXPECT_EQ(host.request("s;fmt=colrv1"), "s;fmt=glyf");
    // A query without a readable cp gets silence, while a readable cp that is not registered gets
    // an empty status. Hex is read in either case and echoed in lower case.
    EXPECT_EQ(host.request("q"), "");
    EXPECT_EQ(host.request("q;cp=zz"), "");
    EXPECT_EQ(host.request("q;cp=E000"), "q;cp=e000;status=");
    EXPECT_EQ(host.request("r;cp=E000;upm=2048;aw=1200;width=2;align=end,baseline;" + tri), "r;cp=e000;status=0");
    EXPECT_EQ(host.request("q;cp=e000"), "q;cp=e000;status=glossary");
    EXPECT_EQ(host.request("q;cp=0"), "q;cp=0;status=");

    const auto *entry = host.glossary().find(0xE000);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->units_per_em, 2048u);
    EXPECT_EQ(entry->advance, 1200u);
    EXPECT_EQ(entry->line_height, 2048u); // defaults to upm
    EXPECT_EQ(entry->width, 2);
    EXPECT_EQ(entry->constraint.align_horizontal, 2);
    EXPECT_EQ(entry->outline.points.size(), 3u);

    // The last cp wins; a sign and "_" between digits are read.
    EXPECT_EQ(host.request("r;cp=e000;cp=+F_0001;" + tri), "r;cp=f0001;status=0");
    // Two entries show that the second request landed on f0001; had its first cp won, e000 would
    // have been replaced and the count would still be 1.
    EXPECT_EQ(host.glossary().count(), 2u);
    EXPECT_TRUE(host.t->terminal->flags.dirty.apc);
}

TEST(GlyphProtocol, RegistrationFailures) {
    struct Case {
        const char *name;
        std::string request, reply;
    };
    // In the glyf format a negative contour count marks a composite glyph.
    const std::string composite = Glyf::header(-1).base64();
    // With zero contours there are no end points, so the next 16-bit value is the instruction
    // length; 1 makes the glyph hinted.
    const std::string hinted = Glyf::header(0).u16(1).base64();
    // The reply echoes the cp when one could be read and gives 0 otherwise: 200000 hex is 2^21,
    // one past the largest 21-bit value. The too-large outline has 14 + 3 * 5462 = 16,400 bytes
    // before encoding.
    const std::vector<Case> cases = {
        {"outside the namespace", "r;cp=41;" + tri, "r;cp=41;status=1;reason=out_of_namespace"},
        {"no cp", "r;fmt=glyf;" + tri, "r;cp=0;status=1;reason=malformed_payload"},
        {"cp beyond 21 bits", "r;cp=200000;" + tri, "r;cp=0;status=1;reason=malformed_payload"},
        {"colrv1", "r;cp=e000;fmt=colrv1;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"unknown format", "r;cp=e000;fmt=ttf;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"upm of 0", "r;cp=e000;upm=0;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"aw not a number", "r;cp=e000;aw=wide;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"width 3", "r;cp=e000;width=3;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"bad constraint", "r;cp=e000;align=center;" + tri, "r;cp=e000;status=1;reason=malformed_payload"},
        {"composite", "r;cp=e000;" + composite, "r;cp=e000;status=1;reason=composite_unsupported"},
        {"hinted", "r;cp=e000;" + hinted, "r;cp=e000;status=1;reason=hinting_unsupported"},
        {"too large", "r;cp=e000;" + contour(5'462).base64(), "r;cp=e000;status=1;reason=payload_too_large"},
        {"no payload", "r;cp=e000;", "r;cp=e000;status=1;reason=malformed_payload"},
        // Options are checked before the payload, the namespace after it.
        {"bad options and payload", "r;cp=41;upm=0;AAA", "r;cp=41;status=1;reason=malformed_payload"},
        {"outside the namespace, composite", "r;cp=41;" + composite, "r;cp=41;status=1;reason=composite_unsupported"},
    };
    for (const Case &c : cases) {
        // A new terminal for each case, so the count and the dirty flag can only come from this
        // one request.
        Host host;
        EXPECT_EQ(host.request(c.request), c.reply) << c.name;
        EXPECT_EQ(host.glossary().count(), 0u) << c.name;
        // Even a refused registration sets the flag.
        EXPECT_TRUE(host.t->terminal->flags.dirty.apc) << c.name;
    }
}

TEST(GlyphProtocol, ReplyModes) {
    struct Case {
        const char *mode;
        bool good_reply, bad_reply;
    };
    // An unknown mode such as 7 behaves like no option at all: both outcomes are answered.
    for (const Case &c : std::vector<Case>{{"reply=0;", false, false},
                                           {"reply=1;", true, true},
                                           {"reply=2;", false, true},
                                           {"reply=7;", true, true},
                                           {"", true, true}}) {
        Host host;
        EXPECT_EQ(!host.request("r;cp=e000;" + std::string(c.mode) + tri).empty(), c.good_reply) << c.mode;
        EXPECT_EQ(!host.request("r;cp=e001;" + std::string(c.mode) + "AAA").empty(), c.bad_reply) << c.mode;
        // The mode changes only what is answered. The good glyph is stored even when its reply is
        // held back, and the bad one is not.
        EXPECT_EQ(host.glossary().count(), 1u) << c.mode;
    }
}

TEST(GlyphProtocol, MalformedAndCutOffRequestsAnswerNothing) {
    Host host;
    // Must exist before the first request, as the error lines are counted from it below.
    CapturedLog log;
    // "r;cp=e000" lacks the second separator that introduces the payload, so it is not a request
    // at all. With that separator and nothing after it, the same text is answered with
    // malformed_payload.
    for (const char *content : {"r;cp=e000", "R;cp=e000;AAAA", "x;", "", "rr", "r"}) {
        EXPECT_EQ(host.request(content), "") << content;
    }
    EXPECT_EQ(host.glossary().count(), 0u);
    // Unlike a refused registration, text that does not parse leaves the flag alone.
    EXPECT_FALSE(host.t->terminal->flags.dirty.apc);
    std::size_t invalid = 0;
    for (const std::string &line : log.lines()) invalid += line == "terminal_apc: glyph protocol error: InvalidFormat";
    EXPECT_EQ(invalid, 6u);

    // Cut off by CAN: nothing runs even though the request was complete.
    host.write("\x1b_25a1;s\x18");
    // SUB (0x1a) cancels the string just as CAN (0x18) does.
    host.write("\x1b_25a1;r;cp=e000;" + tri + "\x1a");
    EXPECT_EQ(host.replies, "");
    EXPECT_EQ(host.glossary().count(), 0u);

    // Switched off: ignored, and the glossary emptied.
    EXPECT_EQ(host.request("r;cp=e000;" + tri), "r;cp=e000;status=0");
    const bool off = false;
    host.set(QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL, &off);
    EXPECT_EQ(host.glossary().count(), 0u);
    EXPECT_EQ(host.request("s"), "");
}

TEST(GlyphProtocol, Clear) {
    Host host;
    for (const char *cp : {"e000", "e001", "e002"}) host.request("r;cp=" + std::string(cp) + ";" + tri);
    // The registrations above set the flag, so it is lowered by hand to see whether a failed clear
    // raises it again.
    host.t->terminal->flags.dirty.apc = false;
    EXPECT_EQ(host.request("c;cp=zz"), "c;status=1;reason=malformed_payload");
    EXPECT_TRUE(host.t->terminal->flags.dirty.apc);
    EXPECT_EQ(host.request("c;cp=41"), "c;status=1;reason=out_of_namespace");
    EXPECT_EQ(host.request("c;cp=e001"), "c;status=0");
    EXPECT_EQ(host.request("c;cp=e001"), "c;status=0"); // not present: still a success
    // The two refused clears removed nothing, and only e001 is gone from the three. ASSERT,
    // because the next lines read entries by index.
    ASSERT_EQ(host.glossary().count(), 2u);
    EXPECT_EQ(host.glossary().codepointAt(0), 0xE000u); // order kept
    EXPECT_EQ(host.glossary().codepointAt(1), 0xE002u);
    EXPECT_EQ(host.request("c"), "c;status=0");
    EXPECT_EQ(host.glossary().count(), 0u);

    host.request("r;cp=e000;" + tri);
    // Two literals, because in one the hex escape would also take in the c as a digit.
    host.write("\x1b" "c"); // full reset
    EXPECT_EQ(host.request("q;cp=e000"), "q;cp=e000;status=");
}

TEST(GlyphProtocol, EvictsTheOldestBeyond1024) {
    Host host;
    const auto put = [&](std::uint32_t cp) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", cp);
        host.request("r;cp=" + std::string(text) + ";reply=0;" + tri);
    };
    // Fills the glossary exactly, from E000 to E3FF.
    for (std::uint32_t i = 0; i < 1024; ++i) put(0xE000 + i);
    put(0xE000); // re-registered: now the newest
    // The 1025th code point. E001 is the oldest by now, since E000 moved to the end, so E001 is
    // dropped.
    put(0xF000);
    ASSERT_EQ(host.glossary().count(), 1024u);
    EXPECT_NE(host.glossary().find(0xE000), nullptr);
    EXPECT_EQ(host.glossary().find(0xE001), nullptr);
    EXPECT_EQ(host.glossary().codepointAt(1022), 0xE000u);
    EXPECT_EQ(host.glossary().codepointAt(1023), 0xF000u);
}

TEST(GlyphProtocol, RequestLimitAndUnknownStrings) {
    Host host;
    std::vector<std::string> unknown;
    host.set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE,
             reinterpret_cast<const void *>(+[](QuorvelTerminal *, void *h, const QuorvelUnknownSequence *r) {
                 static_cast<Host *>(h)->unknown.emplace_back(reinterpret_cast<const char *>(r->payload.apc.data.ptr),
                                                              r->payload.apc.data.len);
             }));
    // This limit concerns unknown strings only: the glyph requests below are far longer than 64
    // bytes and are still handled.
    const std::uint64_t limit = 64;
    host.set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES, &limit);
    // A request padded with ignored options up to the 1 MiB limit still runs; one byte more
    // drops it whole.
    const std::string head = "q;cp=e000;x=";
    // The limit counts the text after "25a1;". The head is 12 bytes, so 1,048,564 fill bytes reach
    // it exactly.
    EXPECT_EQ(host.request(head + std::string(1'048'576 - head.size(), 'y')), "q;cp=e000;status=");
    EXPECT_EQ(host.request(head + std::string(1'048'577 - head.size(), 'y')), "");
    // Unknown strings still reach the host; glyph requests never do.
    host.write("\x1b_hello\x1b\\");
    EXPECT_EQ(host.unknown, std::vector<std::string>{"hello"});
}

} // namespace
} // namespace vesk::test
