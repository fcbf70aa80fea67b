// The colour OSCs: set and reset requests applied in order, queries answered in one write per
// command with the request's own terminator.

#include <charconv>

#include "lib/growable_buffer.h"
#include "lib/log.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

using osc::parsers::color::Request;
using osc::parsers::color::Target;

// Answers shorter than this need no allocation.
using Answers = lib::GrowableBuffer<1024>;

// std::to_chars writes no terminating zero, so the length comes from the returned end pointer: for
// 42 it stands two characters past digits. Callers pass palette indexes, which take at most three
// of the eight characters.
Result<void> number(Answers &out, unsigned value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return out.writeAll(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The zero nibble is kept, so a component is two digits wide whatever its value: 0x0A gives "0a",
// 0xFF gives "ff".
Result<void> hexPair(Answers &out, std::uint8_t v) {
    static constexpr char hex[] = "0123456789abcdef";
    const char pair[2] = {hex[v >> 4], hex[v & 0xF]};
    return out.writeAll(std::string_view(pair, 2));
}

} // namespace

// A query sees the sets and resets that come before it in the same command. Replies are only
// collected during the loop and written at the end, so a failure while building one does not stop
// the later requests from being applied.
void Handler::colorOperation(const osc::ColorOperation &operation) {
    const auto &requests = operation.requests;
    if (requests.size() == 0) return;
    terminal::Colors &colors = terminal->colors;
    const std::string_view terminator = operation.bel_terminated ? "\x07" : "\x1b\\";
    Answers answers(allocator());
    std::optional<Error> failure;
    // Appends one whole sequence with its own terminator. The palette form passes an index because
    // OSC 4 carries it in the body: index 5 gives ESC ]4; then 5; then the colour. Dynamic colours
    // pass none, since their number is already in the head.
    const auto answer = [&](std::string_view head, std::optional<unsigned> index, const color::RGB &rgb) {
        // The first failure is kept, and later queries add nothing after the cut-off text.
        if (failure) return;
        Result<void> r = answers.writeAll(head);
        if (r && index) r = number(answers, *index);
        if (r && index) r = answers.writeAll(";");
        if (r) r = rgb.encodeRgb16(answers);
        if (r) r = answers.writeAll(terminator);
        if (!r) failure = r.error();
    };
    // With no write_pty hook the queries are skipped, while sets and resets still take effect.
    const bool replies = effects.write_pty != nullptr;
    // Returns a pointer into the terminal's own colours, so a write through it changes the
    // terminal at once. Callers must test for null before a set or reset.
    const auto dynamic = [&](std::uint8_t n) -> color::DynamicRGB * {
        switch (n) {
        case 10: return &colors.foreground;
        case 11: return &colors.background;
        case 12: return &colors.cursor;
        default: return nullptr; // 13-19 are accepted and change nothing
        }
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request &r = requests[i];
        const Target &t = r.target;
        switch (r.tag) {
        case Request::Tag::set:
            if (t.kind == Target::Kind::palette) {
                colors.palette.set(t.index, r.rgb);
                terminal->flags.dirty.colors_changed = true;
            } else if (t.kind == Target::Kind::dynamic) {
                if (color::DynamicRGB *d = dynamic(t.index)) d->override = r.rgb;
            }
            break;
        case Request::Tag::reset:
            if (t.kind == Target::Kind::palette) {
                colors.palette.reset(t.index);
                terminal->flags.dirty.colors_changed = true;
            } else if (t.kind == Target::Kind::dynamic) {
                // A reset empties the override instead of storing a colour in its place.
                if (color::DynamicRGB *d = dynamic(t.index)) d->override.reset();
            }
            break;
        case Request::Tag::query:
            if (!replies) break;
            if (t.kind == Target::Kind::palette) {
                answer("\x1b]4;", t.index, colors.palette.current()[t.index]);
            } else if (t.kind == Target::Kind::dynamic && t.index <= 12) {
                // The test for t.index <= 12 keeps 13 to 19, for which dynamic returns null, away
                // from this dereference.
                std::optional<color::RGB> in_use = dynamic(t.index)->get();
                // The cursor takes the foreground's colour when it has none of its own.
                if (!in_use && t.index == 12) in_use = colors.foreground.get();
                // A colour with no value, even after the cursor's fallback, gets no reply at all.
                if (in_use) answer(t.index == 10 ? "\x1b]10;" : t.index == 11 ? "\x1b]11;" : "\x1b]12;", std::nullopt, *in_use);
            }
            break;
        case Request::Tag::reset_palette:
            // With no bit set in the mask there is nothing to undo, and the dirty flag is left as
            // it was.
            if (colors.palette.mask().any()) {
                colors.palette.resetAll();
                terminal->flags.dirty.colors_changed = true;
            }
            break;
        case Request::Tag::reset_special: break;
        }
    }
    // One failure drops the replies of the whole command, including those already complete, so no
    // cut-off sequence reaches the program.
    if (failure) {
        log::warn("stream_terminal", "error reporting OSC color err=", *failure);
        return;
    }
    // A command of sets and resets alone leaves the buffer empty and writes nothing.
    if (!answers.empty()) writePty(answers.bytes());
}

// Unlike colorOperation, this packs all answers into one sequence: queries for palette entries 1
// and 2, with entry 1 at 255, 0, 16, give ESC ]21;1=rgb:ff/00/10;2=rgb: and so on, with one
// terminator at the end.
void Handler::kittyColorReport(const kitty::color::OSC &osc) {
    using kitty::color::ColorKey;
    using kitty::color::Special;
    terminal::Colors &colors = terminal->colors;
    Answers answers(allocator());
    std::optional<Error> failure;
    const bool replies = effects.write_pty != nullptr;
    const auto special = [&](std::uint8_t value) -> color::DynamicRGB * {
        switch (static_cast<Special>(value)) {
        case Special::foreground: return &colors.foreground;
        case Special::background: return &colors.background;
        case Special::cursor: return &colors.cursor;
        default: return nullptr; // accepted and ignored
        }
    };
    const auto answer = [&](const ColorKey &key, const std::optional<color::RGB> &rgb) {
        if (failure) return;
        // An empty buffer marks the first answer, which opens the sequence; later ones are joined
        // with a semicolon.
        Result<void> r = answers.writeAll(answers.empty() ? "\x1b]21;" : ";");
        if (r) {
            r = key.kind == ColorKey::Kind::palette
                    ? number(answers, key.value)
                    : answers.writeAll(kitty::color::specialName(static_cast<Special>(key.value)));
        }
        if (r) r = answers.writeAll("=");
        // A key without a colour is still answered, as its name and "=" with nothing after it.
        if (r && rgb) {
            r = answers.writeAll("rgb:");
            if (r) r = hexPair(answers, rgb->r);
            if (r) r = answers.writeAll("/");
            if (r) r = hexPair(answers, rgb->g);
            if (r) r = answers.writeAll("/");
            if (r) r = hexPair(answers, rgb->b);
        }
        if (!r) failure = r.error();
    };
    for (const kitty::color::Request &request : osc.requests()) {
        const ColorKey &key = request.key;
        const bool palette = key.kind == ColorKey::Kind::palette;
        switch (request.tag) {
        case kitty::color::Request::Tag::set:
            if (palette) {
                colors.palette.set(key.value, request.rgb);
                terminal->flags.dirty.colors_changed = true;
            } else if (color::DynamicRGB *d = special(key.value)) {
                d->override = request.rgb;
            }
            break;
        case kitty::color::Request::Tag::reset:
            if (palette) {
                colors.palette.reset(key.value);
                terminal->flags.dirty.colors_changed = true;
            } else if (color::DynamicRGB *d = special(key.value)) {
                d->override.reset();
            }
            break;
        case kitty::color::Request::Tag::query:
            if (!replies) break;
            if (palette)
                answer(key, colors.palette.current()[key.value]);
            else if (const color::DynamicRGB *d = special(key.value))
                answer(key, d->get()); // no foreground fallback for the cursor here
            break;
        }
    }
    // The terminator is added once, and only when something was answered. A failure here joins the
    // earlier ones, so the check below also keeps an unterminated sequence from being written.
    if (!failure && !answers.empty()) {
        if (auto r = answers.writeAll(osc.bel_terminated ? "\x07" : "\x1b\\"); !r) failure = r.error();
    }
    if (failure) {
        log::warn("stream_terminal", "error reporting Kitty colors err=", *failure);
        return;
    }
    if (!answers.empty()) writePty(answers.bytes());
}

} // namespace quorvel::stream_terminal
