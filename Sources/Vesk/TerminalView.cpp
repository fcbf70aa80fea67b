/*
 * Keeps a terminal pane's grid, font, colours and window state in step with its session. Font size
 * and device pixel ratio give the cell size in refreshMetrics, and updateSize divides the widget's
 * area by it and resizes the session, so the two run in that order. Session output, preference
 * changes and display wake end in a full redraw request, while window, screen and ratio changes
 * are noticed through events and an event filter and lead back to the same two steps. Failures
 * from the session are caught here and handed to its onError later, from the main queue.
 */
#include "TerminalView.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "TerminalCore/Notifications.h"
#include "Vesk/TerminalAccessibleInterface.h"

namespace vesk {

namespace {

constexpr double defaultFontSize = 14;
// These two bound the user's font steps in adjustFontSize; a size that comes from the profile is
// clamped to TerminalProfile's own limits instead.
constexpr double minimumAdjustedFontSize = 6;
constexpr double maximumAdjustedFontSize = 72;
// Every view starts in the dark theme's background, whatever its theme, until it first draws.
constexpr QRgb placeholderBackground = 0x181B21;

// A variable that is set but empty gives an empty string, not nullopt. The value is copied, since
// a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> environmentValue(const char *name) {
    if (const char *value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

// Blinking may run only while the view is visible in an exposed window and the application is
// active. The platform window is null until the top-level has been created natively, hence the
// null check.
bool defaultPresentationActive(const TerminalView &view) {
    if (!view.isInWindow() || !view.isVisible()) return false;
    const QWindow *handle = view.window()->windowHandle();
    return handle != nullptr && handle->isExposed() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

TerminalView::TerminalView(std::shared_ptr<TerminalSession> session, std::optional<TerminalProfile> profile,
                           std::shared_ptr<PreferencesStore> preferences, NotificationCenter &workspaceNotifications,
                           Callbacks callbacks,
                           QWidget *parent)
    : QWidget(parent), session_(std::move(session)), profile_(TerminalProfile::builtInDefault()),
      preferences_(PreferencesStore::orShared(std::move(preferences))),
      callbacks_(std::move(callbacks)) {
    // Before anything names the view to assistive technology, which makes its interface.
    TerminalAccessibleInterface::installFactory();
    // Members are initialised in the order the class declares them, profile_ before preferences_,
    // so the store's default profile can only be read here in the body.
    profile_ = profile ? std::move(*profile) : preferences_->value().defaultProfile();
    if (!callbacks_.presentationActive) callbacks_.presentationActive = defaultPresentationActive;
    if (!callbacks_.voiceOverEnabled) callbacks_.voiceOverEnabled = [] { return false; };
    displayLifecycle_ = std::make_unique<DisplayLifecycle>(workspaceNotifications);
    // Gives refreshMetrics a font to keep if the family named in the environment does not resolve.
    font_ = TerminalFont::resolve(defaultFontSize, std::nullopt);

    resize(960, 600);
    // Qt then does not erase the widget before a paint, so painting has to cover the whole dirty
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(placeholderBackground));
    setPalette(palette);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAccessibleName("Terminal");

    // The callbacks below are held by other objects and may be called when the view is gone; each
    // checks this pointer first.
    QPointer<TerminalView> weak(this);
    session_->onChange = [weak] {
        if (!weak) return;
        weak->requestFullRedraw();
        if (weak->isInWindow() && !weak->marked_.isEmpty()) weak->invalidateCharacterCoordinates();
        if (weak->onOutput) weak->onOutput();
    };
    displayLifecycle_->onChange = [weak](bool suspended) {
        if (!weak) return;
        // Done on sleep and on wake alike, so no surface from before the sleep is used afterwards;
        // after a wake the next draw starts with a fresh recovery state.
        weak->retireMetalSurface();
        weak->resetBlink();
        if (suspended) {
            weak->awaitingWakePresentation_ = false;
            weak->log("Vesk display presentation suspended");
        } else {
            weak->awaitingWakePresentation_ = true;
            weak->rendererRecovery_.reset();
            weak->refreshMetrics();
            weak->updateSize();
            weak->requestFullRedraw();
        }
    };
    preferencesObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::veskPreferencesChanged), preferences_.get(), [weak](const Notification &) {
            if (weak) weak->settingsChanged();
        });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState) { blinkActivityChanged(qGuiApp); });

    setUpInput();
    // Metrics come before the surface. The grid size is not sent to the session from here: Qt
    // holds back the resize event of a hidden widget until it is shown, and updateSize runs then.
    refreshMetrics();
    makeSurfaceEarly();
}

