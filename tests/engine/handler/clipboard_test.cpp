// The clipboard bridge: OSC 52 and OSC 5522 against hosts that answer at once, late, never, or
// have no clipboard at all.

#include <gtest/gtest.h>

#include "osc_effects.h"
#include "simd/base64.h"

namespace vesk::test {
namespace {

using st::ClipboardEntry;
using st::ClipboardReadResponse;
using st::ClipboardWriteResult;

// Feeds clipboard sequences to a terminal and checks what the host was asked, what was written to
// its clipboard and what was sent back. The host side is played by the on_read and on_write
// callbacks, which answer through the reply function and context carried by each request, during
// the call. OSC 52 moves one text per sequence, while an OSC 5522 write opens, collects chunks and
// aliases, and commits with a wdata that names no type. Out is a small sink that lets the
// streaming base64 encoder build the expected strings.
struct Out {
    std::string out;
    quorvel::Result<void> writeAll(std::string_view s) {
        out += s;
        return {};
    }
};

std::string b64(std::string_view s) {
    Out w;
    (void)quorvel::simd::base64::encodeTo(w, std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size()));
    return w.out;
}

// Only a view: the text must outlive the span, which holds for the string literals passed here.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

TEST(Osc52, ReadFromAHostThatAnswersAtOnce) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    std::vector<std::string> asked;
    vt.on_read = [&](const st::ClipboardReadRequest &r) {
        asked.push_back(std::string(r.mime_types[0]) + " " + std::to_string(static_cast<int>(r.location)));
        // The image comes first to show that entries are picked by type, not position; UTF8_STRING
        // is accepted as an answer to a text/plain request. The array is local, so it is valid
        // only until the callback returns.
        const ClipboardEntry entries[] = {{"image/png", bytes("png")}, {"UTF8_STRING", bytes("hello")}};
        ClipboardReadResponse response;
        response.tag = ClipboardReadResponse::Tag::success;
        response.entries = entries;
        r.reply(r.reply_context, response);
    };
    vt.write("\x1b]52;c;?\x07");
    EXPECT_EQ(vt.replies, "\x1b]52;c;" + b64("hello") + "\x07");
    vt.replies.clear();
    vt.write("\x1b]52;p;?\x1b\\");
    EXPECT_EQ(vt.replies, "\x1b]52;p;" + b64("hello") + "\x1b\\");
    // The host sees the selection as a number: 0 for c and 2 for p.
    EXPECT_EQ(asked, (std::vector<std::string>{"text/plain 0", "text/plain 2"}));
}

TEST(Osc52, HostsThatNeverAnswerOrHaveNoClipboard) {
    {
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.write("\x1b]52;s;?\x07");
        EXPECT_EQ(vt.replies, "\x1b]52;s;\x07"); // as if empty
    }
    {
        OscVt vt(10, 3);
        vt.write("\x1b]52;c;?\x07\x1b]52;c;aGk=\x07");
        // Without a clipboard even the read gets no reply, unlike the empty one sent when a host
        // is present but silent.
        EXPECT_EQ(vt.replies, "");
        EXPECT_TRUE(vt.writes.empty());
    }
    {
        // A failed read answers with empty data too.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.on_read = [](const st::ClipboardReadRequest &r) {
            ClipboardReadResponse response;
            response.tag = ClipboardReadResponse::Tag::ebusy;
            r.reply(r.reply_context, response);
        };
        vt.write("\x1b]52;c;?\x07");
        EXPECT_EQ(vt.replies, "\x1b]52;c;\x07");
    }
}

TEST(Osc52, RepliesOutsideTheCallAreRefused) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    void *late_context = nullptr;
    void (*late_reply)(void *, const ClipboardReadResponse &) = nullptr;
    vt.on_read = [&](const st::ClipboardReadRequest &r) {
        late_context = r.reply_context;
        // Both the context and the function are kept so that the reply can be tried again once the
        // terminal has finished the sequence.
        late_reply = r.reply;
        ClipboardReadResponse response;
        // A response left at its defaults still counts as the one answer, and sends empty data.
        r.reply(r.reply_context, response);
        r.reply(r.reply_context, response); // twice
    };
    // Created before the write, because the warning about the second reply is logged while the
    // sequence runs.
    LogLines log;
    vt.write("\x1b]52;c;?\x07");
    EXPECT_EQ(vt.replies, "\x1b]52;c;\x07");
    // After the call returned the state is gone: the late reply must not reach it.
    ClipboardReadResponse response;
    late_reply(late_context, response);
    EXPECT_EQ(vt.replies, "\x1b]52;c;\x07");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "warn stream_terminal: clipboard read replied more than once, ignoring"),
              log.lines.end());
}

