// The focus ring's side of the terminal view. Until the ring exists there is nothing to refresh.

#include "Vesk/TerminalView.h"

namespace vesk {

void TerminalView::refreshFocusIndicator() {}
void TerminalView::refreshFocusIndicatorAppearance() {}

} // namespace vesk
