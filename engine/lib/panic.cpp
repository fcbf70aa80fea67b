#include "lib/panic.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::lib {

void panic(std::string_view message) {
    const long tid = syscall(SYS_gettid);
    std::fprintf(stderr, "thread %ld panic: %.*s\n", tid, static_cast<int>(message.size()),
                 message.data());
    void *frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::abort();
}

} // namespace quorvel::lib