TEST(Osc52, Writes) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    LogLines log;
    vt.write("\x1b]52;p;" + b64("data") + "\x07");
    vt.write("\x1b]52;c;aGk\x07"); // padding optional
    vt.write("\x1b]52;c;\x07");    // clears
    vt.write("\x1b]52;c;!\x07");
    // Characters after the padding make the whole payload invalid, so the valid "aGk=" at its
    // start is not written either.
    vt.write("\x1b]52;c;aGk=a\x07");
    // Each entry is the selection number followed by type=data pairs. The bare "0" is the clearing
    // write, which reaches the host with no data at all.
    EXPECT_EQ(vt.writes, (std::vector<std::string>{"2 text/plain=data", "0 text/plain=hi", "0"}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "warn stream_terminal: OSC 52 clipboard write is not valid base64, ignoring"),
              log.lines.end());
    EXPECT_EQ(vt.replies, "");
}

TEST(Osc52, APayloadOverTheCaptureLimitIsNeverActedOn) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    // The capture holds 8 MiB after "52;"; "c;" and the data must fit in it.
    const std::size_t limit = 8'388'608;
    // Two bytes are left for "c;".
    std::string fits(limit - 2, 'Q');
    // Rounded down to whole base64 groups, from 8,388,606 to 8,388,604 characters.
    fits.resize(fits.size() / 4 * 4);
    vt.write("\x1b]52;c;" + fits + "\x07");
    ASSERT_EQ(vt.writes.size(), 1u);
    // With "c;" this comes to 8,388,609 bytes, one over the limit. The write count staying at 1
    // shows that no shortened text was written.
    vt.write("\x1b]52;c;" + std::string(limit - 1, 'Q') + "\x07");
    EXPECT_EQ(vt.writes.size(), 1u);
}

// --- OSC 5522 --------------------------------------------------------------------------------

std::string kitty(std::string_view metadata, std::string_view payload = {}, bool with_payload = false) {
    std::string s = "\x1b]5522;" + std::string(metadata);
    // The separator is left out when there is no payload, unless with_payload asks for an empty
    // one.
    if (with_payload || !payload.empty()) s += ";" + std::string(payload);
    return s + "\x1b\\";
}

TEST(Osc5522, ReadWithoutAHostAndWithOne) {
    {
        OscVt vt(10, 3);
        vt.write(kitty("type=read:id=r1", b64("text/plain")));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=read:status=EPERM:id=r1\x1b\\");
    }
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    std::vector<std::string> asked;
    vt.on_read = [&](const st::ClipboardReadRequest &r) {
        std::string line = std::string(r.id) + (r.list_types ? " list" : "");
        for (const auto type : r.mime_types) line += " " + std::string(type);
        asked.push_back(line);
        // Listed in the opposite order to the request, so the reply below shows that data follows
        // the order asked for.
        const ClipboardEntry entries[] = {{"text/html", bytes("<b>")}, {"text/plain", bytes("plain")}};
        const std::string_view types[] = {"text/plain", "text/html"};
        ClipboardReadResponse response;
        response.tag = ClipboardReadResponse::Tag::success;
        response.entries = entries;
        response.types = types;
        r.reply(r.reply_context, response);
    };
    // The double space yields no empty type, "." asks for the list of types rather than for data,
    // and the last name, c, is dropped.
    vt.write(kitty("type=read:id=x:loc=primary", b64("text/plain  text/html . a b c")));
    EXPECT_EQ(asked, (std::vector<std::string>{"x list text/plain text/html a b"}));
    // Only the opening OK carries loc. The type list comes first under the mime ".", joined by
    // spaces and ended by a newline, and a and b get no DATA because the host had nothing for
    // them.
    const std::string want = "\x1b]5522;type=read:status=OK:loc=primary:id=x\x1b\\"
                             "\x1b]5522;type=read:status=DATA:id=x:mime=" + b64(".") + ";" + b64("text/plain text/html\n") + "\x1b\\"
                             "\x1b]5522;type=read:status=DATA:id=x:mime=" + b64("text/plain") + ";" + b64("plain") + "\x1b\\"
                             "\x1b]5522;type=read:status=DATA:id=x:mime=" + b64("text/html") + ";" + b64("<b>") + "\x1b\\"
                             "\x1b]5522;type=read:status=DONE:id=x\x1b\\";
    EXPECT_EQ(vt.replies, want);
    vt.replies.clear();
    vt.write(kitty("type=read:id=a<b>c", "!!"));
    EXPECT_EQ(vt.replies, ""); // a payload that is not base64 is ignored
    // This host returns without replying, which the terminal reports as EPERM.
    vt.on_read = [](const st::ClipboardReadRequest &) {};
    vt.write("\x1b]5522;type=read:id=a<b>c;" + b64("text/plain") + "\x07");
    EXPECT_EQ(vt.replies, "\x1b]5522;type=read:status=EPERM:id=abc\x07"); // the id cleaned, no answer given
}

