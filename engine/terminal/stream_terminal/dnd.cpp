// OSC 72: drop-target registration, accept status and drop data requests; drags out of the
// terminal are refused. All replies of one request go out in one write.

#include "lib/growable_buffer.h"
#include "lib/log.h"
#include "terminal/kitty/dnd_command.h"
#include "terminal/kitty/dnd_drop.h"
#include "terminal/kitty/dnd_response.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

// Handles one chunk of a drag and drop command, chosen by its t value, against the drop state in
// t.dnd_drop. That state is created by the first 'a' registration, freed by 'A', and also
// remembers an open chain, whose later chunks borrow the first one's metadata. The cases append to
// a shared reply buffer or set the result, and only after the switch are the replies written and
// then the host notified.
void Handler::kittyDnd(const osc::ProtocolCommand &command) {
    using kitty::dnd_command::Metadata;
    using kitty::dnd_drop::DropEvent;
    using kitty::dnd_drop::State;
    namespace response = kitty::dnd_response;

    const std::optional<Metadata> own = Metadata::parse(command.metadata);
    if (!own) return; // malformed: ignored whole, the chain included
    terminal::Terminal &t = *terminal;
    const lib::Allocator alloc = t.allocator;
    const bool bel = command.bel_terminated;
    const std::span<const std::uint8_t> payload(
        reinterpret_cast<const std::uint8_t *>(command.payload ? command.payload->data() : nullptr),
        command.payload ? command.payload->size() : 0);

    Metadata used = *own;
    bool continuing = false;
    if (State *state = t.dnd_drop) {
        if (state->chain) {
            continuing = true;
            used = state->saved;
            // Only the more flag comes from the new chunk. After a first chunk with t=a and m=1, a
            // bare chunk with no m is still treated as t=a, now with more false, and so finishes
            // the registration.
            used.more = own->more;
            state->chain = own->more; // a chunk without m=1 ends the chain
        } else if (own->more) {
            state->chain = true;
            state->saved = *own;
        }
    }
    // Tested after the merge, since a continuation chunk may omit t and take it from the saved
    // metadata.
    if (!used.has_t) return;

    lib::GrowableBuffer<512> replies(alloc);
    Result<DropEvent> result = DropEvent{};
    bool notify_abort = false;
    const auto refuseDrag = [&] {
        if (auto r = response::encodeError(replies, 'E', 0, 0, 0, used.i, response::ErrorCode::eperm,
                                           "drag out is not supported by this terminal", bel);
            !r)
            result = fail(r.error());
    };
    switch (used.t) {
    case 'A':
        if (t.dnd_drop) {
            // The pointer is nulled as the state is handed over, so the terminal never keeps a
            // pointer to freed memory.
            State::destroy(std::exchange(t.dnd_drop, nullptr), alloc);
            notify_abort = true;
        }
        break;
    case 'a': {
        if (used.x == 1) break;
        if (!t.dnd_drop) {
            auto created = State::create(alloc);
            if (!created) {
                result = fail(created.error());
                break;
            }
            t.dnd_drop = *created;
            // A first chunk with m=1 starts a chain on the new state.
            if (own->more) {
                t.dnd_drop->chain = true;
                t.dnd_drop->saved = *own;
            }
        }
        t.dnd_drop->client_id = used.i;
        result = t.dnd_drop->registerMimes(alloc, payload, continuing, used.more);
        break;
    }
    case 'm':
        if (t.dnd_drop) result = t.dnd_drop->acceptStatus(alloc, used, payload);
        break;
    case 'o':
        if (used.x == 0) refuseDrag();
        break;
    case 'P':
    case 'p': refuseDrag(); break;
    case 'q':
        if (auto r = response::encode(replies, "t=q", used.i, {}, false, bel); !r) result = fail(r.error());
        break;
    case 'r': result = kitty::dnd_drop::dataRequest(t.dnd_drop, alloc, replies, used, bel); break;
    default: break; // E, M, R, e, k
    }
    // An error discards replies already gathered and skips the notification, so the program never
    // gets half an answer.
    if (!result) {
        log::warn("stream_terminal", "error handling kitty dnd err=", result.error());
        return;
    }
    if (!replies.empty()) writePty(replies.bytes());
    // A withdrawn registration notifies with status 0 in place of the result, which the 'A' case
    // leaves at its default.
    const DropEvent event = notify_abort ? kitty::dnd_drop::notifyWith(0) : *result;
    if (event.notify && effects.drop_byte) effects.drop_byte(*this, event.status);
}

} // namespace quorvel::stream_terminal
