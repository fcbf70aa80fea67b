/*
 * Shows and changes how AI clients connect to the manager's shared panes. Actions that need the
 * client's configuration call perform, which marks the view busy, runs runner_ on queue_ and posts
 * the outcome to the main queue for apply. apply stores it in entries_, cliAvailable_ and
 * configurationVerified_, and refreshState derives the controls' state from these, busy_ and the
 * manager, so it must run after a change to one of them. The constructor starts no run: the
 * install button stays off until a first perform("status") has found the client's CLI.
 */
#include "Vesk/MCPConnectionsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/MainQueue.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/PanelText.h"
#include "Vesk/Platform/Pasteboard.h"

namespace vesk {

namespace {

constexpr int viewWidth = 580;
// viewWidth less the 24 of margin on both sides: 580 - 48 = 532.
constexpr int wrapWidth = 532;

QLabel *wrapping(const QString &text, QWidget *parent, int pixelSize = 0, bool secondary = false) {
    QLabel *label = panel_text::label(text, parent, {.pixelSize = pixelSize, .secondary = secondary, .wraps = true});
    label->setMaximumWidth(wrapWidth);
    return label;
}

QPushButton *button(const QString &title, const char *id, QWidget *parent) {
    auto *result = new QPushButton(title, parent);
    result->setObjectName(QString::fromLatin1(id));
    // In a dialog an auto-default button answers Return; with this off, a key press does not start
    // an install or a removal by accident.
    result->setAutoDefault(false);
    return result;
}

} // namespace

MCPConnectionsView::MCPConnectionsView(MCPConnectionManager &manager, MCPClientConfiguration configuration,
                                       QWidget *parent)
    : QWidget(parent), manager_(manager), configuration_(std::move(configuration)),
      runner_([](const MCPClientConfiguration &configuration, const std::string &action, const std::string &client,
                 const std::optional<std::string> &registration) {
          // The default runner blocks until the script run is over, which is why perform calls it
          // on queue_ and not on the main thread.
          return configuration.run(action, client, registration);
      }),
      queue_(std::make_unique<DispatchQueue>(std::string(Bundle::queueLabelPrefix) + ".mcp-client-configuration")) {
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("MCP Connections"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    stack->addWidget(title);
    stack->addWidget(wrapping(QStringLiteral("Connect AI tools to the panes you choose to share. Off blocks all new MCP "
                                             "requests; commands already running continue."),
                              this, 12, true));
    enabled_ = new QCheckBox(QStringLiteral("Enable MCP"), this);
    enabled_->setObjectName(QStringLiteral("mcp.enabled"));
    stack->addWidget(enabled_);
    status_ = wrapping(QString(), this);
    status_->setObjectName(QStringLiteral("mcp.status"));
    stack->addWidget(status_);
    disconnect_ = button(QStringLiteral("Disconnect Clients"), "mcp.disconnect", this);
    stack->addWidget(disconnect_, 0, Qt::AlignLeft);

    auto *clientRow = new QHBoxLayout;
    clientRow->setSpacing(8);
    clients_ = new QComboBox(this);
    // The order is tied to clientName, which takes index 1 as "claude" and any other as "codex".
    clients_->addItems({QStringLiteral("Codex"), QStringLiteral("Claude Code")});
    clients_->setObjectName(QStringLiteral("mcp.client"));
    refresh_ = button(QStringLiteral("Refresh"), "mcp.refresh", this);
    clientRow->addWidget(clients_);
    clientRow->addWidget(refresh_);
    clientRow->addStretch();
    stack->addLayout(clientRow);
    configurationStatus_ = wrapping(QString(), this);
    stack->addWidget(configurationStatus_);
    registrations_ = new QComboBox(this);
    registrations_->setObjectName(QStringLiteral("mcp.registration"));
    registrations_->setMinimumContentsLength(20);
    // Sizes the box by the minimum length of 20 characters and not by its longest title, so a long
    // registration title cannot widen the view.
    registrations_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    registrations_->setFixedWidth(wrapWidth);
    registrations_->hide();
    stack->addWidget(registrations_);

    auto *actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    install_ = button(QStringLiteral("Install for Client"), "mcp.install", this);
    copy_ = button(QStringLiteral("Copy Setup"), "mcp.copy", this);
    remove_ = button(QStringLiteral("Remove Registration"), "mcp.remove", this);
    actionRow->addWidget(install_);
    actionRow->addWidget(copy_);
    actionRow->addWidget(remove_);
    actionRow->addStretch();
    stack->addLayout(actionRow);
    stack->addWidget(wrapping(QStringLiteral("Install adds Vesk to the selected client. Reconnect MCP in that client "
                                             "afterward. Remove or Disconnect turns MCP Off."),
                              this, 11, true));
    tracking_ = button(QStringLiteral("Copy Shell Tracking"), "mcp.tracking", this);
    stack->addWidget(tracking_, 0, Qt::AlignLeft);
    stack->addWidget(wrapping(QStringLiteral("For AI command control, paste shell tracking at an idle zsh prompt in the "
                                             "target pane."),
                              this, 11, true));
    activity_ = wrapping(QString(), this);
    activity_->setObjectName(QStringLiteral("mcp.activity"));
    stack->addWidget(activity_);
    feedback_ = wrapping(QString(), this);
    stack->addWidget(feedback_);
    setFixedWidth(viewWidth);

    // clicked and activated come only from the user. setChecked in refreshState and the refilling
    // of the combo box in apply therefore do not call toggle or start a run.
    connect(enabled_, &QCheckBox::clicked, this, &MCPConnectionsView::toggle);
    connect(clients_, &QComboBox::activated, this, [this](int) { perform("status"); });
    connect(refresh_, &QPushButton::clicked, this, [this] { perform("status"); });
    // Choosing another registration runs no script; it only decides whether remove_ is enabled for
    // the new choice.
    connect(registrations_, &QComboBox::activated, this, [this](int) { refreshState(); });
    connect(install_, &QPushButton::clicked, this, &MCPConnectionsView::installClient);
    connect(remove_, &QPushButton::clicked, this, &MCPConnectionsView::removeClient);
    connect(copy_, &QPushButton::clicked, this, &MCPConnectionsView::copySetup);
    connect(tracking_, &QPushButton::clicked, this, &MCPConnectionsView::copyTracking);
    connect(disconnect_, &QPushButton::clicked, this, &MCPConnectionsView::disconnectClients);

    // Every change of the manager refreshes the view on a later turn, while the view exists.
    // The manager has one change callback: the view chains onto what was installed before it.
    QPointer<MCPConnectionsView> weak(this);
    // Copied before the assignment below replaces it; the new callback holds the copy and calls it
    // first.
    auto previous = manager_.onChange;
    manager_.onChange = [previous, weak] {
        if (previous) previous();
        MainQueue::shared()->async([weak] {
            if (weak) weak->refreshState();
        });
    };
    refreshState();
}

MCPConnectionsView::~MCPConnectionsView() = default;

AboutPanel *MCPConnectionsView::makePanel(MCPConnectionManager &manager, MCPClientConfiguration configuration) {
    auto *panel = new AboutPanel(QStringLiteral("MCP Connections"), false);
    auto *view = new MCPConnectionsView(manager, std::move(configuration), panel);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // The panel follows the view's size hint, so it grows and shrinks as status texts wrap or the
    // registration list appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Sized before it is centred, since the centre depends on the final size.
    panel->adjustSize();
    panel_text::centreOnScreen(panel);
    return panel;
}

std::string MCPConnectionsView::clientName() const { return clients_->currentIndex() == 1 ? "claude" : "codex"; }

// Being switched on is not enough: with no shared pane a client would have nothing to reach, so
// install, copy and tracking stay off.
bool MCPConnectionsView::sharingAllowed() const { return manager_.enabled() && manager_.sharedPaneCount() > 0; }

// Recomputes the controls from the current state and starts no run, so it can be called at any
// time on the main thread, also when nothing has changed.
void MCPConnectionsView::refreshState() {
    enabled_->setChecked(manager_.enabled());
    QString status = QStringLiteral("MCP: ") + QString::fromStdString(manager_.status());
    if (sharingAllowed()) status += QStringLiteral(" \u00b7 %1 allowed panes").arg(manager_.sharedPaneCount());
    status_->setText(status);

    const bool a = sharingAllowed() && !busy_;
    const int selected = registrations_->currentIndex();
    // The index is -1 for an empty box, and after a failed run the box still holds its old titles
    // while entries_ is empty. Both cases must be caught before entries_ is indexed.
    const bool selectedKnown = selected >= 0 && selected < static_cast<int>(entries_.size());
    // Starts true, so an empty list counts as managed and the setup can be copied before the first
    // install; a single foreign entry turns it off.
    bool allManaged = true;
    for (const auto &entry : entries_) allManaged = allManaged && entry.managed;
    disconnect_->setEnabled(!manager_.clients().empty());
    // Install is offered only when the client has no registration at all, not even one Vesk does
    // not manage.
    install_->setEnabled(a && cliAvailable_ && entries_.empty());
    tracking_->setEnabled(a);
    copy_->setEnabled(a && configurationVerified_ && cliAvailable_ && allManaged);
    // Removal does not need sharing, unlike the actions above, so a registration can be taken out
    // while MCP is off. Entries not managed by Vesk are left alone.
    remove_->setEnabled(!busy_ && selectedKnown && entries_[selected].managed);
    clients_->setEnabled(!busy_);
    refresh_->setEnabled(!busy_);
    registrations_->setEnabled(!busy_);

    const auto &uses = manager_.uses();
    if (uses.empty()) {
        activity_->setText(QStringLiteral("No MCP tool calls received yet."));
    } else {
        const auto &last = uses.back();
        QString method = QString::fromStdString(last.method);
        // For display only: a method a_b is shown as "a b".
        method.replace(QLatin1Char('_'), QLatin1Char(' '));
        QString text = QStringLiteral("Last used: ") + QString::fromStdString(last.client) + QStringLiteral(" \u00b7 ") +
                       method + QStringLiteral(" \u00b7 ") + panel_text::mediumTime(last.date);
        if (!last.succeeded) text += QStringLiteral(" \u00b7 Denied");
        activity_->setText(text);
    }
    // The texts set above can change the view's height, so its window is fitted again; a view that
    // is its own window is left as it is.
    if (QWidget *top = window(); top != this && top->size() != sizeHint()) top->adjustSize();
}

void MCPConnectionsView::perform(const std::string &action) {
    // One run at a time: a second request is dropped, not queued.
    if (busy_) return;
    busy_ = true;
    // Marks this run, so that an outcome is applied only while its tag is still the latest.
    const std::int64_t tag = ++requestGeneration_;
    const std::string client = clientName();
    std::optional<std::string> registration;
    const int selected = registrations_->currentIndex();
    // The id goes to the script so that an action can name one registration among several; without
    // a valid choice it stays empty.
    if (selected >= 0 && selected < static_cast<int>(entries_.size())) registration = entries_[selected].id;
    feedback_->setText(action == "status" ? QStringLiteral("Checking client configuration\u2026")
                                          : QStringLiteral("Updating Vesk registration\u2026"));
    // Called after busy_ is set, so the client controls are disabled before the run starts.
    refreshState();
    QPointer<MCPConnectionsView> weak(this);
    // The worker gets copies of the configuration, the runner and the strings, so it reads no
    // member of a view that may change or be destroyed meanwhile. It only passes the weak pointer
    // on; the test for a living view is made on the main queue.
    queue_->async([weak, tag, action, client, registration, configuration = configuration_, runner = runner_] {
        auto outcome = runner(configuration, action, client, registration);
        MainQueue::shared()->async([weak, tag, action, outcome = std::move(outcome)] {
            if (!weak || weak->requestGeneration_ != tag) return;
            weak->apply(action, outcome);
        });
    });
}

void MCPConnectionsView::apply(const std::string &action,
                               const std::expected<MCPClientConfigurationResult, MCPClientConfigurationError> &outcome) {
    // Cleared on both paths and before refreshState below, which would otherwise keep the controls
    // disabled.
    busy_ = false;
    if (!outcome) {
        configurationVerified_ = false;
        // What an earlier run found no longer counts, so install, copy and remove are all turned
        // off until a run succeeds.
        entries_.clear();
        cliAvailable_ = false;
        configurationStatus_->setText(QStringLiteral("Configuration unavailable."));
        feedback_->setText(QStringLiteral("Install Python 3.9+ and the client CLI, then refresh."));
    } else {
        const MCPClientConfigurationResult &result = *outcome;
        configurationVerified_ = result.ok;
        // Absent fields count as no registrations and no CLI. They are taken over even when ok is
        // false, so the list shows what the script reported beside its message.
        entries_ = result.registrations.value_or(std::vector<MCPClientRegistration>{});
        cliAvailable_ = result.cliAvailable.value_or(false);
        // Titles are added in the order of entries_, because refreshState and perform use the
        // box's index as an index into it.
        registrations_->clear();
        for (const auto &entry : entries_) {
            QString title = QString::fromStdString(entry.title);
            if (!entry.managed) title += QStringLiteral(" \u00b7 Other configuration");
            registrations_->addItem(title);
        }
        registrations_->setVisible(!entries_.empty());
        // The first match wins: without the CLI the text says so, even if registrations were
        // found.
        configurationStatus_->setText(!cliAvailable_     ? QStringLiteral("Client CLI not found.")
                                      : entries_.empty() ? QStringLiteral("Not installed for this client.")
                                                         : QStringLiteral("Installed in client configuration."));
        if (result.ok)
            feedback_->setText(action == "status" ? QString()
                                                  : QStringLiteral("Registration updated. Reconnect MCP in the client "
                                                                   "to apply the change."));
        else
            feedback_->setText(result.message ? QString::fromStdString(*result.message)
                                              : QStringLiteral("Configuration could not be updated."));
    }
    refreshState();
    adjustSize();
}

void MCPConnectionsView::toggle() {
    (void)manager_.setEnabled(enabled_->isChecked());
    // The box is set again from the manager, so it shows the manager's own state and not just what
    // was clicked.
    refreshState();
}

void MCPConnectionsView::installClient() {
    // Asks the manager afresh, since the button's state dates from the last refreshState; perform
    // itself refuses while busy.
    if (sharingAllowed()) perform("install");
}

void MCPConnectionsView::removeClient() {
    // MCP is switched off before the script runs, so new requests are already blocked while the
    // registration is being removed, and it stays off if the removal fails.
    if (!remove_->isEnabled()) return;
    (void)manager_.setEnabled(false);
    perform("remove");
}

void MCPConnectionsView::copySetup() {
    // The manager's changes reach the buttons on a later turn, so sharing is checked again at the
    // click itself.
    if (!copy_->isEnabled() || !sharingAllowed()) return;
    const bool copied = Pasteboard::writePlainString(QString::fromStdString(configuration_.setup(clientName())));
    feedback_->setText(copied ? QStringLiteral("Setup copied for the selected client.")
                              : QStringLiteral("Could not copy setup."));
}

void MCPConnectionsView::copyTracking() {
    if (!tracking_->isEnabled() || !sharingAllowed()) return;
    const auto path = configuration_.resources / "vesk-shell-integration.zsh";
    // Quoted for the shell, so that a space in the resource path does not split the source
    // command's argument.
    const std::string line = "source " + shellQuoted(path.string());
    const bool copied = Pasteboard::writePlainString(QString::fromStdString(line));
    feedback_->setText(copied ? QStringLiteral("Shell tracking copied. Paste at an idle zsh prompt in the target pane.")
                              : QStringLiteral("Could not copy shell tracking."));
}

// Disconnecting means turning MCP off for the whole application; there is no way here to drop a
// single client.
void MCPConnectionsView::disconnectClients() {
    (void)manager_.setEnabled(false);
    refreshState();
}

} // namespace vesk
