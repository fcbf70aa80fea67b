#pragma once

#include <string_view>

namespace quorvel::lib {

// A broken internal invariant: one line "thread <id> panic: <message>", a stack trace on
// standard error, then abort. There is no recovery path by design.
[[noreturn]] void panic(std::string_view message);

} // namespace quorvel::lib

// Checks an invariant in every build type; the message is the condition's text.
#define QUORVEL_ASSERT(cond)                                                                  \
    do {                                                                                     \
        if (!(cond)) [[unlikely]]                                                            \
            ::quorvel::lib::panic("assertion failed: " #cond " (" __FILE__ ")");            \
    } while (0)
