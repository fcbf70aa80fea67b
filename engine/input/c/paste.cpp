// quorvel_terminal_paste: the host's clipboard to the program, as bracketed or filtered text,
// or announced through the clipboard protocol with a one-time password.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "input/paste.h"
#include "lib/growable_buffer.h"
#include "lib/panic.h"
#include "terminal/c/terminal.h"
#include "terminal/kitty/clipboard_response.h"
#include "terminal/stream_terminal/pty_writer.h"

namespace {

namespace paste = quorvel::input::paste;
using quorvel::kitty::clipboard_grants::Kind;
using quorvel::modes::Mode;

// The smallest request the engine reads: every field through allow_unsafe.
constexpr std::uint64_t min_request_size = 56;
// Type lists this long are held without allocating; the protocol route announces no more.
constexpr std::size_t inline_types = 16;
// Everything a paste writes passes through one buffer of this size.
constexpr std::size_t write_buffer = 4096;

// The host's type list, copied (entries only; the texts stay the host's).
class TypeList {
public:
    explicit TypeList(quorvel::lib::Allocator allocator) : allocator_(allocator) {}
    // A copy would release heap_ a second time, and its list_ would still point into the first
    // object's inline_ array.
    TypeList(const TypeList &) = delete;
    TypeList &operator=(const TypeList &) = delete;
    ~TypeList() { allocator_.freeArray(heap_); }

    // Sixteen entries fit inline and a seventeenth moves the whole list to the heap. A count of 0
    // reads nothing, so types may then be null. Call it once per object, since heap_ is
    // overwritten without being released.
    bool copy(const QuorvelString *types, std::size_t count) {
        if (count > inline_types) {
            heap_ = allocator_.allocArray<QuorvelString>(count);
            // An empty span can only mean a failed allocation, because count is at least 17 here.
            if (heap_.empty()) return false;
            std::copy_n(types, count, heap_.begin());
            list_ = heap_;
        } else {
            std::copy_n(types, count, inline_.begin());
            list_ = std::span(inline_.data(), count);
        }
        return true;
    }
    std::span<const QuorvelString> entries() const { return list_; }

private:
    quorvel::lib::Allocator allocator_;
    std::array<QuorvelString, inline_types> inline_{};
    std::span<QuorvelString> heap_;
    std::span<const QuorvelString> list_;
};

std::string_view textOf(const QuorvelString &s) {
    // A zero length never looks at ptr, which may hold anything then.
    return s.len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char *>(s.ptr), s.len);
}

std::span<const std::uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }

// What the host's read callback hands over.
struct Received {
    explicit Received(quorvel::lib::Allocator allocator) : data(allocator) {}
    quorvel::lib::GrowableBuffer<256> data;
    bool out_of_memory = false;

    // Static, so that it can be handed to the host as a plain function, with the Received object
    // travelling as context. The host may call it many times and the pieces are appended in order.
    static bool sink(void *context, const uint8_t *bytes, size_t len) {
        auto *self = static_cast<Received *>(context);
        // An empty piece succeeds without forming a span from a pointer that may be null.
        if (len == 0) return true;
        if (!self->data.writeAll(std::span(bytes, len))) {
            // Recorded separately because the host's callback returns a single bool, which cannot
            // tell a full memory from a clipboard it could not read.
            self->out_of_memory = true;
            return false;
        }
        return true;
    }
};

// Announces the types with a password and sends none of the clipboard's data. The grant made here
// is what lets the program's later read with that password through.
QuorvelResult kittyRoute(QuorvelTerminal &handle, const QuorvelPasteRequest &request, const TypeList &types) {
    auto &handler = handle.stream.handler;
    const quorvel::lib::Allocator allocator = handle.terminal->allocator;
    const auto password = paste::makePassword(handle.terminal->screen().io_interface);

    std::array<std::string_view, inline_types> announced;
    // A longer list is cut, not refused: of 20 types the first 16 are announced.
    const std::size_t count = std::min(types.entries().size(), inline_types);
    for (std::size_t i = 0; i < count; ++i) announced[i] = textOf(types.entries()[i]);

    // The grant comes before the writing, so a failure here returns with nothing announced, and a
    // program that answers at once finds its password known.
    if (!handler.clipboard_grants.grant(allocator, password, Kind::read, true)) return QUORVEL_OUT_OF_MEMORY;

    std::array<std::uint8_t, write_buffer> buffer;
    quorvel::stream_terminal::PtyWriter writer(handler, buffer);
    const quorvel::kitty::clipboard_response::ReadSuccess reply{
        .id = {},
        .pw = password,
        .types = std::span(announced.data(), count),
        .entries = {},
        .primary = request.clipboard != 0,
        .list_types = true,
        .bel = false,
    };
    auto written = reply.encode(writer);
    // encode may leave the tail of the reply in the buffer, so the reply counts as written only
    // when this flush succeeds as well.
    if (written) written = writer.flush();
    if (!written) {
        // No password may stay valid for a reply the program never saw.
        handler.clipboard_grants.use(allocator, password, Kind::read);
        return QUORVEL_OUT_OF_MEMORY;
    }
    return QUORVEL_SUCCESS;
}

