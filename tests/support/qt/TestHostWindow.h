#pragma once

// The test host: one top-level window holding one terminal view over a real session whose
// child is the profile's shell (VESK_SHELL and VESK_WORKING_DIRECTORY apply), with the
// session's errors logged. The host executable shows one; tests and benchmarks make their own.

#include <QWidget>

#include <memory>
#include <optional>

#include "Platform/NotificationCenter.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalProfile.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/TerminalView.h"

namespace vesk::test {

class TestHostWindow final : public QWidget {
public:
    // Without a profile, the store's default profile; without a store, the shared one. The
    // child starts at once; a failed start is thrown.
    explicit TestHostWindow(std::optional<TerminalProfile> profile = std::nullopt,
                            std::shared_ptr<PreferencesStore> store = nullptr);
    ~TestHostWindow() override;

    TerminalView &view() const { return *view_; }
    TerminalSession &session() const { return *session_; }
    NotificationCenter &workspaceNotifications() { return workspace_; }

private:
    NotificationCenter workspace_;
    std::shared_ptr<TerminalSession> session_;
    TerminalView *view_ = nullptr;
};

} // namespace vesk::test