TEST(Osc5522, ReadGrantsAndOneShotPasswords) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    std::vector<bool> granted;
    vt.on_read = [&](const st::ClipboardReadRequest &r) {
        granted.push_back(r.password_granted);
        ClipboardReadResponse response;
        response.tag = ClipboardReadResponse::Tag::success;
        // Asks to remember the password only when one came that is not yet known, so the second
        // read can be granted only by what the first one stored.
        response.grant = r.password_given && !r.password_granted;
        r.reply(r.reply_context, response);
    };
    const std::string pw = b64("secret");
    vt.write(kitty("type=read:pw=" + pw, b64("text/plain")));
    vt.write(kitty("type=read:pw=" + pw, b64("text/plain")));
    EXPECT_EQ(granted, (std::vector<bool>{false, true})); // the first answer asked to remember
    // A paste's one-shot grant opens one read only.
    ASSERT_TRUE(vt.h().clipboard_grants.grant(quorvel::lib::Allocator{}, bytes("once"), quorvel::kitty::clipboard_grants::Kind::read, true));
    // This callback never replies, so it cannot renew a grant; the results depend only on the one
    // put in place above.
    vt.on_read = [&](const st::ClipboardReadRequest &r) { granted.push_back(r.password_granted); };
    vt.write(kitty("type=read:pw=" + b64("once"), b64("text/plain")));
    vt.write(kitty("type=read:pw=" + b64("once"), b64("text/plain")));
    // The last two values are the one-shot password: accepted once, then refused.
    EXPECT_EQ(granted, (std::vector<bool>{false, true, true, false}));
    // A full reset drops every grant.
    vt.write("\x1b" "c");
    vt.write(kitty("type=read:pw=" + pw, b64("text/plain")));
    // The same password was accepted before the reset.
    EXPECT_FALSE(granted.back());
}

TEST(Osc5522, WriteAcrossChunks) {
    OscVt vt(10, 3);
    vt.clipboard(true, true);
    vt.on_write = [](const st::ClipboardWriteRequest &r) {
        ClipboardWriteResult result;
        result.tag = ClipboardWriteResult::Tag::done;
        r.reply(r.reply_context, result);
    };
    const std::string data = b64("hello world!"); // 16 characters
    const std::string mime = b64("text/plain");
    vt.write(kitty("type=write:id=w"));
    // Six characters are one whole group of four plus two left over, which have to be carried to
    // the next chunk of the same type.
    vt.write(kitty("type=wdata:id=w:mime=" + mime, data.substr(0, 6))); // splits a group
    vt.write(kitty("type=wdata:id=w:mime=" + mime, data.substr(6)));
    // An alias offers the data of the type in mime under further names, separated by spaces in the
    // payload.
    vt.write(kitty("type=walias:id=w:mime=" + mime, b64("UTF8_STRING text/x")));
    // Chunks and aliases are only collected; the host hears nothing before the commit.
    EXPECT_TRUE(vt.writes.empty());
    // A wdata without a mime is the commit.
    vt.write(kitty("type=wdata:id=w"));
    EXPECT_EQ(vt.writes, (std::vector<std::string>{"0 text/plain=hello world! UTF8_STRING=hello world! text/x=hello world!"}));
    // One reply for the whole transfer, sent after the commit; the chunks are not acknowledged one
    // by one.
    EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=DONE:id=w\x1b\\");
}

