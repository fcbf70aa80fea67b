#pragma once

// The About window's content: icon, name, tagline, version and build, developer, copyright,
// the "Legal" and "Copy App Info" buttons and a status line.

#include <QWidget>

#include <functional>

#include "Vesk/AboutAppInfo.h"

class QLabel;
class QPushButton;

namespace vesk {

class AboutContentView final : public QWidget {
    Q_OBJECT

public:
    AboutContentView(const AboutAppInfo &info, const QImage &icon, QWidget *parent = nullptr);

    using QWidget::update;
    // Version, developer and copyright from the record; the rest stays.
    void update(const AboutAppInfo &info);

    // "Legal" and "Copy App Info".
    void showLicense();
    void copyInfo();

    std::function<bool()> onCopy;
    std::function<void()> onLicense;

    QLabel *iconView() const { return iconView_; }
    QLabel *name() const { return name_; }
    QLabel *tagline() const { return tagline_; }
    QLabel *version() const { return version_; }
    QLabel *developer() const { return developer_; }
    QLabel *copyright() const { return copyright_; }
    QPushButton *licenseButton() const { return licenseButton_; }
    QPushButton *copyButton() const { return copyButton_; }
    QLabel *status() const { return status_; }

private:
    QLabel *iconView_;
    QLabel *name_;
    QLabel *tagline_;
    QLabel *version_;
    QLabel *developer_;
    QLabel *copyright_;
    QPushButton *licenseButton_;
    QPushButton *copyButton_;
    QLabel *status_;
};

} // namespace vesk
