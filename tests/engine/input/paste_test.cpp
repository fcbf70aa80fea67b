// Pasting: the safety test and the byte filter as a table of clipboard texts, the checks a
// request must pass (and in which order), the clipboard protocol route with its one-time
// password, and how the bytes reach write_pty.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "input/paste.h"
#include "quorvel.h"
#include "simd/base64.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

namespace paste = quorvel::input::paste;
using namespace std::string_literals;

// A terminal whose write_pty calls are kept one string per call.
struct Pasting {
    QuorvelTerminal *t = nullptr;
    // Keeping the calls apart lets a test check how the bytes were cut up as well as what they
    // were; written() joins them when only the bytes matter.
    std::vector<std::string> writes;
    std::vector<std::string> reads; // the MIME types read was asked for
    // read hands these to the sink one at a time, in order. An empty list stands for a clipboard
    // read that succeeds but delivers nothing.
    std::vector<std::string> pieces = {"text"};
    bool read_result = true;

    // The terminal keeps this object's address as its userdata, and writePty casts it back, so a
    // Pasting must stay at the same address while its terminal lives.
    explicit Pasting(const QuorvelAllocator *allocator = nullptr) {
        EXPECT_EQ(quorvel_terminal_new(allocator, &t, 80, 24), QUORVEL_SUCCESS);
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_USERDATA, this);
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(&writePty));
    }
    ~Pasting() { quorvel_terminal_free(t); }

    static void writePty(QuorvelTerminal *, void *self, const uint8_t *data, size_t len) {
        static_cast<Pasting *>(self)->writes.emplace_back(reinterpret_cast<const char *>(data), len);
    }
    static bool read(void *self, const uint8_t *mime, size_t mime_len, QuorvelPasteSinkFn sink, void *sink_context) {
        auto *p = static_cast<Pasting *>(self);
        p->reads.emplace_back(reinterpret_cast<const char *>(mime), mime_len);
        // Reading stops at the first piece the sink refuses, yet the return value is still
        // read_result. A sink that fails, for instance for want of memory, is therefore not
        // reported here; OutOfMemory expects the paste to report that failure itself.
        for (const std::string &piece : p->pieces)
            if (!sink(sink_context, reinterpret_cast<const uint8_t *>(piece.data()), piece.size())) return p->read_result;
        return p->read_result;
    }
    static void clipboardRead(QuorvelTerminal *, void *, const QuorvelClipboardReadRequest *) {}

    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // Registers a read callback and sets mode 5522, the two things the tests put in place before
    // they expect the protocol route. The callback does nothing, because only the announcement is
    // under test.
    void enableProtocol() {
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_CLIPBOARD_READ, reinterpret_cast<const void *>(&clipboardRead));
        write("\x1b[?5522h");
    }

    // Backing store for the list a request points to. The next call of request() clears it, so
    // only the latest request may be used, and the strings behind the views must outlive the paste
    // too.
    std::vector<QuorvelString> types;
    // Both clipboard fields start at zero; a test that needs another source changes them on the
    // returned record. The context is this object, which is how read finds its pieces.
    QuorvelPasteRequest request(std::vector<std::string_view> mimes = {"text/plain"}, bool allow_unsafe = false) {
        types.clear();
        for (std::string_view m : mimes) types.push_back({reinterpret_cast<const uint8_t *>(m.data()), m.size()});
        return QuorvelPasteRequest{sizeof(QuorvelPasteRequest), 0, 0, types.data(), types.size(), &read, this, allow_unsafe};
    }
    QuorvelResult paste(const QuorvelPasteRequest &r, bool *sent = nullptr) { return quorvel_terminal_paste(t, &r, sent); }
    std::string written() const {
        std::string all;
        for (const std::string &w : writes) all += w;
        return all;
    }
};

// One clipboard text with the paste settings and the expected outcome. There is no field for the
// sent flag, since the loop derives it from the result.
struct TextCase {
    const char *name;
    std::string text;
    bool bracketed;
    bool allow_unsafe;
    QuorvelResult result;
    std::string written;
};

