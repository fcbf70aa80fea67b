// The settings window: one per process, made the first time it is asked for and only hidden when
// closed, so showing it again brings back the same unsaved draft where the user left it.

#include "Vesk/ApplicationDelegate.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "Vesk/PanelText.h"
#include "Vesk/SettingsView.h"

namespace vesk {

namespace {

// Hiding the settings window may leave the application with nothing on screen.
class SettingsWindowHidden final : public QObject {
public:
    SettingsWindowHidden(std::function<void()> hidden, QObject *parent) : QObject(parent), hidden_(std::move(hidden)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Hide && watched == parent() && hidden_) hidden_();
        return false;
    }

private:
    std::function<void()> hidden_;
};

} // namespace

void ApplicationDelegate::showSettings() {
    if (!settingsWindow_) {
        // Titled and closable: no resizing and no minimise button.
        auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                             Qt::WindowCloseButtonHint);
        window->setWindowTitle(QStringLiteral("Vesk Settings"));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(preferences_, window.get()));
        window->setFixedSize(SettingsView::contentWidth, SettingsView::contentHeight);
        QPointer<ApplicationDelegate> weakSelf(this);
        window->installEventFilter(new SettingsWindowHidden(
            [weakSelf] {
                if (weakSelf) weakSelf->terminateIfWindowless();
            },
            window.get()));
        panel_text::centreOnScreen(window.get());
        settingsWindow_ = std::move(window);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

} // namespace vesk
