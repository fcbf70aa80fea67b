/*
 * Decides for each mouse event whether it goes to the program or to local selection. A press of
 * the left, right or middle button records the decision in gestures_, motion with that button
 * reads it, and the release reads and removes it. Motion or release without a recorded press
 * therefore stays local.
 */
#include "TerminalMouseRouting.h"

#include <algorithm>

namespace vesk {

bool TerminalMouseRouting::route(TerminalMouse::Action action, TerminalMouse::Button button, bool tracking,
                                 bool forceSelection) {
    using Button = TerminalMouse::Button;
    // Holds for new gestures only: a press recorded as true still sends its release to the program
    // if forceSelection has become true meanwhile.
    const bool forward = tracking && !forceSelection;
    switch (action) {
    case TerminalMouse::Action::press:
        // Wheel steps have no release, so they are never held.
        if (button == Button::left || button == Button::right || button == Button::middle) gestures_[button] = forward;
        return forward;
    case TerminalMouse::Action::release:
        if (auto it = gestures_.find(button); it != gestures_.end()) {
            // Copied out first, since erasing invalidates the iterator.
            const bool recorded = it->second;
            gestures_.erase(it);
            return recorded;
        }
        return false;
    case TerminalMouse::Action::motion:
        if (button == Button::none) return forward;
        if (auto it = gestures_.find(button); it != gestures_.end()) return it->second;
        return false;
    }
    return false;
}

std::vector<TerminalMouse::Button> TerminalMouseRouting::forwardedButtons() const {
    std::vector<TerminalMouse::Button> buttons;
    for (const auto &[button, forwarded] : gestures_)
        if (forwarded) buttons.push_back(button);
    return buttons;
}

bool TerminalMouseRouting::anyForwardedButton() const {
    return std::any_of(gestures_.begin(), gestures_.end(), [](const auto &entry) { return entry.second; });
}

} // namespace vesk
