#pragma once

#include <cstdint>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page.h"
#include "terminal/point.h"

// A page's text as the search reads it: the formatter's plain page run with soft-wrapped rows
// joined, trailing blanks and spaces dropped, every byte mapped to the cell it came from.
namespace quorvel::search::page_text {

// Appends the text of every row of `page` to `bytes` and one coordinate per byte to `map`.
// Line ends and blank cells still held back after the last row are dropped. OutOfMemory
// leaves both lists with what was appended before the failure.
Result<void> format(const page::Page &page, lib::Allocator alloc, datastruct::ArrayList<std::uint8_t> &bytes,
                    datastruct::ArrayList<point::Coordinate> &map);

// The number of bytes `format` would append, without building anything.
std::size_t count(const page::Page &page);

} // namespace quorvel::search::page_text
