#pragma once

// The names of the application's shared notifications on the default notification centre.

#include <string_view>

namespace vesk::notifications {

// Posted by the preferences store, with itself as the object, after every successful save.
inline constexpr std::string_view veskPreferencesChanged = "VeskPreferencesChanged";
// Posted by a terminal view, with itself as the object, after it became first responder and
// when it leaves its window.
inline constexpr std::string_view veskTerminalFocusDidChange = "VeskTerminalFocusDidChange";
// Posted synchronously by a terminal view while it resigns first responder.
inline constexpr std::string_view veskTerminalWillLoseFocus = "VeskTerminalWillLoseFocus";

} // namespace vesk::notifications
