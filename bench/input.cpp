// Key and mouse encodes per second through the engine interface, the way the host calls them
// for every key press and pointer move: event setters, then one encode into a 256-byte (keys)
// or 128-byte (mouse) buffer. Each should cost well under a microsecond.

#include <benchmark/benchmark.h>

#include <string>

#include "quorvel.h"

namespace {

// Holds the handles one key benchmark reuses. The constructor runs before the timed loop, so
// creating the objects and parsing the modes cost nothing in the result, and the destructor frees
// all three once the loop has ended.
struct Keys {
    QuorvelTerminal *t = nullptr;
    QuorvelKeyEncoder *encoder = nullptr;
    QuorvelKeyEvent *event = nullptr;
    explicit Keys(std::string_view modes) {
        quorvel_terminal_new(nullptr, &t, 80, 24);
        // The modes arrive as escape sequences, the way a program would set them; the encoder sees
        // them only through the copy of the terminal's state made in each pass.
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(modes.data()), modes.size());
        quorvel_key_encoder_new(nullptr, &encoder);
        quorvel_key_event_new(nullptr, &event);
    }
    ~Keys() {
        quorvel_key_event_free(event);
        quorvel_key_encoder_free(encoder);
        quorvel_terminal_free(t);
    }
};

// One key of the mix. The text is NUL-terminated because its length is measured on each pass; keys
// that produce no text have an empty string, and keys without a printable character have 0 as the
// unshifted codepoint.
struct Press {
    QuorvelKey key;
    const char *text;
    QuorvelMods mods;
    std::uint32_t unshifted;
};

// A typing mix: letters, a capital, Ctrl+C, Enter, Backspace, an arrow, a function key.
constexpr Press mix[] = {
    {QUORVEL_KEY_L, "l", 0, 'l'},
    {QUORVEL_KEY_S, "s", 0, 's'},
    {QUORVEL_KEY_A, "A", QUORVEL_MODS_SHIFT, 'a'},
    {QUORVEL_KEY_C, "c", QUORVEL_MODS_CTRL, 'c'},
    {QUORVEL_KEY_ENTER, "\r", 0, 0},
    {QUORVEL_KEY_BACKSPACE, "\x7f", 0, 0},
    {QUORVEL_KEY_ARROW_UP, "", QUORVEL_MODS_CTRL, 0},
    {QUORVEL_KEY_F5, "", 0, 0},
};

void encodeKeys(benchmark::State &state, std::string_view modes) {
    Keys k(modes);
    std::uint8_t buf[256];
    std::size_t len = 0, bytes = 0, i = 0;
    for (auto _ : state) {
        // Cycles through the eight keys in order: pass 7 sends F5 and pass 8 starts again at the
        // letter l.
        const Press &p = mix[i++ % std::size(mix)];
        // As the host does for every key: copy the terminal's state, fill the event, encode.
        quorvel_key_encoder_setopt_from_terminal(k.encoder, k.t);
        // The event is reused, so every field is set again on each pass; otherwise the Ctrl of
        // Ctrl+C would carry over into the Enter that follows it.
        quorvel_key_event_set_action(k.event, QUORVEL_KEY_ACTION_PRESS);
        quorvel_key_event_set_key(k.event, p.key);
        quorvel_key_event_set_utf8(k.event, reinterpret_cast<const std::uint8_t *>(p.text), std::char_traits<char>::length(p.text));
        quorvel_key_event_set_mods(k.event, p.mods);
        quorvel_key_event_set_consumed_mods(k.event, 0);
        quorvel_key_event_set_unshifted_codepoint(k.event, p.unshifted);
        quorvel_key_encoder_encode(k.encoder, k.event, buf, sizeof buf, &len);
        bytes += len;
        benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(bytes);
    // One item is a whole pass, so the rate covers the state copy and the setters as well as the
    // encode.
    state.SetItemsProcessed(state.iterations());
}

void BM_KeyLegacy(benchmark::State &state) { encodeKeys(state, ""); }
// Sets xterm's modifyOtherKeys to level 2 and turns on application cursor keys.
void BM_KeyLegacyModifyOtherKeys(benchmark::State &state) { encodeKeys(state, "\x1b[>4;2m\x1b[?1h"); }
void BM_KeyKittyDisambiguate(benchmark::State &state) { encodeKeys(state, "\x1b[>1u"); }
// 31 is 1 + 2 + 4 + 8 + 16, all five progressive enhancement flags of the kitty keyboard protocol.
void BM_KeyKittyAllFlags(benchmark::State &state) { encodeKeys(state, "\x1b[>31u"); }
BENCHMARK(BM_KeyLegacy);
BENCHMARK(BM_KeyLegacyModifyOtherKeys);
BENCHMARK(BM_KeyKittyDisambiguate);
BENCHMARK(BM_KeyKittyAllFlags);

// Pointer motion across a 120 x 40 grid of 9 x 18 cells, every event reported.
void encodeMouse(benchmark::State &state, std::string_view modes) {
    QuorvelTerminal *t = nullptr;
    quorvel_terminal_new(nullptr, &t, 120, 40);
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(modes.data()), modes.size());
    QuorvelMouseEncoder *encoder = nullptr;
    QuorvelMouseEvent *event = nullptr;
    quorvel_mouse_encoder_new(nullptr, &encoder);
    quorvel_mouse_event_new(nullptr, &event);
    const QuorvelMouseEncoderSize size{sizeof size, 120 * 9, 40 * 18, 9, 18, 0, 0, 0, 0};
    std::uint8_t buf[128];
    std::size_t len = 0, bytes = 0;
    float x = 0, y = 0;
    for (auto _ : state) {
        quorvel_mouse_encoder_setopt_from_terminal(encoder, t);
        quorvel_mouse_encoder_setopt(encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
        quorvel_mouse_event_set_action(event, QUORVEL_MOUSE_ACTION_MOTION);
        // Mode 1002 reports motion only while a button is down, so the motion is sent as a drag
        // with the left button.
        quorvel_mouse_event_set_button(event, QUORVEL_MOUSE_BUTTON_LEFT);
        quorvel_mouse_event_set_position(event, QuorvelMousePosition{x, y});
        quorvel_mouse_encoder_encode(encoder, event, buf, sizeof buf, &len);
        bytes += len;
        benchmark::DoNotOptimize(buf);
        // A step of 7.5 is narrower than a 9-pixel cell, so 0 and 7.5 share column 0 and 15 falls
        // in column 1. x peaks at 1072.5 and y at 711.75 before returning to 0, both inside the
        // 1080 x 720 grid.
        x = x >= 1070 ? 0 : x + 7.5f;
        y = y >= 710 ? 0 : y + 3.25f;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
    quorvel_mouse_event_free(event);
    quorvel_mouse_encoder_free(encoder);
    quorvel_terminal_free(t);
}

void BM_MouseSgr(benchmark::State &state) { encodeMouse(state, "\x1b[?1002h\x1b[?1006h"); }
// Without 1006 the reports use the original encoding, one byte per coordinate offset by 32, which
// 120 columns fit.
void BM_MouseX10(benchmark::State &state) { encodeMouse(state, "\x1b[?1002h"); }
void BM_MouseSgrPixels(benchmark::State &state) { encodeMouse(state, "\x1b[?1002h\x1b[?1016h"); }
BENCHMARK(BM_MouseSgr);
BENCHMARK(BM_MouseX10);
BENCHMARK(BM_MouseSgrPixels);

} // namespace

BENCHMARK_MAIN();
