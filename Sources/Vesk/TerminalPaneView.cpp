/*
 * Stacks a header, a find bar and the terminal into one pane and keeps the header in step with the
 * pane's state. User actions are not carried out here but passed to the owner through callbacks
 * such as onAction, onSwap and onContext; renaming is the exception and is handled in place. The
 * enabled state of the actions button is the common switch for menu, rename, swap and drag. The
 * refresh methods recompute labels, colours and menu items from current state, so they can be
 * called again after any change.
 */
#include "Vesk/TerminalPaneView.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "TerminalCore/Notifications.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/ElidingLabel.h"
#include "Vesk/PaneActionsButton.h"
#include "Vesk/PaneHeaderView.h"
#include "Vesk/Platform/MainMenu.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/PlainText.h"
#include "Vesk/TerminalFindBar.h"
#include "Vesk/TerminalView.h"

namespace vesk {

// The name field while renaming. Tab, Return and Escape are caught in event(): Qt moves the
// focus on Tab before keyPressEvent would see it, and none of the three may reach the shell.
class PaneNameField final : public QLineEdit {
public:
    explicit PaneNameField(QWidget *parent) : QLineEdit(parent) {}
    std::function<void(bool commit)> onKeyCommand; // Escape: false; Return and Tab: true
    std::function<void()> onFocusLost;             // the focus moved away by other means
    std::function<void()> onFocusGained;

protected:
    bool event(QEvent *event) override {
        // Accepting ShortcutOverride claims the key for this field, so Qt delivers it as a
        // KeyPress instead of firing a matching shortcut. The command runs only on the KeyPress,
        // hence once per press.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            const bool handled = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
                                 key == Qt::Key_Enter || key == Qt::Key_Escape;
            if (handled) {
                event->accept();
                if (event->type() == QEvent::KeyPress && onKeyCommand) onKeyCommand(key != Qt::Key_Escape);
                return true;
            }
        }
        return QLineEdit::event(event);
    }
    void focusInEvent(QFocusEvent *event) override {
        QLineEdit::focusInEvent(event);
        if (onFocusGained) onFocusGained();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QLineEdit::focusOutEvent(event);
        // The window losing activation, or a popup, is no move of the user's focus.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason && onFocusLost)
            onFocusLost();
    }
};

