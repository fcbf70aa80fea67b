// The key and mouse handles of the engine interface: the buffer contract (-3 with the needed
// length, also for no buffer), the state copied from a terminal that a program drives with
// its own sequences, rejected values and the allocator.

#include <gtest/gtest.h>

#include <string>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "support/log_capture.h"

namespace vesk::test {
namespace {

// Owns one 80 x 24 engine terminal for the length of a test. The tests change its modes only by
// writing escape sequences to it, as a program would, and the encoders then copy those modes out
// of it.
struct Terminal {
    QuorvelTerminal *t = nullptr;
    // EXPECT is used here because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    Terminal() { EXPECT_EQ(quorvel_terminal_new(nullptr, &t, 80, 24), QUORVEL_SUCCESS); }
    ~Terminal() { quorvel_terminal_free(t); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
};

// A key encoder and the one event that set() refills for each key. Both handles are freed in the
// destructor, so an object of this type is to be used in place and not copied.
struct Keys {
    QuorvelKeyEncoder *encoder = nullptr;
    QuorvelKeyEvent *event = nullptr;
    std::string text; // the event borrows it

    Keys() {
        EXPECT_EQ(quorvel_key_encoder_new(nullptr, &encoder), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_key_event_new(nullptr, &event), QUORVEL_SUCCESS);
    }
    ~Keys() {
        quorvel_key_event_free(event);
        quorvel_key_encoder_free(encoder);
    }
    // Sets every listed property on each call, so an argument left out clears what the previous
    // key had. It does not touch the action: one set by a test stays until it is changed. The
    // string goes into the member first because the event keeps only a pointer to it; assigning
    // text again without calling set_utf8 could leave that pointer dangling.
    void set(QuorvelKey key, std::string_view utf8 = "", QuorvelMods mods = 0, std::uint32_t unshifted = 0) {
        text = utf8;
        quorvel_key_event_set_key(event, key);
        quorvel_key_event_set_utf8(event, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        quorvel_key_event_set_mods(event, mods);
        quorvel_key_event_set_unshifted_codepoint(event, unshifted);
    }
    // Encodes with the options the encoder holds now and does not look at a terminal. The bytes
    // are taken by length, as a control code in them need not end a string.
    std::string encode() {
        std::uint8_t buf[256];
        std::size_t len = 0;
        EXPECT_EQ(quorvel_key_encoder_encode(encoder, event, buf, sizeof buf, &len), QUORVEL_SUCCESS);
        return std::string(reinterpret_cast<const char *>(buf), len);
    }
};

TEST(KeyHandles, TooSmallBufferGivesTheNeededLength) {
    Keys k;
    Terminal term;
    // Turns on the kitty keyboard protocol with flag 1, under which Ctrl+A becomes a CSI u
    // sequence instead of the single byte 0x01. That gives an encoding long enough not to fit.
    term.write("\x1b[>1u");
    quorvel_key_encoder_setopt_from_terminal(k.encoder, term.t);
    k.set(QUORVEL_KEY_A, "a", QUORVEL_MODS_CTRL, 'a');
    std::uint8_t small[2] = {0xAA, 0xAA};
    std::size_t len = 0;
    EXPECT_EQ(quorvel_key_encoder_encode(k.encoder, k.event, small, sizeof small, &len), QUORVEL_OUT_OF_SPACE);
    EXPECT_EQ(len, 7u);
    // Cleared so that the next check sees a length written by the second call and not the 7 left
    // by the first. A null buffer counts as no room even with a capacity of 100.
    len = 0;
    EXPECT_EQ(quorvel_key_encoder_encode(k.encoder, k.event, nullptr, 100, &len), QUORVEL_OUT_OF_SPACE);
    EXPECT_EQ(len, 7u);
    std::uint8_t exact[7];
    EXPECT_EQ(quorvel_key_encoder_encode(k.encoder, k.event, exact, sizeof exact, &len), QUORVEL_SUCCESS);
    // 97 is the codepoint of a and 5 is 1 plus 4 for Ctrl: ESC, [, 9, 7, ;, 5 and u make the seven
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(exact), len), "\x1b[97;5u");
    // An encoding of nothing fits anywhere.
    quorvel_key_event_set_action(k.event, QUORVEL_KEY_ACTION_RELEASE);
    // Flag 1 alone does not ask for release events, so this release encodes to no bytes.
    EXPECT_EQ(quorvel_key_encoder_encode(k.encoder, k.event, nullptr, 0, &len), QUORVEL_SUCCESS);
    EXPECT_EQ(len, 0u);
}

// The encoder is a snapshot of the terminal at the time of the copy, whatever the program did
// afterwards.
TEST(KeyHandles, OptionsComeFromTheTerminal) {
    Keys k;
    Terminal term;
    // Copies the options and then encodes. The modes pile up in the one terminal from step to
    // step, so each expectation below depends on the sequences written before it.
    const auto encodeNow = [&] {
        quorvel_key_encoder_setopt_from_terminal(k.encoder, term.t);
        return k.encode();
    };
    k.set(QUORVEL_KEY_ARROW_UP);
    EXPECT_EQ(encodeNow(), "\x1b[A");
    term.write("\x1b[?1h");
    EXPECT_EQ(k.encode(), "\x1b[A") << "not copied yet";
    EXPECT_EQ(encodeNow(), "\x1bOA");
    term.write("\x1b[>1u");
    EXPECT_EQ(encodeNow(), "\x1b[A") << "the kitty form ignores cursor key mode";
    term.write("\x1b[?1049h");
    EXPECT_EQ(encodeNow(), "\x1bOA") << "the alternate screen has its own flags";
    // Leaves the alternate screen and pops the kitty flags pushed on the main one. Cursor key mode
    // is still set from the start, so the arrow goes back to its SS3 form.
    term.write("\x1b[?1049l\x1b[<u");
    EXPECT_EQ(encodeNow(), "\x1bOA");

    k.set(QUORVEL_KEY_A, "a", QUORVEL_MODS_CTRL, 'a');
    EXPECT_EQ(encodeNow(), "\x01");
    // Sets xterm's modifyOtherKeys to 2, which writes Ctrl+A as 27;modifier;codepoint. The same
    // sequence without a value resets it below.
    term.write("\x1b[>4;2m");
    EXPECT_EQ(encodeNow(), "\x1b[27;5;97~");
    term.write("\x1b[>4m");
    EXPECT_EQ(encodeNow(), "\x01");

    k.set(QUORVEL_KEY_NUMPAD_5, "5");
    term.write("\x1b[?66h");
    EXPECT_EQ(encodeNow(), "5") << "DEC 1035 is on in a new terminal";
    // While mode 1035 is on, the keypad sends its text although application keypad mode is set.
    // With it off, the 5 key gives the application form.
    term.write("\x1b[?1035l");
    EXPECT_EQ(encodeNow(), "\x1bOu");

    k.set(QUORVEL_KEY_BACKSPACE);
    EXPECT_EQ(encodeNow(), "\x7f");
    // DEC mode 67 makes Backspace send BS (0x08) in place of DEL (0x7f).
    term.write("\x1b[?67h");
    EXPECT_EQ(encodeNow(), "\x08");

    // None on either side leaves the options alone.
    quorvel_key_encoder_setopt_from_terminal(k.encoder, nullptr);
    quorvel_key_encoder_setopt_from_terminal(nullptr, term.t);
    EXPECT_EQ(k.encode(), "\x08");
}

TEST(KeyHandles, SettersRefuseValuesOutsideTheirRange) {
    Keys k;
    k.set(QUORVEL_KEY_A, "a", 0, 'a');
    // Capturing starts after the valid setup, so the three lines counted below come from the three
    // refused calls alone.
    CapturedLog log;
    quorvel_key_event_set_action(k.event, 3);
    quorvel_key_event_set_key(k.event, 176);
    quorvel_key_event_set_key(k.event, 0xFFFFFFFFu);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "key_event: set_action invalid action value=3");
    EXPECT_EQ(log.lines()[1], "key_event: set_key invalid key value=176");
    // The value is logged as a signed number, so 0xFFFFFFFF shows as -1.
    EXPECT_EQ(log.lines()[2], "key_event: set_key invalid key value=-1");
    EXPECT_EQ(log.levels()[0], 1u);
    EXPECT_EQ(k.encode(), "a") << "still a press of key_a";

