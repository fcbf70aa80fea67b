#pragma once

// Where the key and mouse encoders put their bytes: the caller's buffer while there is room,
// and a count of every byte either way. An encode that overflowed has therefore already
// counted the length it needs, so asking for it costs no second buffer and no allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::input {

class Sink {
public:
    // A sink of capacity 0 (or a null buffer) only counts.
    Sink(std::uint8_t *buffer, std::size_t capacity) : buf_(buffer), cap_(buffer ? capacity : 0) {}

    void put(std::uint8_t byte) {
        if (len_ < cap_) buf_[len_] = byte;
        ++len_;
    }
    void put(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) put(b);
    }
    void put(std::string_view text) {
        for (char c : text) put(static_cast<std::uint8_t>(c));
    }
    // Decimal, no leading zeros.
    void putDecimal(std::uint64_t value) {
        char digits[20];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(static_cast<std::uint8_t>(digits[--n]));
    }
    void putSignedDecimal(std::int64_t value) {
        if (value < 0) {
            put('-');
            putDecimal(0 - static_cast<std::uint64_t>(value));
        } else {
            putDecimal(static_cast<std::uint64_t>(value));
        }
    }
    // The codepoint's UTF-8 form; values above 0x10FFFF are written with the 4-byte pattern of
    // their low 21 bits (the callers never pass one).
    void putUtf8(std::uint32_t cp) {
        if (cp < 0x80) {
            put(static_cast<std::uint8_t>(cp));
        } else if (cp < 0x800) {
            put(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
            put(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
            put(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            put(static_cast<std::uint8_t>(0xF0 | ((cp >> 18) & 0x07)));
            put(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        }
    }
    void put(char c) { put(static_cast<std::uint8_t>(c)); }

    // Every byte put, kept or not.
    std::size_t length() const { return len_; }
    bool overflowed() const { return len_ > cap_; }

private:
    std::uint8_t *buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

} // namespace quorvel::input
