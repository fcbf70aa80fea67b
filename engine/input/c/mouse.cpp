// The mouse event and mouse encoder handles of the engine interface.

#include <cstring>

#include "input/c/handle.h"
#include "input/mouse_encode.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/terminal.h"

using quorvel::lib::Allocator;
namespace mouse = quorvel::input::mouse_encode;

struct QuorvelMouseEvent {
    Allocator allocator;
    mouse::Event event;
};

// The options are what the host sets, while last_cell is carried from one encode call to the next.
// Setters that make the remembered cell meaningless must clear it, or the next motion could be
// dropped by mistake.
struct QuorvelMouseEncoder {
    Allocator allocator;
    mouse::Options options;
    // The cell of the last reported event, for dropping motion within one cell.
    std::optional<mouse::Cell> last_cell;
};

namespace {

using quorvel::input::c::valueAs;

constexpr std::string_view event_scope = "mouse_event";
constexpr std::string_view encoder_scope = "mouse_encode";

// Null stops the setters here, while encode answers a null event with QUORVEL_INVALID_VALUE.
mouse::Event &eventOf(QuorvelMouseEvent *e) {
    QUORVEL_ASSERT(e != nullptr);
    return e->event;
}

} // namespace

using quorvel::input::c::create;
using quorvel::input::c::destroy;

extern "C" QuorvelResult quorvel_mouse_event_new(const QuorvelAllocator *allocator, QuorvelMouseEvent **event) {
    return create(allocator, event);
}

extern "C" void quorvel_mouse_event_free(QuorvelMouseEvent *event) { destroy(event); }

extern "C" void quorvel_mouse_event_set_action(QuorvelMouseEvent *event, QuorvelMouseAction action) {
    mouse::Event &e = eventOf(event);
    // Checked before the cast. A refused value leaves the event's earlier action in place.
    if (action > 2) {
        quorvel::log::warn(event_scope, "set_action invalid action value=", static_cast<std::int32_t>(action));
        return;
    }
    e.action = static_cast<mouse::Action>(action);
}

extern "C" void quorvel_mouse_event_set_button(QuorvelMouseEvent *event, QuorvelMouseButton button) {
    mouse::Event &e = eventOf(event);
    // Buttons 0 to 11 pass. A refused value keeps the earlier button and does not clear it; that
    // takes quorvel_mouse_event_clear_button.
    if (button > 11) {
        quorvel::log::warn(event_scope, "set_button invalid button value=", static_cast<std::int32_t>(button));
        return;
    }
    e.button = static_cast<mouse::Button>(button);
}

// An empty optional means no button, which differs from button value 0.
extern "C" void quorvel_mouse_event_clear_button(QuorvelMouseEvent *event) { eventOf(event).button.reset(); }

extern "C" void quorvel_mouse_event_set_mods(QuorvelMouseEvent *event, QuorvelMods mods) { eventOf(event).mods = mods; }

extern "C" void quorvel_mouse_event_set_position(QuorvelMouseEvent *event, QuorvelMousePosition position) {
    mouse::Event &e = eventOf(event);
    e.x = position.x;
    e.y = position.y;
}

extern "C" QuorvelResult quorvel_mouse_encoder_new(const QuorvelAllocator *allocator, QuorvelMouseEncoder **encoder) {
    return create(allocator, encoder);
}

extern "C" void quorvel_mouse_encoder_free(QuorvelMouseEncoder *encoder) { destroy(encoder); }

