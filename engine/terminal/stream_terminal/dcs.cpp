// DCS requests: XTGETTCAP (DCS + q, capability lookup) and DECRQSS (DCS $ q, setting report).
// The request's data is collected while the string arrives and answered at its end; every
// other DCS is consumed without effect.

#include <array>
#include <charconv>
#include <cstring>

#include "lib/log.h"
#include "terminal/dcs/capabilities.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

// Drives one DCS string through hook, put and unhook, with the shared dcs_ state naming the kind
// of request and holding what has arrived so far. A string that cannot be answered moves to the
// ignore kind, where its remaining bytes are dropped and its end produces no reply. The answer
// functions run from dcsUnhook while the collected bytes are still held, build their text in fixed
// buffers and write it to the pty. The state is cleared after the answer, so the next hook starts
// from an inactive one.
constexpr std::string_view dcs_scope = "terminal_dcs";
// The first allocation of an XTGETTCAP buffer.
constexpr std::size_t xtgettcap_initial = 128;

// A number list as the header log line prints it: { 1, 2 }.
struct NumberList {
    std::span<const std::uint16_t> values;
};

void put(log::Record &r, NumberList list) {
    r.append("{");
    for (std::size_t i = 0; i < list.values.size(); ++i) {
        r.append(i == 0 ? " " : ", ");
        r.appendUnsigned(list.values[i]);
    }
    r.append(" }");
}

struct ByteList {
    std::span<const std::uint8_t> values;
};

void put(log::Record &r, ByteList list) {
    r.append("{");
    for (std::size_t i = 0; i < list.values.size(); ++i) {
        r.append(i == 0 ? " " : ", ");
        r.appendUnsigned(list.values[i]);
    }
    r.append(" }");
}

// A reply assembled in a fixed buffer; one that does not fit is not sent.
template <std::size_t N>
class FixedReply {
public:
    // len_ never exceeds N, so N - len_ cannot wrap. Once overflow_ is set, shorter pieces that
    // would still fit are refused too, so view() is an unbroken prefix of the intended text. The
    // early return keeps memcpy away from an empty view, whose pointer may be null.
    void text(std::string_view s) {
        if (s.empty()) return;
        if (overflow_ || s.size() > N - len_) {
            overflow_ = true;
            return;
        }
        std::memcpy(buf_.data() + len_, s.data(), s.size());
        len_ += s.size();
    }
    void number(std::uint64_t v) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot
        // run out of room.
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    bool ok() const { return !overflow_; }
    std::string_view view() const { return {buf_.data(), len_}; }

private:
    std::array<char, N> buf_;
    std::size_t len_ = 0;
    bool overflow_ = false;
};

constexpr char upper_hex[] = "0123456789ABCDEF";

} // namespace

void Handler::dcsReset() {
    // The buffer belongs to this state and must be freed before the assignment below drops the
    // only span to it. The decrqss kind keeps its bytes inside the state and has nothing to free.
    if (dcs_.buffer.data()) allocator().freeArray(dcs_.buffer);
    dcs_ = DcsState{};
}

void Handler::dcsHook(const Parser::DcsHeader &header) {
    // A string whose end was not delivered may still own a buffer, which is released before the
    // new one begins.
    if (dcs_.kind != DcsState::Kind::inactive) dcsReset();
    // Ignore is set first, so each early exit that does not choose a kind, a failed allocation
    // included, leaves the string's data to be discarded.
    dcs_.kind = DcsState::Kind::ignore;
    if (header.intermediates.size() == 1 && header.final == 'q') {
        if (header.intermediates[0] == '$') {
            dcs_.kind = DcsState::Kind::decrqss;
            return;
        }
        if (header.intermediates[0] == '+') {
            std::span<std::uint8_t> buffer = allocator().allocArray<std::uint8_t>(xtgettcap_initial);
            if (buffer.empty()) {
                log::info(dcs_scope, "error initializing DCS hook, will ignore hook err=", Error::OutOfMemory);
                return;
            }
            dcs_.buffer = buffer;
            dcs_.len = 0;
            dcs_.kind = DcsState::Kind::xtgettcap;
            return;
        }
    }
    log::info(dcs_scope, "unknown DCS hook: .{ .intermediates = ", ByteList{header.intermediates},
              ", .params = ", NumberList{header.params}, ", .final = ", header.final, " }");
}

