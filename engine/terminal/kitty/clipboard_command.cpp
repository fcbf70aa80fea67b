/*
 * Splits a clipboard request's metadata into views, maps its type to an operation, and decodes
 * base64 values and payloads into buffers from the caller's allocator. The views last only as long
 * as the metadata text, whereas a decoded buffer is the caller's to free. Both decoders size the
 * buffer first, decode into it, and free it again if a later step fails.
 */
#include "terminal/kitty/clipboard_command.h"

#include "simd/base64.h"
#include "terminal/osc/encoding.h"

namespace quorvel::kitty::clipboard_command {

std::optional<Metadata::Raw> Metadata::Raw::parse(std::string_view metadata) {
    Raw raw;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = std::min(metadata.find(':', at), metadata.size());
        const std::string_view entry = metadata.substr(at, end - at);
        // Only the first '=' separates, so base64 padding stays in the value: "pw=YQ==" gives
        // "YQ==".
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = entry.substr(0, eq);
        const std::string_view value = entry.substr(eq + 1);
        // Unknown keys are skipped, and a repeated key keeps its last value.
        if (key == "type") raw.type = value;
        else if (key == "loc") raw.loc = value;
        else if (key == "id") raw.id = value;
        else if (key == "mime") raw.mime = value;
        else if (key == "pw") raw.pw = value;
        else if (key == "name") raw.name = value;
        // Tested after the entry is handled, so empty metadata or a trailing ':' produces an empty
        // entry, which has no '=' and rejects the whole text.
        if (end == metadata.size()) break;
        at = end + 1;
    }
    return raw;
}

std::optional<Operation> Metadata::operationOf(const Raw &raw) {
    if (raw.type == "read") return Operation::read;
    if (raw.type == "walias") return Operation::walias;
    if (raw.type == "wdata") return Operation::wdata;
    if (raw.type == "write") return Operation::write;
    return std::nullopt;
}

std::optional<Operation> Metadata::operation(std::string_view metadata) {
    const std::optional<Raw> raw = Raw::parse(metadata);
    if (!raw) return std::nullopt;
    return operationOf(*raw);
}

std::expected<std::span<std::uint8_t>, Metadata::DecodeError> Metadata::decodeValue(lib::Allocator allocator,
                                                                                     std::string_view value,
                                                                                     std::size_t max) {
    // Refuses oversized text before any memory is allocated for it.
    if (value.size() > simd::base64::encodedSize(max)) return std::unexpected(DecodeError::Overflow);
    const std::optional<std::size_t> size = simd::base64::decodedSize(value);
    if (!size) return std::unexpected(DecodeError::InvalidBase64);
    std::span<std::uint8_t> buffer = allocator.allocArray<std::uint8_t>(*size);
    if (*size > 0 && buffer.empty()) return std::unexpected(DecodeError::OutOfMemory);
    const auto decoded = simd::base64::decodeStrict(value, buffer, false);
    const auto failed = [&](DecodeError e) {
        allocator.freeArray(buffer);
        return std::unexpected(e);
    };
    if (!decoded) return failed(DecodeError::InvalidBase64);
    if (!osc::encoding::isValidUtf8(std::string_view(reinterpret_cast<const char *>(decoded->data()), decoded->size())))
        return failed(DecodeError::InvalidUtf8);
    // The first check counts characters and is coarser than bytes: 256 bytes take 344 characters
    // with padding, but 344 characters without padding decode to 258 bytes.
    if (decoded->size() > max) return failed(DecodeError::Overflow);
    return buffer;
}

std::expected<Payload, Payload::Error> Payload::init(lib::Allocator allocator, std::string_view text) {
    // A payload may hold arbitrary bytes, so unlike a metadata value it is not checked as UTF-8.
    const std::optional<std::size_t> size = simd::base64::decodedSize(text);
    if (!size) return std::unexpected(Error::Invalid);
    std::span<std::uint8_t> buffer = allocator.allocArray<std::uint8_t>(*size);
    if (*size > 0 && buffer.empty()) return std::unexpected(Error::OutOfMemory);
    const auto decoded = simd::base64::decodeStrict(text, buffer, false);
    if (!decoded) {
        allocator.freeArray(buffer);
        return std::unexpected(Error::Invalid);
    }
    // buffer is kept beside bytes because deinit must free the whole allocation, while bytes
    // covers what the decoder reported.
    return Payload{.buffer = buffer, .bytes = *decoded};
}

} // namespace quorvel::kitty::clipboard_command
