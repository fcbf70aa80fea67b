#pragma once

// The settings window's working copy of the preferences. Every control of the window reads and
// writes `draft`; nothing reaches the store until `save`, and the status line shows `message`.
// Main thread only.

#include <memory>
#include <string>

#include <QObject>

#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalPreferences.h"

namespace vesk {

class SettingsModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view savedMessage =
        "Saved. Shell and directory changes apply to new sessions.";

    // The draft is a copy of the store's value; the message starts as the store's load error.
    explicit SettingsModel(std::shared_ptr<PreferencesStore> store, QObject *parent = nullptr);

    const TerminalPreferences &draft() const { return draft_; }
    // Replaces the draft and announces it (draftChanged), also when the value is equal.
    void setDraft(TerminalPreferences draft);
    const std::string &message() const { return message_; }
    // Announces only a real change (messageChanged).
    void setMessage(std::string message);
    PreferencesStore &store() const { return *store_; }

    // Hands the draft to the store. Never throws: the outcome becomes the message, and the
    // draft keeps what the user entered either way.
    void save();

signals:
    void draftChanged();
    void messageChanged();

private:
    TerminalPreferences draft_;
    std::string message_;
    std::shared_ptr<PreferencesStore> store_;
};

} // namespace vesk