void Handler::dcsPut(std::uint8_t byte) {
    switch (dcs_.kind) {
    case DcsState::Kind::inactive:
    case DcsState::Kind::ignore: return;
    case DcsState::Kind::decrqss:
        if (dcs_.len < dcs_.setting.size()) {
            dcs_.setting[dcs_.len++] = byte;
            return;
        }
        // The setting is full, so this byte leaves the switch for the failure call at the end.
        break;
    case DcsState::Kind::xtgettcap: {
        if (dcs_.len == dcs_.buffer.size()) {
            if (dcs_.len >= dcs_max_bytes) {
                dcsPutFailed(Error::OutOfSpace);
                return;
            }
            // The buffer doubles from 128 to 256, 512 and so on, with the last step cut to
            // dcs_max_bytes. The check above has already refused a full buffer at the limit, so
            // growth gains at least one byte.
            const std::size_t grown = std::min<std::uint64_t>(dcs_.buffer.size() * 2, dcs_max_bytes);
            std::span<std::uint8_t> bigger = allocator().allocArray<std::uint8_t>(grown);
            if (bigger.empty()) {
                dcsPutFailed(Error::OutOfMemory);
                return;
            }
            // The old bytes are copied before their buffer is freed; if the allocation failed, the
            // old buffer is still in dcs_ and dcsPutFailed releases it.
            std::memcpy(bigger.data(), dcs_.buffer.data(), dcs_.len);
            allocator().freeArray(dcs_.buffer);
            dcs_.buffer = bigger;
        }
        dcs_.buffer[dcs_.len++] = byte;
        return;
    }
    }
    dcsPutFailed(Error::OutOfSpace);
}

// The same as dcsPut for each byte: bytes that land in room the buffer already has are copied
// at once, and every byte that needs a decision (growing, the limit, a setting's third byte)
// goes through dcsPut.
void Handler::dcsPutSlice(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The kind is read again on each turn because dcsPut can change it to ignore on failure,
        // which ends the loop. After dcsPut has grown the buffer, the next turn copies into the
        // new room in bulk.
        switch (dcs_.kind) {
        case DcsState::Kind::inactive:
        case DcsState::Kind::ignore: return;
        case DcsState::Kind::decrqss: break;
        case DcsState::Kind::xtgettcap:
            if (const std::size_t room = dcs_.buffer.size() - dcs_.len; room > 0) {
                const std::size_t n = std::min(room, bytes.size());
                std::memcpy(dcs_.buffer.data() + dcs_.len, bytes.data(), n);
                dcs_.len += n;
                bytes = bytes.subspan(n);
                continue;
            }
            break;
        }
        dcsPut(bytes[0]);
        bytes = bytes.subspan(1);
    }
}

void Handler::dcsPutFailed(Error e) {
    log::info(dcs_scope, "error putting byte into DCS handler err=", e);
    // The reset frees the buffer but leaves the state inactive, so ignore has to be set after it.
    // A request that failed halfway therefore gets no answer at its end, not even for the names
    // already collected.
    dcsReset();
    dcs_.kind = DcsState::Kind::ignore;
}

void Handler::dcsUnhook() {
    switch (dcs_.kind) {
    case DcsState::Kind::xtgettcap:
        answerXtgettcap(dcs_.buffer.first(dcs_.len));
        break;
    case DcsState::Kind::decrqss:
        answerDecrqss(std::string_view(reinterpret_cast<const char *>(dcs_.setting.data()), dcs_.len));
        break;
    default: break;
    }
    // The answers read views into dcs_, so the reset has to come after them.
    dcsReset();
}

void Handler::answerXtgettcap(std::span<std::uint8_t> text) {
    // Upper-casing in place lets a name such as 544e match the upper-case keys compared below.
    for (std::uint8_t &b : text)
        if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
    const std::string_view all(reinterpret_cast<const char *>(text.data()), text.size());
    std::size_t at = 0;
    // When no separator is left, end is the text's size and at becomes size + 1, which ends the
    // loop. Empty names, as in "A;;B" or an empty request, are skipped without a reply.
    while (at <= all.size()) {
        const std::size_t end = std::min(all.find(';', at), all.size());
        const std::string_view name = all.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        // The terminal's own name takes precedence here; when term_name is empty, the key goes to
        // the capability table like the others.
        if (name == "544E" && !term_name.empty()) {
            // The prefix takes 10 characters and the terminator 2, which leaves 257 for hex pairs:
            // a name of up to 128 bytes fits, and a longer one gets no reply.
            FixedReply<269> reply;
            reply.text("\x1bP1+r544E=");
            // Reading the name as unsigned bytes keeps b >> 4 within 0 to 15 for bytes above 127.
            for (const std::uint8_t b : term_name) {
                const char pair[2] = {upper_hex[b >> 4], upper_hex[b & 0xF]};
                reply.text(std::string_view(pair, 2));
            }
            reply.text("\x1b\\");
            if (reply.ok()) writePty(reply.view());
            continue;
        }
        if (const std::string_view reply = capabilityReply(name); !reply.empty()) writePty(reply);
    }
}

