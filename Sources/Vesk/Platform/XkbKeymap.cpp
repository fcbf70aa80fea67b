/*
 * Answers questions about single keys from one compiled xkb keymap. `shared` picks the keymap's
 * source once; `unshifted` then reads the keymap directly, while the two modifier queries first
 * load the event's modifiers into the common `state_`. That state is overwritten even by const
 * methods, so calls must not overlap between threads.
 */
#include "Vesk/Platform/XkbKeymap.h"

#include "Vesk/Platform/X11Connection.h"

#include <QGuiApplication>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace vesk {

XkbKeymap &XkbKeymap::shared() {
    // Decided once, on the first call: if no X connection is available then, the default-names
    // keymap stays for the rest of the process. The object is never deleted.
    static XkbKeymap *keymap = [] {
        auto *fromServer = new XkbKeymap(FromServer{});
        if (fromServer->isValid()) return fromServer;
        delete fromServer;
        return new XkbKeymap();
    }();
    return *keymap;
}

XkbKeymap::XkbKeymap() {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) return;
    keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ != nullptr) state_ = xkb_state_new(keymap_);
}

XkbKeymap::XkbKeymap(FromServer) {
    xcb_connection_t *connection = xcbConnection();
    if (connection == nullptr) return;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) return;
    keymap_ = xkb_x11_keymap_new_from_device(context_, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ != nullptr) state_ = xkb_state_new(keymap_);
}

XkbKeymap::~XkbKeymap() {
    if (state_ != nullptr) xkb_state_unref(state_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_context_unref(context_);
}

std::uint32_t XkbKeymap::unshifted(std::uint32_t evdev, std::uint32_t layout) const {
    if (keymap_ == nullptr) return 0;
    const xkb_keycode_t keycode = evdev + 8;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
    if (layouts == 0) return 0;
    // A key may have fewer layouts than the keyboard: with two on the key, layout 3 falls back to
    // 0.
    if (layout >= layouts) layout = 0;
    const xkb_keysym_t *symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, 0, &symbols) < 1) return 0;
    return xkb_keysym_to_utf32(symbols[0]);
}

std::uint32_t XkbKeymap::typedWithoutControl(std::uint32_t evdev, std::uint32_t nativeModifiers) const {
    if (state_ == nullptr) return 0;
    // Control is masked out because the text lookup would otherwise turn letters into control
    // characters. Lock goes in as locked, the rest as held: 0x2007 gives held 0x01, locked 0x02
    // and layout 1.
    xkb_state_update_mask(state_, nativeModifiers & 0xFF & ~(lockMask | controlMask), 0, nativeModifiers & lockMask, 0,
                          0, layoutOf(nativeModifiers));
    return xkb_state_key_get_utf32(state_, evdev + 8);
}

bool XkbKeymap::altConsumed(std::uint32_t evdev, std::uint32_t nativeModifiers) const {
    if (state_ == nullptr) return false;
    const xkb_mod_index_t alt = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_ALT);
    if (alt == XKB_MOD_INVALID) return false;
    // The eight real modifiers are the keymap's first eight, in X's order; the state is set
    // fresh for each question, so no event's state leaks into the next.
    xkb_state_update_mask(state_, nativeModifiers & 0xFF & ~lockMask, 0, nativeModifiers & lockMask, 0, 0,
                          layoutOf(nativeModifiers));
    // The call returns -1 for an invalid index, so only 1 counts as consumed.
    return xkb_state_mod_index_is_consumed(state_, evdev + 8, alt) == 1;
}

} // namespace vesk