// Bytes through the 4,096-byte buffer: each piece is copied in (and, for the data, filtered
// there), so the host's data is never changed and every write is one buffer at most.
void send(quorvel::stream_terminal::PtyWriter &writer, std::span<const std::uint8_t> data, bool filter, bool bracketed) {
    // With 6 bytes already in the buffer, 10,000 bytes of data go in as pieces of 4,090, 4,096 and
    // 1,814. The last piece stays buffered for the caller to flush.
    while (!data.empty()) {
        // The loop relies on flush making room: with a full buffer n would be 0 and data would
        // never shrink.
        if (writer.end == writer.buffer.size()) (void)writer.flush();
        const std::size_t n = std::min(data.size(), writer.buffer.size() - writer.end);
        const auto piece = writer.buffer.subspan(writer.end, n);
        std::memcpy(piece.data(), data.data(), n);
        // Filtering works in place on the copy, and end then advances by n, so paste::encode must
        // keep the length. The bracket markers skip it because they have to arrive unchanged.
        if (filter) paste::encode(piece, bracketed);
        writer.end += n;
        data = data.subspan(n);
    }
}

} // namespace

extern "C" QuorvelResult quorvel_terminal_paste(QuorvelTerminal *handle, const QuorvelPasteRequest *request, bool *sent) {
    // The size is tested before any later field is read, since a shorter request may not contain
    // them.
    if (!handle || !request || request->size < min_request_size) return QUORVEL_INVALID_VALUE;
    if (!handle->callbacks.write_pty) return QUORVEL_INVALID_VALUE;
    // A null list counts as empty whatever mime_count says, so copy never reads from null.
    const std::size_t type_count = request->mime_types ? request->mime_count : 0;
    // The read callback is required only when there are types: with none, neither route calls it.
    if (type_count != 0 && !request->read) return QUORVEL_INVALID_VALUE;

    quorvel::terminal::Terminal &t = *handle->terminal;
    TypeList types(t.allocator);
    if (!types.copy(request->mime_types, type_count)) return QUORVEL_OUT_OF_MEMORY;

    // This test comes before the search for text, so a list holding only a picture type is still
    // announced here, while the text route would send nothing. allow_unsafe plays no part because
    // no data is written.
    if (request->clipboard_kind == 0 && handle->callbacks.clipboard_read && t.modes.get(Mode::clipboard_protocol_mode)) {
        const QuorvelResult r = kittyRoute(*handle, *request, types);
        if (r == QUORVEL_SUCCESS && sent) *sent = true;
        return r;
    }

    // The host's order decides: with a picture type first and two text types after it, the second
    // entry is read.
    const auto text_type = std::find_if(types.entries().begin(), types.entries().end(),
                                        [](const QuorvelString &s) { return paste::isTextMimeType(textOf(s)); });
    // Nothing to paste is a success with sent set to false. The error returns leave sent
    // untouched.
    if (text_type == types.entries().end()) {
        if (sent) *sent = false;
        return QUORVEL_SUCCESS;
    }

    Received received(t.allocator);
    const bool read = request->read(request->read_context, text_type->ptr, text_type->len, &Received::sink, &received);
    // Checked before the callback's own result: a sink that returned false usually makes the
    // callback fail too, and the host would then hear of a read failure instead of the memory
    // shortage.
    if (received.out_of_memory) return QUORVEL_OUT_OF_MEMORY;
    if (!read) return QUORVEL_PASTE_READ_FAILED;
    const auto data = received.data.bytes();
    // An empty text returns before the markers, so the program gets no empty bracketed paste.
    if (data.empty()) {
        if (sent) *sent = false;
        return QUORVEL_SUCCESS;
    }

    // Read once, after the host's callback has run, so that the check, the filter and the markers
    // all agree on one mode.
    const bool bracketed = t.modes.get(Mode::bracketed_paste);
    // Refused before a single byte is written. allow_unsafe skips only this check; the filter in
    // send still runs.
    if (!request->allow_unsafe && !paste::isSafe(data, bracketed)) return QUORVEL_PASTE_UNSAFE;

    std::array<std::uint8_t, write_buffer> buffer;
    quorvel::stream_terminal::PtyWriter writer(handle->stream.handler, buffer);
    // Markers and data share one writer, so a short paste leaves in a single write at the closing
    // flush.
    if (bracketed) send(writer, bytesOf(paste::bracket_start), false, true);
    send(writer, data, true, bracketed);
    if (bracketed) send(writer, bytesOf(paste::bracket_end), false, true);
    (void)writer.flush();
    if (sent) *sent = true;
    return QUORVEL_SUCCESS;
}