TerminalView::~TerminalView() {
    if (session_) session_->onChange = nullptr;
}

// Metrics and sizing

double TerminalView::profileFontSize(const TerminalProfile &profile) {
    // NaN, infinite, zero and negative sizes fall through to the default of 14; other sizes are
    // clamped to the profile limits.
    if (std::isfinite(profile.fontSize) && profile.fontSize > 0) {
        return std::clamp(profile.fontSize, TerminalProfile::minimumFontSize, TerminalProfile::maximumFontSize);
    }
    return defaultFontSize;
}

// A view that is itself the top-level counts as being in no window, even when it is shown.
bool TerminalView::isInWindow() const {
    const QWidget *top = window();
    return top != this && top->isVisible();
}

bool TerminalView::isFirstResponder() const {
    const QWidget *top = window();
    return top != this && top->focusWidget() == this;
}

double TerminalView::backingScale() const { return isInWindow() ? devicePixelRatioF() : 2.0; }

void TerminalView::refreshMetrics() {
    const double size = fontSizeOverride_ ? *fontSizeOverride_ : profileFontSize(profile_);
    // Read on every refresh; profiles carry no family.
    if (auto resolved = TerminalFont::resolve(size, environmentValue("VESK_FONT_FAMILY"))) font_ = std::move(resolved);
    const double scale = backingScale();
    metricsScale_ = scale;
    // Rounded up to whole device pixels so that columns start on pixel edges: an advance of 8.43
    // at scale 2 is 16.86 pixels, which becomes 17, or 8.5 points. The height below is rounded to
    // whole points instead, whatever the scale.
    cellWidth_ = std::ceil(font_->advance(u"M") * scale) / scale;
    cellHeight_ = std::ceil(font_->ascender() - font_->descender() + font_->leading() + 3.0);
    // Cached entries hold the font they were made with, so they must go when the font may have
    // changed.
    attributesCache_.clear();
    const bool light = profile_.theme == TerminalTheme::light;
    try {
        // The dark theme's second colour is the same value as placeholderBackground; change the
        // two together.
        session_->engine().setColors(light ? 0x20242B : 0xDCE0E8, light ? 0xF7F8FA : 0x181B21);
        operationSucceeded(Operation::colors);
    } catch (const std::exception &) {
        reportError(Operation::colors, std::current_exception());
    }
}

void TerminalView::updateSize() {
    // Bounded before truncation so that no width overflows the conversion; the size clamps.
    const auto cells = [](double extent, double cell) {
        // The inset is taken off both sides and a partial cell is dropped: 960 wide with 8.5-point
        // cells is 940 / 8.5 = 110.6, so 110 columns. A view smaller than its margins still gets
        // one cell.
        return static_cast<long>(std::clamp((extent - 2 * inset) / cell, 1.0, 1e6));
    };
    const TerminalSize size(cells(width(), cellWidth_), cells(height(), cellHeight_));
    const double scale = backingScale();
    const QSizeF metrics(cellWidth_ * scale, cellHeight_ * scale);
    // Cell pixels count as well as the grid, since a new font or scale can leave the same number
    // of rows and columns. Both values are stored only after the resize succeeds, so a failed one
    // is tried again at the next call.
    if (previousSize_ == size && previousMetrics_ == metrics) return;
    try {
        session_->resize(size, static_cast<std::uint32_t>(metrics.width()), static_cast<std::uint32_t>(metrics.height()));
        previousSize_ = size;
        previousMetrics_ = metrics;
        operationSucceeded(Operation::resize);
    } catch (const std::exception &) {
        reportError(Operation::resize, std::current_exception());
    }
}

