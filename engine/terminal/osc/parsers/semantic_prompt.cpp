/*
 * Finds a key in a list of options separated by ';' and maps the one-letter value of "k" to a
 * prompt kind. The value found is a view into the options text.
 */
#include "terminal/osc/parsers/semantic_prompt.h"

namespace quorvel::osc::parsers::semantic_prompt {

std::optional<std::string_view> optionValue(std::string_view options, std::string_view key) {
    while (!options.empty()) {
        const std::size_t end = options.find(';');
        const std::string_view piece = options.substr(0, end);
        options = end == std::string_view::npos ? std::string_view{} : options.substr(end + 1);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        // The first match wins even when its value is empty, so "k=;k=s" gives no prompt kind.
        if (piece.substr(0, eq) == key) return piece.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<PromptKind> Command::readOption(std::string_view options) {
    const auto value = optionValue(options, "k");
    if (!value || value->size() != 1) return std::nullopt;
    switch ((*value)[0]) {
    case 'i': return PromptKind::initial;
    case 'r': return PromptKind::right;
    case 'c': return PromptKind::continuation;
    case 's': return PromptKind::secondary;
    default: return std::nullopt;
    }
}

} // namespace quorvel::osc::parsers::semantic_prompt
