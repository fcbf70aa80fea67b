#include "terminal/search/page_text.h"

#include "lib/byte_sinks.h"
#include "terminal/formatter/page_formatter.h"

namespace quorvel::search::page_text {

namespace {

// The whole page as plain text, soft wraps joined and spaces counted as blanks.
formatter::PageFormatter pageRun(const page::Page &page) {
    formatter::PageFormatter pf;
    pf.page = &page;
    pf.options.format = formatter::Format::plain;
    pf.options.unwrap = true;
    pf.options.trim = true;
    return pf;
}

} // namespace

Result<void> format(const page::Page &page, lib::Allocator alloc, datastruct::ArrayList<std::uint8_t> &bytes,
                    datastruct::ArrayList<point::Coordinate> &map) {
    formatter::PageFormatter pf = pageRun(page);
    pf.point_map = formatter::PointMap{alloc, &map, map.len};
    lib::ListWriter writer(alloc, bytes);
    // What the run still holds back at the page's end is dropped.
    if (auto r = pf.formatWithState(writer); !r) return std::unexpected(r.error());
    return {};
}

std::size_t count(const page::Page &page) {
    lib::CountingWriter counter;
    (void)pageRun(page).formatWithState(counter);
    return counter.count;
}

} // namespace quorvel::search::page_text
