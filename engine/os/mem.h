#pragma once

#include <cstddef>

namespace quorvel::mem {

// Page advice for buffers that stay mapped while unused. Both take a page-aligned address and
// a non-zero length that is a multiple of 4096; anything else is a broken invariant.

// Maps the pages of fresh memory that is about to be written in full, in one call instead of
// a fault per page (two where a page is read before it is written). Never fails: a refused
// advice only means the pages come in as they are touched.
void prefault(void *address, std::size_t length);

// Lets the kernel take the pages back without unmapping them; their content is undefined
// afterwards (the kernel's zero pages once reclaimed). Never fails: a refused advice only
// means the memory stays resident.
void decommit(void *address, std::size_t length);

// Prepares decommitted pages for use again. The memory is usable either way.
void recommit(void *address, std::size_t length);

// The kernel's huge pages (2 MiB) suit this mapping: it is read at random all over. Only
// advice: a kernel without them, or one that refuses, leaves the pages as they are.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;
void preferHugePages(void *address, std::size_t length);

} // namespace quorvel::mem
