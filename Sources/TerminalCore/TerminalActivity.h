#pragma once

// What the program in a pane has reported about itself through the terminal: prompt marks
// (prompt shown, command running, command finished with its exit code), the last command
// line, the working directory and the title.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

struct TerminalActivity {
    enum class State { unknown, prompt, running, completed };

    static std::string_view rawValue(State state);
    static std::optional<State> stateFromRawValue(std::string_view rawValue); // exactly the four names

    TerminalActivity() = default;
    TerminalActivity(State state, std::optional<std::string> reportedDirectory, std::optional<std::string> reportedTitle,
                     std::optional<std::string> lastCommand, std::optional<std::int32_t> exitCode,
                     std::uint64_t revision, std::uint64_t promptGeneration)
        : state(state), reportedDirectory(std::move(reportedDirectory)), reportedTitle(std::move(reportedTitle)),
          lastCommand(std::move(lastCommand)), exitCode(exitCode), revision(revision),
          promptGeneration(promptGeneration) {}

    State state = State::unknown;
    std::optional<std::string> reportedDirectory; // at most 4096 bytes, as the engine keeps it
    std::optional<std::string> reportedTitle;
    std::optional<std::string> lastCommand; // kept through later prompts until the next command or a reset
    std::optional<std::int32_t> exitCode;   // of the last finished command; cleared when the next starts
    std::uint64_t revision = 0;             // every accepted prompt mark and every reset
    std::uint64_t promptGeneration = 0;     // every prompt that began after a command, a reset or the start

    friend bool operator==(const TerminalActivity &, const TerminalActivity &) = default;

    // Keys in field order; an absent optional field is left out, not written as null.
    nlohmann::ordered_json toJSON() const;
    // "state", "revision" and "promptGeneration" required; the others may be missing or
    // null. Throws PreferencesDecodingError.
    static TerminalActivity fromJSON(const nlohmann::json &json);
};

} // namespace vesk
