// Host callbacks as the host receives them: the input sequence, and the records and replies it
// produces through the installed callbacks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// Copies by length, so the bytes need no terminating zero and outlive the callback that delivered
// them.
std::string text(QuorvelString s) { return std::string(reinterpret_cast<const char *>(s.ptr), s.len); }

// Every callback records what it was given, in call order, as one line of text; write_pty
// collects the reply bytes.
struct Host {
    QuorvelTerminal *t = nullptr;
    std::string replies;
    std::vector<std::string> calls;
    // Answers the host gives.
    std::string answer; // enquiry and xtversion
    bool has_attributes = false;
    QuorvelDeviceAttributes attributes{};

    // Builds a 20 by 5 terminal and installs the callbacks before any input is written. The object
    // passes its own address as user data, and each callback gets back to it through self. The
    // creation is checked with EXPECT because the fatal ASSERT macros return from the function and
    // cannot be used in a constructor.
    Host() {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
        set(QUORVEL_TERMINAL_OPT_USERDATA, this);
        set(QUORVEL_TERMINAL_OPT_WRITE_PTY, fn(+[](QuorvelTerminal *, void *h, const uint8_t *d, size_t n) {
                // Appends instead of assigning, since one input may be answered in several pieces.
                // Tests that check a second reply clear the string first.
                self(h).replies.append(reinterpret_cast<const char *>(d), n);
            }));
        set(QUORVEL_TERMINAL_OPT_ENQUIRY, fn(+[](QuorvelTerminal *, void *h) {
                // Hands out a view into the answer member, not a copy. The bytes stay valid after
                // the return because they belong to the Host, so answer must not change while the
                // terminal is still using them.
                return QuorvelString{reinterpret_cast<const uint8_t *>(self(h).answer.data()), self(h).answer.size()};
            }));
        set(QUORVEL_TERMINAL_OPT_XTVERSION, fn(+[](QuorvelTerminal *, void *h) {
                return QuorvelString{reinterpret_cast<const uint8_t *>(self(h).answer.data()), self(h).answer.size()};
            }));
        set(QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES,
            fn(+[](QuorvelTerminal *, void *h, QuorvelDeviceAttributes *out) {
                *out = self(h).attributes;
                // The record is filled in either way, and this result alone says whether it
                // counts. The cases without an answer expect the default replies although the
                // attributes hold other values.
                return self(h).has_attributes;
            }));
        set(QUORVEL_TERMINAL_OPT_RENDER_HOLD, fn(+[](QuorvelTerminal *, void *h, bool on) {
                // Each call becomes one line, so a test can compare the whole list and catch a
                // missing, extra or misordered callback.
                self(h).calls.push_back(std::string("render_hold ") + (on ? "true" : "false"));
            }));
        set(QUORVEL_TERMINAL_OPT_PROGRESS_REPORT, fn(+[](QuorvelTerminal *, void *h, const QuorvelProgressReport *r) {
                // The record's own size field is written out first, so the expected lines also pin
                // the struct size the host is told: 16 here, 88 for a program status and 56 for a
                // prompt.
                self(h).calls.push_back("progress " + std::to_string(r->size) + " " + std::to_string(r->state) + " " +
                                        std::to_string(r->progress));
            }));
        set(QUORVEL_TERMINAL_OPT_PROGRAM_STATUS, fn(+[](QuorvelTerminal *, void *h, const QuorvelProgramStatus *r) {
                // Labels stand before the four strings so that an empty one still shows, as in
                // "id= app= title= msg=", and a value landing in the wrong field is noticed.
                self(h).calls.push_back("status " + std::to_string(r->size) + " " + std::to_string(r->state) + " " +
                                        std::to_string(r->kind) + " " + std::to_string(r->progress) + " id=" +
                                        text(r->id) + " app=" + text(r->app) + " title=" + text(r->title) +
                                        " msg=" + text(r->message));
            }));
        set(QUORVEL_TERMINAL_OPT_RESET,
            fn(+[](QuorvelTerminal *, void *h) { self(h).calls.push_back("reset"); }));
        set(QUORVEL_TERMINAL_OPT_RESIZE_WINDOW, fn(+[](QuorvelTerminal *, void *h, const QuorvelResizeWindow *r) {
                self(h).calls.push_back("resize_window " + std::to_string(r->kind) + " " + std::to_string(r->rows) +
                                        " " + std::to_string(r->columns));
            }));
        set(QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT, fn(+[](QuorvelTerminal *, void *h, const QuorvelSemanticPrompt *r) {
                // The exit code is read only when has_exit_code is set. Writing "none" otherwise
                // keeps a missing code apart from an exit code of 0.
                self(h).calls.push_back("prompt " + std::to_string(r->size) + " " + std::to_string(r->kind) + " " +
                                        std::to_string(r->detail) + " " +
                                        (r->has_exit_code ? std::to_string(r->exit_code) : "none") + " cmd=" +
                                        text(r->command_line) + " err=" + text(r->error));
            }));
        set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE,
            fn(+[](QuorvelTerminal *, void *h, const QuorvelUnknownSequence *r) {
                // The truncated mark goes before the data, so a cut string cannot pass for a
                // complete one with the same bytes.
                self(h).calls.push_back("unknown " + std::to_string(r->kind) + " " +
                                        (r->payload.apc.truncated ? "truncated " : "") + text(r->payload.apc.data));
            }));
    }
    ~Host() { quorvel_terminal_free(t); }
    // The terminal holds this object's address and the destructor frees the terminal. A copy would
    // free it twice and leave the callbacks pointing at the first object.
    Host(const Host &) = delete;

    static Host &self(void *h) { return *static_cast<Host *>(h); }
    template <typename F>
    static const void *fn(F f) {
        // The unary plus at the call sites turns each captureless lambda into a plain function
        // pointer. Without it F would be the closure type, which this cast does not accept.
        return reinterpret_cast<const void *>(f);
    }
    // ASSERT works here because the function returns void. A failure ends only this call, and the
    // constructor or test that made it runs on.
    void set(std::uint32_t option, const void *value) { ASSERT_EQ(quorvel_terminal_set(t, option, value), QUORVEL_SUCCESS); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
};

