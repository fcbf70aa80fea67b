// The clipboard callbacks as the host sees them: requests for OSC 52 and the kitty clipboard
// protocol, the host's answers through the reply functions, and answers that come too late.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// An empty string is returned without touching the pointer, which may then be null.
std::string text(QuorvelString s) { return s.len ? std::string(reinterpret_cast<const char *>(s.ptr), s.len) : ""; }
// Only a view: the bytes passed in must stay alive for as long as the result is used.
QuorvelString str(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }

// Encodes payloads for the tests, three input bytes to four digits, so that cases can be written
// with readable text.
std::string base64(std::string_view in) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        std::uint32_t v = 0;
        // Packs the group into 24 bits, with zeros for the bytes a short last group lacks.
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<std::uint8_t>(in[i + k]) : 0);
        // A group of n bytes gives n + 1 digits and is filled up with "=". For "hi" n is 2 and the
        // packed value is 0x686900, whose six-bit parts 26, 6 and 36 give aGk, so the result is
        // "aGk=".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Plays the host: it logs each clipboard request as text and then, depending on the flags, answers
// inside the callback, stays silent or keeps the request for later. The flags are read at each
// call, so a test can change them between writes. The terminal keeps this object's address as user
// data, so it must stay in place.
struct Host {
    QuorvelTerminal *t = nullptr;
    std::string replies;
    std::vector<std::string> writes; // "location: mime=data ..." per request
    std::vector<std::string> reads;  // "location: types"
    // What the host answers.
    bool answer = true;
    std::uint32_t status = 0;
    std::string contents = "hi";
    bool late = false; // keep the request and answer after the callback returned
    // Copies of the request structs, kept so that a test can call their reply function after the
    // callback has returned. Pointers inside them are copied as they are, not what they point to.
    QuorvelClipboardReadRequest kept_read{};
    QuorvelClipboardWriteRequest kept_write{};

    // A test may pass an allocator to watch the terminal's memory; null is the default. The
    // allocator has to outlive this object, since the destructor frees the terminal.
    explicit Host(const QuorvelAllocator *alloc = nullptr) {
        EXPECT_EQ(quorvel_terminal_new(alloc, &t, 20, 5), QUORVEL_SUCCESS);
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_USERDATA, this);
        const auto writer = +[](QuorvelTerminal *, void *h, const uint8_t *d, size_t n) {
            static_cast<Host *>(h)->replies.append(reinterpret_cast<const char *>(d), n);
        };
        const auto on_write = +[](QuorvelTerminal *, void *h, const QuorvelClipboardWriteRequest *r) {
            Host &host = *static_cast<Host *>(h);
            std::string line = std::to_string(r->location) + ":";
            // A request without items leaves just the location, such as "0:", which is how
            // clearing the clipboard appears.
            for (std::size_t i = 0; i < r->item_count; ++i)
                line += " " + text(r->items[i].mime_type) + "=" + text(r->items[i].data);
            host.writes.push_back(line);
            // Being late wins over answer: the request is stored and the callback returns without
            // a reply, even though answer is true by default.
            if (host.late) host.kept_write = *r;
            else if (host.answer) {
                const QuorvelClipboardWriteReply reply{16, host.status, false};
                r->reply(r, &reply);
            }
        };
        const auto on_read = +[](QuorvelTerminal *, void *h, const QuorvelClipboardReadRequest *r) {
            Host &host = *static_cast<Host *>(h);
            std::string line = std::to_string(r->location) + ":";
            for (std::size_t i = 0; i < r->mime_type_count; ++i) line += " " + text(r->mime_types[i]);
            host.reads.push_back(line);
            if (host.late) host.kept_read = *r;
            else if (host.answer) {
                // The item and the reply live on the stack and point at each other and at
                // contents, so they can be used only during the reply call below.
                const QuorvelClipboardItem item{str("text/plain"), str(host.contents)};
                const QuorvelClipboardReadReply reply{56, host.status, &item, 1, nullptr, 0, false};
                r->reply(r, &reply);
            }
        };
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(writer));
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE, reinterpret_cast<const void *>(on_write));
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void *>(on_read));
    }
    ~Host() { quorvel_terminal_free(t); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
};

TEST(ClipboardCallbacks, Osc52) {
    struct Case {
        const char *name;
        bool answer;
        std::string input, reply;
        std::vector<std::string> writes, reads;
    };
    // Location c reaches the host as 0 and p as 2. An unanswered read still gets a reply with
    // empty data, closed the way the request was: BEL for BEL, ESC backslash for ESC backslash.
    // Data that is not base64 reaches no callback and gives no reply.
    const std::vector<Case> cases = {
        {"a read answered at once", true, "\x1b]52;c;?\x07", "\x1b]52;c;aGk=\x07", {}, {"0: text/plain"}},
        {"a read never answered", false, "\x1b]52;c;?\x1b\\", "\x1b]52;c;\x1b\\", {}, {"0: text/plain"}},
        {"a write", true, "\x1b]52;c;aGk=\x07", "", {"0: text/plain=hi"}, {}},
        {"a write to the primary selection", true, "\x1b]52;p;aGk=\x07", "", {"2: text/plain=hi"}, {}},
        {"an empty write clears", true, "\x1b]52;c;\x07", "", {"0:"}, {}},
        {"not base64", true, "\x1b]52;c;!\x07", "", {}, {}},
    };
    for (const Case &c : cases) {
        Host host;
        host.answer = c.answer;
        host.write(c.input);
        EXPECT_EQ(host.replies, c.reply) << c.name;
        EXPECT_EQ(host.writes, c.writes) << c.name;
        EXPECT_EQ(host.reads, c.reads) << c.name;
    }
}

