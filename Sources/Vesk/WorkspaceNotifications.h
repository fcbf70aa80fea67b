#pragma once

// The process's workspace notification centre: system and display sleep and wake arrive there
// (the application delegate's and every terminal view's display-sleep trackers listen on it).

#include "Platform/NotificationCenter.h"

namespace vesk {

NotificationCenter &workspaceNotificationCenter();

} // namespace vesk
