/*
 * Translates between three sets of key codes: Qt keys, Linux evdev codes and the virtual codes the
 * terminal view uses. Evdev is the middle step: a Qt key without a scan code is first turned into
 * an evdev code, and that into a virtual code. For example Qt::Key_Plus gives KEY_EQUAL and then
 * 24, while the same key with the keypad modifier gives KEY_KPPLUS and then 69. All tables are
 * compile-time constants, so the functions keep no state and can be called in any order.
 */
#include "Vesk/Platform/KeyCodes.h"

#include <linux/input-event-codes.h>

#include <Qt>
#include <array>
#include <utility>

namespace vesk::KeyCodes {
namespace {

// evdev code -> virtual key code, for every key that has one.
constexpr std::pair<std::uint32_t, std::uint16_t> virtualCodes[] = {
    {KEY_A, 0},          {KEY_S, 1},          {KEY_D, 2},           {KEY_F, 3},           {KEY_H, 4},
    {KEY_G, 5},          {KEY_Z, 6},          {KEY_X, 7},           {KEY_C, 8},           {KEY_V, 9},
    {KEY_102ND, 10},     {KEY_B, 11},         {KEY_Q, 12},          {KEY_W, 13},          {KEY_E, 14},
    {KEY_R, 15},         {KEY_Y, 16},         {KEY_T, 17},          {KEY_1, 18},          {KEY_2, 19},
    {KEY_3, 20},         {KEY_4, 21},         {KEY_6, 22},          {KEY_5, 23},          {KEY_EQUAL, 24},
    {KEY_9, 25},         {KEY_7, 26},         {KEY_MINUS, 27},      {KEY_8, 28},          {KEY_0, 29},
    {KEY_RIGHTBRACE, 30}, {KEY_O, 31},        {KEY_U, 32},          {KEY_LEFTBRACE, 33},  {KEY_I, 34},
    {KEY_P, 35},         {KEY_ENTER, 36},     {KEY_L, 37},          {KEY_J, 38},          {KEY_APOSTROPHE, 39},
    {KEY_K, 40},         {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42},  {KEY_COMMA, 43},      {KEY_SLASH, 44},
    {KEY_N, 45},         {KEY_M, 46},         {KEY_DOT, 47},        {KEY_TAB, 48},        {KEY_SPACE, 49},
    {KEY_GRAVE, 50},     {KEY_BACKSPACE, 51}, {KEY_ESC, 53},        {KEY_RIGHTMETA, 54},  {KEY_LEFTMETA, 55},
    {KEY_LEFTSHIFT, 56}, {KEY_CAPSLOCK, 57},  {KEY_LEFTALT, 58},    {KEY_LEFTCTRL, 59},   {KEY_RIGHTSHIFT, 60},
    {KEY_RIGHTALT, 61},  {KEY_RIGHTCTRL, 62}, {KEY_F17, 64},        {KEY_KPDOT, 65},      {KEY_KPASTERISK, 67},
    {KEY_KPPLUS, 69},    {KEY_NUMLOCK, 71},   {KEY_VOLUMEUP, 72},   {KEY_VOLUMEDOWN, 73}, {KEY_MUTE, 74},
    {KEY_KPSLASH, 75},   {KEY_KPENTER, 76},   {KEY_KPMINUS, 78},    {KEY_F18, 79},        {KEY_F19, 80},
    {KEY_KPEQUAL, 81},   {KEY_KP0, 82},       {KEY_KP1, 83},        {KEY_KP2, 84},        {KEY_KP3, 85},
    {KEY_KP4, 86},       {KEY_KP5, 87},       {KEY_KP6, 88},        {KEY_KP7, 89},        {KEY_F20, 90},
    {KEY_KP8, 91},       {KEY_KP9, 92},       {KEY_F5, 96},         {KEY_F6, 97},         {KEY_F7, 98},
    {KEY_F3, 99},        {KEY_F8, 100},       {KEY_F9, 101},        {KEY_F11, 103},       {KEY_F13, 105},
    {KEY_F16, 106},      {KEY_F14, 107},      {KEY_F10, 109},       {KEY_F12, 111},       {KEY_F15, 113},
    {KEY_INSERT, 114},   {KEY_HOME, 115},     {KEY_PAGEUP, 116},    {KEY_DELETE, 117},    {KEY_F4, 118},
    {KEY_END, 119},      {KEY_F2, 120},       {KEY_PAGEDOWN, 121},  {KEY_F1, 122},        {KEY_LEFT, 123},
    {KEY_RIGHT, 124},    {KEY_DOWN, 125},     {KEY_UP, 126},
};

// The highest code listed is KEY_F20, 190. Adding a key at 256 or above fails to compile, because
// the table is filled during constant evaluation, where a write past the end is an error.
constexpr std::size_t evdevLimit = 256; // every key above has a code below this
// Turns the pair list into an array indexed by evdev code, so a lookup is one read and not a
// search.
constexpr auto virtualCodeTable = [] {
    std::array<std::int32_t, evdevLimit> table{};
    // Zero cannot mark an empty slot, since it is the virtual code of KEY_A. The elements are
    // signed and wider than the codes to make room for -1.
    table.fill(-1);
    // If an evdev code were listed twice, the later pair would win without notice.
    for (const auto &[evdev, code] : virtualCodes) table[evdev] = code;
    return table;
}();

// Qt key -> evdev on the US layout; shifted symbols name the key they are typed on.
constexpr std::pair<int, std::uint32_t> qtKeys[] = {
    {Qt::Key_A, KEY_A}, {Qt::Key_B, KEY_B}, {Qt::Key_C, KEY_C}, {Qt::Key_D, KEY_D}, {Qt::Key_E, KEY_E},
    {Qt::Key_F, KEY_F}, {Qt::Key_G, KEY_G}, {Qt::Key_H, KEY_H}, {Qt::Key_I, KEY_I}, {Qt::Key_J, KEY_J},
    {Qt::Key_K, KEY_K}, {Qt::Key_L, KEY_L}, {Qt::Key_M, KEY_M}, {Qt::Key_N, KEY_N}, {Qt::Key_O, KEY_O},
    {Qt::Key_P, KEY_P}, {Qt::Key_Q, KEY_Q}, {Qt::Key_R, KEY_R}, {Qt::Key_S, KEY_S}, {Qt::Key_T, KEY_T},
    {Qt::Key_U, KEY_U}, {Qt::Key_V, KEY_V}, {Qt::Key_W, KEY_W}, {Qt::Key_X, KEY_X}, {Qt::Key_Y, KEY_Y},
    {Qt::Key_Z, KEY_Z},
    {Qt::Key_0, KEY_0}, {Qt::Key_1, KEY_1}, {Qt::Key_2, KEY_2}, {Qt::Key_3, KEY_3}, {Qt::Key_4, KEY_4},
    {Qt::Key_5, KEY_5}, {Qt::Key_6, KEY_6}, {Qt::Key_7, KEY_7}, {Qt::Key_8, KEY_8}, {Qt::Key_9, KEY_9},
    {Qt::Key_ParenRight, KEY_0}, {Qt::Key_Exclam, KEY_1}, {Qt::Key_At, KEY_2}, {Qt::Key_NumberSign, KEY_3},
    {Qt::Key_Dollar, KEY_4}, {Qt::Key_Percent, KEY_5}, {Qt::Key_AsciiCircum, KEY_6}, {Qt::Key_Ampersand, KEY_7},
    {Qt::Key_Asterisk, KEY_8}, {Qt::Key_ParenLeft, KEY_9},
    {Qt::Key_Minus, KEY_MINUS}, {Qt::Key_Underscore, KEY_MINUS}, {Qt::Key_Equal, KEY_EQUAL},
    {Qt::Key_Plus, KEY_EQUAL}, {Qt::Key_BracketLeft, KEY_LEFTBRACE}, {Qt::Key_BraceLeft, KEY_LEFTBRACE},
    {Qt::Key_BracketRight, KEY_RIGHTBRACE}, {Qt::Key_BraceRight, KEY_RIGHTBRACE},
    {Qt::Key_Backslash, KEY_BACKSLASH}, {Qt::Key_Bar, KEY_BACKSLASH}, {Qt::Key_Semicolon, KEY_SEMICOLON},
    {Qt::Key_Colon, KEY_SEMICOLON}, {Qt::Key_Apostrophe, KEY_APOSTROPHE}, {Qt::Key_QuoteDbl, KEY_APOSTROPHE},
    {Qt::Key_QuoteLeft, KEY_GRAVE}, {Qt::Key_AsciiTilde, KEY_GRAVE}, {Qt::Key_Comma, KEY_COMMA},
    {Qt::Key_Less, KEY_COMMA}, {Qt::Key_Period, KEY_DOT}, {Qt::Key_Greater, KEY_DOT}, {Qt::Key_Slash, KEY_SLASH},
    {Qt::Key_Question, KEY_SLASH}, {Qt::Key_Space, KEY_SPACE},
    {Qt::Key_Return, KEY_ENTER}, {Qt::Key_Enter, KEY_KPENTER}, {Qt::Key_Tab, KEY_TAB}, {Qt::Key_Backtab, KEY_TAB},
    {Qt::Key_Backspace, KEY_BACKSPACE}, {Qt::Key_Escape, KEY_ESC}, {Qt::Key_Delete, KEY_DELETE},
    {Qt::Key_Insert, KEY_INSERT}, {Qt::Key_Home, KEY_HOME}, {Qt::Key_End, KEY_END}, {Qt::Key_PageUp, KEY_PAGEUP},
    {Qt::Key_PageDown, KEY_PAGEDOWN}, {Qt::Key_Left, KEY_LEFT}, {Qt::Key_Right, KEY_RIGHT}, {Qt::Key_Up, KEY_UP},
    {Qt::Key_Down, KEY_DOWN},
    {Qt::Key_F1, KEY_F1}, {Qt::Key_F2, KEY_F2}, {Qt::Key_F3, KEY_F3}, {Qt::Key_F4, KEY_F4}, {Qt::Key_F5, KEY_F5},
    {Qt::Key_F6, KEY_F6}, {Qt::Key_F7, KEY_F7}, {Qt::Key_F8, KEY_F8}, {Qt::Key_F9, KEY_F9}, {Qt::Key_F10, KEY_F10},
    {Qt::Key_F11, KEY_F11}, {Qt::Key_F12, KEY_F12}, {Qt::Key_F13, KEY_F13}, {Qt::Key_F14, KEY_F14},
    {Qt::Key_F15, KEY_F15}, {Qt::Key_F16, KEY_F16}, {Qt::Key_F17, KEY_F17}, {Qt::Key_F18, KEY_F18},
    {Qt::Key_F19, KEY_F19}, {Qt::Key_F20, KEY_F20},
    {Qt::Key_Shift, KEY_LEFTSHIFT}, {Qt::Key_Control, KEY_LEFTCTRL}, {Qt::Key_Alt, KEY_LEFTALT},
    {Qt::Key_AltGr, KEY_RIGHTALT}, {Qt::Key_Meta, KEY_LEFTMETA}, {Qt::Key_Super_L, KEY_LEFTMETA},
    {Qt::Key_Super_R, KEY_RIGHTMETA}, {Qt::Key_CapsLock, KEY_CAPSLOCK}, {Qt::Key_NumLock, KEY_NUMLOCK},
};

// With the keypad modifier the same Qt keys name the keypad's keys.
constexpr std::pair<int, std::uint32_t> keypadKeys[] = {
    {Qt::Key_0, KEY_KP0}, {Qt::Key_1, KEY_KP1}, {Qt::Key_2, KEY_KP2}, {Qt::Key_3, KEY_KP3},
    {Qt::Key_4, KEY_KP4}, {Qt::Key_5, KEY_KP5}, {Qt::Key_6, KEY_KP6}, {Qt::Key_7, KEY_KP7},
    {Qt::Key_8, KEY_KP8}, {Qt::Key_9, KEY_KP9}, {Qt::Key_Period, KEY_KPDOT}, {Qt::Key_Asterisk, KEY_KPASTERISK},
    {Qt::Key_Plus, KEY_KPPLUS}, {Qt::Key_Minus, KEY_KPMINUS}, {Qt::Key_Slash, KEY_KPSLASH},
    {Qt::Key_Equal, KEY_KPEQUAL}, {Qt::Key_Enter, KEY_KPENTER}, {Qt::Key_Return, KEY_KPENTER},
};

} // namespace

// KEY_ENTER, evdev 28, is in the table and gives 36. KEY_SCROLLLOCK, evdev 70 or 0x46, is not, and
// gives 0x8046.
std::uint16_t virtualKeyCode(std::uint32_t evdev) {
    // The limit is tested first because it guards the array index.
    if (evdev < evdevLimit && virtualCodeTable[evdev] >= 0) return static_cast<std::uint16_t>(virtualCodeTable[evdev]);
    // The mask keeps the code within 15 bits, so it cannot run into the flag bit. The listed
    // virtual codes end at 126, so a flagged result never equals one of them. Two unmapped keys
    // stay distinct as long as their evdev codes are below 0x8000.
    return static_cast<std::uint16_t>(unmappedFlag | (evdev & 0x7FFF));
}

// The modifier decides between keys that share a Qt code: Qt::Key_1 gives KEY_KP1 with it and
// KEY_1 without. A shifted symbol gives only its key, not the Shift: Qt::Key_Exclam also yields
// KEY_1.
std::optional<std::uint32_t> evdevFromQtKey(int qtKey, bool keypad) {
    if (keypad) {
        for (const auto &[key, evdev] : keypadKeys)
            if (key == qtKey) return evdev;
    }
    // Keypad events come here too when the keypad table has no entry. Qt::Key_Left with the keypad
    // modifier thus gives KEY_LEFT.
    for (const auto &[key, evdev] : qtKeys)
        if (key == qtKey) return evdev;
    // Reached by letters outside A to Z, for instance, and by Qt::Key_ScrollLock, which neither
    // table lists.
    return std::nullopt;
}

// The keypad's 7 key with Num Lock off arrives as Qt::Key_Home and gives KEY_HOME, virtual code
// 115, where KEY_KP7 would give 89. The Qt key alone does not tell the two blocks apart, so the
// main block's Home gives the same answer; a caller that cares must look at the keypad modifier
// itself.
std::optional<std::uint32_t> keypadNavigationKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Home: return KEY_HOME;
    case Qt::Key_End: return KEY_END;
    case Qt::Key_PageUp: return KEY_PAGEUP;
    case Qt::Key_PageDown: return KEY_PAGEDOWN;
    case Qt::Key_Left: return KEY_LEFT;
    case Qt::Key_Right: return KEY_RIGHT;
    case Qt::Key_Up: return KEY_UP;
    case Qt::Key_Down: return KEY_DOWN;
    case Qt::Key_Insert: return KEY_INSERT;
    case Qt::Key_Delete: return KEY_DELETE;
    // Digits, operators and Enter end here: they are not navigation keys, and evdevFromQtKey has
    // keypad entries for them.
    default: return std::nullopt;
    }
}

// Wider than the Qt key table: Scroll Lock, Hyper and Mode_switch count as modifiers here although
// evdevFromQtKey has no code for them. A modifier added to that table needs its own case here as
// well, since the two lists are not linked.
bool isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

} // namespace vesk::KeyCodes
