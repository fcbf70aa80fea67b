#pragma once

// A one-line plain-text label that cuts its text at the tail, with an ellipsis, to the width it
// is given, instead of asking for the width of the whole text.

#include <QLabel>

namespace vesk {

class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    // The text as drawn now (elided), for tests and accessibility.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vesk