namespace {

// These properties carry what a menu item stands for: the action's raw id, its title without
// shortcut text, and the id of the pane to swap with. Handlers read them back from the item.
constexpr const char *actionProperty = "vesk.paneAction";
constexpr const char *titleProperty = "vesk.title";
constexpr const char *swapTargetProperty = "vesk.swapTarget";
const QString splitRoomTip = QStringLiteral("Not enough space to split. Enlarge this pane or open a new tab.");

QString identifier(const TerminalSession &session, const char *part) {
    // Includes the session id, so the same part has a different object name in each session's
    // pane: "pane.<id>.close".
    return QStringLiteral("pane.") + QString::fromStdString(session.id().string()) + QLatin1Char('.') + QLatin1String(part);
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Disabled, the colour is dimmed: the close button is off while a close is under way and must
// look it, as the actions button next to it does.
void setTextColor(QWidget *widget, const QColor &color) {
    // Scales the colour's own alpha: a text colour at 0.8 is drawn at 0.28 when disabled.
    QColor dimmed = color;
    dimmed.setAlphaF(color.alphaF() * 0.35f);
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // Without a group this sets the role for all groups, Disabled included, so the dimmed
        // colour has to be set after it.
        palette.setColor(role, color);
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    widget->setPalette(palette);
}

// The badge's secondary text follows the header's theme: the widget palette's placeholder grey
// is meant for light windows and all but vanishes on the dark header.
QColor contextBadgeColor(PaneAccess access, bool light) {
    // Control access has the same orange in both themes, so it stands out from read access.
    if (access == PaneAccess::control) return QColor(0xFF9500);
    return light ? QColor(0, 0, 0, 128) : QColor(255, 255, 255, 140);
}

// The header sits on the window's dark background, so a translucent tint would turn a light
// theme's selected header dark under black text: the tint is laid over the theme's own header
// colour instead.
QColor tinted(const QColor &base, const QColor &tint, float alpha) {
    // Linear blend per channel with an opaque result: 0.12 under 1.0 at alpha 0.25 gives 0.09 +
    // 0.25 = 0.34.
    const auto mix = [alpha](float under, float over) { return under * (1.0f - alpha) + over * alpha; };
    return QColor::fromRgbF(mix(base.redF(), tint.redF()), mix(base.greenF(), tint.greenF()),
                            mix(base.blueF(), tint.blueF()));
}

} // namespace

TerminalPaneView::TerminalPaneView(std::shared_ptr<TerminalSession> session, std::optional<TerminalProfile> profile,
                                   std::shared_ptr<PreferencesStore> preferences, QWidget *parent)
    : QWidget(parent), session_(std::move(session)), preferences_(PreferencesStore::orShared(std::move(preferences))) {
    // Made first, because the pane takes its initial size from it and the callbacks and colour
    // refresh below read it. Uses session_, as the parameter has been moved from.
    terminal_ = new TerminalView(session_, profile, preferences_, NotificationCenter::defaultCenter(), {}, this);
    resize(terminal_->size());

    stack_ = new QVBoxLayout(this);
    stack_->setSpacing(0);
    stack_->setContentsMargins(0, 0, 0, 0);

    header_ = new PaneHeaderView(this);
    QHBoxLayout *row = header_->row();
    title_ = new ElidingLabel(header_);
    title_->setText(QStringLiteral("Pane"));
    title_->setFont(systemFont(11, QFont::Medium));
    title_->setAccessibleName(tr("Pane Name"));
    title_->setObjectName(identifier(*session_, "name"));
    title_->setMinimumWidth(48);
    // The labels let the mouse through, so clicks, double-clicks and drags on them reach the
    // header.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_, 1);
    // Shares the title's place and stretch in the row. Renaming shows one and hides the other, so
    // the header keeps its arrangement.
    titleEditor_ = new PaneNameField(header_);
    titleEditor_->setFont(systemFont(11, QFont::Medium));
    titleEditor_->setAccessibleName(tr("Pane Name"));
    titleEditor_->hide();
    row->addWidget(titleEditor_, 1);

    activeLabel_ = new ElidingLabel(header_);
    activeLabel_->setText(tr("Active"));
    activeLabel_->setFont(systemFont(10, QFont::DemiBold));
    activeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(activeLabel_);

    contextLabel_ = new ElidingLabel(header_);
    contextLabel_->setFont(systemFont(10, QFont::Medium));
    contextLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    contextLabel_->hide();
    row->addWidget(contextLabel_);

    auto *spacer = new QWidget(header_);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(spacer, 0);

    actions_ = new PaneActionsButton(header_);
    actions_->setText(tr("Actions"));
    actions_->setFont(systemFont(11, QFont::Normal));
    actions_->setAccessibleName(tr("Pane Actions"));
    actions_->setObjectName(identifier(*session_, "actions"));
    actions_->setFixedWidth(96);
    row->addWidget(actions_);

    closeButton_ = new QPushButton(QString(QChar(0x00D7)), header_);
    closeButton_->setFlat(true);
    // Clicking the button must not take the keyboard focus away from the terminal.
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setFont(systemFont(18, QFont::Normal));
    closeButton_->setAccessibleName(tr("Close Pane"));
    closeButton_->setObjectName(identifier(*session_, "close"));
    closeButton_->setFixedWidth(22);
    connect(closeButton_, &QPushButton::clicked, this, &TerminalPaneView::closePane);
    row->addWidget(closeButton_);

    // The callbacks capture a guarded pointer that turns null once the pane is destroyed, so a
    // late call does nothing. It owns nothing.
    QPointer<TerminalPaneView> self(this);
    header_->onSelect = [self] {
        if (self) self->focusTerminal();
    };
    header_->onRename = [self] {
        if (self) self->renamePane();
    };
    header_->onDragChanged = [self](QPoint point) {
        // Returning false refuses the drag: there is no pane to swap with, the actions are off,
        // the name is being edited, or nobody handles drags.
        if (!self || self->paneCount < 2 || !self->actions_->isEnabled() || self->isRenamingPane_ || !self->onDragChanged)
            return false;
        return self->onDragChanged(point);
    };
    header_->onDragEnded = [self](std::optional<QPoint> point) {
        // Passed on without the checks above, so a drag that has begun is ended even if the pane's
        // state changed meanwhile.
        if (self && self->onDragEnded) self->onDragEnded(point);
    };
    header_->setToolTip(tr("Drag this header onto another pane to swap; Escape cancels. Scroll here to pan an overflowing workspace."));
    stack_->addWidget(header_);
    // Hidden until refreshPaneName at the end of the constructor decides whether the header is
    // needed.
    header_->hide();

    titleEditor_->onKeyCommand = [self](bool commit) {
        // Return, Tab and Escape end the edit from the keyboard, so the focus has to be put back
        // somewhere.
        if (self) self->finishRenamingPane(commit, true);
    };
    titleEditor_->onFocusLost = [self] {
        // The focus leaving by other means commits the name but stays where the user put it.
        // startingRename_ masks focus changes that the rename code causes itself.
        if (self && self->isRenamingPane_ && !self->startingRename_) self->finishRenamingPane(true, false);
    };
    titleEditor_->onFocusGained = [self] {
        if (self) self->focusNotice();
    };

    // Needs actions_ and closeButton_, whose menu and tooltips it sets, so both are made before
    // it.
    rebuildActions();
    // Registered for this pane's own store. A change rebuilds the menu, because the close button's
    // tooltip contains a shortcut.
    preferencesObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::veskPreferencesChanged), preferences_.get(), [self](const Notification &) {
            if (self) self->preferencesChanged();
        });

    findBar_ = new TerminalFindBar(session_, this);
    findBar_->onFocusNotice = [self] {
        if (self) self->focusNotice();
    };
    findBar_->onRedraw = [self] {
        if (self) self->terminal_->setNeedsDisplay(true);
    };
    findBar_->onFocusTerminal = [self] {
        if (self) self->focusTerminal();
    };
    stack_->addWidget(findBar_);
    // Keeps some rows of the terminal visible when the header and find bar take their share; the
    // stretch of 1 below gives it the spare height.
    terminal_->setMinimumHeight(60);
    stack_->addWidget(terminal_, 1);

    // New output can change what a search matches, so the find bar is told of it.
    terminal_->onOutput = [self] {
        if (self) self->findBar_->outputArrived();
    };
    // Last, once all the widgets they touch exist. The first also shows the header if this
    // session's context already grants access.
    refreshPaneName();
    refreshHeaderColors();
}

