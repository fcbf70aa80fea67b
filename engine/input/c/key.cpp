// The key event and key encoder handles of the engine interface.

#include "input/c/handle.h"
#include "input/key_encode.h"
#include "lib/allocator.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "quorvel.h"
#include "terminal/c/terminal.h"

using quorvel::lib::Allocator;
namespace key = quorvel::input::key;
namespace key_encode = quorvel::input::key_encode;

// create stores the allocator in this member and destroy copies it out before releasing the
// record, so both templates depend on the member's name.
struct QuorvelKeyEvent {
    Allocator allocator;
    key::KeyEvent event;
};

struct QuorvelKeyEncoder {
    Allocator allocator;
    key_encode::Options options;
};

namespace {

constexpr std::string_view log_scope = "key_event";

using quorvel::input::c::create;
using quorvel::input::c::destroy;

// A setter or encode given no handle breaks the interface's contract.
key::KeyEvent &eventOf(QuorvelKeyEvent *e) {
    // The setters below go through here, so a null event stops at the assertion and not at a stray
    // write. Only the free function accepts null.
    QUORVEL_ASSERT(e != nullptr);
    return e->event;
}

} // namespace

extern "C" QuorvelResult quorvel_key_event_new(const QuorvelAllocator *allocator, QuorvelKeyEvent **event) {
    return create(allocator, event);
}

extern "C" void quorvel_key_event_free(QuorvelKeyEvent *event) { destroy(event); }

extern "C" void quorvel_key_event_set_action(QuorvelKeyEvent *event, QuorvelKeyAction action) {
    key::KeyEvent &e = eventOf(event);
    // A value above 2 is logged and the event keeps the action it had. The check stands before the
    // cast so that no number without a name reaches the enum.
    if (action > 2) {
        quorvel::log::warn(log_scope, "set_action invalid action value=", static_cast<std::int32_t>(action));
        return;
    }
    e.action = static_cast<key::Action>(action);
}

extern "C" void quorvel_key_event_set_key(QuorvelKeyEvent *event, QuorvelKey k) {
    key::KeyEvent &e = eventOf(event);
    // key_count is the first refused value, because the key tables are indexed by the key's number
    // and hold key_count entries.
    if (k >= key::key_count) {
        quorvel::log::warn(log_scope, "set_key invalid key value=", static_cast<std::int32_t>(k));
        return;
    }
    e.key = static_cast<key::Key>(k);
}

extern "C" void quorvel_key_event_set_mods(QuorvelKeyEvent *event, QuorvelMods mods) { eventOf(event).mods = mods; }

extern "C" void quorvel_key_event_set_consumed_mods(QuorvelKeyEvent *event, QuorvelMods mods) {
    eventOf(event).consumed_mods = mods;
}

extern "C" void quorvel_key_event_set_composing(QuorvelKeyEvent *event, bool composing) {
    eventOf(event).composing = composing;
}

extern "C" void quorvel_key_event_set_utf8(QuorvelKeyEvent *event, const uint8_t *text, size_t len) {
    // A null text gives an empty span whatever len says, so a null pointer with a length of 5
    // never becomes a five-byte span.
    eventOf(event).text = text ? std::span<const std::uint8_t>(text, len) : std::span<const std::uint8_t>();
}

extern "C" void quorvel_key_event_set_unshifted_codepoint(QuorvelKeyEvent *event, uint32_t codepoint) {
    // Keeps the low 21 bits and drops the rest without a warning: 0x200041 is stored as 0x41.
    eventOf(event).unshifted_codepoint = codepoint & 0x1FFFFF;
}

extern "C" QuorvelResult quorvel_key_encoder_new(const QuorvelAllocator *allocator, QuorvelKeyEncoder **encoder) {
    return create(allocator, encoder);
}

extern "C" void quorvel_key_encoder_free(QuorvelKeyEncoder *encoder) { destroy(encoder); }

extern "C" void quorvel_key_encoder_setopt_from_terminal(QuorvelKeyEncoder *encoder, QuorvelTerminal *terminal) {
    if (!encoder || !terminal) return;
    using quorvel::modes::Mode;
    const quorvel::terminal::Terminal &t = *terminal->terminal;
    // The whole record is replaced, so an option not named here returns to its default. The values
    // are a snapshot: a mode the program changes later has no effect on this encoder until the
    // host calls again.
    encoder->options = key_encode::Options{
        .cursor_key_application = t.modes.get(Mode::cursor_key_application),
        .numeric_keypad_application = t.modes.get(Mode::numeric_keypad_application),
        .backarrow_sends_backspace = t.modes.get(Mode::backarrow_sends_backspace),
        .numlock_keypad_override = t.modes.get(Mode::numlock_keypad_override),
        .modify_other_keys_2 = t.flags.modify_other_keys,
        .kitty_flags = static_cast<std::uint8_t>(t.screen().kitty_keyboard.current() & key_encode::kitty_flags::mask),
    };
}

extern "C" QuorvelResult quorvel_key_encoder_encode(const QuorvelKeyEncoder *encoder, const QuorvelKeyEvent *event,
                                                    uint8_t *buf, size_t capacity, size_t *len) {
    QUORVEL_ASSERT(encoder != nullptr && event != nullptr && len != nullptr);
    quorvel::input::Sink sink(buf, capacity);
    // The encoder and the event are both const here, so a call that ran out of space can be
    // repeated with a larger buffer and starts from the same state.
    key_encode::encode(event->event, encoder->options, sink);
    *len = sink.length();
    // The length has been stored by now in either case, so the host gets it with
    // QUORVEL_OUT_OF_SPACE too.
    return sink.overflowed() ? QUORVEL_OUT_OF_SPACE : QUORVEL_SUCCESS;
}
