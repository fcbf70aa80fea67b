#include "PreferencesStore.h"

#include <cmath>

#include "Platform/NotificationCenter.h"
#include "TerminalCore/Notifications.h"
#include "TerminalCore/PreferencesError.h"

namespace vesk {

PreferencesStore::PreferencesStore(std::shared_ptr<Defaults> defaults)
    : value_(TerminalProfile::builtInDefault()), defaults_(std::move(defaults)) {
    value_ = TerminalPreferences(fallbackProfile());
    load();
}

const std::shared_ptr<PreferencesStore> &PreferencesStore::shared() {
    // The standard defaults live for the whole process; the store only borrows them.
    static const auto store =
        std::make_shared<PreferencesStore>(std::shared_ptr<Defaults>(std::shared_ptr<Defaults>(), &Defaults::standard()));
    return store;
}

TerminalProfile PreferencesStore::fallbackProfile() const {
    auto profile = TerminalProfile::builtInDefault();
    // A missing or non-numeric key reads as 0, which is out of range like NaN and the infinities.
    const double fontSize = defaults_->number("fontSize").value_or(0.0);
    profile.fontSize = std::isfinite(fontSize) && fontSize >= TerminalProfile::minimumFontSize &&
                               fontSize <= TerminalProfile::maximumFontSize
                           ? fontSize
                           : 14.0;
    profile.theme = defaults_->string("theme") == "light" ? TerminalTheme::light : TerminalTheme::dark;
    profile.renderer = defaults_->string("renderer") == "native" ? TerminalRendererPreference::native
                                                                 : TerminalRendererPreference::metal;
    return profile;
}

void PreferencesStore::load() {
    const auto stored = defaults_->value(recordKey);
    if (!stored) return;
    try {
        // The record is the encoder's bytes held as a string; any other type is unusable.
        if (!stored->is_string()) throw PreferencesError::invalid("not a string");
        const auto &bytes = stored->get_ref<const std::string &>();
        if (bytes.size() > maximumRecordBytes) throw PreferencesError::invalid("too large");
        auto decoded = TerminalPreferences::decoded(bytes);
        decoded.validate(/*checkFileSystem=*/false);
        value_ = std::move(decoded);
    } catch (const std::exception &) {
        // The reason is not kept: the user is told that the stored data was preserved.
        loadError_ = std::string(loadFailureMessage);
    }
}

void PreferencesStore::save(const TerminalPreferences &preferences) {
    preferences.validate(/*checkFileSystem=*/true);
    const std::string bytes = preferences.encoded();
    if (bytes.size() > maximumRecordBytes) throw PreferencesError::invalid("Preferences exceed 256 KiB.");
    // Writing can fail (disk full, a read-only folder); Defaults undoes its own change then, so
    // nothing below runs and the settings window reports the failure instead of "Saved.".
    if (auto stored = defaults_->set(recordKey, bytes); !stored)
        throw PreferencesError::invalid("Preferences could not be saved: " + stored.error().reason() + ".");
    value_ = preferences;
    loadError_.reset();
    NotificationCenter::defaultCenter().post(notifications::veskPreferencesChanged, this);
}

std::optional<TerminalProfile> PreferencesStore::profile(const UUID &id) const {
    for (const auto &profile : value_.profiles)
        if (profile.id == id) return profile;
    return std::nullopt;
}

} // namespace vesk
