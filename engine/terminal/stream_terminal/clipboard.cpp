// The clipboard bridge: OSC 52 and the kitty clipboard protocol (OSC 5522) turned into read and
// write requests to the host, and the host's answers into replies to the program.

#include "terminal/stream_terminal/clipboard.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/growable_buffer.h"
#include "lib/log.h"
#include "lib/reply_scope.h"
#include "simd/base64.h"
#include "terminal/kitty/clipboard_command.h"
#include "terminal/kitty/clipboard_response.h"
#include "terminal/osc/encoding.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

using kitty::clipboard_command::Metadata;
using kitty::clipboard_command::Operation;
using kitty::clipboard_grants::Kind;
using kitty::clipboard_response::Status;
namespace cc = kitty::clipboard_command;

constexpr std::string_view scope = "stream_terminal";
// Compared byte for byte with the types the host offers, so another spelling, such as an
// upper-case charset, does not match.
constexpr std::array<std::string_view, 5> text_types = {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "TEXT",
                                                        "STRING"};

std::string_view textOf(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char *>(b.data()), b.size()}; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Calls f on each blank-separated word.
template <typename F>
void eachWord(std::string_view text, F f) {
    // f gets views into text and returns false to stop. For "a  b " it is called with "a" and "b";
    // after the trailing blank j equals i, so no empty word is passed on.
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !isBlank(text[j])) ++j;
        if (j > i && !f(text.substr(i, j - i))) return;
        i = j;
    }
}

using lib::ReplyScope;

} // namespace

// --- OSC 52 ----------------------------------------------------------------------------------

struct Handler::ClipboardReadState {
    // The state lives on the stack of clipboardContents for one host call, and reply() reaches it
    // through the context of the ReplyScope made there.
    Handler &handler;
    ClipboardLocation location;
    bool bel_terminated;
    bool replied = false;

    static void reply(void *context, const ClipboardReadResponse &response) {
        // Null means that the request's scope has ended. The state was on that caller's stack and
        // can no longer be used.
        auto *state = static_cast<ClipboardReadState *>(ReplyScope::live(context));
        if (!state) {
            log::warn(scope, "clipboard read reply arrived after its request returned, ignoring");
            return;
        }
        if (state->replied) {
            log::warn(scope, "clipboard read replied more than once, ignoring");
            return;
        }
        std::span<const std::uint8_t> data;
        if (response.tag == ClipboardReadResponse::Tag::success) {
            // The host's order decides: the first entry with a textual type wins, wherever that
            // type stands in text_types. A failure, or a success without text, leaves data empty
            // and still sends a reply.
            for (const ClipboardEntry &entry : response.entries) {
                if (std::find(text_types.begin(), text_types.end(), entry.mime) == text_types.end()) continue;
                data = entry.data;
                break;
            }
        }
        state->respond(data);
        state->replied = true;
    }

    void respond(std::span<const std::uint8_t> data) {
        lib::GrowableBuffer<256> out(handler.allocator());
        // The letter follows the location, not the program's own letter: locationOf() maps
        // everything but 's' and 'p' to standard, so such a query is answered with 'c'.
        const char letter = location == ClipboardLocation::selection ? 's' : location == ClipboardLocation::primary ? 'p' : 'c';
        const char head[] = {'\x1b', ']', '5', '2', ';', letter, ';'};
        // The whole reply is built before any of it is written: a failed step skips the rest, and
        // the program gets nothing instead of a cut sequence. The terminator repeats the one the
        // query used.
        Result<void> r = out.writeAll(std::string_view(head, sizeof head));
        if (r) r = simd::base64::encodeTo(out, data);
        if (r) r = out.writeAll(bel_terminated ? "\x07" : "\x1b\\");
        if (!r) {
            log::warn(scope, "error replying to clipboard read err=", r.error());
            return;
        }
        handler.writePty(out.bytes());
    }
};