TEST(ClipboardCallbacks, KittyProtocol) {
    Host host;
    // The callback sees the read but returns without replying, which the protocol reports as a
    // refusal.
    host.answer = false;
    host.write("\x1b]5522;type=read;" + base64("text/plain") + "\x1b\\");
    EXPECT_EQ(host.reads, std::vector<std::string>{"0: text/plain"});
    EXPECT_NE(host.replies.find("status=EPERM"), std::string::npos) << "a read without an answer is refused";

    // Five MIME types: more than the items kept on the stack.
    std::string input = "\x1b]5522;type=write\x1b\\";
    std::string expected = "0:";
    for (int i = 0; i < 5; ++i) {
        const std::string mime = "text/x" + std::to_string(i), data = "d" + std::to_string(i);
        input += "\x1b]5522;type=wdata:mime=" + base64(mime) + ";" + base64(data) + "\x1b\\";
        expected += " " + mime + "=" + data;
    }
    // A wdata packet without a type or data ends the transfer. The host is then called once with
    // all five items in the order they were sent.
    input += "\x1b]5522;type=wdata\x1b\\";
    host.answer = true;
    host.status = 0;
    host.replies.clear();
    host.write(input);
    EXPECT_EQ(host.writes, std::vector<std::string>{expected});
    EXPECT_NE(host.replies.find("status=DONE"), std::string::npos) << host.replies;

    // The host's status codes become the protocol's.
    for (auto [status, name] : {std::pair{1u, "EPERM"}, {2u, "ENOSYS"}, {3u, "EBUSY"}, {4u, "EINVAL"}, {5u, "EIO"},
                                {99u, "ENOSYS"}}) {
        // The last pair, 99, is a code with no name of its own and comes out as ENOSYS, the same
        // as 2.
        host.status = status;
        // Each round searches the replies for one status, so an earlier round's text must be gone
        // or it could match by accident.
        host.replies.clear();
        host.write("\x1b]5522;type=write\x1b\\\x1b]5522;type=wdata:mime=" + base64("text/plain") + ";" + base64("x") +
                   "\x1b\\\x1b]5522;type=wdata\x1b\\");
        EXPECT_NE(host.replies.find(std::string("status=") + name), std::string::npos) << status << host.replies;
    }
}

TEST(ClipboardCallbacks, TheItemBufferBeyondTheStackIsFreedAfterTheCallback) {
    // Declared before the host so that it is destroyed after it; the terminal returns its memory
    // through this allocator.
    FailingAllocator alloc;
    Host host(alloc.host());
    std::string input = "\x1b]5522;type=write\x1b\\";
    for (int i = 0; i < 5; ++i)
        input += "\x1b]5522;type=wdata:mime=" + base64("text/x" + std::to_string(i)) + ";" + base64("d") + "\x1b\\";
    host.write(input);
    // Counted when all five items have been sent but before the closing packet, so the callback
    // has not run yet. Whatever the conversion allocates comes after this point and must be
    // released again by the next count.
    const std::size_t live = alloc.liveBlocks();
    host.write("\x1b]5522;type=wdata\x1b\\");
    ASSERT_EQ(host.writes.size(), 1u);
    // At most, not exactly, because finishing the transfer may also release what was held for it.
    EXPECT_LE(alloc.liveBlocks(), live) << "the converted items are not kept";
}

TEST(ClipboardCallbacks, AReplyAfterTheCallbackReturnedIsRefused) {
    Host host;
    host.late = true;
    host.write("\x1b]52;c;?\x07");
    EXPECT_EQ(host.replies, "\x1b]52;c;\x07") << "answered as empty when the callback returned";
    const QuorvelClipboardItem item{str("text/plain"), str("late")};
    const QuorvelClipboardReadReply reply{56, 0, &item, 1, nullptr, 0, false};
    // The terminal has already sent its empty answer, so this late reply must add nothing. The
    // expected text below is the same as before the call.
    host.kept_read.reply(&host.kept_read, &reply);
    EXPECT_EQ(host.replies, "\x1b]52;c;\x07");

    host.write("\x1b]5522;type=write\x1b\\\x1b]5522;type=wdata:mime=" + base64("text/plain") + ";" + base64("x") +
               "\x1b\\\x1b]5522;type=wdata\x1b\\");
    // Taken after the write request has been dealt with, whatever was replied to it, so the
    // comparison shows only the effect of the late call.
    const std::string before = host.replies;
    const QuorvelClipboardWriteReply done{16, 0, true};
    host.kept_write.reply(&host.kept_write, &done);
    EXPECT_EQ(host.replies, before);
}

TEST(ClipboardCallbacks, WithoutCallbacksTheHandlerAnswersItself) {
    Host host;
    quorvel_terminal_set(host.t, QUORVEL_TERMINAL_OPT_CLIPBOARD_READ, nullptr);
    quorvel_terminal_set(host.t, QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE, nullptr);
    // With no callbacks OSC 52 is silent for both the read and the write. This differs from a
    // callback that does not answer, where a read gets an empty reply.
    host.write("\x1b]52;c;?\x07\x1b]52;c;aGk=\x07");
    EXPECT_EQ(host.replies, "");
    host.write("\x1b]5522;type=read;" + base64("text/plain") + "\x1b\\");
    EXPECT_NE(host.replies.find("status=EPERM"), std::string::npos);
    host.replies.clear();
    // The opening packet alone is enough for the refusal; no data has to be sent first.
    host.write("\x1b]5522;type=write\x1b\\");
    EXPECT_NE(host.replies.find("status=ENOSYS"), std::string::npos);
    EXPECT_TRUE(host.reads.empty() && host.writes.empty());
}

} // namespace
} // namespace vesk::test
