// libvterm with its screen layer. The library keeps no scrollback of its own: it hands each
// row that leaves the top of the screen to the host, so this runner keeps them, as a host
// would, in a ring of `scrollback_rows` rows.

#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runners.h"
#include "workloads.h"

namespace vesk::bench::peers {
namespace {

struct Scrollback {
    std::vector<VTermScreenCell> cells = std::vector<VTermScreenCell>(scrollback_rows * columns);
    std::size_t next = 0;
};

int pushLine(int cols, const VTermScreenCell *cells, void *user) {
    auto &sb = *static_cast<Scrollback *>(user);
    const std::size_t n = static_cast<std::size_t>(cols) < columns ? static_cast<std::size_t>(cols) : columns;
    std::memcpy(&sb.cells[sb.next * columns], cells, n * sizeof(VTermScreenCell));
    sb.next = (sb.next + 1) % scrollback_rows;
    return 1;
}

int popLine(int, VTermScreenCell *, void *) { return 0; } // never resized, never asked

void discardOutput(const char *, std::size_t, void *) {} // no workload asks for replies

} // namespace

double feedLibvterm(std::span<const std::uint8_t> stream) {
    VTerm *vt = vterm_new(rows, columns);
    if (vt == nullptr) {
        std::fprintf(stderr, "vterm_new failed\n");
        std::exit(1);
    }
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, discardOutput, nullptr);
    VTermScreen *screen = vterm_obtain_screen(vt);
    Scrollback scrollback;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    callbacks.sb_popline = popLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += write_size) {
        const std::size_t len = stream.size() - at < write_size ? stream.size() - at : write_size;
        vterm_input_write(vt, reinterpret_cast<const char *>(stream.data() + at), len);
    }
    vterm_screen_flush_damage(screen);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    vterm_free(vt);
    return elapsed.count();
}

} // namespace vesk::bench::peers
