#include <QAccessible>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "Vesk/Platform/AccessibilityHiding.h"

using namespace vesk;

// Qt caches an accessible object once anything asks (AT-SPI asks as widgets appear), so hiding
// must win whether it comes before or after those objects exist, and wherever the widget moves.
TEST(AccessibilityHiding, HidesWhateverQtMadeBeforeAndFollowsANewParent) {
    for (const bool askedFirst : {false, true}) {
        SCOPED_TRACE(askedFirst ? "asked before hiding" : "hidden first");
        QWidget parent;
        auto *shown = new QWidget(&parent);
        auto *hidden = new QWidget(&parent);
        if (askedFirst) {
            ASSERT_EQ(QAccessible::queryAccessibleInterface(&parent)->childCount(), 2);
            ASSERT_EQ(QAccessible::queryAccessibleInterface(hidden)->role(), QAccessible::Client);
        }
        hideFromAccessibility(hidden);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&parent);
        ASSERT_EQ(iface->childCount(), 1);
        EXPECT_EQ(iface->child(0)->object(), shown);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(hidden)->state().invisible);

        QWidget other;
        auto *sibling = new QWidget(&other);
        ASSERT_EQ(QAccessible::queryAccessibleInterface(&other)->childCount(), 1);
        hidden->setParent(&other);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&other)->childCount(), 1);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&other)->child(0)->object(), sibling);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&parent)->childCount(), 1);
    }
}
