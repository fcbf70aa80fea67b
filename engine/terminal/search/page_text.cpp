#include "terminal/search/page_text.h"

#include "lib/byte_sinks.h"
#include "terminal/formatter/page_formatter.h"

namespace quorvel::search::page_text {

namespace {

// Appends what the formatter writes to a byte list.
class ListWriter final : public lib::Writer {
public:
    ListWriter(lib::Allocator alloc, datastruct::ArrayList<std::uint8_t> &out)
        : Writer({}, &ListWriter::drain), alloc_(alloc), out_(out) {}

private:
    static Result<std::size_t> drain(Writer &w, std::span<const std::span<const std::uint8_t>> data, std::size_t splat) {
        auto &self = static_cast<ListWriter &>(w);
        return lib::drainEach(w, data, splat,
                              [&](std::span<const std::uint8_t> bytes) { return self.out_.appendSlice(self.alloc_, bytes); });
    }
    lib::Allocator alloc_;
    datastruct::ArrayList<std::uint8_t> &out_;
};

// The whole page as plain text, soft wraps joined and trailing spaces dropped; what the run
// holds back at the page's end is not wanted.
formatter::PageFormatter run(const page::Page &page) {
    formatter::PageFormatter f;
    f.page = &page;
    f.options.format = formatter::Format::plain;
    f.options.unwrap = true;
    f.options.trim = true;
    return f;
}

} // namespace

Result<void> format(const page::Page &page, lib::Allocator alloc, datastruct::ArrayList<std::uint8_t> &bytes,
                    datastruct::ArrayList<point::Coordinate> &map) {
    formatter::PageFormatter f = run(page);
    f.point_map = formatter::PointMap{alloc, &map, map.len};
    ListWriter writer(alloc, bytes);
    if (auto r = f.formatWithState(writer); !r) return fail(r.error());
    return {};
}

std::size_t count(const page::Page &page) {
    lib::CountingWriter counter;
    (void)run(page).formatWithState(counter);
    return counter.count;
}

} // namespace quorvel::search::page_text
