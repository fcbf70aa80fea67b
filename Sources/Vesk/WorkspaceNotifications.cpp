/*
 * Builds the one shared notification centre on first use.
 */
#include "WorkspaceNotifications.h"

namespace vesk {

NotificationCenter &workspaceNotificationCenter() {
    static NotificationCenter center;
    return center;
}

} // namespace vesk
