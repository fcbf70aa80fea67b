#pragma once

// Decorative widgets that assistive technology never meets. Qt gives every widget an accessible
// object, and a plain widget's object lists all its child widgets. A hidden widget's object is
// invisible, without role, text, extent, actions or children; the plain widget holding it
// leaves it out of its children, so a client walking the tree (AT-SPI on Linux) or asking what
// lies at a point never reaches it. Parents with their own accessible object (a tab bar lists
// only its tabs) do not list such widgets anyway.
//
// Main thread only.

class QObject;
class QWidget;

namespace vesk {

// Marks `widget` (before or after it has its parent); objects Qt had already made for it, or
// for its parent, are dropped so that the next request gets the hiding ones.
void hideFromAccessibility(QWidget *widget);
bool isHiddenFromAccessibility(const QObject *object);

} // namespace vesk
