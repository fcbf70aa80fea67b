#pragma once

// The soft capsule behind the selected tab of a tab bar: a child of the bar that covers it,
// lets every click through to the tabs, is hidden from assistive technology and draws nothing
// while its group, the selected tab or a tab per window cannot be found.

#include <QPointer>
#include <QWidget>

#include <optional>

namespace vesk {

class TabGroup;

class NativeTabSelectionView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 1;
    // Capsules no wider or higher than this are not drawn.
    static constexpr int smallest = 4;

    explicit NativeTabSelectionView(QWidget *tabBar = nullptr);

    TabGroup *group() const { return group_.data(); }
    void setGroup(TabGroup *group);

    // Where the capsule is drawn now, in the view's coordinates; none when nothing is drawn.
    std::optional<QRect> capsuleRect() const;
    static QColor capsuleColor();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<TabGroup> group_;
};

} // namespace vesk
