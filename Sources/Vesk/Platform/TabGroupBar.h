#pragma once

// The tab bar of a tab host: each tab's title in its window's attributed font and colour when
// the window has one, else in the bar's own.

#include <QTabBar>

#include <functional>

namespace vesk {

class TabbedWindow;

class TabGroupBar final : public QTabBar {
    Q_OBJECT

public:
    explicit TabGroupBar(std::function<TabbedWindow *(int)> windowAt, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    QSize tabSizeHint(int index) const override;

private:
    std::function<TabbedWindow *(int)> windowAt_;
};

} // namespace vesk