TerminalPaneView::~TerminalPaneView() = default;

// Defined here because the conversion to QLineEdit needs the complete PaneNameField, which only
// this source file has.
QLineEdit *TerminalPaneView::titleEditor() const { return titleEditor_; }
QLabel *TerminalPaneView::activeLabel() const { return activeLabel_; }
QLabel *TerminalPaneView::contextLabel() const { return contextLabel_; }

void TerminalPaneView::focusNotice() {
    // The name field and the find bar report their focus through the terminal's own callback, so
    // the owner sees this pane focused whichever of its parts has the keyboard.
    if (terminal_->onFocus) terminal_->onFocus();
}

void TerminalPaneView::focusTerminal() { TabbedWindow::makeFirstResponderOfWindow(terminal_); }

// Names and the header.

void TerminalPaneView::refreshPaneName() {
    const QString name = paneName();
    if (!isRenamingPane_) title_->setText(name);
    // Escaped because Qt shows a tooltip that looks like HTML as rich text; a pane named "<b>x"
    // must appear literally.
    title_->setToolTip((name + tr(" — Drag the header to swap panes; double-click to rename")).toHtmlEscaped());
    activeLabel_->setVisible(isSelected && !isRenamingPane_);
    // A lone pane goes without a header unless it has something to show: a custom name, a rename
    // in progress or AI access. With two or more panes the header is always visible.
    const bool hidden =
        paneCount < 2 && !customPaneName && !isRenamingPane_ && session_->context().access == PaneAccess::off;
    header_->setVisible(!hidden);
    header_->setAccessibleName(isSelected ? name + tr(", active") : name);
}

void TerminalPaneView::renamePane() {
    if (!actions_->isEnabled() || isRenamingPane_) return;
    // Read before the focus moves, as afterwards the find bar no longer has it. finishRenamingPane
    // uses it to return there.
    returnToFindAfterRename_ = hasFindFocus();
    isRenamingPane_ = true;
    // Set until the field has the focus: moving it can cause a focus-out that would otherwise end
    // the rename right away.
    startingRename_ = true;
    focusNotice();
    titleEditor_->setText(paneName());
    title_->hide();
    titleEditor_->show();
    // Must come before focusing the field: a lone pane's header may be hidden, and a field inside
    // a hidden parent cannot take the keyboard. isRenamingPane_ is already true, which makes the
    // header visible.
    refreshPaneName();
    refreshActionAvailability();
    TabbedWindow::makeFirstResponderOfWindow(titleEditor_);
    titleEditor_->selectAll();
    startingRename_ = false;
}

