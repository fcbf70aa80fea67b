#pragma once

// The one About window of a run, made on first use and reused, and the Legal window it opens.

#include <QObject>
#include <QPointer>

#include <functional>

#include "Vesk/AboutAppInfo.h"

namespace vesk {

class AboutContentView;
class AboutPanel;

class AboutWindowController final : public QObject {
    Q_OBJECT

public:
    using InfoProvider = std::function<AboutAppInfo()>;

    AboutWindowController(const AboutAppInfo &info, InfoProvider infoProvider);
    ~AboutWindowController() override;

    // Shows the panel, key and in front.
    void showWindow();
    // Opens the Legal window, or brings the open one to the front as it was left.
    void showLicense();

    AboutContentView *content() const { return content_; }
    AboutPanel *window() const { return window_; }
    AboutPanel *licenseWindow() const { return licenseWindow_; }

    // The application icon.
    static QImage applicationIcon();

private:
    InfoProvider infoProvider_;
    AboutPanel *window_;
    AboutContentView *content_;
    AboutPanel *licenseWindow_ = nullptr;
};

} // namespace vesk
