#pragma once

// The X server connection of the running application, or null when it does not run on X
// (offscreen tests, other platforms).

#include <xcb/xcb.h>

namespace vesk {

xcb_connection_t *xcbConnection();

} // namespace vesk
