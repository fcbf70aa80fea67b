/*
 * Runs glyph protocol requests against a glossary and builds the answer in a fixed-size reply.
 * execute chooses the action by request kind; registerGlyph checks and decodes a registration,
 * then hands the finished entry to Glossary::put. The glossary is a flat list in insertion order,
 * searched linearly, so index 0 is the oldest entry and the first to be evicted. Entries own their
 * outline arrays, so calls that may free them need the allocator that made them.
 */
#include "terminal/apc/glyph.h"

#include <cstring>

namespace quorvel::apc::glyph {

// ---------------------------------------------------------------------------------------------
// Glossary

std::size_t Glossary::indexOf(std::uint32_t codepoint) const {
    // Absence is reported as the list length, which callers test with i < slots_.len.
    for (std::size_t i = 0; i < slots_.len; ++i)
        if (slots_.items[i].codepoint == codepoint) return i;
    return slots_.len;
}

// The pointer refers into the list's storage, so it must not be kept across put, remove or
// clearAndFree, which can move or free the slots.
const Glossary::Entry *Glossary::find(std::uint32_t codepoint) const {
    const std::size_t i = indexOf(codepoint);
    return i < slots_.len ? &slots_.items[i].entry : nullptr;
}

// The index must be below the length. Removing index 1 of 5 frees that outline and moves 3 slots
// down; the moved slots keep their outline pointers, so nothing else is freed.
void Glossary::removeAt(lib::Allocator allocator, std::size_t index) {
    slots_.items[index].entry.deinit(allocator);
    // Later entries move down so the insertion order (and with it eviction) is kept.
    std::memmove(slots_.items + index, slots_.items + index + 1, (slots_.len - index - 1) * sizeof(Slot));
    --slots_.len;
}

Result<void> Glossary::put(lib::Allocator allocator, std::uint32_t codepoint, Entry entry) {
    // A code point has at most one slot. Its old slot is removed rather than overwritten, so a
    // replacement counts as the newest entry for eviction.
    if (const std::size_t i = indexOf(codepoint); i < slots_.len) removeAt(allocator, i);
    if (auto r = slots_.append(allocator, Slot{codepoint, entry}); !r) {
        entry.deinit(allocator);
        return r;
    }
    // The list holds 1,025 slots for a moment, then drops the oldest.
    if (slots_.len > max_entries) removeAt(allocator, 0);
    return {};
}

void Glossary::remove(lib::Allocator allocator, std::uint32_t codepoint) {
    if (const std::size_t i = indexOf(codepoint); i < slots_.len) removeAt(allocator, i);
}

void Glossary::clearAndFree(lib::Allocator allocator) {
    for (std::size_t i = 0; i < slots_.len; ++i) slots_.items[i].entry.deinit(allocator);
    slots_.deinit(allocator);
}

// ---------------------------------------------------------------------------------------------
// Reply

void Reply::text(std::string_view s) {
    // A piece is written whole or not at all. Once one fails to fit, later ones are refused too,
    // even short ones, so no text can follow a gap.
    if (overflow_ || s.size() > buf_.size() - len_) {
        overflow_ = true;
        return;
    }
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
}

void Reply::hex(std::uint32_t value) {
    char digits[8];
    std::size_t n = 0;
    // Digits come out lowest first and are reversed below: 0xe0a0 yields 0, a, 0, e and is written
    // as "e0a0". The do loop makes 0 print as "0", and eight digits are enough for 32 bits.
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    char out[8];
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    text(std::string_view(out, n));
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

constexpr std::string_view reply_prefix = "\x1b_25a1;";
constexpr std::string_view reply_end = "\x1b\\";

// With head "c", success gives "c;status=0" between the prefix and the end; a failure gives
// status=1 and the reason word.
void statusReply(Reply &reply, std::string_view head, std::expected<void, Error> result) {
    reply.text(reply_prefix);
    reply.text(head);
    reply.text(";status=");
    reply.text(result ? "0" : "1");
    if (!result) {
        reply.text(";reason=");
        reply.text(reasonWord(result.error()));
    }
    reply.text(reply_end);
}

// upm, aw and lh: a decimal u32 other than 0.
std::expected<std::uint32_t, Error> fontUnits(const Request &r, std::string_view key, std::uint32_t absent) {
    const auto text = r.optionValue(key);
    if (!text) return absent;
    const auto value = parseUnsigned(*text, 10, UINT32_MAX);
    if (!value || *value == 0) return std::unexpected(Error::InvalidOptions);
    return static_cast<std::uint32_t>(*value);
}

std::expected<void, Error> registerGlyph(Glossary &glossary, const Request &r, std::uint32_t cp,
                                         lib::Allocator allocator) {
    const std::string_view fmt = r.optionValue("fmt").value_or("glyf");
    if (fmt != "glyf" && fmt != "colrv0" && fmt != "colrv1") return std::unexpected(Error::InvalidOptions);
    Glossary::Entry entry;
    // The advance and line height default to the em size, so upm=2048 alone sets all three to
    // 2048.
    const auto upm = fontUnits(r, "upm", 1000);
    if (!upm) return std::unexpected(upm.error());
    const auto aw = fontUnits(r, "aw", *upm);
    if (!aw) return std::unexpected(aw.error());
    const auto lh = fontUnits(r, "lh", *upm);
    if (!lh) return std::unexpected(lh.error());
    entry.units_per_em = *upm;
    entry.advance = *aw;
    entry.line_height = *lh;

    const std::string_view width = r.optionValue("width").value_or("1");
    if (width != "1" && width != "2") return std::unexpected(Error::InvalidOptions);
    entry.width = width == "1" ? 1 : 2;

    const auto constraint = constraintFromRegister(r);
    if (!constraint) return std::unexpected(constraint.error());
    entry.constraint = *constraint;
    // Tested after the other options, so a colrv0 request with width=3 is answered with
    // InvalidOptions, not UnsupportedFormat.
    if (fmt != "glyf") return std::unexpected(Error::UnsupportedFormat);

    auto outline = decodeGlyfPayload(r, allocator);
    if (!outline) return std::unexpected(outline.error());
    // From here the entry owns the outline, so each exit must free it or pass it on. put takes it
    // over and frees it itself if it fails, so it must not be freed again after that call.
    entry.outline = *outline;
    if (!inNamespace(cp)) {
        entry.deinit(allocator);
        return std::unexpected(Error::OutOfNamespace);
    }
    if (!glossary.put(allocator, cp, entry)) return std::unexpected(Error::OutOfMemory);
    return {};
}

} // namespace

Outcome execute(Glossary &glossary, const Request &request, lib::Allocator allocator) {
    Outcome out;
    switch (request.kind) {
    case RequestKind::support:
        out.reply.text(reply_prefix);
        out.reply.text("s;fmt=glyf");
        out.reply.text(reply_end);
        break;
    case RequestKind::query: {
        const auto cp = request.codepoint();
        // Without a readable code point the reply stays empty, which means no answer is sent.
        if (!cp) break;
        out.reply.text(reply_prefix);
        out.reply.text("q;cp=");
        out.reply.hex(*cp);
        out.reply.text(";status=");
        // A code point that is not registered is answered with nothing after "status=".
        if (glossary.find(*cp)) out.reply.text("glossary");
        out.reply.text(reply_end);
        break;
    }
    case RequestKind::clear: {
        // Set before the checks, so a refused clear also asks for a redraw.
        out.changed = true;
        std::expected<void, Error> result;
        // No cp option clears everything, while one that cannot be read is an error. Keeping the
        // cases apart stops a mistyped cp from wiping the glossary.
        if (!request.optionValue("cp")) {
            glossary.clearAndFree(allocator);
        } else if (const auto cp = request.codepoint(); !cp) {
            result = std::unexpected(Error::MalformedPayload);
        } else if (!inNamespace(*cp)) {
            result = std::unexpected(Error::OutOfNamespace);
        } else {
            glossary.remove(allocator, *cp);
        }
        statusReply(out.reply, "c", result);
        break;
    }
    case RequestKind::registration: {
        out.changed = true;
        const std::string_view mode = request.optionValue("reply").value_or("1");
        // Mode 0 silences the reply, 2 answers failures only, and other values act as 1, which
        // answers both.
        const char reply_mode = mode == "0" || mode == "2" ? mode[0] : '1';
        const auto cp = request.codepoint();
        const auto result = cp ? registerGlyph(glossary, request, *cp, allocator)
                               : std::expected<void, Error>(std::unexpected(Error::MalformedPayload));
        if (reply_mode == '0' || (reply_mode == '2' && result)) break;
        Reply &reply = out.reply;
        reply.text(reply_prefix);
        reply.text("r;cp=");
        // A missing or unreadable code point is echoed as 0, next to the failure status.
        reply.hex(cp.value_or(0));
        reply.text(";status=");
        reply.text(result ? "0" : "1");
        if (!result) {
            reply.text(";reason=");
            reply.text(reasonWord(result.error()));
        }
        reply.text(reply_end);
        break;
    }
    }
    return out;
}

} // namespace quorvel::apc::glyph
