#include "os/mem.h"

#include <sys/mman.h>

#include <cstdint>

#include "lib/panic.h"

namespace quorvel::mem {
namespace {

constexpr std::size_t page = 4096;

void checkRange(void *address, std::size_t length) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(address) % page == 0);
    QUORVEL_ASSERT(length != 0 && length % page == 0);
}

} // namespace

void decommit(void *address, std::size_t length) {
    checkRange(address, length);
    // A range that prefers huge pages could have them collapsed back in around the pages given
    // up, making them resident again.
    (void)::madvise(address, length, MADV_NOHUGEPAGE);
    // MADV_FREE keeps the pages until the kernel is short of memory, so a buffer taken back soon
    // costs no faults; kernels without it still honour MADV_DONTNEED.
    if (::madvise(address, length, MADV_FREE) == 0) return;
    (void)::madvise(address, length, MADV_DONTNEED);
}

void preferHugePages(void *address, std::size_t length) {
    checkRange(address, length);
    (void)::madvise(address, length, MADV_HUGEPAGE);
}

void recommit(void *address, std::size_t length) {
    checkRange(address, length);
    // Freed anonymous pages come back on the next touch (the old content or zero pages), so
    // there is nothing to ask of the kernel.
}

void prefault(void *address, std::size_t length) {
    checkRange(address, length);
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(address, length, MADV_POPULATE_WRITE);
#endif
}

} // namespace quorvel::mem
