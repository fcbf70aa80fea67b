#include <array>
#include <cstdlib>
#include <cstring>

#include "EngineRecord.h"

using vesk::engine::ReplyScope;

namespace {

constexpr std::size_t keyBufferBytes = 256;   // every ordinary key fits; longer ones go to the heap
constexpr std::size_t mouseBufferBytes = 128; // the longest report is well under this

// The platform's virtual key codes 0 to 126 to the engine's keys; 0 is the unidentified key.
constexpr std::array<std::uint32_t, 127> keyTable = [] {
    std::array<std::uint32_t, 127> table{};
    constexpr int letters[26] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
    for (int i = 0; i < 26; ++i) table[letters[i]] = QUORVEL_KEY_A + i;
    constexpr int digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) table[digits[i]] = QUORVEL_KEY_DIGIT_0 + i;
    constexpr int functionKeys[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    for (int i = 0; i < 12; ++i) table[functionKeys[i]] = QUORVEL_KEY_F1 + i;
    table[50] = QUORVEL_KEY_BACKQUOTE;
    table[42] = QUORVEL_KEY_BACKSLASH;
    table[33] = QUORVEL_KEY_BRACKET_LEFT;
    table[30] = QUORVEL_KEY_BRACKET_RIGHT;
    table[43] = QUORVEL_KEY_COMMA;
    table[24] = QUORVEL_KEY_EQUAL;
    table[27] = QUORVEL_KEY_MINUS;
    table[47] = QUORVEL_KEY_PERIOD;
    table[39] = QUORVEL_KEY_QUOTE;
    table[41] = QUORVEL_KEY_SEMICOLON;
    table[44] = QUORVEL_KEY_SLASH;
    table[51] = QUORVEL_KEY_BACKSPACE; // delete backwards
    table[36] = QUORVEL_KEY_ENTER;     // return
    table[49] = QUORVEL_KEY_SPACE;
    table[48] = QUORVEL_KEY_TAB;
    table[117] = QUORVEL_KEY_DELETE; // delete forwards
    // 114 is Help on the keyboards these codes were made for; the key in its place on a Linux
    // keyboard, and the one given this code, is Insert.
    table[114] = QUORVEL_KEY_INSERT;
    table[119] = QUORVEL_KEY_END;
    table[115] = QUORVEL_KEY_HOME;
    table[121] = QUORVEL_KEY_PAGE_DOWN;
    table[116] = QUORVEL_KEY_PAGE_UP;
    table[125] = QUORVEL_KEY_ARROW_DOWN;
    table[123] = QUORVEL_KEY_ARROW_LEFT;
    table[124] = QUORVEL_KEY_ARROW_RIGHT;
    table[126] = QUORVEL_KEY_ARROW_UP;
    table[76] = QUORVEL_KEY_NUMPAD_ENTER;
    table[53] = QUORVEL_KEY_ESCAPE;
    return table;
}();

struct PasteText {
    const uint8_t *bytes;
    uint64_t length;
};

bool pasteRead(void *context, const uint8_t *, size_t, QuorvelPasteSinkFn deliver, void *deliverContext) {
    const auto &text = *static_cast<const PasteText *>(context);
    return text.length == 0 || deliver(deliverContext, text.bytes, text.length);
}

bool valid(std::uint32_t value, std::uint32_t lowest, std::uint32_t highest) { return lowest <= value && value <= highest; }

constexpr uint16_t shiftModifier = 0x01, controlModifier = 0x02, altModifier = 0x04, superModifier = 0x08;
constexpr uint16_t metaSendsEscapeMode = 1036;

// On Linux Alt composes nothing: Alt+b arrives as "b" with Alt held, and the encoder, which
// sends such text unchanged, would lose the Alt a shell or editor binds to (Meta-b). As on
// every Linux terminal, Alt is Meta there: with the meta-sends-escape mode on (the default)
// and the legacy encoding in force, text the encoder passed through as it stands goes out
// behind an ESC. Alt taken by the layout itself (AltGr-like levels) is consumed and stays out.
bool metaPrefix(QuorvelTerminal *terminal, uint16_t modifiers, uint16_t consumed, const uint8_t *text,
                uint64_t textLength, const uint8_t *encoded, size_t length) {
    if ((modifiers & altModifier) == 0 || (consumed & altModifier) != 0) return false;
    if ((modifiers & (controlModifier | superModifier)) != 0) return false;
    if (textLength == 0 || length != textLength || std::memcmp(encoded, text, length) != 0) return false;
    uint8_t kittyFlags = 0;
    if (quorvel_terminal_get(terminal, QUORVEL_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS, &kittyFlags) != 0 || kittyFlags != 0)
        return false;
    QuorvelMode mode{metaSendsEscapeMode, false};
    return quorvel_terminal_get(terminal, QUORVEL_TERMINAL_DATA_MODE, &mode) == 0 && mode.value;
}

} // namespace

