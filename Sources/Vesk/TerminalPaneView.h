#pragma once

// One pane of a tab: its terminal view under a header (name, "Active", the AI badge, the
// actions button and "×") and a find bar. The pane view owns what belongs to a single pane on
// screen: its name and inline renaming, the header's visibility and colours, the find bar and
// the actions menu. It never changes the workspace: splits, closes, swaps, cycling, the context
// window and header drags leave through callbacks its window controller sets.
//
// While the focus is inside the pane it answers closePane:, renamePane:, showContext:,
// findNext:, findPrevious: and hideFind: on the responder chain.
//
// Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "Platform/UUID.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalPaneLayout.h"
#include "TerminalCore/TerminalProfile.h"
#include "Vesk/Platform/Responder.h"

#include <QAction>
class QLabel;
class QLineEdit;
#include <QMenu>
class QPushButton;
class QVBoxLayout;

namespace vesk {

class ElidingLabel;
class PaneActionsButton;
class PaneHeaderView;
class PaneNameField;
class PreferencesStore;
class TerminalFindBar;
class TerminalSession;
class TerminalView;

class TerminalPaneView : public QWidget, public Responder {
    Q_OBJECT

public:
    struct SwapDestination {
        UUID id;
        QString title;
    };

    // Without a store, the shared one.
    TerminalPaneView(std::shared_ptr<TerminalSession> session, std::optional<TerminalProfile> profile = std::nullopt,
                     std::shared_ptr<PreferencesStore> preferences = nullptr, QWidget *parent = nullptr);
    ~TerminalPaneView() override;

    TerminalView *terminal() const { return terminal_; }
    const std::shared_ptr<TerminalSession> &session() const { return session_; }
    const std::shared_ptr<PreferencesStore> &preferences() const { return preferences_; }

    // Set by the window controller.
    std::function<void()> onContext;
    std::function<void(TerminalAction)> onAction;
    std::function<bool(TerminalSplitAxis)> splitAvailability;
    std::function<std::vector<SwapDestination>()> swapDestinations;
    std::function<void(const UUID &)> onSwap;
    // Points in the coordinates of the top-level window.
    std::function<bool(QPoint)> onDragChanged;
    std::function<void(std::optional<QPoint>)> onDragEnded;

    // Header state the controller sets before calling the refreshes below.
    bool mcpEnabled = false;
    std::optional<QString> mcpActivity;
    bool isSelected = false;
    QString automaticPaneName = QStringLiteral("Pane");
    int paneCount = 1;
    // The name the user gave (at most 128 characters); none: the automatic name.
    std::optional<QString> customPaneName;
    QString paneName() const { return customPaneName.value_or(automaticPaneName); }

    bool isRenamingPane() const { return isRenamingPane_; }
    void renamePane();
    void finishRenamingPane(bool commit, bool restoreFocus);

    void refreshPaneName();
    void refreshActionAvailability();
    void refreshSwapMenu();
    void refreshActionShortcuts(bool visible);
    void refreshHeaderColors();
    void refreshContextAppearance();
    void rebuildActions();

    // The find bar.
    void showFind();
    void hideFind();
    void findNext();
    void findPrevious();
    bool searchVisible() const;
    bool hasFindFocus() const;
    QLineEdit *query() const;
    TerminalFindBar *findBar() const { return findBar_; }

    PaneHeaderView *header() const { return header_; }
    ElidingLabel *titleLabel() const { return title_; }
    QLineEdit *titleEditor() const;
    QLabel *activeLabel() const;
    QLabel *contextLabel() const;
    PaneActionsButton *actions() const { return actions_; }
    QPushButton *closeButton() const { return closeButton_; }
    QMenu *actionsMenu() const { return actionsMenu_.data(); }
    QMenu *swapMenu() const { return swapMenu_.data(); }
    QAction *swapMenuItem() const { return swapMenuItem_.data(); }

    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;

    // Menu item targets.
    void performPaneAction(QAction *item);
    void swapPane(QAction *item);
    void showContext();
    void closePane();

private:
    void focusNotice();
    void focusTerminal();
    void preferencesChanged();

    std::shared_ptr<TerminalSession> session_;
    std::shared_ptr<PreferencesStore> preferences_;
    TerminalView *terminal_ = nullptr;
    QVBoxLayout *stack_ = nullptr;
    PaneHeaderView *header_ = nullptr;
    ElidingLabel *title_ = nullptr;
    PaneNameField *titleEditor_ = nullptr;
    ElidingLabel *activeLabel_ = nullptr;
    ElidingLabel *contextLabel_ = nullptr;
    PaneActionsButton *actions_ = nullptr;
    QPushButton *closeButton_ = nullptr;
    TerminalFindBar *findBar_ = nullptr;
    QPointer<QMenu> actionsMenu_;
    QPointer<QMenu> swapMenu_;
    QPointer<QAction> swapMenuItem_;
    QPointer<QAction> renameItem_;
    NotificationCenter::Observation preferencesObservation_;
    bool isRenamingPane_ = false;
    bool startingRename_ = false;
    bool returnToFindAfterRename_ = false;
};

} // namespace vesk