// Drives the primary, secondary and tertiary requests (ESC [ c, ESC [ > c and ESC [ = c), first
// with the host declining and then with its own values.
TEST(HostCallbacks, DeviceAttributes) {
    struct Case {
        const char *name;
        bool answers;
        std::uint64_t feature_count;
        std::string input, reply;
    };
    std::string seventy_features = "\x1b[?65";
    // Builds the longest expected reply: level 65, then the 64 features 100 to 163. The matching
    // case claims a count of 70, so the reply must stop at the 64th and not read past it.
    for (int i = 0; i < 64; ++i) seventy_features += ";" + std::to_string(100 + i);
    seventy_features += "c";
    const std::vector<Case> cases = {
        {"no answer gives the defaults", false, 0, "\x1b[c", "\x1b[?62;22c"},
        {"no answer, secondary", false, 0, "\x1b[>c", "\x1b[>1;0;0c"},
        {"no answer, tertiary", false, 0, "\x1b[=c", "\x1bP!|00000000\x1b\\"},
        {"features beyond 64 are cut", true, 70, "\x1b[c", seventy_features},
        {"the host's secondary", true, 2, "\x1b[>c", "\x1b[>41;330;7c"},
        {"the host's unit id", true, 2, "\x1b[=c", "\x1bP!|00C0FFEE\x1b\\"},
    };
    for (const Case &c : cases) {
        Host host;
        // The attributes below are set for every case, including those where the host declines,
        // which shows that declined values never reach the reply.
        host.has_attributes = c.answers;
        host.attributes.conformance_level = 65;
        for (int i = 0; i < 64; ++i) host.attributes.features[i] = static_cast<std::uint16_t>(100 + i);
        host.attributes.feature_count = c.feature_count;
        host.attributes.device_type = 41;
        host.attributes.firmware_version = 330;
        host.attributes.rom_cartridge = 7;
        // The reply pads this to eight upper-case hex digits, 00C0FFEE.
        host.attributes.unit_id = 0xC0FFEE;
        host.write(c.input);
        EXPECT_EQ(host.replies, c.reply) << c.name;
    }
}

