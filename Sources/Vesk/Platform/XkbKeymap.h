#pragma once

// The keyboard layout as libxkbcommon reads it: what a key types with no modifiers, and
// whether a key uses up Alt in choosing its symbol. The keymap is the X server's when the
// application runs on xcb, else the one the default rule names give (the offscreen platform,
// tests). Keys are evdev codes; X keycodes are evdev + 8.

#include <cstdint>
#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace vesk {

class XkbKeymap {
public:
    // X's core modifier state bits, as the key events' native modifiers carry them.
    static constexpr std::uint32_t shiftMask = 0x01;
    static constexpr std::uint32_t lockMask = 0x02;
    static constexpr std::uint32_t controlMask = 0x04;
    static constexpr std::uint32_t mod1Mask = 0x08;

    // The process's keymap, made on first use.
    static XkbKeymap &shared();

    // From the default rule names (XKB_DEFAULT_* in the environment, else the library's).
    XkbKeymap();
    ~XkbKeymap();
    XkbKeymap(const XkbKeymap &) = delete;
    XkbKeymap &operator=(const XkbKeymap &) = delete;

    bool isValid() const { return keymap_ != nullptr; }

    // The layout (XKB group) recorded in bits 13 and 14 of X's modifier state.
    static std::uint32_t layoutOf(std::uint32_t nativeModifiers) { return (nativeModifiers >> 13) & 0x3; }

    // The key's level-0 symbol in the layout as one scalar, 0 when it has none.
    std::uint32_t unshifted(std::uint32_t evdev, std::uint32_t layout) const;
    // What the key types under these modifiers with Control left out, as one scalar; 0 when
    // it types nothing.
    std::uint32_t typedWithoutControl(std::uint32_t evdev, std::uint32_t nativeModifiers) const;
    // Whether Alt (Mod1) takes part in choosing the key's symbol under these modifiers.
    bool altConsumed(std::uint32_t evdev, std::uint32_t nativeModifiers) const;

private:
    struct FromServer {};
    explicit XkbKeymap(FromServer);

    xkb_context *context_ = nullptr;
    xkb_keymap *keymap_ = nullptr;
    xkb_state *state_ = nullptr;
};

} // namespace vesk
