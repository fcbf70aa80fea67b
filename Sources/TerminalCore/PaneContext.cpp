/*
 * Checks, stores and restores what a pane shares. Decoding accepts any labels, so validated is the
 * gate: it returns a trimmed copy or throws, and isShared turns that outcome into a yes or no.
 * Access levels travel as text through one pair of conversions.
 */
#include "PaneContext.h"

#include "JSONFields.h"
#include "Platform/TextTrimming.h"
#include "Platform/UnicodeText.h"
#include "PreferencesError.h"
#include "WorkspaceContextError.h"

namespace vesk {

namespace pane_access {

std::string_view rawValue(PaneAccess access) {
    switch (access) {
    case PaneAccess::off:
        return "off";
    case PaneAccess::read:
        return "read";
    case PaneAccess::control:
        return "control";
    }
    // A value outside the enumeration falls back to the level that grants nothing.
    return "off";
}

// Searches by way of rawValue, so both directions share one spelling; a new level must also be
// listed in allCases.
std::optional<PaneAccess> fromRawValue(std::string_view rawValue) {
    for (PaneAccess access : allCases)
        if (pane_access::rawValue(access) == rawValue) return access;
    return std::nullopt;
}

} // namespace pane_access

PaneContext PaneContext::validated() const {
    // These views point into this object's strings; copies are made only for the result.
    const std::string_view trimmedTask = trimmingWhitespaceAndNewlines(task);
    const std::string_view trimmedOwner = trimmingWhitespaceAndNewlines(owner);
    if (access != PaneAccess::off && trimmedTask.empty())
        throw WorkspaceContextError::invalid("Enter a task before enabling AI access.");
    const auto singleLine = [] {
        return WorkspaceContextError::invalid("Use single-line task (512 bytes) and owner (160 bytes) labels.");
    };
    // Sizes are bytes after trimming: 256 two-byte letters fit a task exactly, 257 make 514 and
    // are refused.
    if (trimmedTask.size() > maximumTaskBytes || trimmedOwner.size() > maximumOwnerBytes) throw singleLine();
    if (containsControlCharacters(trimmedTask) || containsControlCharacters(trimmedOwner)) throw singleLine();
    return PaneContext{std::string(trimmedTask), std::string(trimmedOwner), access};
}

bool PaneContext::isShared() const {
    if (access == PaneAccess::off) return false;
    // Only the absence of an exception matters here; the trimmed copy is dropped.
    try {
        validated();
        return true;
    } catch (const WorkspaceContextError &) {
        return false;
    }
}

nlohmann::ordered_json PaneContext::toJSON() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["task"] = task;
    json["owner"] = owner;
    json["access"] = pane_access::rawValue(access);
    return json;
}

PaneContext PaneContext::fromJSON(const nlohmann::json &json) {
    json_fields::requireObject(json, "The pane context");
    PaneContext context;
    context.task = json_fields::string(json, "task");
    context.owner = json_fields::string(json, "owner");
    // An unknown name is an error and does not fall back to off; "Read" fails because case counts.
    const auto access = pane_access::fromRawValue(json_fields::string(json, "access"));
    if (!access) throw PreferencesDecodingError("\"access\": not a pane access level");
    context.access = *access;
    return context;
}

} // namespace vesk
