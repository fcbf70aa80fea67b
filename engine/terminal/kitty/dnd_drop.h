#pragma once

// The drop side of the drag-and-drop protocol (OSC 72), owned by the terminal once a program
// registers as a drop target: the MIME types it takes, what it accepts for the drop in
// progress, and the drop's data. The terminal never starts a drag and never fetches remote
// drop data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/dnd_command.h"

namespace quorvel::kitty::dnd_drop {

// Each list holds at most this many bytes; a chunk that would pass it is dropped.
inline constexpr std::size_t max_list_bytes = 1'048'576;

// What a request tells the host through the drop-state callback: notify with the status.
struct DropEvent {
    bool notify = false;
    std::uint8_t status = 0;
};
constexpr DropEvent notifyWith(std::uint8_t status) { return DropEvent{true, status}; }
inline constexpr std::uint8_t event_registered = 0;
inline constexpr std::uint8_t event_accepted = 1;
inline constexpr std::uint8_t event_ended_none = 2; // 3 and 4: ended with operation 1 or 2

// A byte list from the allocator, grown to 1.5 times what it needs plus 128 bytes.
struct ByteList {
    std::uint8_t *data = nullptr;
    std::size_t len = 0;
    std::size_t capacity = 0;

    Result<void> append(lib::Allocator allocator, std::span<const std::uint8_t> bytes);
    void free(lib::Allocator allocator);
    std::span<const std::uint8_t> view() const { return {data, len}; }
};

struct DropEntry {
    std::span<std::uint8_t> mime; // owned
    std::span<std::uint8_t> data; // owned
};

struct State {
    ByteList registered_mimes;
    ByteList accept_mimes;
    // Data of a drag the terminal offers: never filled by this terminal, freed with the drop.
    std::span<std::span<std::uint8_t>> drag_data;
    std::span<std::uint8_t> drag_buffer;
    bool has_drag_data = false;
    std::span<DropEntry> drop_data; // entry x is drop_data[x - 1]
    std::uint32_t client_id = 0;
    bool drop_active = false;
    std::uint8_t accept_operation = 0;
    bool accept_received = false;
    bool accept_open = false;
    // A request arriving in chunks: its first chunk's metadata while `chain` is set.
    bool chain = false;
    dnd_command::Metadata saved;

    static Result<State *> create(lib::Allocator allocator);
    static void destroy(State *state, lib::Allocator allocator);
    void freeDragData(lib::Allocator allocator);

    // Full reset: a request half received is forgotten; the registration stays.
    void clearPendingDrop() { chain = false; }

    Result<DropEvent> registerMimes(lib::Allocator allocator, std::span<const std::uint8_t> bytes, bool append,
                                    bool more);
    Result<DropEvent> acceptStatus(lib::Allocator allocator, const dnd_command::Metadata &command,
                                   std::span<const std::uint8_t> bytes);
};

// A data request (t=r); the replies go to the writer. With no state, index requests answer
// "no drop data available" and the end of a drop does nothing.
template <typename Writer>
Result<DropEvent> dataRequest(State *state, lib::Allocator allocator, Writer &writer,
                              const dnd_command::Metadata &command, bool bel);

} // namespace quorvel::kitty::dnd_drop

#include "terminal/kitty/dnd_response.h"

namespace quorvel::kitty::dnd_drop {

template <typename Writer>
Result<DropEvent> dataRequest(State *state, lib::Allocator allocator, Writer &writer,
                              const dnd_command::Metadata &command, bool bel) {
    using dnd_response::ErrorCode;
    const std::uint32_t id = state ? state->client_id : 0;
    const auto check = [](auto r) -> Result<DropEvent> {
        if (!r) return fail(r.error());
        return DropEvent{};
    };
    if (command.Y != 0)
        return check(dnd_response::encodeError(writer, 'R', command.x, 0, command.Y, id, ErrorCode::einval,
                                               "remote drop data is not supported", bel));
    if (command.y != 0)
        return check(dnd_response::encodeError(writer, 'R', command.x, command.y, 0, id, ErrorCode::einval,
                                               "remote drop data is not supported", bel));
    if (command.x != 0) {
        if (!state || state->drop_data.empty())
            return check(dnd_response::encodeError(writer, 'R', command.x, 0, 0, id, ErrorCode::enoent,
                                                   "no drop data available", bel));
        if (command.x < 1 || static_cast<std::size_t>(command.x) > state->drop_data.size())
            return check(dnd_response::encodeError(writer, 'R', command.x, 0, 0, id, ErrorCode::enoent,
                                                   "drop data request index out of bounds", bel));
        char keys[24] = "t=r:x=";
        const auto end = std::to_chars(keys + 6, keys + sizeof keys, command.x).ptr;
        const std::string_view key(keys, static_cast<std::size_t>(end - keys));
        const DropEntry &entry = state->drop_data[static_cast<std::size_t>(command.x) - 1];
        if (!entry.data.empty())
            if (auto r = dnd_response::encode(writer, key, id, entry.data, true, bel); !r) return fail(r.error());
        return check(dnd_response::encode(writer, key, id, {}, true, bel)); // the end marker
    }
    if (!state) return DropEvent{};
    const bool was_active = state->drop_active;
    const std::uint8_t operation = state->accept_operation;
    state->freeDragData(allocator);
    state->accept_mimes.free(allocator);
    state->drop_active = false;
    state->accept_operation = 0;
    state->accept_received = false;
    state->accept_open = false;
    if (!was_active) return DropEvent{};
    // The event names the operation the program accepted for this drop.
    return notifyWith(operation == 1 ? std::uint8_t{3} : operation == 2 ? std::uint8_t{4} : event_ended_none);
}

} // namespace quorvel::kitty::dnd_drop