void TerminalPaneView::finishRenamingPane(bool commit, bool restoreFocus) {
    // Makes a second call harmless, for instance a focus loss that follows Return.
    if (!isRenamingPane_) return;
    // Qualified because the member customPaneName hides the free function of that name. On Escape
    // the old name stays.
    if (commit) customPaneName = vesk::customPaneName(titleEditor_->text());
    // Cleared before the refreshes below, since refreshPaneName leaves the title text alone during
    // a rename and the rename item stays disabled.
    isRenamingPane_ = false;
    // Hiding the field moves the focus; that is no commit of its own.
    startingRename_ = true;
    titleEditor_->hide();
    title_->show();
    startingRename_ = false;
    refreshPaneName();
    refreshActionAvailability();
    if (restoreFocus) {
        // The find bar may have been closed during the rename; then the terminal gets the focus
        // even if the rename started from the search field.
        if (returnToFindAfterRename_ && findBar_->searchVisible()) TabbedWindow::makeFirstResponderOfWindow(findBar_->query());
        else focusTerminal();
    }
}

void TerminalPaneView::refreshHeaderColors() {
    const bool light = terminal_->profile().theme == TerminalTheme::light;
    const QColor text = light ? QColor(Qt::black) : QColor(Qt::white);
    const QColor field = light ? QColor(Qt::white) : QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor base = light ? QColor::fromRgbF(0.91f, 0.91f, 0.91f) : QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    // The selected header has the accent blended in, a little stronger on dark, where 0.25 is used
    // instead of 0.18.
    const QColor background = isSelected ? tinted(base, accent, light ? 0.18f : 0.25f) : base;
    // No accent is passed for an unselected pane, so selection shows in both the background and
    // this value.
    header_->setColors(background, isSelected ? std::optional<QColor>(accent) : std::nullopt);
    setTextColor(title_, text);
    setTextColor(activeLabel_, text);
    setTextColor(closeButton_, text);
    setTextColor(contextLabel_, contextBadgeColor(session_->context().access, light));
    // The field needs its own background besides the text colour, or the theme's text could be
    // unreadable on the application's default base colour.
    QPalette editor = titleEditor_->palette();
    editor.setColor(QPalette::Base, field);
    editor.setColor(QPalette::Text, text);
    titleEditor_->setPalette(editor);
}

