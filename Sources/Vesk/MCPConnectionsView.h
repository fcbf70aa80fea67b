#pragma once

// The "MCP Connections" window's content: the application-wide MCP switch, the connection
// status, the chosen AI client's registration (status, install, remove, through the
// client-registration script off the main thread), the setup and shell-tracking lines to copy,
// and the last tool call. Main thread only, but for the script runs.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "TerminalCore/MCPClientConfiguration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vesk {

class AboutPanel;
class DispatchQueue;
class MCPConnectionManager;

class MCPConnectionsView final : public QWidget {
    Q_OBJECT

public:
    // Runs the script for (action, client, registration); replaced in tests. Called off the
    // main thread.
    using Runner = std::function<std::expected<MCPClientConfigurationResult, MCPClientConfigurationError>(
        const MCPClientConfiguration &, const std::string &, const std::string &, const std::optional<std::string> &)>;

    MCPConnectionsView(MCPConnectionManager &manager, MCPClientConfiguration configuration, QWidget *parent = nullptr);
    ~MCPConnectionsView() override;

    // The "MCP Connections" panel holding a new view, sized to it and centred; made once per run
    // by its owner and reused (closing only hides it).
    static AboutPanel *makePanel(MCPConnectionManager &manager, MCPClientConfiguration configuration);

    void refreshState();
    // "status", "install" or "remove"; nothing while a run is outstanding.
    void perform(const std::string &action);
    void setRunner(Runner runner) { runner_ = std::move(runner); }

    // The controls' actions.
    void toggle();
    void installClient();
    void removeClient();
    void copySetup();
    void copyTracking();
    void disconnectClients();

    std::string clientName() const;
    bool busy() const { return busy_; }
    const std::vector<MCPClientRegistration> &entries() const { return entries_; }

    QCheckBox *enabled() const { return enabled_; }
    QLabel *status() const { return status_; }
    QComboBox *clients() const { return clients_; }
    QComboBox *registrations() const { return registrations_; }
    QLabel *configurationStatus() const { return configurationStatus_; }
    QLabel *activity() const { return activity_; }
    QPushButton *install() const { return install_; }
    QPushButton *remove() const { return remove_; }
    QPushButton *copy() const { return copy_; }
    QPushButton *tracking() const { return tracking_; }
    QPushButton *refresh() const { return refresh_; }
    QPushButton *disconnect() const { return disconnect_; }
    QLabel *feedback() const { return feedback_; }

private:
    bool sharingAllowed() const;
    void apply(const std::string &action,
               const std::expected<MCPClientConfigurationResult, MCPClientConfigurationError> &outcome);

    QCheckBox *enabled_;
    QLabel *status_;
    QComboBox *clients_;
    QComboBox *registrations_;
    QLabel *configurationStatus_;
    QLabel *activity_;
    QPushButton *install_;
    QPushButton *remove_;
    QPushButton *copy_;
    QPushButton *tracking_;
    QPushButton *refresh_;
    QPushButton *disconnect_;
    QLabel *feedback_;
    MCPConnectionManager &manager_;
    MCPClientConfiguration configuration_;
    std::vector<MCPClientRegistration> entries_;
    bool cliAvailable_ = false;
    bool configurationVerified_ = false;
    bool busy_ = false;
    std::int64_t requestGeneration_ = 0;
    Runner runner_;
    std::unique_ptr<DispatchQueue> queue_;
};

} // namespace vesk