TEST(Paste, TextRoute) {
    // The allowed end marker shows how filter and bracket work together: in x, ESC, [201~y the ESC
    // becomes a space, so the pasted bytes read "x [201~y" and the only real end marker is the one
    // added after them. The row of listed controls needs the s suffix, because its first byte is
    // NUL and a plain literal would end there.
    const TextCase cases[] = {
        {"line break is unsafe", "a\nb", false, false, QUORVEL_PASTE_UNSAFE, ""},
        {"carriage return is unsafe", "a\rb", false, false, QUORVEL_PASTE_UNSAFE, ""},
        {"allowed line break becomes CR", "a\nb", false, true, QUORVEL_SUCCESS, "a\rb"},
        {"bracketed keeps LF", "a\nb", true, false, QUORVEL_SUCCESS, "\x1b[200~a\nb\x1b[201~"},
        {"end marker refused", "x\x1b[201~y", false, false, QUORVEL_PASTE_UNSAFE, ""},
        {"end marker refused in brackets", "x\x1b[201~y", true, false, QUORVEL_PASTE_UNSAFE, ""},
        {"allowed end marker cannot close the bracket", "x\x1b[201~y", true, true, QUORVEL_SUCCESS,
         "\x1b[200~x [201~y\x1b[201~"},
        {"controls become spaces", "x\x03y\x1bz", false, false, QUORVEL_SUCCESS, "x y z"},
        {"every listed control", "\x00\x03\x04\x05\x08\x0f\x11\x12\x13\x15\x16\x17\x1a\x1b\x1c\x7f"s, false, false,
         QUORVEL_SUCCESS, std::string(16, ' ')},
        {"other controls stay", "\x01\x02\x06\x07\x1d\x1f\t"s, false, false, QUORVEL_SUCCESS, "\x01\x02\x06\x07\x1d\x1f\t"},
        {"tab and UTF-8 pass", "\tgr\xc3\xbc\xc3\x9f \xe2\x82\xac \xc2\x9b", false, false, QUORVEL_SUCCESS,
         "\tgr\xc3\xbc\xc3\x9f \xe2\x82\xac \xc2\x9b"},
        {"a start marker is only filtered", "\x1b[200~", false, false, QUORVEL_SUCCESS, " [200~"},
    };
    for (const TextCase &c : cases) {
        // A fresh terminal for each row keeps bracketed mode and recorded writes from leaking into
        // the next one.
        Pasting p;
        if (c.bracketed) p.write("\x1b[?2004h");
        p.pieces = {c.text};
        bool sent = false;
        EXPECT_EQ(p.paste(p.request({"text/plain"}, c.allow_unsafe), &sent), c.result) << c.name;
        EXPECT_EQ(p.written(), c.written) << c.name;
        // Success and sent agree here because each accepted text in the table has at least one
        // byte; ReadOutcomes covers a success that sends nothing.
        EXPECT_EQ(sent, c.result == QUORVEL_SUCCESS) << c.name;
    }
}

TEST(Paste, TheMarkerIsFoundAcrossPieces) {
    Pasting p;
    p.write("\x1b[?2004h");
    // The six-byte end marker is cut after its third byte, so neither piece holds it whole. A
    // search that looked at each piece by itself would miss it.
    p.pieces = {"ab\x1b[2", "01~cd"};
    EXPECT_EQ(p.paste(p.request()), QUORVEL_PASTE_UNSAFE);
    // The opening bracket must not be out either: the whole text is judged before the first byte
    // is written.
    EXPECT_TRUE(p.writes.empty());
}

