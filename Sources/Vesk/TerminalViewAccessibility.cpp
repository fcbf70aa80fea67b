// The accessibility side of the terminal view: every full redraw request marks the text model
// stale and schedules the coalesced notification; the model is rebuilt only when assistive
// technology reads it.

#include "Vesk/TerminalView.h"

namespace vesk {

void TerminalView::scheduleAccessibilityNotification() {
    accessibility_.markDirty();
    accessibility_.scheduleAccessibilityNotification();
}

} // namespace vesk
