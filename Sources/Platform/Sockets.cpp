/*
 * Reads a socket peer's user id from the kernel.
 */
#include "Sockets.h"

#include <sys/socket.h>

namespace vesk::Sockets {

std::optional<uid_t> peerUserID(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A shorter reply would leave credentials partly unfilled.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace vesk::Sockets