    // Only 21 bits of the codepoint are kept; a NULL text is empty whatever its length.
    Terminal term;
    // Flag 8 reports text keys as escape codes too, which makes the stored codepoint visible in
    // the output.
    term.write("\x1b[>8u");
    quorvel_key_encoder_setopt_from_terminal(k.encoder, term.t);
    // 0xE00061 has bits 21 to 23 set above 0x61; keeping the low 21 bits leaves 0x61, the 97
    // expected below.
    quorvel_key_event_set_unshifted_codepoint(k.event, 0xE00061);
    quorvel_key_event_set_utf8(k.event, nullptr, 5);
    EXPECT_EQ(k.encode(), "\x1b[97u");
}

TEST(KeyHandles, AllocationFailureLeavesNone) {
    FailingAllocator alloc(0);
    // Starts as a non-null value that is never dereferenced, so the null check shows that the
    // failing call itself wrote the result. The other three handles start the same way.
    QuorvelKeyEvent *event = reinterpret_cast<QuorvelKeyEvent *>(8);
    EXPECT_EQ(quorvel_key_event_new(alloc.host(), &event), QUORVEL_OUT_OF_MEMORY);
    EXPECT_EQ(event, nullptr);
    QuorvelKeyEncoder *encoder = reinterpret_cast<QuorvelKeyEncoder *>(8);
    // The failure is set again before each remaining constructor, so that each one meets a failing
    // allocation of its own.
    alloc.failAt(0);
    EXPECT_EQ(quorvel_key_encoder_new(alloc.host(), &encoder), QUORVEL_OUT_OF_MEMORY);
    EXPECT_EQ(encoder, nullptr);
    QuorvelMouseEvent *mouse_event = reinterpret_cast<QuorvelMouseEvent *>(8);
    alloc.failAt(0);
    EXPECT_EQ(quorvel_mouse_event_new(alloc.host(), &mouse_event), QUORVEL_OUT_OF_MEMORY);
    EXPECT_EQ(mouse_event, nullptr);
    QuorvelMouseEncoder *mouse_encoder = reinterpret_cast<QuorvelMouseEncoder *>(8);
    alloc.failAt(0);
    EXPECT_EQ(quorvel_mouse_encoder_new(alloc.host(), &mouse_encoder), QUORVEL_OUT_OF_MEMORY);
    EXPECT_EQ(mouse_encoder, nullptr);

    // With memory, everything made through the host's allocator goes back to it.
    alloc.failAt(FailingAllocator::never);
    ASSERT_EQ(quorvel_key_event_new(alloc.host(), &event), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_key_encoder_new(alloc.host(), &encoder), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_mouse_event_new(alloc.host(), &mouse_event), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_mouse_encoder_new(alloc.host(), &mouse_encoder), QUORVEL_SUCCESS);
    // One block for each of the four handles.
    EXPECT_EQ(alloc.liveBlocks(), 4u);
    quorvel_key_event_free(event);
    quorvel_key_encoder_free(encoder);
    quorvel_mouse_event_free(mouse_event);
    quorvel_mouse_encoder_free(mouse_encoder);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.mismatchedFrees(), 0u);
    // Freeing null does nothing, as with free().
    quorvel_key_event_free(nullptr);
    quorvel_key_encoder_free(nullptr);
    quorvel_mouse_event_free(nullptr);
    quorvel_mouse_encoder_free(nullptr);
}

