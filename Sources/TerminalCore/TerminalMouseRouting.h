#pragma once

// Where each held button's gesture went: to the program as mouse reports or to local
// selection. The drags and the release of a button follow the decision made at its press,
// even when tracking or the selection modifier changes in between.

#include <unordered_map>
#include <vector>

#include "TerminalCore/TerminalMouse.h"

namespace vesk {

class TerminalMouseRouting {
public:
    TerminalMouseRouting() = default;

    // True when the event goes to the program. `forceSelection` is the user's request for
    // local selection (the view passes Shift).
    bool route(TerminalMouse::Action action, TerminalMouse::Button button, bool tracking, bool forceSelection);

    std::vector<TerminalMouse::Button> forwardedButtons() const; // in no particular order
    bool anyForwardedButton() const;
    void reset() { gestures_.clear(); }

    // For every held press: true when it went to the program.
    const std::unordered_map<TerminalMouse::Button, bool> &gestures() const { return gestures_; }

private:
    std::unordered_map<TerminalMouse::Button, bool> gestures_;
};

} // namespace vesk