namespace {

// The result of an OSC 52 write is not passed on to the program, but the request still carries a
// function the host can call.
void ignoreWriteReply(void *, const ClipboardWriteResult &) {}

ClipboardLocation locationOf(std::uint8_t letter) {
    if (letter == 's') return ClipboardLocation::selection;
    if (letter == 'p') return ClipboardLocation::primary;
    return ClipboardLocation::standard;
}

} // namespace

void Handler::clipboardContents(const osc::ClipboardContents &contents) {
    const ClipboardLocation location = locationOf(contents.clipboard);
    if (contents.data == "?") {
        if (!effects.clipboard_read) return;
        ClipboardReadState state{*this, location, contents.bel_terminated};
        static constexpr std::string_view plain[] = {"text/plain"};
        {
            // The inner block ends the scope before replied is tested, so the empty answer below
            // cannot be followed by a second one from a host that kept the context.
            ReplyScope live(&state);
            ClipboardReadRequest request;
            request.mime_types = plain;
            request.location = location;
            request.reply_context = live.context();
            request.reply = &ClipboardReadState::reply;
            effects.clipboard_read(*this, request);
        }
        // No answer during the call: as if the clipboard were empty.
        if (!state.replied) state.respond({});
        return;
    }
    if (!effects.clipboard_write) return;
    ClipboardWriteRequest request;
    request.location = location;
    request.reply = &ignoreWriteReply;
    if (contents.data.empty()) { // no entries: the host clears the clipboard
        effects.clipboard_write(*this, request);
        return;
    }
    const std::optional<std::size_t> size = simd::base64::decodedSize(contents.data);
    if (!size) {
        log::warn(scope, "OSC 52 clipboard write is not valid base64, ignoring");
        return;
    }
    std::span<std::uint8_t> buffer = allocator().allocArray<std::uint8_t>(*size);
    // A size of zero may rightly give an empty array, so an empty one means failure only when
    // bytes were wanted.
    if (*size > 0 && buffer.empty()) {
        log::warn(scope, "error handling clipboard operation err=", Error::OutOfMemory);
        return;
    }
    const auto decoded = simd::base64::decodeStrict(contents.data, buffer, true);
    if (!decoded) {
        log::warn(scope, "OSC 52 clipboard write is not valid base64, ignoring");
        allocator().freeArray(buffer);
        return;
    }
    // The entry points into buffer, which is freed as soon as the host call returns, so a host
    // that wants to keep the data has to copy it during the call.
    const ClipboardEntry entry{"text/plain", *decoded};
    request.entries = std::span(&entry, 1);
    effects.clipboard_write(*this, request);
    allocator().freeArray(buffer);
}

// --- OSC 5522 --------------------------------------------------------------------------------

// One write in progress: its metadata, the decoded data of every MIME type in arrival order,
// and the aliases named for it.
struct Handler::KittyClipboardWrite {
    static constexpr std::size_t max_entries = 64;
    static constexpr std::size_t max_aliases = 64;
    static constexpr std::size_t max_type = cc::max_mime;

    struct Text {
        std::array<char, max_type> bytes;
        std::size_t len = 0;
        std::string_view view() const { return {bytes.data(), len}; }
        // Longer input is cut to max_type bytes without notice. MIME types are decoded under the
        // same bound, so for them the stored text equals the one compared later.
        void assign(std::string_view s) {
            len = std::min(s.size(), bytes.size());
            std::copy_n(s.data(), len, bytes.data());
        }
    };
    struct Entry {
        Text mime;
        // A position in data and not a pointer, because growing the buffer moves it. All bytes of
        // an entry lie in one run from here.
        std::size_t offset = 0;
        std::size_t length = 0;
        bool ended = false; // its base64 ended with padding
    };
    struct Alias {
        Text alias;
        Text target;
    };

