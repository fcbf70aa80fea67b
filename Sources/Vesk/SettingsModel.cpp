/*
 * Holds an editable copy of the preferences and passes it to the store on save, turning the
 * outcome into a message.
 */
#include "Vesk/SettingsModel.h"

#include <exception>
#include <utility>

#include "TerminalCore/PreferencesError.h"

namespace vesk {

// draft_ is declared before store_, so it is filled from the parameter before that is moved away;
// swapping the members would dereference a null pointer.
SettingsModel::SettingsModel(std::shared_ptr<PreferencesStore> store, QObject *parent)
    : QObject(parent), draft_(store->value()), store_(std::move(store)) {
    message_ = store_->loadError().value_or(std::string());
}

void SettingsModel::setDraft(TerminalPreferences draft) {
    draft_ = std::move(draft);
    emit draftChanged();
}

void SettingsModel::setMessage(std::string message) {
    if (message == message_) return;
    message_ = std::move(message);
    emit messageChanged();
}

void SettingsModel::save() {
    try {
        store_->save(draft_);
        setMessage(std::string(savedMessage));
    } catch (const PreferencesError &error) {
        setMessage(error.message());
    } catch (const std::exception &error) {
        setMessage(error.what());
    }
}

} // namespace vesk