void TerminalPaneView::refreshContextAppearance() {
    const PaneContext &context = session_->context();
    QString text;
    if (context.access != PaneAccess::off) {
        // With MCP off for the app the badge says so even if this pane grants access; the grant
        // itself is unchanged. A read grant that has been used gives "AI: Read · Used".
        if (!mcpEnabled) text = tr("AI: Off");
        else text = context.access == PaneAccess::read ? tr("AI: Read") : tr("AI: Control");
        if (mcpEnabled && mcpActivity) text += tr(" · Used");
    }
    contextLabel_->setText(text);
    // Visibility follows the pane's grant, not mcpEnabled, so a granted pane keeps its badge while
    // MCP is off.
    contextLabel_->setVisible(context.access != PaneAccess::off);
    setTextColor(contextLabel_, contextBadgeColor(context.access, terminal_->profile().theme == TerminalTheme::light));
    if (!mcpEnabled) {
        contextLabel_->setToolTip(tr("MCP is Off for this app. Open Vesk > MCP Connections to enable it."));
    } else {
        QStringList lines;
        if (!context.task.empty()) lines << QString::fromStdString(context.task);
        // An activity that is present but empty still counts as used in the badge, but adds no
        // line here.
        if (mcpActivity && !mcpActivity->isEmpty()) lines << *mcpActivity;
        // Escaped first, then line breaks become <br>. The other way round the tags would be
        // escaped and shown as text.
        contextLabel_->setToolTip(lines.join(QLatin1Char('\n')).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    // The access level takes part in deciding whether a lone pane shows its header.
    refreshPaneName();
}

// The actions menu.

void TerminalPaneView::rebuildActions() {
    if (actionsMenu_) {
        // The old menu may still be open or in the middle of a signal, so it is deleted later from
        // the event loop. Disconnected first, its show and hide signals no longer refresh the pane
        // for a menu already replaced.
        actionsMenu_->disconnect(this);
        actionsMenu_->deleteLater();
    }
    auto *menu = new QMenu(tr("Pane Actions"), this);
    menu->setToolTipsVisible(true);
    auto *title = menu->addAction(tr("Actions"));
    title->setVisible(false);

    auto addAction = [this, menu](TerminalAction action, const QString &title, const char *icon) {
        auto *item = menu->addAction(menuItemTitle(title));
        // The plain title is kept beside the text, because refreshActionShortcuts rewrites the
        // text each time the menu opens or closes.
        item->setProperty(titleProperty, menuItemTitle(title));
        item->setProperty(actionProperty, QString::fromUtf8(action.id().data(), static_cast<qsizetype>(action.id().size())));
        if (icon != nullptr) item->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
        connect(item, &QAction::triggered, this, [this, item] { performPaneAction(item); });
        return item;
    };
    auto actionTitle = [](TerminalAction action) {
        return QString::fromUtf8(action.title().data(), static_cast<qsizetype>(action.title().size()));
    };
    addAction(TerminalAction::splitRight, actionTitle(TerminalAction::splitRight), "view-split-left-right");
    addAction(TerminalAction::splitDown, actionTitle(TerminalAction::splitDown), "view-split-top-bottom");
    menu->addSeparator();
    addAction(TerminalAction::find, tr("Find…"), "edit-find");
    auto *rename = menu->addAction(tr("Rename Pane…"));
    connect(rename, &QAction::triggered, this, &TerminalPaneView::renamePane);
    // Renaming has no action id, so the item is recognised by this pointer when its availability
    // is refreshed.
    renameItem_ = rename;
    auto *swap = new QMenu(tr("Swap with…"), menu);
    swap->setToolTipsVisible(true);
    swapMenu_ = swap;
    swapMenuItem_ = menu->addMenu(swap);
    menu->addSeparator();
    addAction(TerminalAction::previousPane, actionTitle(TerminalAction::previousPane), nullptr);
    addAction(TerminalAction::nextPane, actionTitle(TerminalAction::nextPane), nullptr);
    menu->addSeparator();
    addAction(TerminalAction::closePane, actionTitle(TerminalAction::closePane), nullptr);
    menu->addSeparator();
    auto *context = menu->addAction(tr("Workspace Context…"));
    connect(context, &QAction::triggered, this, &TerminalPaneView::showContext);

    // The menu's delegate: current before it is shown, shortcut labels only while it is open.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        refreshActionAvailability();
        refreshSwapMenu();
        refreshActionShortcuts(true);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] { refreshActionShortcuts(false); });
    // The submenu refreshes again when it opens, as panes may have come or gone since the parent
    // menu was shown.
    connect(swap, &QMenu::aboutToShow, this, [this] {
        refreshActionAvailability();
        refreshSwapMenu();
    });

    // Set before the refreshes, which return early without a menu. By now the rename and swap
    // pointers also refer to the new menu, so none is left pointing into the old one.
    actionsMenu_ = menu;
    actions_->setActionsMenu(menu);
    refreshActionAvailability();
    refreshSwapMenu();
    const QString label = MainMenu::shortcutText(preferences_->value().shortcut(TerminalAction::closePane));
    closeButton_->setToolTip(tr("Close Pane (%1)").arg(label).toHtmlEscaped());
    actions_->setToolTip(tr("Rename, swap, split, find, navigate, or close this pane"));
}

void TerminalPaneView::refreshActionAvailability() {
    if (!actionsMenu_) return;
    const bool enabled = actions_->isEnabled();
    for (QAction *item : actionsMenu_->actions()) {
        // The swap entry is skipped because refreshSwapMenu enables it, depending on whether there
        // are destinations.
        if (item->isSeparator() || item == swapMenuItem_) continue;
        const QString raw = item->property(actionProperty).toString();
        if (item == renameItem_) item->setEnabled(enabled && !isRenamingPane_);
        if (raw.isEmpty()) continue;
        const std::optional<TerminalAction> action = TerminalAction::fromRawValue(raw.toStdString());
        if (!action) continue;
        // Without a splitAvailability callback there is assumed to be room. Only the two split
        // actions ask; the others depend on the button's state and, for previous and next, on the
        // pane count.
        bool room = true;
        if (*action == TerminalAction::splitRight && splitAvailability) room = splitAvailability(TerminalSplitAxis::columns);
        if (*action == TerminalAction::splitDown && splitAvailability) room = splitAvailability(TerminalSplitAxis::rows);
        const bool cycling = *action == TerminalAction::previousPane || *action == TerminalAction::nextPane;
        item->setEnabled(enabled && room && !(cycling && paneCount < 2));
        // Clearing the tooltip matters as much as setting it: the pane may have grown since the
        // last refresh.
        item->setToolTip(room ? QString() : splitRoomTip);
    }
}