    std::array<char, 512> id{};
    std::size_t id_len = 0;
    std::array<std::uint8_t, cc::max_password> password{};
    std::size_t password_len = 0;
    Text name;
    std::uint8_t *data = nullptr;
    std::size_t data_len = 0;
    std::size_t data_capacity = 0;
    std::array<Entry, max_entries> entries;
    std::size_t entry_count = 0;
    std::array<Alias, max_aliases> aliases;
    std::size_t alias_count = 0;
    // Index of the entry that takes the next chunk of the same type. It is empty before the first
    // type and after one was refused for lack of room.
    std::optional<std::size_t> current;
    // Copied from clipboard_max_bytes when the write starts, so the bound stays the same for all
    // its chunks.
    std::uint64_t limit = 0;
    bool primary = false;
    // Base64 characters that do not yet make a group of four, kept between chunks of one type;
    // carry_len runs from 0 to 3.
    std::array<char, 3> carry{};
    std::size_t carry_len = 0;

    std::span<const std::uint8_t> passwordBytes() const { return {password.data(), password_len}; }
};

struct Handler::KittyClipboardReadState {
    Handler &handler;
    // These views borrow from locals of kittyClipboard and kittyClipboardRead, which outlive the
    // host call.
    std::string_view id;
    std::span<const std::uint8_t> password;
    std::span<const std::string_view> types;
    bool primary;
    bool bel_terminated;
    bool list_types;
    bool replied = false;

    static void reply(void *context, const ClipboardReadResponse &response) {
        auto *state = static_cast<KittyClipboardReadState *>(ReplyScope::live(context));
        if (!state) {
            log::warn(scope, "clipboard read reply arrived after its request returned, ignoring");
            return;
        }
        if (state->replied) {
            log::warn(scope, "clipboard read replied more than once, ignoring");
            return;
        }
        // Set before anything is sent: once the host has answered, kittyClipboardRead does not add
        // its own eperm, even if the encoding below fails.
        state->replied = true;
        Handler &h = state->handler;
        using Tag = ClipboardReadResponse::Tag;
        if (response.tag != Tag::success) {
            // A tag without a branch of its own here becomes eperm, the same status as no answer
            // at all.
            const Status status = response.tag == Tag::enosys ? Status::enosys
                                  : response.tag == Tag::ebusy ? Status::ebusy
                                  : response.tag == Tag::eio   ? Status::eio
                                                               : Status::eperm;
            h.kittyClipboardRespond(Operation::read, status, state->id, state->primary, state->bel_terminated);
            return;
        }
        // A password in the host's answer takes the place of the one in the request. With neither
        // there is nothing to record, since grants are looked up by password.
        const std::span<const std::uint8_t> remember = response.password.empty() ? state->password : response.password;
        if (response.grant && !remember.empty())
            if (auto r = h.clipboard_grants.grant(h.allocator(), remember, Kind::read, false); !r)
                log::warn(scope, "error recording clipboard grant err=", r.error());
        if (!h.effects.write_pty) return;
        std::array<kitty::clipboard_response::Entry, 4> selected;
        std::size_t n = 0;
        // Follows the order of the program's request, not of the host's entries, and leaves out
        // types the host did not supply. Of several entries with the same type the first is used.
        for (const std::string_view type : state->types) {
            if (n == selected.size()) break;
            for (const ClipboardEntry &entry : response.entries) {
                if (entry.mime != type) continue;
                selected[n++] = {entry.mime, entry.data};
                break;
            }
        }
        kitty::clipboard_response::ReadSuccess success;
        success.id = state->id;
        success.types = response.types;
        success.entries = std::span(selected.data(), n);
        success.primary = state->primary;
        success.list_types = state->list_types;
        success.bel = state->bel_terminated;
        lib::GrowableBuffer<1024> out(h.allocator());
        if (auto r = success.encode(out); !r) {
            log::warn(scope, "error handling kitty clipboard err=", r.error());
            return;
        }
        h.writePty(out.bytes());
    }
};

struct Handler::KittyClipboardWriteReplyState {
    Handler &handler;
    std::span<const std::uint8_t> password;
    // reply() only records the status. kittyClipboardCommit sends it after the host call and takes
    // an empty value as eperm.
    std::optional<Status> status;
    bool replied = false;

