#pragma once

// The terminal view as assistive technology reaches it through Qt's accessibility (AT-SPI on
// Linux): one read-only, multi-line text of the visible screen named "Terminal", without
// children, whose calls map onto the view's accessibility operations.

#include <QAccessibleWidget>

namespace vesk {

class TerminalAccessibility;

class TerminalAccessibleInterface final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    TerminalAccessibleInterface(QWidget *view, TerminalAccessibility &accessibility);

    // Makes these the interfaces of every widget that is a TerminalInputHost with accessibility.
    static void installFactory();

    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void *interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    // The range of the boundary unit holding `offset`: [start, end).
    bool unitAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;

    TerminalAccessibility &accessibility_;
};

} // namespace vesk
