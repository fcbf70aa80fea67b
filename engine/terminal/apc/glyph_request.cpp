/*
 * Splits the text of a glyph request into kind, options and payload, and reads numbers out of the
 * options. classify runs first and yields a Request made of views, with nothing copied;
 * optionValue rescans those options on each call, and codepoint passes the cp value on to
 * parseUnsigned. Apart from that path, two switches turn an Error into its enumerator name or into
 * the word for a reply.
 */
#include "terminal/apc/glyph_request.h"

namespace quorvel::apc::glyph {

std::string_view errorName(Error e) {
    switch (e) {
    case Error::InvalidFormat: return "InvalidFormat";
    case Error::MalformedPayload: return "MalformedPayload";
    case Error::InvalidOptions: return "InvalidOptions";
    case Error::UnsupportedFormat: return "UnsupportedFormat";
    case Error::PayloadTooLarge: return "PayloadTooLarge";
    case Error::CompositeUnsupported: return "CompositeUnsupported";
    case Error::HintingUnsupported: return "HintingUnsupported";
    case Error::OutOfNamespace: return "OutOfNamespace";
    case Error::OutOfMemory: return "OutOfMemory";
    }
    return "Unknown";
}

std::string_view reasonWord(Error e) {
    switch (e) {
    case Error::OutOfNamespace: return "out_of_namespace";
    case Error::CompositeUnsupported: return "composite_unsupported";
    case Error::HintingUnsupported: return "hinting_unsupported";
    case Error::PayloadTooLarge: return "payload_too_large";
    case Error::OutOfMemory: return "out_of_memory";
    // These four share one word, so a reply does not tell them apart; errorName does.
    case Error::InvalidFormat:
    case Error::MalformedPayload:
    case Error::InvalidOptions:
    case Error::UnsupportedFormat: return "malformed_payload";
    }
    return "malformed_payload";
}

std::optional<std::string_view> Request::optionValue(std::string_view key) const {
    std::optional<std::string_view> found;
    std::string_view rest = options;
    while (true) {
        const std::size_t end = rest.find(';');
        const std::string_view segment = rest.substr(0, end);
        // A match does not end the scan, so "cp=e000;cp=e001" gives "e001". The cut is at the
        // first "=", so a value may itself contain "=", and a segment without one is skipped.
        if (const std::size_t eq = segment.find('='); eq != std::string_view::npos && segment.substr(0, eq) == key)
            found = segment.substr(eq + 1);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return found;
}

std::optional<std::uint32_t> Request::codepoint() const {
    const auto text = optionValue("cp");
    if (!text) return std::nullopt;
    // The limit is 21 bits, not the Unicode maximum, so 0x110000 still passes here; inNamespace is
    // the separate range test.
    const auto value = parseUnsigned(*text, 16, 0x1FFFFF);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text, unsigned radix, std::uint64_t max) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            if (i == 0 || i + 1 == text.size() || text[i - 1] == '_') return std::nullopt;
            continue;
        }
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        // Tested before multiplying, so value cannot wrap; this needs max to be at least radix -
        // 1. With max 0x1FFFFF and radix 16, "200000" reaches 0x20000 with a 0 left, and 0x20000 >
        // 0x1FFFFF / 16 = 0x1FFFF refuses it.
        if (value > (max - digit) / radix) return std::nullopt;
        value = value * radix + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

std::optional<Request> classify(std::string_view bytes) {
    // A lone "r" is not expanded, since a registration also needs a payload separator; it fails
    // the size test below.
    if (bytes.size() == 1) bytes = bytes == "s" ? "s;" : bytes == "q" ? "q;" : bytes == "c" ? "c;" : bytes;
    if (bytes.size() < 2 || bytes[1] != ';') return std::nullopt;
    Request request;
    const std::string_view rest = bytes.substr(2);
    switch (bytes[0]) {
    case 's': request.kind = RequestKind::support; break;
    case 'q': request.kind = RequestKind::query; break;
    case 'c': request.kind = RequestKind::clear; break;
    case 'r': {
        // "r;cp=e000;AAAA" gives options "cp=e000" and payload "AAAA". "r;AAAA" has no second ";"
        // and gives none, while "r;;AAAA" is a registration with empty options.
        const std::size_t last = rest.rfind(';');
        if (last == std::string_view::npos) return std::nullopt;
        request.kind = RequestKind::registration;
        request.options = rest.substr(0, last);
        request.payload = rest.substr(last + 1);
        return request;
    }
    default: return std::nullopt;
    }
    request.options = rest;
    return request;
}

} // namespace quorvel::apc::glyph