void TerminalPaneView::refreshSwapMenu() {
    if (!swapMenu_) return;
    // Rebuilt from scratch each time. clear() also deletes the actions the submenu owns, so no
    // item for a pane that has gone remains.
    swapMenu_->clear();
    std::vector<SwapDestination> destinations;
    // With the actions off the list stays empty, which disables the submenu's entry below.
    if (actions_->isEnabled() && swapDestinations) destinations = swapDestinations();
    for (const SwapDestination &destination : destinations) {
        auto *item = swapMenu_->addAction(menuItemTitle(destination.title));
        item->setProperty(swapTargetProperty, QString::fromStdString(destination.id.string()));
        connect(item, &QAction::triggered, this, [this, item] { swapPane(item); });
    }
    if (swapMenuItem_) swapMenuItem_->setEnabled(!destinations.empty());
}

void TerminalPaneView::refreshActionShortcuts(bool visible) {
    if (!actionsMenu_) return;
    const TerminalPreferences &preferences = preferences_->value();
    for (QAction *item : actionsMenu_->actions()) {
        const std::optional<TerminalAction> action = TerminalAction::fromRawValue(item->property(actionProperty).toString().toStdString());
        if (!action) continue;
        // Only a label: a real shortcut on these items would fire beside the main menu's.
        QString text = item->property(titleProperty).toString();
        // Qt draws the part after a tab in the menu's shortcut column. The text starts from the
        // stored title each time, so repeated openings do not append a second shortcut.
        if (visible) text += QLatin1Char('\t') + MainMenu::shortcutText(preferences.shortcut(*action));
        item->setText(text);
    }
}

void TerminalPaneView::preferencesChanged() {
    // Updates the shortcut in the close tooltip as well; the header colours follow because they
    // depend on the terminal's profile theme.
    rebuildActions();
    refreshHeaderColors();
}

// Actions.

void TerminalPaneView::performPaneAction(QAction *item) {
    // Checked again here, as the state may have changed between showing the menu and triggering
    // the item.
    if (!actions_->isEnabled() || item == nullptr || !item->isEnabled()) return;
    const std::optional<TerminalAction> action = TerminalAction::fromRawValue(item->property(actionProperty).toString().toStdString());
    if (action && onAction) onAction(*action);
}

void TerminalPaneView::swapPane(QAction *item) {
    if (!actions_->isEnabled() || item == nullptr) return;
    // The target travels as text in the item's property; if it does not parse as an id, no swap is
    // requested.
    const std::optional<UUID> target = UUID::parse(item->property(swapTargetProperty).toString().toStdString());
    if (target && onSwap) onSwap(*target);
}

void TerminalPaneView::showContext() {
    if (onContext) onContext();
}

void TerminalPaneView::closePane() {
    // Follows the close button's own state, so a close asked for by name through performAction is
    // also refused while one is under way. The pane does not remove itself; the owner does that on
    // onAction.
    if (!closeButton_->isEnabled()) return;
    if (onAction) onAction(TerminalAction::closePane);
}

void TerminalPaneView::showFind() { findBar_->showFind(); }
void TerminalPaneView::hideFind() { findBar_->hideFind(); }
void TerminalPaneView::findNext() { findBar_->findNext(); }
void TerminalPaneView::findPrevious() { findBar_->findPrevious(); }
bool TerminalPaneView::searchVisible() const { return findBar_->searchVisible(); }
bool TerminalPaneView::hasFindFocus() const { return findBar_->hasFindFocus(); }
QLineEdit *TerminalPaneView::query() const { return findBar_->query(); }

bool TerminalPaneView::respondsToAction(std::string_view action) const {
    // Keep this list equal to the branches of performAction: a name missing here is reported as
    // unsupported although it would work, and one missing there does nothing.
    return action == "closePane:" || action == "renamePane:" || action == "showContext:" || action == "findNext:" ||
           action == "findPrevious:" || action == "hideFind:";
}

void TerminalPaneView::performAction(std::string_view action, QObject *) {
    if (action == "closePane:") closePane();
    else if (action == "renamePane:") renamePane();
    else if (action == "showContext:") showContext();
    else if (action == "findNext:") findNext();
    else if (action == "findPrevious:") findPrevious();
    else if (action == "hideFind:") hideFind();
}

} // namespace vesk