TEST(HostCallbacks, EnquiryAndVersionAnswers) {
    struct Case {
        const char *name;
        std::string answer, input, reply;
    };
    // The rows come in pairs around each limit: 255 bytes of answerback are sent and 256 are not,
    // 281 bytes of version are sent and 282 are not. Too long means silence, neither a cut string
    // nor the built-in name. Only an empty version falls back to the name.
    const std::vector<Case> cases = {
        {"answerback of 255 bytes is sent whole", std::string(255, 'a'), "\x05", std::string(255, 'a')},
        {"answerback of 256 bytes sends nothing", std::string(256, 'a'), "\x05", ""},
        {"empty answerback sends nothing", "", "\x05", ""},
        {"empty version falls back", "", "\x1b[>q", "\x1bP>|dereduvava\x1b\\"},
        {"the host's version", "vesk 1.0", "\x1b[>q", "\x1bP>|vesk 1.0\x1b\\"},
        {"a version of 281 bytes fits", std::string(281, 'v'), "\x1b[>q", "\x1bP>|" + std::string(281, 'v') + "\x1b\\"},
        {"a longer version gives no reply", std::string(282, 'v'), "\x1b[>q", ""},
    };
    for (const Case &c : cases) {
        Host host;
        // Set after construction, which works because the callback looks at the member when it is
        // called.
        host.answer = c.answer;
        host.write(c.input);
        EXPECT_EQ(host.replies, c.reply) << c.name;
    }
    // Removing the version callback must give the same built-in name as a callback that returns an
    // empty string.
    Host host;
    ASSERT_EQ(quorvel_terminal_set(host.t, QUORVEL_TERMINAL_OPT_XTVERSION, nullptr), QUORVEL_SUCCESS);
    host.write("\x1b[>q");
    EXPECT_EQ(host.replies, "\x1bP>|dereduvava\x1b\\");
}

TEST(HostCallbacks, SequencesToRecords) {
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> calls;
    };
    // The literal is split before "c" because c is a hex digit and would otherwise be read as part
    // of the \x1b escape. A progress of 255 is what the records carry when no percentage was
    // given. In the data, ls%20-l arrives decoded as "ls -l", and the base64 YnVpbGQ= and b2s
    // arrive as build and ok, while app is plain text. The exit code 2147483648 is one above the
    // largest signed 32-bit value, so the record says it has none.
    const std::vector<Case> cases = {
        {"a full reset, synchronized output on",
         "\x1b[?2026h\x1b" "c",
         {"render_hold true", "render_hold false", "progress 16 0 255",
          "status 88 5 0 255 id= app= title= msg=", "reset"}},
        {"a full reset", "\x1b" "c", {"progress 16 0 255", "status 88 5 0 255 id= app= title= msg=", "reset"}},
        {"resize window with rows only", "\x1b[8;24t", {"resize_window 0 24 0"}},
        {"an unknown APC string", "\x1b_zzz\x1b\\", {"unknown 0 zzz"}},
        {"an unknown APC string over the limit", "\x1b_abcdefghij\x1b\\", {"unknown 0 truncated abcdefgh"}},
        {"a secondary prompt starts", "\x1b]133;A;k=s\x07", {"prompt 56 1 3 none cmd= err="}},
        {"input starts", "\x1b]133;B\x07", {"prompt 56 2 0 none cmd= err="}},
        {"output with its command line", "\x1b]133;C;cmdline_url=ls%20-l\x07", {"prompt 56 3 0 none cmd=ls -l err="}},
        {"an exit code beyond 32 bits", "\x1b]133;D;2147483648\x07", {"prompt 56 4 0 none cmd= err="}},
        {"an exit code and an error", "\x1b]133;D;-1;err=oops\x07", {"prompt 56 4 0 -1 cmd= err=oops"}},
        {"a fresh line has no record", "\x1b]133;L\x07", {}},
        {"a program status report", "\x1b]7501;state=working:progress=30:title=YnVpbGQ=:msg=b2s:app=cc\x07",
         {"status 88 1 0 30 id= app=cc title=build msg=ok"}},
    };
    for (const Case &c : cases) {
        Host host;
        // The limit is passed by address. With 8 bytes, zzz arrives whole, while abcdefghij is cut
        // to abcdefgh and marked truncated.
        const std::uint64_t limit = 8;
        host.set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES, &limit);
        host.write(c.input);
        EXPECT_EQ(host.calls, c.calls) << c.name;
    }
    {
        Host host;
        // A query is answered through the reply bytes and not through the status callback. The
        // same query must go unanswered once that callback is removed.
        host.write("\x1b]7501;?\x07");
        EXPECT_EQ(host.replies, "\x1b]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\x07");
        host.set(QUORVEL_TERMINAL_OPT_PROGRAM_STATUS, nullptr);
        // Without this the first answer would still be there and the check for silence would fail.
        host.replies.clear();
        host.write("\x1b]7501;?\x07");
        EXPECT_EQ(host.replies, "") << "no capability without a program-status callback";
    }
    Host host;
    // A null value removes the limit and with it the capture, even though the unknown-sequence
    // callback is still installed.
    host.set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES, nullptr);
    host.write("\x1b_zzz\x1b\\");
    EXPECT_TRUE(host.calls.empty()) << "with no capture limit nothing is captured";
}