    static void reply(void *context, const ClipboardWriteResult &result) {
        auto *state = static_cast<KittyClipboardWriteReplyState *>(ReplyScope::live(context));
        if (!state) {
            log::warn(scope, "clipboard write reply arrived after its request returned, ignoring");
            return;
        }
        if (state->replied) {
            log::warn(scope, "clipboard write replied more than once, ignoring");
            return;
        }
        state->replied = true;
        using Tag = ClipboardWriteResult::Tag;
        switch (result.tag) {
        case Tag::eperm: state->status = Status::eperm; break;
        case Tag::enosys: state->status = Status::enosys; break;
        case Tag::ebusy: state->status = Status::ebusy; break;
        case Tag::einval: state->status = Status::einval; break;
        case Tag::eio: state->status = Status::eio; break;
        case Tag::done: state->status = Status::done; break;
        }
        Handler &h = state->handler;
        // Only a completed write can leave a grant behind; a refused or failed one does not, even
        // if the host set the grant flag.
        if (result.tag == Tag::done && result.grant && !state->password.empty())
            if (auto r = h.clipboard_grants.grant(h.allocator(), state->password, Kind::write, false); !r)
                log::warn(scope, "error recording clipboard grant err=", r.error());
    }
};

void Handler::kittyClipboardRespond(Operation operation, Status status, std::string_view id, bool primary, bool bel) {
    if (!effects.write_pty) return;
    kitty::clipboard_response::Response response;
    response.id = id;
    response.operation = operation;
    response.status = status;
    response.primary = primary;
    response.bel = bel;
    lib::GrowableBuffer<256> out(allocator());
    if (auto r = response.encode(out); !r) {
        log::warn(scope, "error handling kitty clipboard err=", r.error());
        return;
    }
    writePty(out.bytes());
}

void Handler::kittyClipboardFinish(std::string_view id, Status status, bool bel) {
    // Read from the write and not from the command that ends it, and before the abort destroys it.
    // Without a write it is false.
    const bool primary = kitty_write_ && kitty_write_->primary;
    // Has to come before the abort: kittyClipboardCommit may pass an id that points into the write
    // itself.
    kittyClipboardRespond(Operation::write, status, id, primary, bel);
    kittyClipboardAbort();
}

// Drops the write without a reply. The buffer is freed with its allocated capacity, not data_len,
// and the null pointer then marks that no write is in progress.
void Handler::kittyClipboardAbort() {
    if (!kitty_write_) return;
    if (kitty_write_->data) allocator().free(kitty_write_->data, kitty_write_->data_capacity, 1);
    allocator().destroy(kitty_write_);
    kitty_write_ = nullptr;
}

namespace {

// The decoded metadata values of one command, owned until it is done.
struct Values {
    // The destructor releases the values, so each early return in kittyClipboard frees whatever
    // was decoded up to that point.
    lib::Allocator allocator;
    std::span<std::uint8_t> mime, pw, name;
    ~Values() {
        Metadata::freeValue(allocator, mime);
        Metadata::freeValue(allocator, pw);
        Metadata::freeValue(allocator, name);
    }
};

} // namespace

