// Search and the formatter over random screens. A search kept running while output arrives
// must end with the matches of a search started afterwards; every match, written out as
// plain text, is the needle (ASCII letters compared without case); the formatter writes any
// selection in every format, and its vt output replays into a fresh terminal soundly.

#include <algorithm>
#include <cctype>
#include <vector>

#include "fuzz_support.h"

namespace {

using vesk::fuzz::fail;
using vesk::fuzz::require;

// Feeds and ticks until the search is done; a search that never ends is a hang.
void settle(QuorvelSearch *s) {
    for (int i = 0; i < 100000; ++i) {
        require(quorvel_search_feed(s) == QUORVEL_SUCCESS, "search feed");
        std::uint32_t state = 0;
        for (int k = 0; k < 8; ++k) {
            require(quorvel_search_tick(s, &state) == QUORVEL_SUCCESS, "search tick");
            if (state != QUORVEL_SEARCH_SEARCHING) break;
        }
        if (state == QUORVEL_SEARCH_DONE) return;
    }
    fail("search never finished");
}

std::vector<QuorvelSelection> matches(QuorvelSearch *s) {
    std::uint64_t total = 0;
    require(quorvel_search_get(s, QUORVEL_SEARCH_DATA_TOTAL, &total) == QUORVEL_SUCCESS, "total");
    std::vector<QuorvelSelection> items(total + 1);
    QuorvelSearchMatches list{items.data(), items.size(), 0};
    require(quorvel_search_get(s, QUORVEL_SEARCH_DATA_MATCHES, &list) == QUORVEL_SUCCESS, "matches");
    require(list.count == total, "match list as long as the total");
    items.resize(list.count);
    return items;
}

std::string format(QuorvelTerminal *t, const QuorvelSelection *sel, std::uint32_t f, bool unwrap, bool trim,
                   QuorvelResult *result = nullptr) {
    std::uint8_t *out = nullptr;
    std::uint64_t len = 0;
    const QuorvelFormatOptions options{sizeof options, f, unwrap, trim, sel};
    const QuorvelResult r = quorvel_terminal_selection_format_alloc(t, nullptr, &out, &len, options);
    if (result) *result = r;
    else require(r == QUORVEL_SUCCESS, "format");
    if (r != QUORVEL_SUCCESS) require(out == nullptr && len == 0, "nothing handed out on failure");
    std::string text(reinterpret_cast<const char *>(out), len);
    quorvel_free(nullptr, out, len);
    return text;
}

std::string folded(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Needles whose match reads back exactly: printable ASCII, no blanks at either end.
bool plainNeedle(std::string_view n) {
    if (n.empty() || n.front() == ' ' || n.back() == ' ') return false;
    for (const char c : n)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vesk::fuzz::Reader in(data, size);
    auto header = vesk::fuzz::Header::read(in);
    // Every cell is read back at least twice; larger screens only slow the run down.
    header.cols = std::min<std::uint16_t>(header.cols, 160);
    header.rows = std::min<std::uint16_t>(header.rows, 60);
    const std::string_view needle = in.bytes(in.byte() % 16);
    const std::uint8_t how = in.byte();
    vesk::fuzz::Terminal t(header);

    QuorvelSearch *running = nullptr;
    require(quorvel_search_new(nullptr, &running, t.handle) == QUORVEL_SUCCESS, "search");
    const QuorvelString n{reinterpret_cast<const std::uint8_t *>(needle.data()), needle.size()};
    require(quorvel_search_set(running, QUORVEL_SEARCH_OPT_NEEDLE, &n) == QUORVEL_SUCCESS, "needle");

    // Output in pieces between operation markers, the running search ticked between them.
    std::string_view output = in.rest();
    while (!output.empty()) {
        std::size_t end = output.find(vesk::fuzz::op_marker, 1);
        if (end == std::string_view::npos) end = output.size();
        t.run(output.substr(0, end), 1u << 30);
        output.remove_prefix(end);
        quorvel_search_feed(running);
        quorvel_search_tick(running, nullptr);
        if (how & 1) quorvel_search_set(running, QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr);
    }
    t.check();
    settle(running);

    QuorvelSearch *after = nullptr;
    require(quorvel_search_new(nullptr, &after, t.handle) == QUORVEL_SUCCESS, "search");
    require(quorvel_search_set(after, QUORVEL_SEARCH_OPT_NEEDLE, &n) == QUORVEL_SUCCESS, "needle");
    settle(after);
    const auto found = matches(after);
    const auto kept = matches(running);
    if (found.size() != kept.size())
        fail("a running search and a new one disagree",
             std::to_string(kept.size()) + " matches against " + std::to_string(found.size()));
    if (plainNeedle(needle)) {
        for (const QuorvelSelection &m : found) {
            const std::string text = format(t.handle, &m, QUORVEL_FORMAT_PLAIN, true, false);
            if (folded(text) != folded(needle)) fail("a match reads otherwise than its needle", text);
        }
    }
    for (int i = 0; i < 3; ++i) {
        quorvel_search_set(after, how & 2 ? QUORVEL_SEARCH_OPT_SELECT_PREVIOUS : QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr);
        std::uint64_t index = 0;
        if (quorvel_search_get(after, QUORVEL_SEARCH_DATA_SELECTED_INDEX, &index) == QUORVEL_SUCCESS)
            require(index < found.size(), "selected index among the matches");
    }
    quorvel_search_free(after);
    quorvel_search_free(running);

    // The formatter: the whole screen, and the selection the output or a search left.
    QuorvelSelection all{};
    const bool any = quorvel_terminal_select_all(t.handle, &all) == QUORVEL_SUCCESS;
    std::string replay;
    for (std::uint32_t f = 0; f < 3; ++f) {
        for (const QuorvelSelection *sel : {any ? static_cast<const QuorvelSelection *>(&all) : nullptr, static_cast<const QuorvelSelection *>(nullptr)}) {
            QuorvelResult r = QUORVEL_SUCCESS;
            const std::string text = format(t.handle, sel, f, how & 4, how & 8, &r);
            require(r == QUORVEL_SUCCESS || (r == QUORVEL_NO_VALUE && !sel), "format result");
            if (f == QUORVEL_FORMAT_VT && sel) replay = text;
        }
    }
    vesk::fuzz::Header fresh = header;
    fresh.options = 0;
    vesk::fuzz::Terminal again(fresh);
    again.write(replay);
    again.check();
    return 0;
}