TEST(Paste, RequestChecksComeFirst) {
    Pasting p;
    QuorvelPasteRequest r = p.request();
    EXPECT_EQ(quorvel_terminal_paste(nullptr, &r, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_terminal_paste(p.t, nullptr, nullptr), QUORVEL_INVALID_VALUE);
    // A size of 48 is less than the whole record on a 64-bit build, and a request that claims it
    // is refused.
    r.size = 48;
    EXPECT_EQ(p.paste(r), QUORVEL_INVALID_VALUE);
    r = p.request();
    r.read = nullptr;
    EXPECT_EQ(p.paste(r), QUORVEL_INVALID_VALUE) << "types without a read callback";
    // The read callback is still null from the step before, so this success shows that the
    // callback is needed only when there are types to read.
    r.mime_count = 0;
    // Starts as true so that the check below proves paste stores false, rather than leaving the
    // caller's value alone.
    bool sent = true;
    EXPECT_EQ(p.paste(r, &sent), QUORVEL_SUCCESS) << "no types need no callback";
    EXPECT_FALSE(sent);
    r = p.request();
    r.mime_types = nullptr;
    r.read = nullptr;
    EXPECT_EQ(p.paste(r, &sent), QUORVEL_SUCCESS) << "no list counts as empty, whatever the count";
    EXPECT_FALSE(sent);
    // With the write callback removed, a request that is otherwise complete is refused, since the
    // bytes would have nowhere to go.
    quorvel_terminal_set(p.t, QUORVEL_TERMINAL_OPT_WRITE_PTY, nullptr);
    EXPECT_EQ(p.paste(p.request()), QUORVEL_INVALID_VALUE);
    EXPECT_TRUE(p.reads.empty()) << "read is never called for a refused request";
}

TEST(Paste, ReadOutcomes) {
    Pasting p;
    p.read_result = false;
    // The piece "text" was delivered before read returned false. It must be thrown away, which the
    // check for empty writes further down confirms.
    EXPECT_EQ(p.paste(p.request()), QUORVEL_PASTE_READ_FAILED);
    p.read_result = true;
    p.pieces = {};
    bool sent = true;
    EXPECT_EQ(p.paste(p.request(), &sent), QUORVEL_SUCCESS);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(p.writes.empty());
    // Only text types are read, the first of them in the host's order.
    p.pieces = {"x"};
    p.reads.clear();
    // STRING counts as a text type and stands before text/plain, so it is the one read; image/png
    // is passed over.
    EXPECT_EQ(p.paste(p.request({"image/png", "STRING", "text/plain"}), &sent), QUORVEL_SUCCESS);
    EXPECT_EQ(p.reads, std::vector<std::string>{"STRING"});
    p.reads.clear();
    // The charset suffix makes the second name differ from text/plain, so no type in this list is
    // readable text. That is a success with nothing sent, not an error.
    EXPECT_EQ(p.paste(p.request({"image/png", "text/plain;charset=UTF-8", "text/html"}), &sent), QUORVEL_SUCCESS);
    EXPECT_FALSE(sent) << "MIME types are compared as exact bytes";
    EXPECT_TRUE(p.reads.empty());
}

TEST(Paste, BigTextGoesOutInBufferSizedPiecesInOrder) {
    for (bool bracketed : {false, true}) {
        Pasting p;
        if (bracketed) p.write("\x1b[?2004h");
        std::string text;
        // 4096 is not a multiple of 26, so two swapped full buffers would start on different
        // letters and show up in the final comparison.
        for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
        // The pieces are 3000, 5000 and 2000 bytes long, so their ends do not fall on multiples of
        // 4096 and the output has to be cut independently of the input.
        p.pieces = {text.substr(0, 3000), text.substr(3000, 5000), text.substr(8000)};
        EXPECT_EQ(p.paste(p.request()), QUORVEL_SUCCESS);
        for (const std::string &w : p.writes) EXPECT_LE(w.size(), 4096u);
        // 10000 bytes fill two writes of 4096 and leave 1808. The two markers add 12 bytes, making
        // the last write 1820, so the count is the same and the markers get no write of their own.
        EXPECT_EQ(p.writes.size(), 3u);
        EXPECT_EQ(p.written(), bracketed ? "\x1b[200~" + text + "\x1b[201~" : text);
    }
}

TEST(Paste, OutOfMemory) {
    // The data past the sink's first 256 bytes, and a list of more than 16 types, need memory.
    FailingAllocator alloc;
    Pasting p(alloc.host());
    p.pieces = {std::string(1000, 'x')};
    // Set right before the paste, so that building the terminal is not affected and the failure
    // hits the growth of the sink.
    alloc.failAt(0);
    EXPECT_EQ(p.paste(p.request()), QUORVEL_OUT_OF_MEMORY);
    EXPECT_TRUE(p.writes.empty());
    // Seventeen is one more than fits without an allocation. The names are all the same, which
    // also shows later that only the first match is read: the text is written once, not seventeen
    // times.
    std::vector<std::string_view> many(17, "text/plain");
    alloc.failAt(0);
    EXPECT_EQ(p.paste(p.request(many)), QUORVEL_OUT_OF_MEMORY);
    // The one recorded read belongs to the first paste, so the second one failed before it asked
    // for any data.
    EXPECT_TRUE(p.reads.size() == 1) << "the list is copied before reading";
    alloc.failAt(FailingAllocator::never);
    EXPECT_EQ(p.paste(p.request(many)), QUORVEL_SUCCESS);
    EXPECT_EQ(p.written(), std::string(1000, 'x'));

    // A grant that cannot be stored: nothing announced, nothing granted.
    p.writes.clear();
    // The protocol is switched on before failures are armed, so the paste itself is what runs out
    // of memory.
    p.enableProtocol();
    alloc.failAt(0, true);
    EXPECT_EQ(p.paste(p.request()), QUORVEL_OUT_OF_MEMORY);
    alloc.failAt(FailingAllocator::never);
    // The password may go out only once its grant is stored. Otherwise the program would hold a
    // password that opens nothing.
    EXPECT_TRUE(p.writes.empty());
    EXPECT_TRUE(p.t->stream.handler.clipboard_grants.grants().empty());
}

// The output must be sized before encoding, because encode fills the given buffer and does not
// grow the string.
std::string b64(std::string_view s) {
    std::string out(quorvel::simd::base64::encodedSize(s.size()), '\0');
    quorvel::simd::base64::encode(std::span(reinterpret_cast<const uint8_t *>(s.data()), s.size()), out);
    return out;
}

// The reply's password, taken from its first record.
std::string passwordIn(const std::string &reply) {
    // Returns an empty string when the reply has no password or it does not decode. In the first
    // record the password is the last field, so the next ESC, which begins the terminator, marks
    // its end; the 4 skips ":pw=".
    const auto at = reply.find(":pw=");
    if (at == std::string::npos) return {};
    const auto end = reply.find('\x1b', at);
    const std::string encoded = reply.substr(at + 4, end - at - 4);
    // 64 bytes are ample for a 22-character password; the resize below cuts the string to what was
    // decoded.
    std::string out(64, '\0');
    auto decoded = quorvel::simd::base64::decode(encoded, std::span(reinterpret_cast<uint8_t *>(out.data()), out.size()));
    if (!decoded) return {};
    out.resize(decoded->size());
    return out;
}

TEST(Paste, ProtocolRouteAnnouncesTypesWithAOneTimePassword) {
    Pasting p;
    bool sent = false;
    EXPECT_EQ(p.paste(p.request({"image/png"}), &sent), QUORVEL_SUCCESS);
    EXPECT_FALSE(sent) << "no text type and no protocol: nothing";
    p.enableProtocol();
    // This text must not show up in the protocol reply. The last step of the test, which takes the
    // text route, is the one that writes it.
    p.pieces = {"never read"};
    EXPECT_EQ(p.paste(p.request({"image/png", "text/plain"}, false), &sent), QUORVEL_SUCCESS);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(p.reads.empty());
    const std::string reply = p.written();
    const std::string pw = passwordIn(reply);
    ASSERT_EQ(pw.size(), 22u);
    // Every record carries the password; the type list is the one data record.
    const std::string with_pw = ":pw=" + b64(pw);
    EXPECT_EQ(reply, "\x1b]5522;type=read:status=OK" + with_pw + "\x1b\\" + "\x1b]5522;type=read:status=DATA:mime=" +
                         b64(".") + with_pw + ";" + b64("image/png text/plain\n") + "\x1b\\" +
                         "\x1b]5522;type=read:status=DONE" + with_pw + "\x1b\\");
    // One one-shot read grant, for that password.
    const auto grants = p.t->stream.handler.clipboard_grants.grants();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(std::string(grants[0].password.begin(), grants[0].password.end()), pw);
    EXPECT_TRUE(grants[0].read && grants[0].one_shot && !grants[0].write);

    // The primary selection is named; a paste from no clipboard takes the text route.
    p.writes.clear();
    QuorvelPasteRequest r = p.request({"text/plain"});
    r.clipboard = 1;
    EXPECT_EQ(p.paste(r), QUORVEL_SUCCESS);
    // 41 is the length of the expected prefix, which stops just before the equals sign because the
    // password differs from paste to paste.
    EXPECT_EQ(p.written().substr(0, 41), "\x1b]5522;type=read:status=OK:loc=primary:pw");
    p.writes.clear();
    // The protocol mode is still on and clipboard is still 1; the changed kind alone moves the
    // paste to the text route.
    r.clipboard_kind = 1;
    EXPECT_EQ(p.paste(r), QUORVEL_SUCCESS);
    EXPECT_EQ(p.written(), "never read");
}

TEST(Paste, ProtocolRouteAnnouncesAtMostSixteenTypes) {
    Pasting p;
    p.enableProtocol();
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("type/" + std::to_string(i));
    std::vector<std::string_view> views(names.begin(), names.end());
    EXPECT_EQ(p.paste(p.request(views)), QUORVEL_SUCCESS);
    std::string list;
    for (int i = 0; i < 16; ++i) list += (i ? " " : "") + names[i];
    // The search includes the separator before the list and the terminator after it, so a
    // seventeenth type in the record would make it fail.
    EXPECT_NE(p.written().find(";" + b64(list + "\n") + "\x1b\\"), std::string::npos);
}

// A backend that hands out the same 44 bytes every time.
struct FixedRandom {
    std::array<std::uint8_t, 44> bytes;
    static void fill(void *self, std::span<std::uint8_t> out) {
        const auto &b = static_cast<FixedRandom *>(self)->bytes;
        // Each call starts again at byte 0, so the result depends only on how many bytes are asked
        // for at a time.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = b[i % b.size()];
    }
};

TEST(PastePassword, AlphabetAndLength) {
    EXPECT_EQ(std::set<char>(paste::password_alphabet.begin(), paste::password_alphabet.end()).size(), 57u);
    for (char c : std::string_view("01lIO")) EXPECT_EQ(paste::password_alphabet.find(c), std::string_view::npos) << c;

    // Bytes above 227 are dropped; the rest pick b mod 57.
    FixedRandom fixed;
    // Even places keep k + 57 (k mod 4), which is alphabet[k]; odd places are dropped.
    for (std::size_t i = 0; i < fixed.bytes.size(); ++i) {
        // For i = 10, k is 5 and the byte is 5 + 57 = 62, which is 5 mod 57. For i = 11 the byte
        // is 239 and is dropped. 228 is 4 times 57, so below that limit each letter has exactly
        // four byte values and none is favoured.
        const std::size_t k = i / 2;
        fixed.bytes[i] = static_cast<std::uint8_t>(i % 2 ? 228 + i % 28 : k + 57 * (k % 4));
    }
    // Only the random source is used; the rest stay empty.
    static constexpr quorvel::lib::TinyIoVtable table = [] {
        quorvel::lib::TinyIoVtable t{};
        t.random_secure = &FixedRandom::fill;
        return t;
    }();
    const auto pw = paste::makePassword(quorvel::lib::TinyIo{&fixed, &table});
    EXPECT_EQ(std::string(pw.begin(), pw.end()), paste::password_alphabet.substr(0, 22));

    // From the system's source: always 22 characters of the alphabet, every one of them used.
    std::set<char> seen;
    std::set<std::string> distinct;
    // 2000 draws give 44000 characters, about 770 for each of the 57 letters, so a missing letter
    // or a repeated password by mere chance is practically impossible.
    for (int draw = 0; draw < 2000; ++draw) {
        const auto p = paste::makePassword(quorvel::lib::TinyIo::system());
        for (std::uint8_t c : p) {
            EXPECT_NE(paste::password_alphabet.find(static_cast<char>(c)), std::string_view::npos);
            seen.insert(static_cast<char>(c));
        }
        distinct.emplace(p.begin(), p.end());
    }
    EXPECT_EQ(seen.size(), 57u);
    EXPECT_EQ(distinct.size(), 2000u);
}

} // namespace
} // namespace vesk::test
