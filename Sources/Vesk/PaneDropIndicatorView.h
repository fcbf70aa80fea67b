#pragma once

// What a pane shows while another pane's header is dragged over it: an accent outline and a
// pill saying "Swap with " and the pane's name. It covers its pane and follows its size, never
// takes a click and is no accessibility element, so the pane below works as before.
//
// Main thread only.

#include <QString>
#include <QWidget>

namespace vesk {

class PaneDropIndicatorView final : public QWidget {
    Q_OBJECT

public:
    explicit PaneDropIndicatorView(QWidget *parent = nullptr);

    const QString &paneName() const { return paneName_; }
    void setPaneName(const QString &name);
    // Into `pane` above all of its children, covering it; null takes it out of any pane.
    void attach(QWidget *pane);

    // The label's text, and where the pill and the label go in a W by H indicator.
    QString label() const;
    QRectF pillRect(QSizeF labelSize) const;
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString paneName_;
};

} // namespace vesk
