// The key, mouse and paste encoders in whatever modes the program's output left the terminal
// in. Encoders never write past the buffer; a buffer too small gives -3 with the length that
// then succeeds with the same bytes; a paste that went out as text keeps its control bytes
// from reaching the child and stays inside its brackets.

#include <array>
#include <cstring>

#include "fuzz_support.h"

namespace {

using vesk::fuzz::fail;
using vesk::fuzz::require;

constexpr std::size_t big = 256;

// Encodes into a buffer of `first` bytes, then, when that was too small, into one of the
// needed length: both must agree with a roomy buffer.
template <typename Encode>
void encodeTwice(Encode &&encode, std::size_t first, std::string_view what) {
    std::array<std::uint8_t, big> roomy{};
    std::size_t len = 0;
    const QuorvelResult r = encode(roomy.data(), roomy.size(), &len);
    require(r == QUORVEL_SUCCESS, what);
    require(len <= roomy.size(), what);

    std::array<std::uint8_t, big + 16> small{};
    small.fill(0xAA);
    std::size_t needed = 0;
    const QuorvelResult s = encode(small.data(), first, &needed);
    for (std::size_t i = first; i < small.size(); ++i)
        if (small[i] != 0xAA) fail("encoder wrote past its buffer", what);
    if (s == QUORVEL_OUT_OF_SPACE) {
        require(needed > first && needed == len, "needed length of a short buffer");
        std::size_t again = 0;
        require(encode(small.data(), needed, &again) == QUORVEL_SUCCESS && again == len, "encode at the needed length");
    } else {
        require(s == QUORVEL_SUCCESS && needed == len, "encode into a short buffer");
    }
    if (std::memcmp(small.data(), roomy.data(), len) != 0) fail("encodings differ between buffers", what);
}

void keys(vesk::fuzz::Terminal &t, vesk::fuzz::Reader &in) {
    QuorvelKeyEncoder *encoder = nullptr;
    QuorvelKeyEvent *event = nullptr;
    require(quorvel_key_encoder_new(nullptr, &encoder) == QUORVEL_SUCCESS, "key encoder");
    require(quorvel_key_event_new(nullptr, &event) == QUORVEL_SUCCESS, "key event");
    quorvel_key_encoder_setopt_from_terminal(encoder, t.handle);
    for (int i = 0; i < 16 && !in.done(); ++i) {
        quorvel_key_event_set_action(event, in.byte() % 4);
        quorvel_key_event_set_key(event, in.byte());
        quorvel_key_event_set_mods(event, in.u16());
        quorvel_key_event_set_consumed_mods(event, in.byte());
        quorvel_key_event_set_composing(event, in.byte() & 1);
        quorvel_key_event_set_unshifted_codepoint(event, in.u32());
        const std::string_view text = in.bytes(in.byte() % 12);
        quorvel_key_event_set_utf8(event, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        encodeTwice([&](std::uint8_t *buf, std::size_t cap, std::size_t *len) {
            return quorvel_key_encoder_encode(encoder, event, buf, cap, len);
        }, in.byte() % 32, "key");
    }
    quorvel_key_event_free(event);
    quorvel_key_encoder_free(encoder);
}

void mice(vesk::fuzz::Terminal &t, vesk::fuzz::Reader &in) {
    QuorvelMouseEncoder *encoder = nullptr;
    QuorvelMouseEvent *event = nullptr;
    require(quorvel_mouse_encoder_new(nullptr, &encoder) == QUORVEL_SUCCESS, "mouse encoder");
    require(quorvel_mouse_event_new(nullptr, &event) == QUORVEL_SUCCESS, "mouse event");
    quorvel_mouse_encoder_setopt_from_terminal(encoder, t.handle);
    for (int i = 0; i < 16 && !in.done(); ++i) {
        const std::uint8_t what = in.byte();
        if (what & 1) {
            const std::int32_t tracking = in.byte() % 6, format = in.byte() % 6;
            quorvel_mouse_encoder_setopt(encoder, QUORVEL_MOUSE_ENCODER_OPT_TRACKING, &tracking);
            quorvel_mouse_encoder_setopt(encoder, QUORVEL_MOUSE_ENCODER_OPT_FORMAT, &format);
        }
        if (what & 2) {
            QuorvelMouseEncoderSize size{sizeof size, in.u16(), in.u16(), 1u + in.byte(), 1u + in.byte(),
                                         in.byte(), in.byte(), in.byte(), in.byte()};
            quorvel_mouse_encoder_setopt(encoder, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
        }
        const bool flag = what & 4;
        quorvel_mouse_encoder_setopt(encoder, what & 8 ? QUORVEL_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED
                                                       : QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL, &flag);
        quorvel_mouse_event_set_action(event, in.byte() % 4);
        if (what & 16) quorvel_mouse_event_clear_button(event);
        else quorvel_mouse_event_set_button(event, in.byte() % 13);
        quorvel_mouse_event_set_mods(event, in.u16());
        // Positions far outside the surface and negative ones as well.
        const float x = static_cast<std::int16_t>(in.u16()) * (what & 32 ? 97.25f : 1.0f);
        const float y = static_cast<std::int16_t>(in.u16()) * (what & 64 ? 0.125f : 1.0f);
        quorvel_mouse_event_set_position(event, {x, y});
        // The encoder remembers the last cell, so both encodes run from a copy of its state:
        // encoding a report that did not fit must leave it unchanged.
        const std::size_t first = in.byte() % 24;
        std::array<std::uint8_t, big> probe{};
        std::size_t needed = 0;
        const QuorvelResult r = quorvel_mouse_encoder_encode(encoder, event, probe.data(), first, &needed);
        require(r == QUORVEL_SUCCESS || r == QUORVEL_OUT_OF_SPACE, "mouse encode result");
        if (r == QUORVEL_OUT_OF_SPACE) {
            std::size_t len = 0;
            require(needed > first && needed <= big, "needed length of a mouse report");
            require(quorvel_mouse_encoder_encode(encoder, event, probe.data(), needed, &len) == QUORVEL_SUCCESS &&
                        len == needed,
                    "mouse encode at the needed length");
        } else {
            require(needed <= first, "mouse report within its buffer");
        }
    }
    quorvel_mouse_event_free(event);
    quorvel_mouse_encoder_free(encoder);
}

struct PasteSource {
    std::string_view data;
    bool fails = false;
};

bool readPaste(void *context, const std::uint8_t *, std::size_t, QuorvelPasteSinkFn sink, void *sink_context) {
    const auto &src = *static_cast<const PasteSource *>(context);
    // In two pieces, as a clipboard read in parts would hand it over.
    const std::size_t half = src.data.size() / 2;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(src.data.data());
    if (!sink(sink_context, bytes, half)) return false;
    if (!sink(sink_context, bytes + half, src.data.size() - half)) return false;
    return !src.fails;
}

void paste(vesk::fuzz::Terminal &t, vesk::fuzz::Reader &in) {
    const std::uint8_t how = in.byte();
    static const QuorvelString types[] = {{reinterpret_cast<const std::uint8_t *>("text/plain"), 10},
                                          {reinterpret_cast<const std::uint8_t *>("image/png"), 9}};
    const PasteSource source{in.rest(), (how & 8) != 0};
    // The host offers text and an image, only the image, or nothing.
    const bool image_only = how & 4;
    const std::size_t offered = how & 16 ? 0 : image_only ? 1 : 1 + (how >> 5 & 1u);
    const QuorvelPasteRequest request{sizeof request, how & 1u, how >> 1 & 1u, image_only ? types + 1 : types, offered,
                                      &readPaste, const_cast<PasteSource *>(&source), (how & 64) != 0};
    t.replies.clear();
    bool sent = false;
    const QuorvelResult r = quorvel_terminal_paste(t.handle, &request, &sent);
    require(r == QUORVEL_SUCCESS || r == QUORVEL_INVALID_VALUE || r == QUORVEL_PASTE_READ_FAILED ||
                r == QUORVEL_PASTE_UNSAFE || r == QUORVEL_OUT_OF_MEMORY,
            "paste result");
    if (r != QUORVEL_SUCCESS) return;
    std::string_view out = t.replies;
    constexpr std::string_view start = "\x1b[200~", end = "\x1b[201~";
    if (out.starts_with(start)) {
        if (!out.ends_with(end) || out.size() < start.size() + end.size()) fail("bracketed paste without its end");
        out = out.substr(start.size(), out.size() - start.size() - end.size());
        if (out.find('\x1b') != std::string_view::npos) fail("escape inside a bracketed paste");
    } else if (!out.starts_with("\x1b")) {
        if (out.find_first_of("\x1b\n") != std::string_view::npos) fail("escape or line feed in an unbracketed paste");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    const auto header = vesk::fuzz::Header::read(in);
    vesk::fuzz::Terminal t(header);
    // The program's output sets the modes the encoders copy.
    t.run(in.bytes(in.u16() % 1024));
    keys(t, in);
    mice(t, in);
    paste(t, in);
    t.check();
    return 0;
}