void Handler::kittyClipboard(const osc::ProtocolCommand &command) {
    const std::optional<Metadata::Raw> raw = Metadata::Raw::parse(command.metadata);
    if (!raw) return;
    const std::optional<Operation> op = Metadata::operationOf(*raw);
    if (!op) return;
    const bool bel = command.bel_terminated;
    const bool primary = raw->loc == "primary";

    // Only a safe alphabet of the id is echoed back, at most 512 characters of it.
    std::array<char, 512> id_buf;
    std::size_t id_len = 0;
    // Characters outside the alphabet are left out and the rest closes up: "a b/1" becomes "ab1".
    // The bound of 512 also fits the id array of KittyClipboardWrite, which is filled without a
    // check.
    for (const char c : raw->id) {
        if (id_len == id_buf.size()) break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
            c == '.' || c == '_')
            id_buf[id_len++] = c;
    }
    const std::string_view id(id_buf.data(), id_len);

    Values values{allocator(), {}, {}, {}};
    // Only wdata and walias belong to a running write, so only they end it with a status when
    // their metadata cannot be decoded. A read or write command with such metadata is dropped
    // without a reply.
    const bool continues_write = kitty_write_ && (*op == Operation::wdata || *op == Operation::walias);
    const auto decode = [&](std::string_view text, std::size_t max, std::span<std::uint8_t> &out, bool password) {
        if (text.empty()) return true;
        auto v = Metadata::decodeValue(allocator(), text, max);
        if (v) {
            out = *v;
            return true;
        }
        if (password && v.error() == Metadata::DecodeError::Overflow) return true; // counts as no password
        if (v.error() == Metadata::DecodeError::OutOfMemory) {
            log::warn(scope, "error handling kitty clipboard err=", Error::OutOfMemory);
            if (continues_write) kittyClipboardFinish(id, Status::eio, bel);
            return false;
        }
        if (continues_write) kittyClipboardFinish(id, Status::einval, bel);
        return false;
    };
    if (!decode(raw->mime, cc::max_mime, values.mime, false)) return;
    if (!decode(raw->pw, cc::max_password, values.pw, true)) return;
    if (!decode(raw->name, cc::max_name, values.name, false)) return;
    const std::string_view mime = textOf(values.mime);

    switch (*op) {
    case Operation::read: kittyClipboardRead(command, id, values.pw, primary, bel); return;
    case Operation::write: {
        // A new write replaces an unfinished one, and the old one gets no status.
        kittyClipboardAbort();
        if (!effects.clipboard_write) {
            kittyClipboardRespond(Operation::write, Status::enosys, id, primary, bel);
            return;
        }
        KittyClipboardWrite *w = allocator().create<KittyClipboardWrite>();
        if (!w) {
            log::warn(scope, "error handling kitty clipboard err=", Error::OutOfMemory);
            kittyClipboardRespond(Operation::write, Status::eio, id, primary, bel);
            return;
        }
        std::copy_n(id.data(), id.size(), w->id.data());
        w->id_len = id.size();
        std::copy_n(values.pw.data(), values.pw.size(), w->password.data());
        w->password_len = values.pw.size();
        w->name.assign(textOf(values.name));
        w->primary = primary;
        w->limit = clipboard_max_bytes;
        // Nothing is sent when a write starts well; the program gets one status, when the write is
        // committed or fails.
        kitty_write_ = w;
        return;
    }
    case Operation::wdata:
        if (!kitty_write_) return;
        // A wdata command without a type ends the write, and its payload is not looked at.
        if (mime.empty())
            kittyClipboardCommit(id, bel);
        else
            kittyClipboardData(id, mime, command.payload.value_or(std::string_view{}), bel);
        return;
    case Operation::walias: kittyClipboardAlias(id, mime, command.payload.value_or(std::string_view{}), bel); return;
    }
}

void Handler::kittyClipboardRead(const osc::ProtocolCommand &command, std::string_view id,
                                 std::span<const std::uint8_t> password, bool primary, bool bel) {
    // The payload owns the text that the requested types point into, so it is released only after
    // the host call. One that cannot be decoded, or is not UTF-8, ends the read without a reply.
    auto payload = cc::Payload::init(allocator(), command.payload.value_or(std::string_view{}));
    if (!payload) {
        if (payload.error() == cc::Payload::Error::OutOfMemory)
            log::warn(scope, "error handling kitty clipboard err=", Error::OutOfMemory);
        return;
    }
    const std::string_view text = textOf(payload->bytes);
    if (!osc::encoding::isValidUtf8(text)) {
        payload->deinit(allocator());
        return;
    }
    if (!effects.clipboard_read) {
        kittyClipboardRespond(Operation::read, Status::eperm, id, primary, bel);
        payload->deinit(allocator());
        return;
    }
    std::array<std::string_view, 4> types;
    std::size_t type_count = 0;
    bool list_types = false;
    // "text/plain . image/png" gives two types and sets list_types. Types after the fourth are
    // ignored, which matches the room in the reply's selected array.
    eachWord(text, [&](std::string_view word) {
        if (word == ".") list_types = true;
        else if (type_count < types.size()) types[type_count++] = word;
        return true;
    });
    const bool granted = clipboard_grants.use(allocator(), password, Kind::read);
    KittyClipboardReadState state{*this, id, password, std::span<const std::string_view>(types.data(), type_count),
                                  primary, bel, list_types};
    {
        ReplyScope live(&state);
        ClipboardReadRequest request;
        request.mime_types = state.types;
        request.id = id;
        request.location = primary ? ClipboardLocation::primary : ClipboardLocation::standard;
        request.list_types = list_types;
        request.password_given = !password.empty();
        request.password_granted = granted;
        request.password = password;
        request.reply_context = live.context();
        request.reply = &KittyClipboardReadState::reply;
        effects.clipboard_read(*this, request);
    }
    if (!state.replied) kittyClipboardRespond(Operation::read, Status::eperm, id, primary, bel);
    payload->deinit(allocator());
}

