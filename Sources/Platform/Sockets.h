#pragma once

// What the local server needs of Unix-domain sockets beyond plain POSIX calls.

#include <sys/types.h>

#include <optional>

namespace vesk::Sockets {

// The effective user id of the process at the other end of a connected Unix-domain stream
// socket, as it was when that process connected (SO_PEERCRED); none when it cannot be read.
std::optional<uid_t> peerUserID(int fd);

} // namespace vesk::Sockets
