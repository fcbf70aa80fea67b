#pragma once

// The pseudo-terminal half of the native layer: the process work that must happen between
// fork and execve, or that needs raw descriptors and process ids. No state, no allocation
// that outlives a call; failures are errno numbers.

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts `path` (used as given, no PATH search) on a new pseudo-terminal of `columns` x
// `rows` as the leader of a new session whose controlling terminal it is, in `directory`,
// with exactly `argv` and `envp`. Returns 0 with the child's pid and the master descriptor
// (close-on-exec, non-blocking, owned by the caller), or an errno; after a failure the
// child has been reaped and the descriptor written to `*master` is already closed.
int vesk_pty_spawn(const char *path, char *const argv[], char *const envp[], const char *directory,
                   uint16_t columns, uint16_t rows, pid_t *pid, int *master);

// Sets the window size; 0 or the errno of the ioctl.
int vesk_pty_resize(int master, uint16_t columns, uint16_t rows, uint16_t pixelWidth, uint16_t pixelHeight);

// Sends `signal` to the process group `pid` and to every other process of the session that
// `pid` leads. Does nothing unless `pid` is positive and still leads its session.
void vesk_pty_signal_session(pid_t pid, int signal);

#ifdef __cplusplus
}
#endif
