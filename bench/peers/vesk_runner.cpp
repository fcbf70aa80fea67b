// Our engine through its C interface, set up as the application sets up a session's terminal.
// Built only once the engine's header declares the terminal functions (see CMakeLists.txt).

#include "quorvel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "runners.h"
#include "workloads.h"

namespace vesk::bench::peers {
namespace {

// The handle type is whatever the releasing function takes, so this file does not care
// whether the header names the record or a pointer to it.
template <typename F> struct FirstParameter;
template <typename R, typename P, typename... Rest> struct FirstParameter<R(P, Rest...)> {
    using type = P;
};
using Handle = FirstParameter<decltype(quorvel_terminal_free)>::type;

#ifdef VESK_PEERS_HAVE_TERMINAL_SET
constexpr std::uint32_t option_scrollback_bytes = 27; // u64
constexpr std::uint32_t option_scrollback_limit = 28; // u64 rows
constexpr std::uint64_t application_scrollback_bytes = 16 * 1024 * 1024;

void set(Handle terminal, std::uint32_t option, std::uint64_t value) {
    if (quorvel_terminal_set(terminal, option, &value) != 0) {
        std::fprintf(stderr, "quorvel_terminal_set(%u) failed\n", option);
        std::exit(1);
    }
}
#endif

} // namespace

const char *veskCaveat() {
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    return nullptr;
#else
    return "vesk: quorvel_terminal_set is not there yet, so its scrollback is the engine's default";
#endif
}

double feedVesk(std::span<const std::uint8_t> stream) {
    Handle terminal{};
    if (quorvel_terminal_new(nullptr, &terminal, columns, rows) != 0) {
        std::fprintf(stderr, "quorvel_terminal_new failed\n");
        std::exit(1);
    }
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    set(terminal, option_scrollback_bytes, application_scrollback_bytes);
    set(terminal, option_scrollback_limit, scrollback_rows);
#endif

    // The interface cuts writes into 4,096-byte slices itself; writing in pty-sized pieces
    // keeps the call pattern the same as the peers'.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += write_size) {
        const std::size_t len = stream.size() - at < write_size ? stream.size() - at : write_size;
        quorvel_terminal_vt_write(terminal, stream.data() + at, len);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    quorvel_terminal_free(terminal);
    return elapsed.count();
}

} // namespace vesk::bench::peers
