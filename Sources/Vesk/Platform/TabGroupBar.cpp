/*
 * Sizes and draws the tabs of a host so that a title can use its window's own font and colour. The
 * callback turns a tab index into its window at every size query and repaint, so nothing about the
 * titles is stored here. The two overrides fit together: the size hint reserves room for the
 * title's font, and painting elides whatever still does not fit.
 */
#include "Vesk/Platform/TabGroupBar.h"

#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>

#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

TabGroupBar::TabGroupBar(std::function<TabbedWindow *(int)> windowAt, QWidget *parent)
    : QTabBar(parent), windowAt_(std::move(windowAt)) {}

QSize TabGroupBar::tabSizeHint(int index) const {
    QSize size = QTabBar::tabSizeHint(index);
    const TabbedWindow *window = windowAt_(index);
    if (window != nullptr && window->tabAttributedTitle()) {
        // Room for the title in its own font: a semibold title is wider than the bar's font.
        const QString text = tabText(index);
        const int own = QFontMetrics(window->tabAttributedTitle()->font).horizontalAdvance(text);
        const int bar = fontMetrics().horizontalAdvance(text);
        // Only ever widens: a title 120 px wide in its own font and 100 px in the bar's turns a
        // 150 px hint into 170 px.
        if (own > bar) size.rwidth() += own - bar;
    }
    return size;
}

void TabGroupBar::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        const QString text = option.text;
        // The style draws the shape and label without text; otherwise the title would appear
        // twice, once in the bar's font.
        option.text.clear();
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.drawControl(QStyle::CE_TabBarTabLabel, option);
        const QRect textRect = style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
        const TabbedWindow *window = windowAt_(i);
        painter.save();
        if (window != nullptr && window->tabAttributedTitle()) {
            painter.setFont(window->tabAttributedTitle()->font);
            painter.setPen(window->tabAttributedTitle()->color);
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
        }
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
        painter.restore();
    }
}

} // namespace vesk