void Handler::kittyClipboardData(std::string_view id, std::string_view mime, std::string_view chunk, bool bel) {
    KittyClipboardWrite &w = *kitty_write_;
    using Entry = KittyClipboardWrite::Entry;
    Entry *current = w.current ? &w.entries[*w.current] : nullptr;
    if (!current || current->mime.view() != mime) {
        // Left-over characters of the old type could not be completed once another type begins, so
        // the switch fails the whole write.
        if (w.carry_len > 0) {
            kittyClipboardFinish(id, Status::einval, bel);
            return;
        }
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < w.entry_count; ++i)
            if (w.entries[i].mime.view() == mime) found = i;
        if (found) {
            // The type comes again: its data starts over at the end of what arrived so far.
            Entry &e = w.entries[*found];
            // After 3 bytes of one type and 5 of another, the first type coming again gets offset
            // 8 and length 0. Its old 3 bytes stay in the buffer and still count toward the limit.
            e.offset = w.data_len;
            e.length = 0;
            e.ended = false;
            w.current = found;
        } else if (w.entry_count == KittyClipboardWrite::max_entries) {
            log::warn("kitty_clipboard", "clipboard write has too many MIME types, ignoring", mime);
            // With no current entry, further chunks of the refused type come back to this branch
            // and are dropped too, while the write itself goes on.
            w.current.reset();
            return;
        } else {
            Entry &e = w.entries[w.entry_count];
            e = Entry{};
            e.mime.assign(mime);
            e.offset = w.data_len;
            w.current = w.entry_count++;
        }
        current = &w.entries[*w.current];
    }
    // Tested after the lookup, so an empty chunk still registers its type as an entry of length 0.
    if (chunk.empty()) return;
    if (current->ended) {
        kittyClipboardFinish(id, Status::einval, bel);
        return;
    }
    // The carry of the previous chunk and this one, decoded in whole groups of four; a padding
    // '=' ends the entry and may stand only at the chunk's end.
    const std::size_t first_pad = chunk.find('=');
    bool ends = false;
    if (first_pad != std::string_view::npos) {
        // Carry "QU" with chunk "I=" passes: one pad, and 2 + 2 characters make a group. Chunk
        // "QQ=" without a carry fails, since 3 is no multiple of 4, so two pads cannot be split
        // over two chunks.
        const std::size_t pads = chunk.size() - first_pad;
        if (pads > 2 || chunk.find_first_not_of('=', first_pad) != std::string_view::npos ||
            (w.carry_len + chunk.size()) % 4 != 0) {
            kittyClipboardFinish(id, Status::einval, bel);
            return;
        }
        ends = true;
    }
    const std::size_t total = w.carry_len + chunk.size();
    // Carry 3 and chunk 6 make 9 characters: whole is 8, groups 2 and decoded_len 6, with one
    // character left over. "QUI=" is one group less one pad, so 2 bytes. With padding, total is
    // already a multiple of 4 and nothing is left over.
    const std::size_t whole = ends ? total : total / 4 * 4;
    const std::size_t groups = whole / 4;
    const std::size_t pad_count = ends ? chunk.size() - first_pad : 0;
    const std::size_t decoded_len = groups * 3 - pad_count;
    if (w.data_len + decoded_len > w.limit) {
        kittyClipboardFinish(id, Status::efbig, bel);
        return;
    }
    if (w.data_len + decoded_len > w.data_capacity) {
        const std::size_t needed = w.data_len + decoded_len;
        // needed was found to be within the limit above, so the cap cannot push grown below it.
        // Capacity 1000, needed 1300 and limit 1500 give 2000, capped to 1500.
        const std::size_t grown = std::min<std::uint64_t>(std::max(needed, w.data_capacity * 2), w.limit);
        auto *bigger = static_cast<std::uint8_t *>(allocator().alloc(grown, 1));
        if (!bigger) {
            log::warn(scope, "error handling kitty clipboard err=", Error::OutOfMemory);
            kittyClipboardRespond(Operation::write, Status::eio, id, w.primary, bel);
            kittyClipboardAbort();
            return;
        }
        if (w.data_len > 0) std::memcpy(bigger, w.data, w.data_len);
        if (w.data) allocator().free(w.data, w.data_capacity, 1);
        w.data = bigger;
        w.data_capacity = grown;
    }
    // The groups: the carry's characters first, then the chunk's.
    char group[4];
    std::size_t g = 0;
    // A local write position: w.data_len moves only after the whole chunk was accepted. Room for
    // decoded_len bytes exists by now, so feed() copies without a check of its own.
    std::size_t out = w.data_len;
    const auto feed = [&](char c) {
        group[g++] = c;
        if (g < 4) return true;
        g = 0;
        std::array<std::uint8_t, 3> three;
        const auto d = simd::base64::decode(std::string_view(group, 4), three);
        if (!d) return false;
        std::memcpy(w.data + out, d->data(), d->size());
        out += d->size();
        return true;
    };
    std::size_t consumed = 0;
    // whole is either 0, and the carry stays as it is, or at least 4, and the carry of at most
    // three characters is used up entirely.
    for (std::size_t i = 0; i < w.carry_len && consumed < whole; ++i, ++consumed)
        if (!feed(w.carry[i])) return kittyClipboardFinish(id, Status::einval, bel);
    std::size_t from_chunk = 0;
    for (; consumed < whole; ++consumed, ++from_chunk)
        if (!feed(chunk[from_chunk])) return kittyClipboardFinish(id, Status::einval, bel);
    // What is left (at most three characters) waits for the next chunk.
    std::array<char, 3> rest{};
    std::size_t rest_len = 0;
    // Copies something only when no group was completed: a carry of 1 and a chunk of 2 characters
    // give a rest of 3.
    for (std::size_t i = consumed; i < w.carry_len; ++i) rest[rest_len++] = w.carry[i];
    for (std::size_t i = from_chunk; i < chunk.size(); ++i) {
        const int v = chunk[i];
        // These characters have not been through the decoder yet, so a wrong one is refused now
        // and not when a later chunk completes its group.
        const bool ok = (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') || v == '+' || v == '/';
        if (!ok) return kittyClipboardFinish(id, Status::einval, bel);
        rest[rest_len++] = chunk[i];
    }
    w.carry = rest;
    w.carry_len = rest_len;
    // Has to come before data_len moves. The current entry is the last run in the buffer, so the
    // new bytes directly follow its old ones.
    current->length += out - w.data_len;
    w.data_len = out;
    current->ended = ends;
}