// The scan stops at the first longer key, so the table must be ordered by key length, shortest
// first; a key placed after a longer one would not be found. The comparison is exact, so the
// caller passes the key in upper case. An unknown key returns an empty view, which the caller
// leaves unanswered.
std::string_view capabilityReply(std::string_view key) {
    if (key.size() < dcs::min_key_len || key.size() > dcs::max_key_len) return {};
    for (const dcs::Capability &c : dcs::capabilities) {
        if (c.key.size() < key.size()) continue;
        if (c.key.size() > key.size()) break;
        if (c.key == key) return c.reply;
    }
    return {};
}

// The SGR text of DECRQSS m: every attribute of the pen, then its colours.
std::size_t sgrSettingText(const style::Style &pen, std::span<char> out) {
    FixedReply<256> text;
    text.text("0");
    using style::Style;
    static constexpr std::pair<std::uint16_t, std::string_view> flags[] = {
        {Style::bold, ";1"}, {Style::faint, ";2"}, {Style::italic, ";3"},
    };
    for (const auto &[flag, code] : flags)
        if (pen.has(flag)) text.text(code);
    if (const style::Underline u = pen.underline(); u != style::Underline::none) {
        if (u == style::Underline::single)
            text.text(";4");
        else {
            text.text(";4:");
            text.number(static_cast<unsigned>(u));
        }
    }
    static constexpr std::pair<std::uint16_t, std::string_view> more[] = {
        {Style::overline, ";53"}, {Style::blink, ";5"}, {Style::inverse, ";7"},
        {Style::invisible, ";8"}, {Style::strikethrough, ";9"},
    };
    for (const auto &[flag, code] : more)
        if (pen.has(flag)) text.text(code);
    const auto colour = [&](const style::Color &c, std::string_view base, std::string_view bright,
                            std::string_view indexed, std::string_view direct) {
        switch (c.kind) {
        case style::Color::Kind::none: return;
        case style::Color::Kind::palette:
            // Palette 0 to 7 continues the base code and 8 to 15 the bright one: background 4
            // gives ";44", background 12 gives ";104". From 16 on the index is written out, as in
            // ";48:5:200".
            if (c.palette < 8) {
                text.text(base);
                text.number(c.palette);
            } else if (c.palette < 16) {
                text.text(bright);
                text.number(c.palette - 8);
            } else {
                text.text(indexed);
                text.number(c.palette);
            }
            return;
        case style::Color::Kind::rgb:
            text.text(direct);
            text.number(c.rgb.r);
            text.text(":");
            text.number(c.rgb.g);
            text.text(":");
            text.number(c.rgb.b);
            return;
        }
    };
    // The direct prefix ends in two colons, which leaves the colour space field empty before the
    // red value.
    colour(pen.fg_color, ";3", ";9", ";38:5:", ";38:2::");
    colour(pen.bg_color, ";4", ";10", ";48:5:", ";48:2::");
    text.text("m");
    const std::string_view v = text.view();
    const std::size_t n = std::min(v.size(), out.size());
    std::memcpy(out.data(), v.data(), n);
    return n;
}

// Setting stays empty for a request that is not known, and that alone decides between the valid
// reply, 1, and the invalid one, 0. It is a view into text or setting_buf, so both must live until
// the reply has been assembled.
void Handler::answerDecrqss(std::string_view request) {
    const terminal::Terminal &t = *terminal;
    const terminal::ScrollingRegion &r = t.scrolling_region;
    std::array<char, 256> setting_buf;
    std::string_view setting;
    FixedReply<256> text;
    if (request == "r") {
        // The region counts from zero and the report from one: top 0 and bottom 23 give "1;24r".
        text.number(r.top + 1u);
        text.text(";");
        text.number(r.bottom + 1u);
        text.text("r");
        setting = text.view();
    } else if (request == "s") {
        text.number(r.left + 1u);
        text.text(";");
        text.number(r.right + 1u);
        text.text("s");
        setting = text.view();
    } else if (request == " q") {
        // Odd numbers are the blinking shapes and the next even number is the steady one, so a
        // steady bar is reported as 6.
        const bool blinking = t.modes.get(modes::Mode::blinking_cursor);
        unsigned number = 1;
        switch (t.screen().cursor.visual_style) {
        case screen::CursorStyle::block:
        case screen::CursorStyle::block_hollow: number = 1; break;
        case screen::CursorStyle::underline: number = 3; break;
        case screen::CursorStyle::bar: number = 5; break;
        }
        if (!blinking) ++number;
        text.number(number);
        text.text(" q");
        setting = text.view();
    } else if (request == "m") {
        setting = std::string_view(setting_buf.data(), sgrSettingText(t.screen().cursor.style, setting_buf));
    }
    FixedReply<256> reply;
    reply.text("\x1bP");
    reply.text(setting.empty() ? "0" : "1");
    reply.text("$r");
    reply.text(setting);
    reply.text("\x1b\\");
    if (reply.ok()) writePty(reply.view());
}

} // namespace quorvel::stream_terminal
