// The value parsers of the OSCs with key=value metadata: program status (7501), text sizing
// (66), hierarchical context (3008), kitty notifications (99), and the framing of the kitty
// clipboard (5522) and drag-and-drop (72) commands.

#include <array>
#include <charconv>

#include "lib/log.h"
#include "terminal/osc/encoding.h"
#include "terminal/osc/parsers/parsers.h"
#include "terminal/osc/parsers/program_status.h"

namespace quorvel::osc::parsers {

namespace {

// A fixed ASCII set, so the answer does not change with the C locale as std::isspace can.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Calls f(key, value, has_eq) for each ':'-separated piece.
template <typename F>
void eachPiece(std::string_view metadata, F f) {
    // An empty metadata string still gives one call, with an empty key and no '='. A trailing ':'
    // likewise gives a last empty piece, so "a=1:" makes two calls.
    std::size_t at = 0;
    while (at <= metadata.size()) {
        // find gives npos for the last piece; min turns that into the end of the text. at then
        // becomes size + 1, which ends the loop.
        const std::size_t end = std::min(metadata.find(':', at), metadata.size());
        const std::string_view piece = metadata.substr(at, end - at);
        at = end + 1;
        // The first '=' splits the piece, so a value may hold more of them: "e=a=b" gives the key
        // "e" and the value "a=b".
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            f(piece, std::string_view{}, false);
        else
            f(piece.substr(0, eq), piece.substr(eq + 1), true);
    }
}

template <typename Allowed>
bool only(std::string_view text, Allowed allowed) {
    // An empty text passes, since no byte breaks the rule. Where empty is not allowed the caller
    // has to test for it, as checkReport does for id segments.
    for (const char c : text)
        if (!allowed(c)) return false;
    return true;
}

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Gives the 6-bit value of a base64 digit, or -1 for any other byte. '=' also gives -1, so
// decodeText must cut the padding off before it reads digits.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

namespace program_status {

// Narrows the view without copying; a text of blanks alone becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Every match overwrites the one before, so the last piece wins: "title=a:title=b" gives "b". Keys
// are compared after trimming, and a piece without '=' never counts.
std::optional<std::string_view> lastValue(std::string_view report, std::string_view key) {
    std::optional<std::string_view> found;
    eachPiece(report, [&](std::string_view k, std::string_view v, bool has_eq) {
        if (has_eq && trim(k) == key) found = trim(v);
    });
    return found;
}

// Decodes base64, padded or not, into out. The result is a view of out, so it holds only until out
// is written again. The length is worked out and checked before the first byte is written.
std::expected<std::span<const std::uint8_t>, Error> decodeText(std::string_view text, std::span<std::uint8_t> out) {
    std::size_t decoded_len;
    std::string_view digits = text;
    if (!text.empty() && text.back() == '=') {
        // Padding exists only to fill the last group of four, so a padded text must be a multiple
        // of 4 long.
        if (text.size() % 4 != 0) return std::unexpected(Error::InvalidText);
        std::size_t pads = 1 + (text.size() >= 2 && text[text.size() - 2] == '=');
        // "QQ==" has 4 characters and 2 pads: 4 / 4 * 3 - 2 = 1 byte.
        decoded_len = text.size() / 4 * 3 - pads;
        digits = text.substr(0, text.size() - pads);
    } else {
        // One digit left over carries 6 bits, too few for a byte, so no valid text has this
        // length.
        if (text.size() % 4 == 1) return std::unexpected(Error::InvalidText);
        // Two digits left over give one more byte and three give two: "QUI" decodes to 2 bytes.
        decoded_len = text.size() / 4 * 3 + (text.size() % 4 == 2 ? 1 : text.size() % 4 == 3 ? 2 : 0);
    }
    if (decoded_len > max_text_decoded || decoded_len > out.size()) return std::unexpected(Error::TooLong);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t n = 0;
    for (const char c : digits) {
        const int v = base64Value(c);
        if (v < 0) return std::unexpected(Error::InvalidText);
        // acc holds the bits not yet written, with bits as their count. For "QUI" the digits are
        // 16, 20 and 8: 16 * 64 + 20 = 1044, and 1044 >> 4 = 65 is the first byte. The 4 bits left
        // hold 4, so 4 * 64 + 8 = 264, and 264 >> 2 = 66 is the second.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n < decoded_len) out[n++] = static_cast<std::uint8_t>(acc >> bits);
            // Drops the bits just written. At most 4 remain, so the next digit cannot make acc
            // overflow.
            acc &= (1u << bits) - 1;
        }
    }
    const std::span<const std::uint8_t> result = out.first(n);
    // The check has to run on the decoded bytes: base64 can spell any byte, control characters
    // included, while its own text looks harmless.
    if (!encoding::isSafeUtf8(std::string_view(reinterpret_cast<const char *>(result.data()), result.size())))
        return std::unexpected(Error::InvalidText);
    return result;
}

namespace {

// checkReport casts the index of the matching word to ProgramStatus::State, so the order here must
// stay that of the enum.
constexpr std::array<std::string_view, 6> state_words = {"idle", "working", "done", "blocked", "error", "clear"};

// Wider than the state words need. It decides whether a state piece counts at all, not whether its
// word is known.
bool stateChar(char c) {
    return alnum(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// '/' is left out because it separates the segments of an id.
bool idChar(char c) { return alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }

// Checks run in a fixed order, and the first one to fail names the error: key lengths, ids,
// encoded lengths, decoded title and msg, then the state. Only the state is returned; the decoded
// texts are dropped.
std::expected<ProgramStatus::State, Error> checkReport(std::string_view report) {
    std::optional<Error> error;
    // eachPiece cannot be stopped early, so pieces after a bad one are still visited. Keeping the
    // first error makes the leftmost fault the one reported.
    const auto fail = [&](Error e) {
        if (!error) error = e;
    };
    eachPiece(report, [&](std::string_view k, std::string_view, bool has_eq) {
        // The limit applies to the trimmed key, so blanks around it do not count.
        if (has_eq && trim(k).size() > 16) fail(Error::TooLong);
    });
    if (error) return std::unexpected(*error);
    eachPiece(report, [&](std::string_view k, std::string_view v, bool has_eq) {
        // Each id piece is checked, also one that a later id would override.
        if (!has_eq || trim(k) != "id") return;
        const std::string_view id = trim(v);
        if (id.size() > 128) return fail(Error::TooLong);
        std::size_t segments = 0;
        std::size_t at = 0;
        // An empty id still runs once with an empty segment and so ends as InvalidId. "a/b" runs
        // twice.
        while (at <= id.size()) {
            const std::size_t end = std::min(id.find('/', at), id.size());
            const std::string_view segment = id.substr(at, end - at);
            at = end + 1;
            // Counts before looking at the segment, so eight are allowed and the ninth fails
            // whatever it holds.
            if (++segments > 8) return fail(Error::TooLong);
            if (segment.empty() || !only(segment, idChar)) return fail(Error::InvalidId);
            // Comes after the character test, so a segment that is both too long and badly spelled
            // is reported as InvalidId.
            if (segment.size() > 32) return fail(Error::TooLong);
        }
    });
    if (error) return std::unexpected(*error);
    // These limits are on the text as sent, before base64 decoding. A msg of 2732 characters can
    // decode to 2732 / 4 * 3 = 2049 bytes at most; decodeText then applies its own limit to the
    // result.
    const std::pair<std::string_view, std::size_t> limits[] = {{"app", 32}, {"title", 256}, {"msg", 2732}};
    for (const auto &[key, limit] : limits) {
        eachPiece(report, [&](std::string_view k, std::string_view v, bool has_eq) {
            if (has_eq && trim(k) == key && trim(v).size() > limit) fail(Error::TooLong);
        });
        if (error) return std::unexpected(*error);
    }
    // One buffer serves both texts. Decoding msg overwrites the title, which is fine because the
    // title's length has been checked by then.
    std::array<std::uint8_t, max_text_decoded> scratch;
    if (const auto title = lastValue(report, "title")) {
        const auto decoded = decodeText(*title, scratch);
        if (!decoded) return std::unexpected(decoded.error());
        // The title has a limit of its own on top of the one decodeText applies.
        if (decoded->size() > max_title_decoded) return std::unexpected(Error::TooLong);
    }
    if (const auto msg = lastValue(report, "msg")) {
        if (const auto decoded = decodeText(*msg, scratch); !decoded) return std::unexpected(decoded.error());
    }
    std::optional<std::string_view> state;
    eachPiece(report, [&](std::string_view k, std::string_view v, bool has_eq) {
        // The last state whose characters are all allowed wins. "state=done:state=b@d" stays at
        // done, because the second piece is skipped, but "state=done:state=bad" takes "bad" and
        // fails below.
        if (has_eq && trim(k) == "state" && only(trim(v), stateChar)) state = trim(v);
    });
    if (state)
        for (std::size_t i = 0; i < state_words.size(); ++i)
            if (*state == state_words[i]) return static_cast<ProgramStatus::State>(i);
    // Reached both when no state was given and when its word is unknown: a report must carry a
    // state.
    return std::unexpected(Error::InvalidState);
}

} // namespace

} // namespace program_status

bool programStatus(Command &out, const Input &in) {
    namespace ps = program_status;
    if (!in.captured) return false;
    // The bound is exclusive: a payload of exactly max_payload bytes is refused too.
    if (in.payload.size() >= ps::max_payload) {
        log::warn("osc_program_status", "OSC 7501 sequence too long len=", in.payload.size());
        return false;
    }
    // Set before the report is checked, so out means something only when the result is true.
    out.key = Key::program_status;
    // Only the bare "?" is a query. With a blank beside it, the payload goes on as a report and
    // fails for want of a state.
    if (in.payload == "?") {
        out.program_status = ProgramStatus{.query = true, .bel_terminated = in.bel_terminated, .text = {}, .state = {}};
        return true;
    }
    const auto state = ps::checkReport(in.payload);
    if (!state) {
        log::warn("osc_program_status", "invalid OSC 7501 report err=error.", ps::errorName(state.error()));
        return false;
    }
    out.program_status = ProgramStatus{.query = false, .bel_terminated = in.bel_terminated, .text = in.payload, .state = *state};
    return true;
}

// Faulty metadata only costs the piece it stands in: it is logged and the field keeps its value. A
// missing ';' or a bad payload refuses the whole command.
bool kittyTextSizing(Command &out, const Input &in) {
    static constexpr std::string_view scope = "kitty_text_sizing";
    if (!in.captured) return false;
    const std::size_t split = in.payload.find(';');
    if (split == std::string_view::npos) {
        log::warn(scope, "missing semicolon before payload");
        return false;
    }
    // The first ';' splits, so the text itself may contain more of them.
    const std::string_view payload = in.payload.substr(split + 1);
    if (payload.size() > 4096) {
        log::warn(scope, "payload is too long");
        return false;
    }
    if (!encoding::isSafeUtf8(payload)) {
        log::warn(scope, "payload is not escape code safe UTF-8");
        return false;
    }
    TextSizing sizing{.text = payload};
    eachPiece(in.payload.substr(0, split), [&](std::string_view key, std::string_view rest, bool has_eq) {
        if (!has_eq) {
            // An empty piece passes without a warning, which lets the metadata be empty, as in
            // ";text".
            if (key.size() == 1) log::warn(scope, "missing value");
            else if (key.size() > 1) log::warn(scope, "key must be a single character");
            return;
        }
        if (key.size() != 1) {
            log::warn(scope, "key must be a single character");
            return;
        }
        // Anything from a second '=' on is ignored: "s=2=9" reads as 2.
        const std::string_view value = rest.substr(0, rest.find('='));
        // Has no start value: every case below sets it and the default case returns before it is
        // read.
        std::uint8_t max;
        std::uint8_t min = 0;
        // The fields have two widths, so the switch sets exactly one of these pointers, and the
        // other staying null tells the store below which to use.
        std::uint8_t *field8 = nullptr;
        std::uint32_t *field32 = nullptr;
        switch (key[0]) {
        case 'v': field32 = &sizing.v; max = 2; break;
        case 'h': field32 = &sizing.h; max = 2; break;
        case 's': field8 = &sizing.s; min = 1; max = 7; break;
        case 'w': field8 = &sizing.w; max = 7; break;
        case 'n': field8 = &sizing.n; max = 15; break;
        case 'd': field8 = &sizing.d; max = 15; break;
        default: log::warn(scope, "unknown key: '", key, "'"); return;
        }
        std::uint8_t parsed = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The number must take up the whole value, so "2x" fails, and so does "256", which does
        // not fit in 8 bits. A minus sign is not accepted for an unsigned type.
        if (value.empty() || ec != std::errc{} || ptr != value.data() + value.size() || parsed > 15 || parsed < min ||
            parsed > max) {
            log::warn(scope, "invalid value for key '", key, "': error.InvalidValue");
            return;
        }
        // Only valid values get here, and a later one overwrites an earlier one: "s=3:s=9" leaves
        // s at 3, since 9 is above its maximum.
        if (field8) *field8 = parsed;
        else *field32 = parsed;
    });
    out.key = Key::kitty_text_sizing;
    out.text_sizing = sizing;
    return true;
}

// out is written only after every check has passed, so a refused command leaves it untouched.
bool hierarchicalContext(Command &out, const Input &in) {
    static constexpr std::string_view scope = "osc_hierarchical_context";
    if (!in.captured || in.payload.empty()) return false;
    HierarchicalContext context;
    std::string_view rest;
    if (in.payload.starts_with("start=")) {
        context.kind = HierarchicalContext::Kind::start;
        rest = in.payload.substr(6);
    } else if (in.payload.starts_with("end=")) {
        context.kind = HierarchicalContext::Kind::end;
        rest = in.payload.substr(4);
    } else {
        log::warn(scope, "OSC 3008: expected 'start=' or 'end=' prefix, got: ", in.payload.substr(0, 10));
        return false;
    }
    if (rest.empty()) {
        log::warn(scope, "OSC 3008: missing context ID");
        return false;
    }
    // Without a ';' split is npos and substr takes all of rest as the id.
    const std::size_t split = rest.find(';');
    context.id = rest.substr(0, split);
    context.metadata = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
    // rest was not empty, yet the id still can be, as in "start=;a=b".
    if (context.id.empty() || context.id.size() > 64) {
        log::warn(scope, "OSC 3008: context ID length ", context.id.size(), " out of range (1-64)");
        return false;
    }
    for (const char c : context.id) {
        const auto b = static_cast<std::uint8_t>(c);
        // Printable ASCII only. The space, 0x20, is allowed.
        if (b < 0x20 || b > 0x7E) {
            static constexpr char hex[] = "0123456789abcdef";
            // Writes the byte as two hex digits, so 0x1b shows as "1b" and the raw control byte
            // stays out of the log.
            const char digits[2] = {hex[b >> 4], hex[b & 0xF]};
            log::warn(scope, "OSC 3008: invalid character 0x", std::string_view(digits, 2), " in context ID");
            return false;
        }
    }
    out.key = Key::hierarchical_context;
    out.context = context;
    return true;
}

bool kittyDesktopNotification(Command &out, const Input &in) {
    static constexpr std::string_view scope = "kitty_desktop_notification";
    if (!in.captured) return false;
    const std::size_t split = in.payload.find(';');
    if (split == std::string_view::npos) {
        log::warn(scope, "missing semicolon before payload");
        return false;
    }
    const std::string_view metadata = in.payload.substr(0, split);
    const std::string_view payload = in.payload.substr(split + 1);
    // A value with any other character does not count, and the search goes on to the next "e"
    // piece.
    static constexpr auto encoding_char = [](char c) {
        constexpr std::string_view punctuation = "@-_+./,(){}[]*&^%$#!`~=?";
        return alnum(c) || punctuation.find(c) != std::string_view::npos;
    };
    // The first usable value decides, unlike lastValue: "e=1:e=0" gives "1". While this is empty
    // it equals no string, so the smaller limit applies.
    std::optional<std::string_view> encoding_value;
    eachPiece(metadata, [&](std::string_view k, std::string_view v, bool has_eq) {
        if (encoding_value || !has_eq || program_status::trim(k) != "e") return;
        const std::string_view value = program_status::trim(v);
        if (only(value, encoding_char)) encoding_value = value;
    });
    // Base64 text (e=1) may be longer than the plain form.
    const std::size_t limit = encoding_value == "1" ? 4096 : 2048;
    if (payload.size() > limit) {
        log::warn(scope, "payload is too large: size=", payload.size(), " max=", limit);
        return false;
    }
    // The payload is tested as received; base64 text is not decoded here.
    if (!encoding::isSafeUtf8(payload)) {
        log::warn(scope, "payload is not escape code safe UTF-8");
        return false;
    }
    out.key = Key::kitty_desktop_notification;
    out.kitty_notification = KittyNotification{.metadata = metadata, .payload = payload, .bel_terminated = in.bel_terminated};
    return true;
}

namespace {

// Splits at the first ';' and checks nothing else, so any captured payload is accepted. "a" gives
// no payload and "a;" gives an empty one, a difference the optional keeps.
bool protocol(Command &out, const Input &in, Key key) {
    if (!in.captured) return false;
    const std::size_t split = in.payload.find(';');
    out.key = key;
    out.protocol = ProtocolCommand{
        .metadata = in.payload.substr(0, split),
        .payload = split == std::string_view::npos ? std::nullopt : std::optional(in.payload.substr(split + 1)),
        .bel_terminated = in.bel_terminated,
    };
    return true;
}

} // namespace

bool kittyClipboardProtocol(Command &out, const Input &in) { return protocol(out, in, Key::kitty_clipboard_protocol); }
bool kittyDndProtocol(Command &out, const Input &in) { return protocol(out, in, Key::kitty_dnd_protocol); }

} // namespace quorvel::osc::parsers
