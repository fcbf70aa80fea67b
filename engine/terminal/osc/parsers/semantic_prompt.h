#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// OSC 133: the marks a shell with shell integration writes around its prompt, the user's input
// and the command's output.
namespace quorvel::osc::parsers::semantic_prompt {

// The command letter, by its OSC 133 meaning.
enum class Kind : std::uint8_t {
    L = 0, // fresh line
    A = 1, // prompt start
    N = 2, // new command (as A)
    P = 3, // prompt start without a fresh line
    B = 4, // end of prompt, start of input
    I = 5, // input that ends at the end of the line
    C = 6, // end of input, start of output
    D = 7, // end of command
};

// The value of the option k: what kind of prompt the marked row starts.
enum class PromptKind : std::uint8_t {
    initial = 0,      // i
    right = 1,        // r
    continuation = 2, // c
    secondary = 3,    // s
};

struct Command {
    // The bytes after the letter and its ';' (empty when there are none). Points into the OSC
    // capture.
    std::string_view options;
    Kind kind = Kind::A;

    // The prompt kind the option "k" gives. Options are key=value pieces separated by ';'; a
    // piece without '=' is skipped. The first piece keyed exactly "k" decides: a one-byte value
    // i, r, c or s gives its kind, any other value gives none.
    static std::optional<PromptKind> readOption(std::string_view options);
};

// The value of the first piece keyed exactly `key`, when there is one. Shared by the prompt
// options (redraw, click_events, cl) that the terminal reads.
std::optional<std::string_view> optionValue(std::string_view options, std::string_view key);

} // namespace quorvel::osc::parsers::semantic_prompt