extern "C" int32_t vesk_engine_key(VeskEngine *engine, uint16_t code, uint16_t modifiers, uint16_t consumedModifiers,
                                   uint32_t unshifted, const uint8_t *text, uint64_t textLength, bool isRepeat,
                                   bool isRelease, VeskByteCallback callback, void *context) {
    quorvel_key_encoder_setopt_from_terminal(engine->keyEncoder, engine->terminal);
    QuorvelKeyEvent *event = engine->keyEvent;
    quorvel_key_event_set_key(event, code < keyTable.size() ? keyTable[code] : std::uint32_t{QUORVEL_KEY_UNIDENTIFIED});
    quorvel_key_event_set_action(event, isRelease  ? QUORVEL_KEY_ACTION_RELEASE
                                        : isRepeat ? QUORVEL_KEY_ACTION_REPEAT
                                                   : QUORVEL_KEY_ACTION_PRESS);
    quorvel_key_event_set_mods(event, modifiers);
    quorvel_key_event_set_consumed_mods(event, consumedModifiers);
    quorvel_key_event_set_composing(event, false);
    quorvel_key_event_set_utf8(event, text, textLength);
    quorvel_key_event_set_unshifted_codepoint(event, unshifted);

    // One byte is kept in front of the encoding for the ESC of an Alt (Meta) key.
    uint8_t stackBuffer[keyBufferBytes + 1];
    uint8_t *buffer = stackBuffer;
    uint8_t *allocated = nullptr;
    size_t length = 0;
    int32_t result = quorvel_key_encoder_encode(engine->keyEncoder, event, buffer + 1, keyBufferBytes, &length);
    if (result == QUORVEL_OUT_OF_SPACE) {
        allocated = static_cast<uint8_t *>(std::malloc(length + 1));
        if (!allocated) return -1;
        buffer = allocated;
        result = quorvel_key_encoder_encode(engine->keyEncoder, event, buffer + 1, length, &length);
    }
    if (result == 0 && length > 0) {
        if (!isRelease && metaPrefix(engine->terminal, modifiers, consumedModifiers, text, textLength, buffer + 1, length)) {
            buffer[0] = 0x1b;
            callback(context, buffer, length + 1);
        } else {
            callback(context, buffer + 1, length);
        }
    }
    std::free(allocated);
    return result;
}

extern "C" int32_t vesk_engine_paste(VeskEngine *engine, const uint8_t *text, uint64_t length, bool allowUnsafe,
                                     VeskByteCallback writer, void *context) {
    static const uint8_t plainText[] = "text/plain";
    const QuorvelString mimeTypes[] = {{plainText, sizeof plainText - 1}};
    PasteText data{text, length};
    QuorvelPasteRequest request{};
    request.size = sizeof request;
    request.mime_types = mimeTypes;
    request.mime_count = 1;
    request.read = &pasteRead;
    request.read_context = &data;
    request.allow_unsafe = allowUnsafe;
    int32_t result;
    {
        ReplyScope reply(*engine, writer, context);
        result = quorvel_terminal_paste(engine->terminal, &request, nullptr);
    }
    if (result == QUORVEL_PASTE_UNSAFE) return 1;
    return result == 0 ? 0 : -1;
}

extern "C" bool vesk_engine_mouse_tracking(VeskEngine *engine) {
    bool tracking = false;
    return quorvel_terminal_get(engine->terminal, QUORVEL_TERMINAL_DATA_MOUSE_TRACKING, &tracking) == 0 && tracking;
}

extern "C" int32_t vesk_engine_mouse(VeskEngine *engine, uint8_t action, uint8_t button, uint16_t modifiers,
                                     uint32_t columns, uint32_t rows, uint32_t cellWidth, uint32_t cellHeight,
                                     bool anyButtonPressed, VeskByteCallback callback, void *context, float x,
                                     float y) {
    if (!valid(cellWidth, 1, 4096) || !valid(cellHeight, 1, 4096) || !valid(columns, 1, 1000) || !valid(rows, 1, 500) ||
        action > QUORVEL_MOUSE_ACTION_MOTION || button > QUORVEL_MOUSE_BUTTON_11)
        return -2;
    quorvel_mouse_encoder_setopt_from_terminal(engine->mouseEncoder, engine->terminal);
    QuorvelMouseEncoderSize size{};
    size.size = sizeof size;
    size.screen_width = columns * cellWidth;
    size.screen_height = rows * cellHeight;
    size.cell_width = cellWidth;
    size.cell_height = cellHeight;
    quorvel_mouse_encoder_setopt(engine->mouseEncoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    quorvel_mouse_encoder_setopt(engine->mouseEncoder, QUORVEL_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED, &anyButtonPressed);

    QuorvelMouseEvent *event = engine->mouseEvent;
    quorvel_mouse_event_set_action(event, action);
    if (button != 0)
        quorvel_mouse_event_set_button(event, button);
    else
        quorvel_mouse_event_clear_button(event);
    quorvel_mouse_event_set_mods(event, modifiers);
    quorvel_mouse_event_set_position(event, QuorvelMousePosition{x, y});

    uint8_t buffer[mouseBufferBytes];
    size_t length = 0;
    const int32_t result = quorvel_mouse_encoder_encode(engine->mouseEncoder, event, buffer, sizeof buffer, &length);
    if (result == 0 && length > 0) callback(context, buffer, length);
    return result;
}
