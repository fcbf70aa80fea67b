#pragma once

// Secure keyboard input on X: the key window takes a keyboard grab, so no other client receives
// or can take the keyboard while a terminal has it; our own windows still get their keys
// (owner events). Statuses are 0 on success, else the grab's X status (1 already grabbed,
// 2 invalid time, 3 not viewable, 4 frozen) or -1 when there is no X window to grab.

#include <cstdint>

namespace vesk::SecureInput {

std::int32_t enable();
std::int32_t disable();

} // namespace vesk::SecureInput