// A mouse encoder and one event, with a surface of 800 x 600 pixels and cells of 10 x 20: 80
// columns by 30 rows. Tracking and format are left for each test to choose.
struct Mouse {
    QuorvelMouseEncoder *encoder = nullptr;
    QuorvelMouseEvent *event = nullptr;
    Mouse() {
        EXPECT_EQ(quorvel_mouse_encoder_new(nullptr, &encoder), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_mouse_event_new(nullptr, &event), QUORVEL_SUCCESS);
        const QuorvelMouseEncoderSize size{sizeof(QuorvelMouseEncoderSize), 800, 600, 10, 20, 0, 0, 0, 0};
        quorvel_mouse_encoder_setopt(encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    }
    ~Mouse() {
        quorvel_mouse_event_free(event);
        quorvel_mouse_encoder_free(encoder);
    }
    // setopt receives only a pointer, so the pointed-to type has to match the option: a 32-bit
    // integer here, a bool in flag().
    void option(std::uint32_t o, std::int32_t v) { quorvel_mouse_encoder_setopt(encoder, o, &v); }
    void flag(std::uint32_t o, bool v) { quorvel_mouse_encoder_setopt(encoder, o, &v); }
    // Passing nullopt clears the button, since the event would otherwise keep the one from an
    // earlier call.
    void at(QuorvelMouseAction action, float x, float y, std::optional<QuorvelMouseButton> button = QUORVEL_MOUSE_BUTTON_LEFT) {
        quorvel_mouse_event_set_action(event, action);
        if (button)
            quorvel_mouse_event_set_button(event, *button);
        else
            quorvel_mouse_event_clear_button(event);
        quorvel_mouse_event_set_position(event, QuorvelMousePosition{x, y});
    }
    // Gives the bytes written, or "-3:" and the needed length when they do not fit, so a test can
    // compare either outcome as a string. The capacity must not exceed the 128 bytes of the
    // buffer.
    std::string encode(std::size_t capacity = 128) {
        std::uint8_t buf[128];
        std::size_t len = 0;
        const QuorvelResult r = quorvel_mouse_encoder_encode(encoder, event, buf, capacity, &len);
        if (r == QUORVEL_OUT_OF_SPACE) return "-3:" + std::to_string(len);
        EXPECT_EQ(r, QUORVEL_SUCCESS);
        return std::string(reinterpret_cast<const char *>(buf), len);
    }
};

TEST(MouseHandles, TrackingAndFormatComeFromTheTerminal) {
    Mouse m;
    Terminal term;
    m.at(QUORVEL_MOUSE_ACTION_PRESS, 15, 45);
    quorvel_mouse_encoder_setopt_from_terminal(m.encoder, term.t);
    // A new terminal has no mouse tracking on, so a press encodes to nothing, which still counts
    // as success.
    EXPECT_EQ(m.encode(), "");
    term.write("\x1b[?1000h");
    quorvel_mouse_encoder_setopt_from_terminal(m.encoder, term.t);
    // Pixel 15 lies in column 15 / 10 + 1 = 2 and pixel 45 in row 45 / 20 + 1 = 3. The older
    // format adds 32 to each value: button 0 becomes 0x20, the column 0x22 and the row 0x23.
    EXPECT_EQ(m.encode(), "\x1b[M\x20\x22\x23");
    term.write("\x1b[?1006h");
    quorvel_mouse_encoder_setopt_from_terminal(m.encoder, term.t);
    EXPECT_EQ(m.encode(), "\x1b[<0;2;3M");
    quorvel_mouse_encoder_setopt_from_terminal(m.encoder, nullptr);
    quorvel_mouse_encoder_setopt_from_terminal(nullptr, term.t);
    EXPECT_EQ(quorvel_mouse_encoder_encode(nullptr, m.event, nullptr, 0, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_mouse_encoder_encode(m.encoder, nullptr, nullptr, 0, nullptr), QUORVEL_INVALID_VALUE);
}

// A report that did not fit leaves the remembered cell as it was, so the retry writes it.
TEST(MouseHandles, OutOfSpaceKeepsTheLastCell) {
    Mouse m;
    m.option(QUORVEL_MOUSE_ENCODER_OPT_TRACKING, QUORVEL_MOUSE_TRACKING_ANY);
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, QUORVEL_MOUSE_FORMAT_SGR);
    m.flag(QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL, true);
    m.at(QUORVEL_MOUSE_ACTION_MOTION, 15, 45, std::nullopt);
    EXPECT_EQ(m.encode(4), "-3:10");
    EXPECT_EQ(m.encode(0), "-3:10");
    // 35 is 32 for motion plus 3 for no button. The whole report is the ten bytes asked for above.
    EXPECT_EQ(m.encode(), "\x1b[<35;2;3M");
    EXPECT_EQ(m.encode(), "") << "the same cell again";
    EXPECT_EQ(m.encode(4), "") << "nothing to write fits";
    // Changing the format forgets the cell; setting the same one again does not.
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, QUORVEL_MOUSE_FORMAT_SGR);
    EXPECT_EQ(m.encode(), "");
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, QUORVEL_MOUSE_FORMAT_URXVT);
    // This format adds 32 to the button code, 35 + 32 = 67, but writes the position as plain
    // decimals.
    EXPECT_EQ(m.encode(), "\x1b[67;2;3M");
    EXPECT_EQ(m.encode(), "");
    // Turning the option off and on again also forgets the cell, so the same position is reported
    // once more.
    m.flag(QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL, false);
    m.flag(QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL, true);
    EXPECT_EQ(m.encode(), "\x1b[67;2;3M");
    const QuorvelMouseEncoderSize size{sizeof(QuorvelMouseEncoderSize), 800, 600, 10, 20, 0, 0, 0, 0};
    quorvel_mouse_encoder_setopt(m.encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    EXPECT_EQ(m.encode(), "\x1b[67;2;3M") << "a new size forgets the cell";
}