// A program that switches the column mode (DECCOLM) resizes the engine by itself, but the pane
// keeps its grid and the child its window size: the engine is given the pane's grid again, so
// nothing is drawn past the pane's edge and the engine wraps where the child expects. True when
// the engine took it.
bool TerminalView::restoreGridSize() {
    // Nothing to restore until updateSize has succeeded once. The session is called directly
    // because updateSize would see an unchanged size and return early.
    if (!previousSize_) return false;
    try {
        session_->resize(*previousSize_, static_cast<std::uint32_t>(previousMetrics_.width()),
                         static_cast<std::uint32_t>(previousMetrics_.height()));
        operationSucceeded(Operation::resize);
        return true;
    } catch (const std::exception &) {
        reportError(Operation::resize, std::current_exception());
        return false;
    }
}

bool TerminalView::adjustFontSize(double delta) {
    if (!std::isfinite(delta)) return false;
    const double current = font_->pointSize();
    // A step past a limit stops at it: 70 plus 5 gives 72, and a further step up returns false
    // without a redraw.
    const double size = std::clamp(current + delta, minimumAdjustedFontSize, maximumAdjustedFontSize);
    if (size == current) return false;
    // Landing on the profile's size drops the override: with a profile size of 14, one step up to
    // 15 sets it and one step back clears it, and the view follows the profile again.
    if (size == profileFontSize(profile_)) {
        fontSizeOverride_.reset();
    } else {
        fontSizeOverride_ = size;
    }
    refreshFontPresentation();
    return true;
}

void TerminalView::refreshFontPresentation() {
    refreshPresentation();
    if (isInWindow() && !marked_.isEmpty()) invalidateCharacterCoordinates();
}

// A change of font size, theme or renderer: the GPU gets a fresh chance at once.
void TerminalView::refreshPresentation() {
    // The order matters: updateSize needs the cell size that refreshMetrics has just computed, and
    // the redraw then asks for a frame at the new grid.
    retireMetalSurface();
    rendererRecovery_.reset();
    refreshMetrics();
    updateSize();
    requestFullRedraw();
}

void TerminalView::settingsChanged() {
    std::optional<TerminalProfile> stored = preferences_->profile(profile_.id);
    if (!stored || *stored == profile_) return; // a deleted profile leaves the view on its last one
    const TerminalProfile previous = std::exchange(profile_, std::move(*stored));
    if (!(previous.fontSize == profile_.fontSize)) { // NaN counts as different
        // A new size in the profile replaces one the user set by stepping; a change of theme or
        // renderer alone keeps it.
        fontSizeOverride_.reset();
        refreshPresentation();
    } else if (previous.theme != profile_.theme || previous.renderer != profile_.renderer) {
        refreshPresentation();
    }
}

// Redraw requests and errors

void TerminalView::setNeedsDisplay(bool needsDisplay) {
    // A full request overrides a pending blink-only one. Passing false only lowers the flag; a
    // paint already queued with Qt still arrives.
    if (needsDisplay) {
        frameInvalidated_ = true;
        blinkOnlyRedraw_ = false;
        scheduleAccessibilityNotification();
        needsDisplay_ = true;
        update();
    } else {
        needsDisplay_ = false;
    }
}

void TerminalView::requestFullRedraw() { setNeedsDisplay(true); }

void TerminalView::requestBlinkOnlyRedraw() {
    // frameInvalidated_ is left alone, so an earlier request for a new frame is not lost.
    blinkOnlyRedraw_ = true;
    needsDisplay_ = true;
    update();
}

void TerminalView::reportError(Operation operation, std::exception_ptr error) {
    // Presenting the error opens an alert: never from inside a paint or a layout, and once per
    // failing operation rather than once per redraw.
    bool &reported = reported_[static_cast<int>(operation)];
    if (reported) return;
    reported = true;
    // Only the session is captured, and weakly: the error is still delivered if the view goes
    // first, and dropped if the session does.
    std::weak_ptr<TerminalSession> session = session_;
    MainQueue::shared()->async([session, error] {
        auto live = session.lock();
        if (!live || !live->onError) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &failure) {
            live->onError(failure);
        }
    });
}

