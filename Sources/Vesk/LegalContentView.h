#pragma once

// The Legal window's content: a choice of two pages ("Vesk" and "Third-Party Notices"), on
// the second a choice of notice, and the text.

#include <QWidget>

#include "Vesk/LegalNotices.h"

class QComboBox;
class QPlainTextEdit;
class QTabBar;

namespace vesk {

class LegalContentView final : public QWidget {
    Q_OBJECT

public:
    explicit LegalContentView(LegalNotices notices, QWidget *parent = nullptr);

    // Shows the page and notice chosen: the action of both choices.
    void selectionChanged();

    QTabBar *sections() const { return sections_; }
    QComboBox *component() const { return component_; }
    QPlainTextEdit *text() const { return text_; }
    const LegalNotices &notices() const { return notices_; }

private:
    QTabBar *sections_;
    QComboBox *component_;
    QPlainTextEdit *text_;
    LegalNotices notices_;
};

} // namespace vesk
