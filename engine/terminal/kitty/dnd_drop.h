#pragma once

#include <cstdint>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::kitty::dnd_drop {

// The drop side of the drag-and-drop protocol, owned by the terminal once a program registers
// for drops. Only what the terminal itself needs is here until the protocol is built: creation,
// destruction and dropping a pending drop.
struct State {
    std::uint32_t registration_id = 0;
    bool chain = false;
    // A drop offered to the program and not yet finished.
    bool drop_pending = false;

    static Result<State *> create(lib::Allocator allocator) {
        State *state = allocator.create<State>();
        if (!state) return fail(Error::OutOfMemory);
        return state;
    }
    static void destroy(State *state, lib::Allocator allocator) { allocator.destroy(state); }

    // Full reset: a drop in progress is forgotten; the registration stays.
    void clearPendingDrop() { drop_pending = false; }
};

} // namespace quorvel::kitty::dnd_drop
