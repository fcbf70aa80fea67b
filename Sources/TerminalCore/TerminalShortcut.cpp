/*
 * Builds, checks and converts shortcuts. The public constructor lower-cases the key, while
 * fromJSON keeps it as stored, so validate can still refuse a decoded shortcut.
 */
#include "TerminalShortcut.h"

#include <cmath>

#include "JSONFields.h"
#include "PreferencesError.h"

namespace vesk {

namespace {

// Changes only A to Z, whatever the locale; other bytes stay as they are.
std::string asciiLowercased(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

TerminalShortcut::TerminalShortcut(std::string key, ShortcutModifiers modifiers)
    : key(asciiLowercased(std::move(key))), modifiers(modifiers) {}

bool TerminalShortcut::isValid() const {
    if (key.size() != 1) return false;
    const auto byte = static_cast<unsigned char>(key[0]);
    // The range leaves out space (0x20) and delete (0x7F).
    if (byte < 0x21 || byte > 0x7E) return false;
    if (byte >= 'A' && byte <= 'Z') return false;
    // Command with Shift (3) passes; Shift alone (2) lacks Command, and 17 sets an unknown bit.
    return modifiers.contains(ShortcutModifiers::command) && (modifiers.rawValue & ~ShortcutModifiers::known) == 0;
}

void TerminalShortcut::validate() const {
    if (!isValid())
        throw PreferencesError::invalid(
            "App shortcuts need Command and one lowercase ASCII key. Use Shift for uppercase keys.");
}

nlohmann::ordered_json TerminalShortcut::toJSON() const {
    nlohmann::ordered_json json;
    json["key"] = key;
    json["modifiers"] = modifiers.rawValue;
    return json;
}

TerminalShortcut TerminalShortcut::fromJSON(const nlohmann::json &json) {
    json_fields::requireObject(json, "shortcut");
    auto key = json_fields::string(json, "key");
    // The range fits the 8-bit cast below, and unknown bits are kept for isValid to refuse.
    auto modifiers = json_fields::integer(json, "modifiers", 0, 255);
    return TerminalShortcut(Raw{}, std::move(key), ShortcutModifiers{static_cast<std::uint8_t>(modifiers)});
}

} // namespace vesk