TEST(Osc5522, WriteRefusalsAndLimits) {
    const std::string mime = b64("text/plain");
    {
        OscVt vt(10, 3); // no write effect
        // Refused at the opening sequence, before any data is sent.
        vt.write(kitty("type=write:id=n"));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=ENOSYS:id=n\x1b\\");
    }
    {
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        const std::uint64_t limit = 5;
        vt.h().clipboard_max_bytes = limit;
        vt.write(kitty("type=write"));
        // The limit applies to decoded bytes: six against five. The error is sent at this chunk,
        // without waiting for the commit.
        vt.write(kitty("type=wdata:mime=" + mime, b64("123456")));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=EFBIG\x1b\\");
        vt.replies.clear();
        // The error already ended the write, so this commit finds nothing to finish and must not
        // cause a second reply.
        vt.write(kitty("type=wdata"));
        EXPECT_EQ(vt.replies, ""); // nothing pending any more
        EXPECT_TRUE(vt.writes.empty());
    }
    {
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.write(kitty("type=write"));
        vt.write(kitty("type=wdata:mime=" + mime, "!!!!"));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=EINVAL\x1b\\");
    }
    {
        // A second write before the commit discards the first without a reply; the host that
        // gives no answer is taken as a refusal.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.write(kitty("type=write"));
        vt.write(kitty("type=wdata:mime=" + mime, b64("first")));
        vt.write(kitty("type=write"));
        vt.write(kitty("type=wdata:mime=" + mime, b64("second")));
        vt.write(kitty("type=wdata"));
        // Only the second text arrives, and the single EPERM below belongs to it.
        EXPECT_EQ(vt.writes, (std::vector<std::string>{"0 text/plain=second"}));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=EPERM\x1b\\");
    }
    {
        // 65 types: the last is logged and dropped.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        LogLines log;
        vt.write(kitty("type=write"));
        // Names run from t/0 to t/64, so the 64 up to t/63 are kept. The extra one does not fail
        // the write, which still commits.
        for (int i = 0; i < 65; ++i) vt.write(kitty("type=wdata:mime=" + b64("t/" + std::to_string(i)), b64("x")));
        vt.write(kitty("type=wdata"));
        ASSERT_EQ(vt.writes.size(), 1u);
        EXPECT_NE(vt.writes[0].find("t/63=x"), std::string::npos);
        EXPECT_EQ(vt.writes[0].find("t/64"), std::string::npos);
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                            "warn kitty_clipboard: clipboard write has too many MIME types, ignoringt/64"),
                  log.lines.end());
    }
    {
        // Malformed metadata is ignored; a bad value while a write is pending finishes it.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        // The trailing colon leaves an empty field, which makes the metadata malformed, so no
        // write is opened.
        vt.write(kitty("type=write:"));
        vt.write(kitty("type=bogus"));
        EXPECT_EQ(vt.replies, "");
        vt.write(kitty("type=write"));
        // The mime value must itself be base64; this one is not, though the payload is fine.
        vt.write(kitty("type=wdata:mime=!!!!", b64("x")));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=EINVAL\x1b\\");
    }
    {
        // An alias of a type that never came adds nothing.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.write(kitty("type=write"));
        vt.write(kitty("type=wdata:mime=" + mime, b64("x")));
        vt.write(kitty("type=walias:mime=" + b64("image/png"), b64("text/x")));
        vt.write(kitty("type=wdata"));
        EXPECT_EQ(vt.writes, (std::vector<std::string>{"0 text/plain=x"}));
    }
    {
        // A carry left at the commit is invalid; an alias without a target type is too.
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        vt.write(kitty("type=write"));
        // Three characters are not a whole group, so they wait as a carry. OSC 52 accepts data
        // without padding, but here an unfinished group at the commit is an error.
        vt.write(kitty("type=wdata:mime=" + mime, "aGV"));
        vt.write(kitty("type=wdata"));
        // Opened again because the failed commit ended the first write; each of the two writes
        // accounts for one EINVAL.
        vt.write(kitty("type=write"));
        vt.write(kitty("type=walias", b64("text/x")));
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=EINVAL\x1b\\\x1b]5522;type=write:status=EINVAL\x1b\\");
    }
}

TEST(Osc5522, WriteRepliesFollowTheHost) {
    const std::vector<std::pair<ClipboardWriteResult::Tag, std::string>> table = {
        {ClipboardWriteResult::Tag::eperm, "EPERM"},   {ClipboardWriteResult::Tag::enosys, "ENOSYS"},
        {ClipboardWriteResult::Tag::ebusy, "EBUSY"},   {ClipboardWriteResult::Tag::einval, "EINVAL"},
        {ClipboardWriteResult::Tag::eio, "EIO"},       {ClipboardWriteResult::Tag::done, "DONE"},
    };
    for (const auto &[tag, name] : table) {
        OscVt vt(10, 3);
        vt.clipboard(true, true);
        const ClipboardWriteResult::Tag answer = tag;
        vt.on_write = [answer](const st::ClipboardWriteRequest &r) {
            ClipboardWriteResult result;
            result.tag = answer;
            // Asked for with every outcome, so that only the tag can decide whether the password
            // is kept.
            result.grant = true;
            r.reply(r.reply_context, result);
        };
        // The write is opened and committed with no data between, which is enough to reach the
        // host and get its answer.
        vt.write("\x1b]5522;type=write:pw=" + b64("p") + "\x07\x1b]5522;type=wdata\x07");
        EXPECT_EQ(vt.replies, "\x1b]5522;type=write:status=" + name + "\x07") << name;
        // Only a successful write remembers the password.
        const bool kept = vt.h().clipboard_grants.use(quorvel::lib::Allocator{}, bytes("p"), quorvel::kitty::clipboard_grants::Kind::write);
        // use() finds the password only if the write stored it, and it is looked up under the
        // write kind, apart from read grants.
        EXPECT_EQ(kept, tag == ClipboardWriteResult::Tag::done) << name;
    }
}

} // namespace
} // namespace vesk::test
