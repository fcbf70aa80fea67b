/*
 * Lays out a fixed-width column of icon, labels and buttons and reports the result of copying in a
 * status line. The constructor builds the widgets and the layout, then calls update, which fills
 * in the text that varies and fixes the height to fit. Button clicks go to showLicense and
 * copyInfo, which hand the work to the onLicense and onCopy callbacks set by the owner.
 */
#include "Vesk/AboutContentView.h"

#include "Vesk/PanelText.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int viewWidth = 420;
constexpr int margin = 24;
constexpr int wrapWidth = viewWidth - 2 * margin; // 372

QLabel *label(QWidget *parent, int pixelSize, bool bold, bool secondary, bool wraps) {
    QLabel *result = panel_text::label(QString(), parent, {pixelSize, bold, secondary, wraps});
    result->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (wraps) result->setMaximumWidth(wrapWidth);
    // Labels keep their height however the window is squeezed.
    result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return result;
}

} // namespace

AboutContentView::AboutContentView(const AboutAppInfo &info, const QImage &icon, QWidget *parent) : QWidget(parent) {
    iconView_ = new QLabel(this);
    iconView_->setFixedSize(80, 80);
    iconView_->setPixmap(QPixmap::fromImage(icon.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    iconView_->setAlignment(Qt::AlignCenter);
    iconView_->setAccessibleName(QStringLiteral("Vesk"));
    iconView_->setObjectName(QStringLiteral("about.icon"));

    name_ = label(this, 26, true, false, false);
    name_->setText(QStringLiteral("Vesk"));
    tagline_ = label(this, 13, false, true, false);
    tagline_->setText(QStringLiteral("A native terminal for Linux."));
    version_ = label(this, 12, false, true, false);
    version_->setObjectName(QStringLiteral("about.version"));
    developer_ = label(this, 12, false, false, true);
    developer_->setObjectName(QStringLiteral("about.developer"));
    copyright_ = label(this, 11, false, true, true);
    copyright_->setObjectName(QStringLiteral("about.copyright"));
    licenseButton_ = new QPushButton(QStringLiteral("Legal"), this);
    licenseButton_->setObjectName(QStringLiteral("about.license"));
    // Push buttons inside a dialog are auto-default, so without this Enter could press one of
    // them.
    licenseButton_->setAutoDefault(false);
    copyButton_ = new QPushButton(QStringLiteral("Copy App Info"), this);
    copyButton_->setObjectName(QStringLiteral("about.copy"));
    copyButton_->setAutoDefault(false);
    status_ = label(this, 11, false, true, false);
    // The line is empty until the first copy. Its fixed height reserves the row, so the message
    // does not change the height that update computed.
    status_->setFixedHeight(16);
    status_->setObjectName(QStringLiteral("about.status"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, 24, margin, 16);
    layout->setSpacing(0);
    layout->addWidget(iconView_, 0, Qt::AlignHCenter);
    // Each number is the gap above its widget. With the layout's spacing at 0 these are the whole
    // distances, for example 12 pixels between icon and name.
    const std::pair<QWidget *, int> below[] = {{name_, 12},          {tagline_, 4},        {version_, 8},
                                               {developer_, 20},     {copyright_, 6},      {licenseButton_, 20},
                                               {copyButton_, 8},     {status_, 8}};
    for (const auto &[widget, gap] : below) {
        layout->addSpacing(gap);
        layout->addWidget(widget);
    }
    setFixedWidth(viewWidth);

    connect(licenseButton_, &QPushButton::clicked, this, &AboutContentView::showLicense);
    connect(copyButton_, &QPushButton::clicked, this, &AboutContentView::copyInfo);

    // Has to come after the layout is filled, because update measures the height through layout().
    update(info);
}

void AboutContentView::update(const AboutAppInfo &info) {
    version_->setText(QStringLiteral("Version %1 (%2)").arg(QString::fromStdString(info.version),
                                                            QString::fromStdString(info.build)));
    developer_->setText(QStringLiteral("Developed by ") + QString::fromStdString(info.developer));
    copyright_->setText(QString::fromStdString(info.copyright));
    // Exactly 420 wide; the height follows the wrapped labels.
    QLayout *content = layout();
    // Wrapped labels make the height depend on the width, so it is asked for at 420. The plain
    // size hint serves when no item's height depends on its width.
    const int height = content->hasHeightForWidth() ? content->totalHeightForWidth(viewWidth) : content->totalSizeHint().height();
    setFixedHeight(height);
}

void AboutContentView::showLicense() {
    if (onLicense) onLicense();
}

void AboutContentView::copyInfo() {
    // With no callback set this counts as a failed copy and shows the failure text.
    const bool copied = onCopy && onCopy();
    status_->setText(copied ? QStringLiteral("App info copied.") : QStringLiteral("Could not copy app info."));
    // Passes the new status text on to assistive technology, since the label does not take the
    // focus.
    QAccessibleValueChangeEvent event(status_, status_->text());
    QAccessible::updateAccessibility(&event);
}

} // namespace vesk