void Handler::kittyClipboardAlias(std::string_view id, std::string_view mime, std::string_view payload, bool bel) {
    if (!kitty_write_) return;
    KittyClipboardWrite &w = *kitty_write_;
    if (mime.empty()) {
        kittyClipboardFinish(id, Status::einval, bel);
        return;
    }
    auto decoded = cc::Payload::init(allocator(), payload);
    if (!decoded) {
        if (decoded.error() == cc::Payload::Error::OutOfMemory) {
            log::warn(scope, "error handling kitty clipboard err=", Error::OutOfMemory);
            kittyClipboardFinish(id, Status::eio, bel);
        } else {
            kittyClipboardFinish(id, Status::einval, bel);
        }
        return;
    }
    const std::string_view names = textOf(decoded->bytes);
    if (!osc::encoding::isValidUtf8(names)) {
        decoded->deinit(allocator());
        kittyClipboardFinish(id, Status::einval, bel);
        return;
    }
    eachWord(names, [&](std::string_view name) {
        // assign() would cut a longer name, and the cut form could name something else, so the
        // name is skipped and the following ones still count.
        if (name.size() > KittyClipboardWrite::max_type) return true;
        // A name given again gets the newer target. Targets are kept as text and looked up at
        // commit, so an alias may arrive before the data of its type.
        for (std::size_t i = 0; i < w.alias_count; ++i) {
            if (w.aliases[i].alias.view() != name) continue;
            w.aliases[i].target.assign(mime);
            return true;
        }
        if (w.alias_count == KittyClipboardWrite::max_aliases) {
            log::warn("kitty_clipboard", "clipboard write has too many aliases, ignoring");
            return false;
        }
        w.aliases[w.alias_count].alias.assign(name);
        w.aliases[w.alias_count].target.assign(mime);
        ++w.alias_count;
        return true;
    });
    decoded->deinit(allocator());
}

