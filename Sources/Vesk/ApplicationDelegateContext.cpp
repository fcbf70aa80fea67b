// The delegate's share of the workspace context: the MCP gate, the one context service, the
// local context server that runs while MCP is on and a pane is shared, the MCP item's title and
// the MCP Connections window.

#include "Vesk/ApplicationDelegate.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Bundle.h"
#include "Platform/Folders.h"
#include "TerminalCore/MCPClientConfiguration.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/MenuModel.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/WorkspaceContextService.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/MCPConnectionsView.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/MainMenu.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {

namespace {

constexpr const char *contextDirectoryVariable = "VESK_CONTEXT_DIRECTORY";
constexpr std::string_view mcpMenuTitlePrefix = "MCP Connections\u2026 \u2014 ";

} // namespace

void ApplicationDelegate::makeContextHosting() {
    mcpDefaults_ = preferences_->defaults();
    mcp_ = std::make_unique<MCPConnectionManager>(*mcpDefaults_, [] { return std::chrono::system_clock::now(); });
    QPointer<ApplicationDelegate> weakSelf(this);
    mcp_->onChange = [weakSelf] {
        if (!weakSelf) return;
        weakSelf->refreshContextServer();
        weakSelf->refreshMCPAppearance();
    };
}

void ApplicationDelegate::endContextHosting() {
    // The shutdown below must not come back as a refresh.
    mcp_->onChange = {};
    if (contextServer_) {
        contextServer_->stop();
        contextServer_.reset();
    }
    mcp_->disconnectAll();
}

std::filesystem::path ApplicationDelegate::contextDirectory() {
    if (const char *value = std::getenv(contextDirectoryVariable)) return std::filesystem::path(value);
    std::string identifier = Bundle::main().infoString("CFBundleIdentifier").value_or(std::string());
    if (identifier.empty()) identifier = Bundle::baseIdentifier;
    return Folders::applicationSupport() / identifier / "Context";
}

std::vector<ContextPane> ApplicationDelegate::contextPanes() const {
    std::vector<ContextPane> panes;
    for (const auto &controller : terminals_) {
        std::vector<ContextPane> own = controller->contextPanes();
        panes.insert(panes.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return panes;
}

WorkspaceContextService &ApplicationDelegate::contextService() {
    if (!contextService_) {
        QPointer<ApplicationDelegate> weakSelf(this);
        contextService_ = std::make_unique<WorkspaceContextService>([weakSelf] {
            return weakSelf ? weakSelf->contextPanes() : std::vector<ContextPane>{};
        });
    }
    return *contextService_;
}

LocalContextServer::Handler ApplicationDelegate::contextRequestHandler() {
    QPointer<ApplicationDelegate> weakSelf(this);
    return [weakSelf](const nlohmann::json &request) -> nlohmann::json {
        if (!weakSelf) return {{"ok", false}};
        return weakSelf->mcp_->handle(request, weakSelf->contextService());
    };
}

void ApplicationDelegate::refreshContextServer() {
    const std::vector<ContextPane> panes = contextPanes();
    const auto shared = std::count_if(panes.begin(), panes.end(), [](const ContextPane &pane) {
        return pane.session && pane.session->context().isShared();
    });
    // A changed count calls back into this function through the manager; that inner pass leaves
    // the server as this one would, so the rest of this pass finds nothing to do.
    mcp_->updateSharedPaneCount(static_cast<int>(shared));

    if (mcp_->enabled() && shared > 0) {
        if (contextServer_) return;
        try {
            auto server = LocalContextServer::make(contextDirectory(), {}, contextRequestHandler());
            server->start();
            contextServer_ = std::move(server);
        } catch (const std::exception &error) {
            // The failed server goes with its temporary directory; the next refresh tries again.
            presentError(error);
        }
        return;
    }
    if (contextServer_) {
        const std::shared_ptr<LocalContextServer> server = std::move(contextServer_);
        contextServer_.reset();
        server->stop();
    }
}

void ApplicationDelegate::refreshMCPAppearance() {
    if (mcpMenuItem_) {
        std::string_view suffix = "Connected";
        if (!mcp_->enabled()) suffix = "Off";
        else if (mcp_->sharedPaneCount() == 0) suffix = "No Shared Panes";
        else if (mcp_->clients().empty()) suffix = "Ready";
        std::string title = std::string(mcpMenuTitlePrefix) + std::string(suffix);
        // Every tool call changes the manager: rebuild the menu bars only for a new title.
        if (mcpMenuItem_->title != title) {
            mcpMenuItem_->title = std::move(title);
            MainMenu::refresh();
        }
    }
    for (const auto &controller : terminals_) controller->refreshMCPAppearance(*mcp_);
    if (mcpWindow_)
        if (auto *view = mcpWindow_->findChild<MCPConnectionsView *>()) view->refreshState();
}

void ApplicationDelegate::showMCPConnections() {
    if (!mcpWindow_) {
        const std::filesystem::path resources = Bundle::main().resourcePath();
        mcpWindow_.reset(MCPConnectionsView::makePanel(*mcp_, MCPClientConfiguration{resources, contextDirectory()}));
    }
    if (auto *view = mcpWindow_->findChild<MCPConnectionsView *>()) view->perform("status");
    mcpWindow_->show();
    mcpWindow_->raise();
    mcpWindow_->activateWindow();
}

} // namespace vesk
