#pragma once

// The one holder of the user's preferences at run time. It reads the stored record once, when
// it is made, and falls back to built-in preferences seeded from the fallback keys "fontSize",
// "theme" and "renderer" when there is no usable record; an unusable one is reported through
// `loadError` and left exactly as it was stored. `save` validates, stores, publishes and posts
// "VeskPreferencesChanged" with the store as the object, or throws and changes nothing.
//
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Defaults.h"
#include "Platform/UUID.h"
#include "TerminalCore/TerminalPreferences.h"
#include "TerminalCore/TerminalProfile.h"

namespace vesk {

class PreferencesStore {
public:
    static constexpr std::string_view recordKey = "terminalPreferences.v1";
    // The encoder's UTF-8 bytes, counted when loading and when saving.
    static constexpr std::size_t maximumRecordBytes = 262'144;
    static constexpr std::string_view loadFailureMessage =
        "Saved preferences could not be loaded. Built-in defaults are active; saved data was preserved.";

    // Never fails: an oversize, undecodable or invalid record leaves the fallback in force.
    explicit PreferencesStore(std::shared_ptr<Defaults> defaults);
    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    // The process-wide store over the standard defaults, made on first use.
    static const std::shared_ptr<PreferencesStore> &shared();
    // The given store, else the shared one.
    static std::shared_ptr<PreferencesStore> orShared(std::shared_ptr<PreferencesStore> store) {
        return store ? std::move(store) : shared();
    }

    const TerminalPreferences &value() const { return value_; }
    const std::optional<std::string> &loadError() const { return loadError_; }

    // Throws PreferencesError (invalid preferences, over 256 KiB, or a write that failed) or
    // the encoder's error; on a throw nothing changed and nothing was posted.
    void save(const TerminalPreferences &preferences);

    // Where the record lives; window frames are remembered there too.
    const std::shared_ptr<Defaults> &defaults() const { return defaults_; }

    // The first profile of `value` with that id.
    std::optional<TerminalProfile> profile(const UUID &id) const;

private:
    TerminalProfile fallbackProfile() const;
    void load();

    TerminalPreferences value_;
    std::optional<std::string> loadError_;
    std::shared_ptr<Defaults> defaults_;
};

} // namespace vesk