extern "C" void quorvel_mouse_encoder_setopt(QuorvelMouseEncoder *encoder, uint32_t option, const void *value) {
    QUORVEL_ASSERT(encoder != nullptr);
    // Checked ahead of the null value below, so an unknown option is logged even when it comes
    // without a value.
    if (option > QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL) {
        quorvel::log::warn(encoder_scope, "setopt invalid option value=", static_cast<std::int32_t>(option));
        return;
    }
    // Null changes nothing here. It does not bring back a default, as it does for a selection
    // gesture event.
    if (!value) return;
    mouse::Options &o = encoder->options;
    switch (option) {
    case QUORVEL_MOUSE_ENCODER_OPT_TRACKING: {
        // Read as a signed number so that a negative value is caught below, before the cast to the
        // enum.
        const std::int32_t v = valueAs<std::int32_t>(value);
        if (v < 0 || v > 4) {
            quorvel::log::warn(encoder_scope, "setopt invalid TrackingMode value=", v);
            return;
        }
        const auto tracking = static_cast<mouse::Tracking>(v);
        // Cleared only on a real change, so a host that sets the same mode before every event does
        // not lose the cell and motion within it can still be dropped.
        if (tracking != o.tracking) encoder->last_cell.reset();
        o.tracking = tracking;
        return;
    }
    case QUORVEL_MOUSE_ENCODER_OPT_FORMAT: {
        const std::int32_t v = valueAs<std::int32_t>(value);
        if (v < 0 || v > 4) {
            quorvel::log::warn(encoder_scope, "setopt invalid Format value=", v);
            return;
        }
        const auto format = static_cast<mouse::Format>(v);
        // The same rule as for tracking: the remembered cell was reported in the old format, so
        // the first event in the new one must not be measured against it.
        if (format != o.format) encoder->last_cell.reset();
        o.format = format;
        return;
    }
    case QUORVEL_MOUSE_ENCODER_OPT_SIZE: {
        const auto &s = valueAs<QuorvelMouseEncoderSize>(value);
        // The record carries its own size. A smaller one would have fields read past its end; a
        // larger one passes and its extra bytes are ignored.
        if (s.size < sizeof(QuorvelMouseEncoderSize)) {
            quorvel::log::warn(encoder_scope, "setopt size struct too small size=", s.size, " expected>=",
                               sizeof(QuorvelMouseEncoderSize));
            return;
        }
        // Checked before anything is stored, so a refused record leaves both the old size and the
        // last cell as they were.
        if (s.cell_width == 0 || s.cell_height == 0) {
            quorvel::log::warn(encoder_scope, "setopt invalid size values (cell width and height must be non-zero)");
            return;
        }
        // The fields go in by position, with the paddings as top, bottom, right, left. Reordering
        // the members of mouse::Size would swap them silently where the types agree.
        o.size = mouse::Size{s.screen_width, s.screen_height, s.cell_width,     s.cell_height,
                             s.padding_top,  s.padding_bottom, s.padding_right, s.padding_left};
        // Under a new size the same position can fall in another cell, so the old cell no longer
        // compares. It is cleared even if the size is unchanged.
        encoder->last_cell.reset();
        return;
    }
    case QUORVEL_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED: o.any_button_pressed = valueAs<bool>(value); return;
    case QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL:
        o.track_last_cell = valueAs<bool>(value);
        // Forgetting the cell here means that tracking switched on again later does not start from
        // a stale one.
        if (!o.track_last_cell) encoder->last_cell.reset();
        return;
    }
}

extern "C" void quorvel_mouse_encoder_setopt_from_terminal(QuorvelMouseEncoder *encoder, QuorvelTerminal *terminal) {
    if (!encoder || !terminal) return;
    // Only tracking and format come from the terminal. The size, the pressed-button flag and the
    // track_last_cell choice stay as the host set them.
    encoder->options.tracking = terminal->terminal->flags.mouse_tracking;
    encoder->options.format = terminal->terminal->flags.mouse_format;
    // Cleared without comparing old and new values, so calling this before every event would
    // defeat the dropping of motion within a cell.
    encoder->last_cell.reset();
}

extern "C" QuorvelResult quorvel_mouse_encoder_encode(QuorvelMouseEncoder *encoder, const QuorvelMouseEvent *event,
                                                      uint8_t *buf, size_t capacity, size_t *len) {
    // A null encoder or event is answered before the assertion, and len is then left unwritten.
    if (!encoder || !event) return QUORVEL_INVALID_VALUE;
    QUORVEL_ASSERT(len != nullptr);
    // encode receives last_cell by reference and may move it even when the output does not fit.
    // Suppose the last cell was column 3 and the event lies in column 5: without this copy, a
    // retry could find column 5 already stored and drop the event as motion within one cell.
    const std::optional<mouse::Cell> before = encoder->last_cell;
    quorvel::input::Sink sink(buf, capacity);
    mouse::encode(event->event, encoder->options, encoder->last_cell, sink);
    *len = sink.length();
    if (!sink.overflowed()) return QUORVEL_SUCCESS;
    // A retry with a big enough buffer must see the state this call saw.
    encoder->last_cell = before;
    return QUORVEL_OUT_OF_SPACE;
}
