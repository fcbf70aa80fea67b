#pragma once

// Clipboard text on its way to the child: the test that keeps a paste from running commands
// or ending the bracketed-paste markers early, and the filter that neutralises control bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/tiny_io.h"

namespace quorvel::input::paste {

// The MIME types whose data is pasted as text, compared as exact bytes.
inline constexpr std::array<std::string_view, 5> text_mime_types = {"text/plain", "text/plain;charset=utf-8",
                                                                    "UTF8_STRING", "TEXT", "STRING"};
bool isTextMimeType(std::string_view mime);

inline constexpr std::string_view bracket_start = "\x1b[200~";
inline constexpr std::string_view bracket_end = "\x1b[201~";

// Without bracketed paste a line break would run what precedes it; in either mode the end
// marker inside the data would let the rest reach the shell unbracketed.
bool isSafe(std::span<const std::uint8_t> data, bool bracketed);

// In place: the listed control bytes become spaces, and without bracketed paste LF becomes
// CR (what the Return key sends).
void encode(std::span<std::uint8_t> data, bool bracketed);

// The one-time password the clipboard protocol route hands the program: 22 characters from
// 57 that are hard to misread.
inline constexpr std::size_t password_length = 22;
inline constexpr std::string_view password_alphabet = "23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
static_assert(password_alphabet.size() == 57);
std::array<std::uint8_t, password_length> makePassword(const lib::TinyIo &io);

} // namespace quorvel::input::paste
