/*
 * Keeps the drop side's MIME lists and drop data, and assembles lists that arrive in chunks. Both
 * list calls gather bytes until a chunk comes without `more`, and only then return an event that
 * notifies. registerMimes is told by its caller when a list starts, while acceptStatus remembers
 * it in accept_open. Memory comes from the allocator passed to each call, so one State must be
 * given the same allocator throughout.
 */
#include "terminal/kitty/dnd_drop.h"

#include <cstring>

namespace quorvel::kitty::dnd_drop {

Result<void> ByteList::append(lib::Allocator allocator, std::span<const std::uint8_t> bytes) {
    const std::size_t needed = len + bytes.size();
    if (needed > capacity) {
        // An empty list given 100 bytes gets 100 + 50 + 128 = 278, so small chunks that follow
        // need no new block.
        const std::size_t grown = needed + needed / 2 + 128;
        auto *memory = static_cast<std::uint8_t *>(allocator.alloc(grown, 1));
        // The old block is still in place here, so a failed append leaves the list unchanged.
        if (!memory) return fail(Error::OutOfMemory);
        if (len > 0) std::memcpy(memory, data, len);
        if (data) allocator.free(data, capacity, 1);
        data = memory;
        capacity = grown;
    }
    if (!bytes.empty()) std::memcpy(data + len, bytes.data(), bytes.size());
    len = needed;
    return {};
}

void ByteList::free(lib::Allocator allocator) {
    if (data) allocator.free(data, capacity, 1);
    *this = ByteList{};
}

Result<State *> State::create(lib::Allocator allocator) {
    State *state = allocator.create<State>();
    if (!state) return fail(Error::OutOfMemory);
    return state;
}

void State::destroy(State *state, lib::Allocator allocator) {
    if (!state) return;
    state->freeDragData(allocator);
    state->registered_mimes.free(allocator);
    state->accept_mimes.free(allocator);
    allocator.destroy(state);
}

void State::freeDragData(lib::Allocator allocator) {
    if (has_drag_data) {
        allocator.freeArray(drag_data);
        allocator.freeArray(drag_buffer);
        drag_data = {};
        drag_buffer = {};
        has_drag_data = false;
    }
    // The entries' own spans go before the array that holds them.
    for (DropEntry &entry : drop_data) {
        allocator.freeArray(entry.mime);
        allocator.freeArray(entry.data);
    }
    allocator.freeArray(drop_data);
    // With the span empty, later index requests answer that there is no drop data.
    drop_data = {};
}

Result<DropEvent> State::registerMimes(lib::Allocator allocator, std::span<const std::uint8_t> bytes, bool append,
                                       bool more) {
    if (!append) registered_mimes.len = 0; // the capacity stays
    // When a new list starts, the old one is already emptied by this point.
    if (registered_mimes.len + bytes.size() > max_list_bytes) return DropEvent{};
    if (auto r = registered_mimes.append(allocator, bytes); !r) return fail(r.error());
    if (more) return DropEvent{};
    return notifyWith(event_registered);
}

Result<DropEvent> State::acceptStatus(lib::Allocator allocator, const dnd_command::Metadata &command,
                                      std::span<const std::uint8_t> bytes) {
    // Only the first chunk sets the operation; `o` in later chunks is not read.
    if (!accept_open) {
        accept_mimes.len = 0;
        accept_operation = command.o == 1 ? 1 : command.o == 2 ? 2 : 0;
        accept_received = true;
        accept_open = true;
    }
    if (!bytes.empty()) {
        if (accept_mimes.len + bytes.size() > max_list_bytes) return DropEvent{}; // the list stays open
        if (auto r = accept_mimes.append(allocator, bytes); !r) return fail(r.error());
    }
    if (command.more) return DropEvent{};
    accept_open = false;
    if (accept_mimes.len == 0) return notifyWith(event_accepted);
    // The finished list becomes NUL-terminated names: "a/b c/d" turns into "a/b", NUL, "c/d", NUL.
    for (std::size_t i = 0; i < accept_mimes.len; ++i)
        if (accept_mimes.data[i] == ' ') accept_mimes.data[i] = 0;
    const std::uint8_t nul = 0;
    if (auto r = accept_mimes.append(allocator, std::span(&nul, 1)); !r) return fail(r.error());
    return notifyWith(event_accepted);
}

} // namespace quorvel::kitty::dnd_drop