TEST(MouseHandles, RejectedValuesChangeNothingAndAreLogged) {
    Mouse m;
    m.option(QUORVEL_MOUSE_ENCODER_OPT_TRACKING, QUORVEL_MOUSE_TRACKING_NORMAL);
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, QUORVEL_MOUSE_FORMAT_SGR);
    m.at(QUORVEL_MOUSE_ACTION_PRESS, 0, 0);
    CapturedLog log;
    m.option(QUORVEL_MOUSE_ENCODER_OPT_TRACKING, 5);
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, -1);
    QuorvelMouseEncoderSize size{32, 10, 10, 1, 1, 0, 0, 0, 0};
    // The struct's first field states its own size, and 32 is below the 40 bytes required. The
    // next call states the right size but has a cell width of 0, which could not divide a
    // position.
    quorvel_mouse_encoder_setopt(m.encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    size = {sizeof size, 10, 10, 0, 1, 0, 0, 0, 0};
    quorvel_mouse_encoder_setopt(m.encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    quorvel_mouse_encoder_setopt(m.encoder, 5, nullptr);
    // A null value for a known option is ignored without a log line: eight calls are made here and
    // seven messages expected.
    quorvel_mouse_encoder_setopt(m.encoder, QUORVEL_MOUSE_ENCODER_OPT_TRACKING, nullptr);
    quorvel_mouse_event_set_action(m.event, 3);
    quorvel_mouse_event_set_button(m.event, 12);
    const std::vector<std::string> expected = {
        "mouse_encode: setopt invalid TrackingMode value=5",
        "mouse_encode: setopt invalid Format value=-1",
        "mouse_encode: setopt size struct too small size=32 expected>=40",
        "mouse_encode: setopt invalid size values (cell width and height must be non-zero)",
        "mouse_encode: setopt invalid option value=5",
        "mouse_event: set_action invalid action value=3",
        "mouse_event: set_button invalid button value=12",
    };
    EXPECT_EQ(log.lines(), expected);
    for (std::uint32_t level : log.levels()) EXPECT_EQ(level, 1u);
    // The event is still a left press; the encoder still normal, SGR, 800 x 600.
    EXPECT_EQ(m.encode(), "\x1b[<0;1;1M");
    m.at(QUORVEL_MOUSE_ACTION_PRESS, 795, 595);
    // 795 / 10 + 1 = 80 and 595 / 20 + 1 = 30, the last cell of the 800 x 600 surface; the refused
    // 10 x 10 sizes would not give it.
    EXPECT_EQ(m.encode(), "\x1b[<0;80;30M");
}

TEST(MouseHandles, OutsidePositionsNeedAPressedButton) {
    Mouse m;
    m.option(QUORVEL_MOUSE_ENCODER_OPT_TRACKING, QUORVEL_MOUSE_TRACKING_BUTTON);
    m.option(QUORVEL_MOUSE_ENCODER_OPT_FORMAT, QUORVEL_MOUSE_FORMAT_SGR);
    // The event carries the left button, yet that is not enough outside the surface: the encoder's
    // own any-button option decides.
    m.at(QUORVEL_MOUSE_ACTION_MOTION, -5, 45);
    EXPECT_EQ(m.encode(), "");
    m.flag(QUORVEL_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED, true);
    // The column left of the surface is clamped to 1, and 32 is motion with the left button, 32 +
    // 0.
    EXPECT_EQ(m.encode(), "\x1b[<32;1;3M");
}

} // namespace
} // namespace vesk::test