// Re-arms reporting: two failures, a success and another failure give two reports, not three.
void TerminalView::operationSucceeded(Operation operation) { reported_[static_cast<int>(operation)] = false; }

void TerminalView::log(const std::string &line) const {
    if (consoleLog_) {
        consoleLog_(line);
    } else {
        Log("Renderer").info(line);
    }
}

void TerminalView::invalidateCharacterCoordinates() { QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle); }

void TerminalView::inputWindowMoved() {
    if (isInWindow() && !marked_.isEmpty()) invalidateCharacterCoordinates();
}

// View lifecycle

void TerminalView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The surface's widget is in no layout, so it has to be resized by hand to keep covering the
    // view.
    if (metalSurfaceWidget_) metalSurfaceWidget_->setGeometry(rect());
    // Runs before updateSize so that the grid is computed from cells measured at the current
    // scale.
    checkBackingChange();
    updateSize();
    if (isInWindow() && !marked_.isEmpty()) invalidateCharacterCoordinates();
    refreshFocusIndicator();
}

void TerminalView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshFocusIndicatorAppearance();
}

bool TerminalView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        checkWindowChange();
        break;
    case QEvent::ShortcutOverride:
        // Keys belong to the terminal before any window shortcut; Super keys to the menus.
        if (acceptsShortcutOverride(*static_cast<QKeyEvent *>(event))) {
            // Accepting this event makes Qt send the key on as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
        break;
    default: break;
    }
    return QWidget::event(event);
}

bool TerminalView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_.data()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            checkWindowChange();
            if (event->type() == QEvent::Show) blinkActivityChanged(window_);
            break;
        case QEvent::Move: inputWindowMoved(); break;
        default: break;
        }
    } else if (watched == watchedWindowHandle_.data() && event->type() == QEvent::Expose) {
        // Exposure stands in for the window's occlusion state.
        blinkActivityChanged(window_);
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalView::checkWindowChange() {
    QWidget *top = window() != this ? window() : nullptr;
    if (top != window_.data()) {
        if (window_) window_->removeEventFilter(this);
        if (watchedWindowHandle_) watchedWindowHandle_->removeEventFilter(this);
        window_ = top;
        // Cleared so that the block below attaches to the new window's handle, now or at a later
        // call once that handle exists.
        watchedWindowHandle_ = nullptr;
        if (top != nullptr) top->installEventFilter(this);
    }
    // The platform window exists only once the top-level has been shown.
    if (window_ && window_->windowHandle() != nullptr && watchedWindowHandle_.data() != window_->windowHandle()) {
        QWindow *handle = window_->windowHandle();
        handle->installEventFilter(this);
        watchedWindowHandle_ = handle;
        // Ends the connection to the previous handle, so a screen change is followed for one
        // window at a time.
        disconnect(screenConnection_);
        screenConnection_ = connect(handle, &QWindow::screenChanged, this, [this] { checkBackingChange(); });
    }
    const bool inWindow = isInWindow();
    // Several events can lead here for a single move; comparing with the stored state runs
    // viewDidMoveToWindow only when the answer changes.
    if (inWindow != hostedInWindow_) {
        hostedInWindow_ = inWindow;
        viewDidMoveToWindow();
    }
}

void TerminalView::viewDidMoveToWindow() {
    resetBlink();
    if (!isInWindow()) {
        NotificationCenter::defaultCenter().post(notifications::veskTerminalFocusDidChange, this);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
    // Outside a window the scale is taken as 2, so entering one on a display with ratio 1 measures
    // again: the 8.43 advance then gives 9 points instead of 8.5.
    checkBackingChange();
    updateSize();
    refreshFocusIndicator();
}

void TerminalView::checkBackingChange() {
    // Qt has no event for a changed device pixel ratio: compare with the scale last measured at.
    if (backingScale() != metricsScale_) viewDidChangeBackingProperties();
}

void TerminalView::viewDidChangeBackingProperties() {
    refreshMetrics();
    updateSize();
    if (isInWindow() && !marked_.isEmpty()) invalidateCharacterCoordinates();
    refreshFocusIndicator();
}

} // namespace vesk