void Handler::kittyClipboardCommit(std::string_view id, bool bel) {
    KittyClipboardWrite &w = *kitty_write_;
    // Base64 sent without its padding is refused here: "QQ" alone leaves two characters in the
    // carry.
    if (w.carry_len > 0) {
        kittyClipboardFinish(id, Status::einval, bel);
        return;
    }
    // The id of the committing command comes first; without one the reply uses the id the write
    // started with, as a view into the write.
    const std::string_view reply_id = id.empty() ? std::string_view(w.id.data(), w.id_len) : id;
    if (!effects.clipboard_write) {
        kittyClipboardFinish(reply_id, Status::enosys, bel);
        return;
    }
    // An alias adds at most one entry, so the sum of both limits is enough and the additions below
    // need no check.
    std::array<ClipboardEntry, KittyClipboardWrite::max_entries + KittyClipboardWrite::max_aliases> entries;
    std::size_t n = 0;
    for (std::size_t i = 0; i < w.entry_count; ++i)
        entries[n++] = {w.entries[i].mime.view(), std::span<const std::uint8_t>(w.data + w.entries[i].offset, w.entries[i].length)};
    // Targets are searched only among the types that arrived, so an alias cannot lead to an entry
    // that another alias added.
    const std::size_t typed = n;
    for (std::size_t a = 0; a < w.alias_count; ++a) {
        const KittyClipboardWrite::Alias &alias = w.aliases[a];
        const ClipboardEntry *target = nullptr;
        for (std::size_t i = 0; i < typed; ++i)
            if (entries[i].mime == alias.target.view()) target = &entries[i];
        if (!target) continue; // an alias of a type that never came
        bool replaced = false;
        // An alias named like an entry already present replaces that entry's data instead of
        // adding a second one, so each type is listed once.
        for (std::size_t i = 0; i < n; ++i) {
            if (entries[i].mime != alias.alias.view()) continue;
            entries[i].data = target->data;
            replaced = true;
        }
        if (!replaced) entries[n++] = {alias.alias.view(), target->data};
    }
    const std::span<const std::uint8_t> password = w.passwordBytes();
    const bool granted = clipboard_grants.use(allocator(), password, Kind::write);
    KittyClipboardWriteReplyState state{*this, password, std::nullopt};
    {
        ReplyScope live(&state);
        ClipboardWriteRequest request;
        // With no type received this is empty, the form in which clipboardContents asks the host
        // to clear. The names, data and password point into the write, which stays alive until
        // kittyClipboardFinish below.
        request.entries = std::span(entries.data(), n);
        request.name = w.name.view();
        request.location = w.primary ? ClipboardLocation::primary : ClipboardLocation::standard;
        request.password_given = !password.empty();
        request.password_granted = granted;
        request.password = password;
        request.reply_context = live.context();
        request.reply = &KittyClipboardWriteReplyState::reply;
        effects.clipboard_write(*this, request);
    }
    kittyClipboardFinish(reply_id, state.status.value_or(Status::eperm), bel);
}

} // namespace quorvel::stream_terminal