// The handler's records as the host receives them; the handler decides which records a
// sequence produces.
TEST(HostCallbacks, SemanticPromptRecords) {
    using R = quorvel::stream_terminal::SemanticPromptReport;
    struct Case {
        R report;
        std::string call;
    };
    // The two texts end up in different fields: the first as cmd, the second as err. The mark and
    // prompt kinds pass through unchanged, and an empty exit code becomes "none" while -1 is kept.
    const std::vector<Case> cases = {
        {R{.first_text = {}, .second_text = {}, .mark_kind = 1, .prompt_kind = 3, .exit_code = {}},
         "prompt 56 1 3 none cmd= err="},
        {R{.first_text = {}, .second_text = {}, .mark_kind = 2, .prompt_kind = 0, .exit_code = {}},
         "prompt 56 2 0 none cmd= err="},
        {R{.first_text = "ls -l", .second_text = {}, .mark_kind = 3, .prompt_kind = 0, .exit_code = {}},
         "prompt 56 3 0 none cmd=ls -l err="},
        {R{.first_text = {}, .second_text = "oops", .mark_kind = 4, .prompt_kind = 0, .exit_code = -1},
         "prompt 56 4 0 -1 cmd= err=oops"},
        {R{.first_text = {}, .second_text = {}, .mark_kind = 4, .prompt_kind = 0, .exit_code = {}},
         "prompt 56 4 0 none cmd= err="},
    };
    for (const Case &c : cases) {
        Host host;
        // Calls the handler's effect directly, so the parser takes no part and only the conversion
        // from report to host record is tested.
        auto &h = host.t->stream.handler;
        h.effects.semantic_prompt(h, c.report);
        EXPECT_EQ(host.calls, std::vector<std::string>{c.call});
    }
}

TEST(HostCallbacks, ProgramStatusItems) {
    using U = quorvel::stream_terminal::ProgramStatusUpdate;
    struct Case {
        U update;
        std::string call;
    };
    // The number beside each text comes out as the record's state. A kind is reported only with
    // state 3: question gives 2 there but 0 with state 1. Progress is kept up to 100, while 101
    // and 4x give 255, and so does a valid 50 with state 2. For a repeated id the last valid value
    // wins: after a and b, "c d" is rejected and b stays. Spaces around keys and values are
    // dropped, and an item without "=" is skipped.
    const std::vector<Case> cases = {
        {U{"id=build:app=make", 0}, "status 88 0 0 255 id=build app=make title= msg="},
        {U{"progress=40:kind=question", 1}, "status 88 1 0 40 id= app= title= msg="},
        {U{" kind = question : progress=100", 3}, "status 88 3 2 100 id= app= title= msg="},
        {U{"kind=auth:progress=101", 3}, "status 88 3 3 255 id= app= title= msg="},
        {U{"kind=elsewhere:progress=4x", 3}, "status 88 3 0 255 id= app= title= msg="},
        {U{"progress=50", 2}, "status 88 2 0 255 id= app= title= msg="},
        {U{"id=a:id=b:id=c d", 0}, "status 88 0 0 255 id=b app= title= msg="},
        {U{"app=my/tool:id", 4}, "status 88 4 0 255 id= app= title= msg="},
    };
    for (const Case &c : cases) {
        Host host;
        auto &h = host.t->stream.handler;
        // The effect exists because the constructor installed a status callback. Checking first
        // avoids a call through a null pointer.
        ASSERT_NE(h.effects.program_status, nullptr);
        h.effects.program_status(h, c.update);
        EXPECT_EQ(host.calls, std::vector<std::string>{c.call}) << c.update.report_text;
    }
    Host host;
    host.set(QUORVEL_TERMINAL_OPT_PROGRAM_STATUS, nullptr);
    // Clearing the option must also clear the handler's effect, not just leave it with nothing to
    // call.
    EXPECT_EQ(host.t->stream.handler.effects.program_status, nullptr);
}

} // namespace
} // namespace vesk::test
