#pragma once

// The view of one pane: shows one TerminalSession and feeds the user's input back into it. It
// sizes the session's grid from its own size and font, applies the profile's theme colours,
// follows preference changes and display sleep, and draws every frame, through the GPU surface
// or natively, with the cursor and blinking text blinking.
//
// This file and TerminalView.cpp hold the class, its construction, metrics, sizing and
// preferences; TerminalViewDrawing.cpp the draw, renderer choice, fallback, retry and blink;
// TerminalViewNative.cpp the native painting of a frame. Keyboard, mouse, clipboard, focus and
// accessibility live in their own TerminalView*.cpp files.
//
// The view is flipped: y grows downwards. A cell at column c, row r covers
// x = c * cellWidth + 10, y = r * cellHeight + 10. Main thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "Platform/NotificationCenter.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalFrame.h"
#include "TerminalCore/TerminalProfile.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/TerminalSize.h"
#include "TerminalRendering/RendererRecovery.h"
#include "TerminalRendering/TerminalFont.h"
#include "TerminalRendering/TerminalRenderError.h"
#include "Vesk/DisplayLifecycle.h"
#include "Vesk/Platform/Responder.h"
#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalClipboard.h"
#include "Vesk/TerminalFocusIndicator.h"
#include "Vesk/TerminalInputHost.h"
#include "Vesk/TerminalKeyInput.h"
#include "Vesk/TerminalPointerInput.h"
#include "Vesk/TerminalSurface.h"
#include "Vesk/ViewScheduler.h"

class QKeyEvent;
class QPainter;

namespace vesk {

class TerminalView final : public QWidget, public TerminalInputHost, public Responder {
    Q_OBJECT

public:
    static constexpr double inset = 10; // margin between the view's edge and the grid, in points

    struct Callbacks {
        std::function<bool()> voiceOverEnabled;                        // a screen reader runs
        std::function<bool(const TerminalView &view)> presentationActive; // whether blinking may run
        std::function<void(TerminalView &view, QKeyEvent *event)> textInterpreter;
    };

    // Without a profile, the store's default profile; without a store, the shared one. Sleep and
    // wake come from `workspaceNotifications`.
    TerminalView(std::shared_ptr<TerminalSession> session, std::optional<TerminalProfile> profile,
                 std::shared_ptr<PreferencesStore> preferences, NotificationCenter &workspaceNotifications, Callbacks callbacks = {},
                 QWidget *parent = nullptr);
    ~TerminalView() override;

    const std::shared_ptr<TerminalSession> &session() const { return session_; }
    const TerminalProfile &profile() const { return profile_; }
    const std::shared_ptr<const TerminalFont> &font() const { return font_; }
    double cellWidth() const { return cellWidth_; }
    double cellHeight() const { return cellHeight_; }
    const std::optional<TerminalSize> &previousSize() const { return previousSize_; }

    std::function<void()> onOutput; // after every session change (the pane view)
    std::function<void()> onFocus;  // when the view gains focus (the window controller)

    // The window controller's font steps: the font size plus `delta`, within 6 to 72 points.
    // True when the font changed.
    bool adjustFontSize(double delta);
    const std::optional<double> &fontSizeOverride() const { return fontSizeOverride_; }
    // The window controller sets none to return to the profile's size, then refreshes.
    void setFontSizeOverride(std::optional<double> size) { fontSizeOverride_ = size; }
    void refreshFontPresentation();

    // True asks for a full redraw: a new frame from the engine at the next draw.
    void setNeedsDisplay(bool needsDisplay);
    bool needsDisplay() const { return needsDisplay_; }

    // VESK_RENDERER when set ("metal" exactly selects the GPU), else the profile's preference.
    bool useMetal() const;
    // The GPU surface, while one exists.
    TerminalSurface *metalSurface() const { return metalSurface_; }
    const RendererRecovery &rendererRecovery() const { return rendererRecovery_; }
    void retireMetalSurface();
    void rendererFailed(const TerminalRenderError &error);

    bool blinkVisible() const { return blinkVisible_; }
    void resetBlink();

    // Seams for the application and the tests.
    // A surface made by the previous factory goes; the next draw makes one with this one.
    void setSurfaceFactory(TerminalSurfaceFactory factory) {
        retireMetalSurface();
        surfaceFactory_ = std::move(factory);
    }
    void setScheduler(std::shared_ptr<ViewScheduler> scheduler) { scheduler_ = std::move(scheduler); }
    // Where the renderer's three console lines go (the project's log by default).
    void setConsoleLog(std::function<void(const std::string &line)> log) { consoleLog_ = std::move(log); }

    // Parented into a shown top-level window.
    bool isInWindow() const;
    // The window's focus widget is this view (it need not be the active window).
    bool isFirstResponder() const;
    // The window's device pixel ratio, or 2 while the view is in no window.
    double backingScale() const;

    // The input parts (TerminalViewInput.cpp, TerminalViewFocus.cpp,
    // TerminalViewAccessibility.cpp).
    TerminalKeyInput &keyInput() { return keyInput_; }
    TerminalPointerInput &pointerInput() { return pointerInput_; }
    TerminalAccessibility &accessibility() { return accessibility_; }
    TerminalClipboard &clipboard() { return clipboard_; }
    const TerminalFocusIndicator &focusIndicator() const { return focusIndicator_; }

    // The edit actions "copy:", "paste:" and "selectAll:" on the action router's chain.
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    bool validateAction(std::string_view action, QAction *item) override;

