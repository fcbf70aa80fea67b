// The accessibility side of the terminal view. Notifications are posted only after assistive
// technology has read the text model; until that model exists nothing has read it.

#include "Vesk/TerminalView.h"

namespace vesk {

void TerminalView::scheduleAccessibilityNotification() {}

} // namespace vesk