    // What the input parts need of the view.
    TerminalSession &inputSession() override { return *session_; }
    QWidget &inputWidget() override { return *this; }
    double inputCellWidth() const override { return cellWidth_; }
    double inputCellHeight() const override { return cellHeight_; }
    std::optional<TerminalSize> inputGridSize() const override { return previousSize_; }
    double inputBackingScale() const override { return backingScale(); }
    bool inputHasWindow() const override { return isInWindow(); }
    void invalidateContent() override { requestFullRedraw(); }
    void clearAssistiveSelection() override { accessibility_.clearAssistiveSelection(); }
    TerminalAccessibility *inputAccessibility() override { return &accessibility_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Input (TerminalViewInput.cpp) and focus (TerminalViewFocus.cpp).
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    friend struct TerminalViewTestAccess;

    // The text attributes of one style in native drawing.
    struct TextStyle {
        std::uint16_t flags; // the cell flags' low six bits
        std::uint32_t color;
        friend bool operator==(const TextStyle &, const TextStyle &) = default;
    };
    struct TextStyleHash {
        std::size_t operator()(const TextStyle &style) const noexcept {
            return (static_cast<std::size_t>(style.flags) << 32) ^ style.color;
        }
    };
    struct TextAttributes {
        std::shared_ptr<const TerminalFont> font;
        QColor color;
    };
    // Errors handed to the session's onError: each operation reports a repeated failure once,
    // until it succeeds again.
    enum class Operation { frame, resize, colors };

    // Construction, metrics, sizing, preferences (TerminalView.cpp).
    static double profileFontSize(const TerminalProfile &profile);
    void refreshMetrics();
    void updateSize();
    bool restoreGridSize();
    void refreshPresentation();
    void settingsChanged();
    void inputWindowMoved();
    void viewDidMoveToWindow();
    void viewDidChangeBackingProperties();
    void checkWindowChange();
    void checkBackingChange();
    void invalidateCharacterCoordinates();
    void requestFullRedraw();
    void requestBlinkOnlyRedraw();
    void reportError(Operation operation, std::exception_ptr error);
    void operationSucceeded(Operation operation);
    void log(const std::string &line) const;

    // Drawing (TerminalViewDrawing.cpp).
    void draw(QPainter &painter, const QRect &dirty);
    void drawThroughSurface(QPainter &painter, const QRect &dirty, const TerminalFrame &frame);
    void makeSurfaceEarly();
    void adoptSurface(TerminalSurface *surface);
    void updateBlink(const TerminalFrame &frame);
    void blinkActivityChanged(const QObject *window);

    // Native painting (TerminalViewNative.cpp).
    const TextAttributes &attributes(const TerminalCell &cell);
    static TextStyle textStyle(const TerminalCell &cell); // the cache's key
    void drawNative(QPainter &painter, const TerminalFrame &frame, const QRectF &dirty);

    // Kept by other parts of the view (their own files).
    void setUpInput();
    bool acceptsShortcutOverride(const QKeyEvent &event) const;
    void refreshFocusIndicator();
    void refreshFocusIndicatorAppearance();
    void scheduleAccessibilityNotification();

    std::shared_ptr<TerminalSession> session_;
    TerminalProfile profile_;
    std::shared_ptr<PreferencesStore> preferences_;
    Callbacks callbacks_;

    std::optional<TerminalFrame> snapshot_;
    std::unique_ptr<ViewScheduler::Task> blinkTask_;
    bool blinkVisible_ = true;
    bool blinkOnlyRedraw_ = false;
    bool frameInvalidated_ = true;
    bool needsDisplay_ = false;

    TerminalSurface *metalSurface_ = nullptr;
    QPointer<QWidget> metalSurfaceWidget_;
    std::unique_ptr<DisplayLifecycle> displayLifecycle_;
    bool awaitingWakePresentation_ = false;
    RendererRecovery rendererRecovery_;
    std::unique_ptr<ViewScheduler::Task> rendererRetry_;

    // The input method's marked text (kept by the keyboard side), drawn at the cursor.
    QString marked_;

    std::shared_ptr<const TerminalFont> font_;
    std::optional<double> fontSizeOverride_;
    double cellWidth_ = 9;
    double cellHeight_ = 20;
    std::unordered_map<TextStyle, TextAttributes, TextStyleHash> attributesCache_;
    std::optional<TerminalSize> previousSize_;
    QSizeF previousMetrics_{0, 0};

    // The scale the metrics were last computed for, and the window they were computed in.
    double metricsScale_ = 0;
    QPointer<QWidget> window_;
    QPointer<QObject> watchedWindowHandle_;
    QMetaObject::Connection screenConnection_;
    bool hostedInWindow_ = false;
    bool reported_[3] = {false, false, false};

    NotificationCenter::Observation preferencesObservation_;
    TerminalSurfaceFactory surfaceFactory_ = makeTerminalSurface;
    std::shared_ptr<ViewScheduler> scheduler_ = ViewScheduler::standard();
    std::function<void(const std::string &)> consoleLog_;

    // Input, accessibility and focus (made after the widget, which they hold by reference).
    TerminalKeyInput keyInput_{*this};
    TerminalPointerInput pointerInput_{*this};
    TerminalAccessibility accessibility_{*this};
    TerminalClipboard clipboard_{*this, accessibility_};
    TerminalFocusIndicator focusIndicator_{*this};
    QKeyEvent *interpretingKeyEvent_ = nullptr; // the event a replaced text interpreter is given
    bool hasFirstResponderFocus_ = false;       // gained focus that no loss has ended yet
};

} // namespace vesk
