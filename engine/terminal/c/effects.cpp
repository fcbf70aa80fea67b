// The trampolines in the handler's effect slots: each turns the handler's internal arguments
// into the host's records and calls the host callback installed with quorvel_terminal_set.

#include <algorithm>
#include <array>
#include <cstddef>

#include "lib/panic.h"
#include "lib/log.h"
#include "lib/reply_scope.h"
#include "terminal/osc/parsers/program_status.h"
#include "terminal/stream_terminal/clipboard.h"
#include "terminal/c/terminal.h"

namespace st = quorvel::stream_terminal;

namespace quorvel::c::terminal {

namespace {

// The handler is the first member of the stream, which sits at a fixed place in the handle.
// offsetof is exact here: no virtual bases, and GCC lays out these records in declaration order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::size_t handler_offset = offsetof(QuorvelTerminal, stream) + offsetof(st::Stream, handler);
#pragma GCC diagnostic pop

// Steps back from the handler to the handle that contains it. This holds only for a handler
// embedded in a QuorvelTerminal; for a free-standing st::Handler the result would refer to
// unrelated memory.
QuorvelTerminal &handleOf(st::Handler &handler) {
    return *reinterpret_cast<QuorvelTerminal *>(reinterpret_cast<char *>(&handler) - handler_offset);
}

// A length of 0 is decided before the pointer is looked at, so the host may leave ptr null in an
// empty string.
std::span<const std::uint8_t> bytesOf(QuorvelString s) {
    return s.len == 0 ? std::span<const std::uint8_t>() : std::span(s.ptr, s.len);
}

// --- OSC 7501 items ----------------------------------------------------------------------------

using osc::parsers::program_status::trim;

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Values a report may carry: letters, digits and + , - . / = _.
bool statusValueChars(std::string_view v) {
    // An empty value passes, because all_of is true for no characters; "key=" therefore counts as
    // a present but empty item.
    return std::ranges::all_of(v, [](char c) { return isAlnum(c) || std::string_view("+,-./=_").contains(c); });
}
// An application name: letters, digits and + - . _.
bool appChars(std::string_view v) {
    // Narrower than statusValueChars: "a/b" is a valid item value but not a valid application
    // name.
    return std::ranges::all_of(v, [](char c) { return isAlnum(c) || std::string_view("+-._").contains(c); });
}

// The last item "key=value" with this key whose value passes the character rule.
std::optional<std::string_view> lastItem(std::string_view text, std::string_view key) {
    // Scans to the end and keeps the latest acceptable value, so a bad repeat does not displace a
    // good one: "kind=auth:kind=a b" still gives "auth", because the space fails the character
    // rule. An empty repeat such as "kind=" passes the rule and does replace it.
    std::optional<std::string_view> found;
    while (true) {
        // Items are cut at ":" before anything else, so no value can contain a colon.
        const std::size_t end = text.find(':');
        const std::string_view item = text.substr(0, end);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && trim(item.substr(0, eq)) == key) {
            const std::string_view value = trim(item.substr(eq + 1));
            if (statusValueChars(value)) found = value;
        }
        if (end == std::string_view::npos) return found;
        text.remove_prefix(end + 1);
    }
}

constexpr std::uint32_t status_working = 1;
constexpr std::uint32_t status_blocked = 3;

// An absent optional compares unequal to each word, so a missing item and an unknown word both
// give 0.
std::uint32_t blockedKind(std::optional<std::string_view> v) {
    if (v == "permission") return 1;
    if (v == "question") return 2;
    if (v == "auth") return 3;
    return 0;
}

std::uint8_t progressOf(std::optional<std::string_view> v) {
    // 255 stands for no usable progress. The limit of three characters comes before the digits are
    // summed, so n stays at or below 999 and cannot overflow.
    if (!v || v->empty() || v->size() > 3) return 255;
    unsigned n = 0;
    for (const char c : *v) {
        if (c < '0' || c > '9') return 255;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // "007" gives 7 and "100" gives 100, while "101" gives 255, the same as a missing item.
    return n <= 100 ? static_cast<std::uint8_t>(n) : 255;
}

// A missing item and an empty one look the same to the host: both become a string of length 0.
QuorvelString hostText(std::optional<std::string_view> v) { return hostString(v.value_or(std::string_view{})); }

// A decoded title or message, or empty when the item is missing or does not decode.
QuorvelString decodedText(std::optional<std::string_view> v, std::span<std::uint8_t> buffer) {
    // The decoder is given the caller's buffer to work in, so that buffer has to stay alive for as
    // long as the returned string is used.
    if (!v) return hostString(std::string_view{});
    const auto decoded = osc::parsers::program_status::decodeText(*v, buffer);
    return hostString(decoded ? *decoded : std::span<const std::uint8_t>());
}

// --- Clipboard replies ---------------------------------------------------------------------------

// What a host's clipboard reply needs: the handler's request and the terminal's allocator. Its
// reply context is a lib::ReplyScope token, so a reply after the callback returned is refused.
template <typename Inner>
struct LiveRequest {
    // A reference to the handler's request, not a copy: a LiveRequest is valid only while the
    // trampoline that built it is still running.
    const Inner &inner;
    lib::Allocator alloc; // the terminal's, for converting the answer

    // The scope holds an untyped pointer, so the cast relies on each trampoline opening its scope
    // on the matching type: clipboardWrite on a LiveWrite, clipboardRead on a LiveRead. A null
    // result means that no reply is possible any more.
    static const LiveRequest *find(const void *context) { return static_cast<const LiveRequest *>(lib::ReplyScope::live(context)); }
};
using LiveWrite = LiveRequest<st::ClipboardWriteRequest>;
using LiveRead = LiveRequest<st::ClipboardReadRequest>;

// A list converted for the other side: in a stack buffer when it is short, else from the
// terminal's allocator.
template <typename T, std::size_t inline_count>
class Converted {
public:
    Converted(lib::Allocator alloc, std::size_t n) : alloc_(alloc) {
        // A length of 0 takes this branch too, so ok(0) holds and an empty list is not mistaken
        // for a failed allocation.
        if (n <= inline_count) {
            items_ = std::span<T>(inline_.data(), n);
        } else {
            // A failed allocation leaves a span that is shorter than n. The constructor reports
            // nothing itself, so callers must test ok(n) before they write through items().
            heap_ = alloc.allocArray<T>(n);
            items_ = heap_;
        }
    }
    // heap_ stays empty when the inline buffer is used, so only memory that came from the
    // allocator is given back.
    ~Converted() { alloc_.freeArray(heap_); }
    // items_ may point into this object's own inline_ array, and heap_ is freed by the destructor.
    // A copy would view the other object's buffer or free the same memory twice.
    Converted(const Converted &) = delete;
    Converted &operator=(const Converted &) = delete;

    bool ok(std::size_t n) const { return items_.size() == n; }
    std::span<T> items() { return items_; }

private:
    lib::Allocator alloc_;
    std::array<T, inline_count> inline_{};
    std::span<T> heap_;
    std::span<T> items_;
};

std::span<const std::uint8_t> spanOf(QuorvelString s) { return bytesOf(s); }
std::string_view viewOf(QuorvelString s) {
    return s.len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char *>(s.ptr), s.len);
}

void clipboardWriteReply(const QuorvelClipboardWriteRequest *request, const QuorvelClipboardWriteReply *reply) {
    // The context is looked up only when both records are present; a null record and an expired
    // context take the same way out, before any field of the reply is read.
    const LiveWrite *live = request && reply ? LiveWrite::find(request->reply_context) : nullptr;
    if (!live) {
        log::warn(log_scope, "clipboard write reply outside its request, ignoring");
        return;
    }
    using Tag = st::ClipboardWriteResult::Tag;
    // Status 2 and any number without a case keep this value, so an unknown answer from the host
    // is reported as enosys.
    Tag tag = Tag::enosys;
    switch (reply->status) {
    case 0: tag = Tag::done; break;
    case 1: tag = Tag::eperm; break;
    case 3: tag = Tag::ebusy; break;
    case 4: tag = Tag::einval; break;
    case 5: tag = Tag::eio; break;
    default: break;
    }
    const st::ClipboardWriteRequest &inner = live->inner;
    // Permission is remembered only along with a completed write; a refusal with remember set
    // still sends grant as false.
    inner.reply(inner.reply_context, st::ClipboardWriteResult{.tag = tag, .grant = tag == Tag::done && reply->remember});
}

void clipboardReadReply(const QuorvelClipboardReadRequest *request, const QuorvelClipboardReadReply *reply) {
    const LiveRead *live = request && reply ? LiveRead::find(request->reply_context) : nullptr;
    if (!live) {
        log::warn(log_scope, "clipboard read reply outside its request, ignoring");
        return;
    }
    using Tag = st::ClipboardReadResponse::Tag;
    st::ClipboardReadResponse response;
    // The numbers differ from those of a write reply: here 4 means eio, whereas a write uses 4 for
    // einval and 5 for eio. The two switches cannot be merged.
    switch (reply->status) {
    case 0: response.tag = Tag::success; break;
    case 1: response.tag = Tag::eperm; break;
    case 3: response.tag = Tag::ebusy; break;
    case 4: response.tag = Tag::eio; break;
    default: response.tag = Tag::enosys; break;
    }
    const st::ClipboardReadRequest &inner = live->inner;
    // Both counts are forced to 0 unless the read succeeded, so on a failure the host's list
    // pointers are not followed and may be left unset.
    const std::size_t item_count = response.tag == Tag::success ? reply->item_count : 0;
    const std::size_t type_count = response.tag == Tag::success ? reply->type_count : 0;
    // 256 bytes on the stack for each list before the terminal's allocator is asked.
    Converted<st::ClipboardEntry, 256 / sizeof(st::ClipboardEntry)> entries(live->alloc, item_count);
    // With string views of 16 bytes this keeps 256 / 16 = 16 types on the stack; a 17th sends the
    // whole list to the allocator.
    Converted<std::string_view, 256 / sizeof(std::string_view)> types(live->alloc, type_count);
    if (!entries.ok(item_count) || !types.ok(type_count)) {
        log::warn(log_scope, "out of memory converting clipboard read reply");
        return;
    }
    // Only the list records are converted. The text and data still belong to the host, and the
    // lists are released when this function returns, so the response is valid just for the
    // duration of the reply call below.
    for (std::size_t i = 0; i < item_count; ++i)
        entries.items()[i] = {viewOf(reply->items[i].mime_type), spanOf(reply->items[i].data)};
    for (std::size_t i = 0; i < type_count; ++i) types.items()[i] = viewOf(reply->types[i]);
    response.entries = entries.items();
    response.types = types.items();
    response.grant = reply->remember;
    // The password accompanies the answer only when the host asked to remember the decision;
    // otherwise the handler gets an empty span.
    response.password = reply->remember ? inner.password : std::span<const std::uint8_t>();
    inner.reply(inner.reply_context, response);
}

// --- Trampolines -------------------------------------------------------------------------------

struct Effects {
    static void writePty(st::Handler &h, std::span<const std::uint8_t> bytes) {
        QuorvelTerminal &t = handleOf(h);
        // The callback is looked up on each call because this slot is filled whether or not the
        // host has set one; without a callback the bytes are dropped.
        if (t.callbacks.write_pty) t.callbacks.write_pty(&t, t.userdata, bytes.data(), bytes.size());
    }
    static void bell(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.bell) t.callbacks.bell(&t, t.userdata);
    }
    static void desktopNotification(st::Handler &h, std::string_view title, std::string_view body) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.desktop_notification) return;
        // The record is on the stack and its strings borrow title and body, so the host has to
        // copy whatever it wants to keep past the callback.
        const QuorvelDesktopNotification n{sizeof(QuorvelDesktopNotification), hostString(title), hostString(body)};
        t.callbacks.desktop_notification(&t, t.userdata, &n);
    }
    static std::optional<st::ColorScheme> colorScheme(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        std::uint32_t scheme = 0;
        // No callback and a callback that returns false both mean that the scheme is unknown. A
        // host that returns true without writing leaves 0, which reads as light, as does every
        // value other than 1.
        if (!t.callbacks.color_scheme || !t.callbacks.color_scheme(&t, t.userdata, &scheme)) return std::nullopt;
        return scheme == 1 ? st::ColorScheme::dark : st::ColorScheme::light;
    }
    static st::DeviceAttributes deviceAttributes(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        // Zeroed first, so a host that returns true but fills in nothing reports no features, and
        // the copy below does not touch its null pointer.
        QuorvelDeviceAttributes answer{};
        if (!t.callbacks.device_attributes || !t.callbacks.device_attributes(&t, t.userdata, &answer)) return {};
        // The host's count is cut down to the room in the handle; features beyond that are dropped
        // without an error.
        const std::size_t count = std::min<std::uint64_t>(answer.feature_count, t.da_features.size());
        // The features are copied into the handle because the returned span must outlive both the
        // host's array and this call. The next query overwrites them.
        std::copy_n(answer.features, count, t.da_features.begin());
        return st::DeviceAttributes{
            .conformance_level = answer.conformance_level,
            .features = std::span<const std::uint16_t>(t.da_features.data(), count),
            .device_type = answer.device_type,
            .firmware_version = answer.firmware_version,
            .rom_cartridge = answer.rom_cartridge,
            .unit_id = answer.unit_id,
        };
    }
    static std::span<const std::uint8_t> enquiry(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        // The host's bytes are passed on without a copy, so they must remain valid after the
        // callback has returned, until the handler is done with them.
        return t.callbacks.enquiry ? bytesOf(t.callbacks.enquiry(&t, t.userdata)) : std::span<const std::uint8_t>();
    }
    static std::optional<size_report::Size> size(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        QuorvelSizeReport r{};
        // The zeroed record is used only if the host returns true; otherwise the handler gets no
        // size at all instead of a size of 0 by 0.
        if (!t.callbacks.size || !t.callbacks.size(&t, t.userdata, &r)) return std::nullopt;
        return size_report::Size{r.rows, r.columns, r.cell_width, r.cell_height};
    }
    static void titleChanged(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.title_changed) t.callbacks.title_changed(&t, t.userdata);
    }
    static void pwdChanged(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.pwd_changed) t.callbacks.pwd_changed(&t, t.userdata);
    }
    static void progressReport(st::Handler &h, const action::ProgressReport &report) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.progress_report) return;
        // 255 marks a report without a progress value, the same mark that programStatus uses.
        const QuorvelProgressReport r{sizeof(QuorvelProgressReport), static_cast<std::uint32_t>(report.state),
                                      report.has_progress ? report.progress : std::uint8_t{255}};
        t.callbacks.progress_report(&t, t.userdata, &r);
    }
    static void programStatus(st::Handler &h, const st::ProgramStatusUpdate &update) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.program_status) return;
        const std::string_view text = update.report_text;
        QuorvelProgramStatus r{};
        r.size = sizeof(QuorvelProgramStatus);
        r.state = update.state;
        // A kind is looked up only for a blocked program; in any other state a kind item in the
        // text is ignored and the host sees 0.
        r.kind = update.state == status_blocked ? blockedKind(lastItem(text, "kind")) : 0;
        // Progress counts only while working or blocked. In other states the host gets 255 even if
        // the report has a valid progress item.
        r.progress = update.state == status_working || update.state == status_blocked
                         ? progressOf(lastItem(text, "progress"))
                         : std::uint8_t{255};
        r.id = hostText(lastItem(text, "id"));
        const std::optional<std::string_view> app = lastItem(text, "app");
        // A name that fails the narrower rule is dropped whole, not shortened, so "a/b" reaches
        // the host as an empty app.
        r.app = hostText(app && appChars(*app) ? app : std::nullopt);
        namespace ps = osc::parsers::program_status;
        // The stream accepted the report only with a title of at most 192 decoded bytes and a
        // message of at most 2,048, so both buffers always suffice.
        std::array<std::uint8_t, ps::max_text_decoded> title, message;
        // Title and message each have their own buffer, since both strings have to be intact at
        // the same time when the callback runs.
        r.title = decodedText(lastItem(text, "title"), title);
        // The buffer has the size of the larger text limit, so decoding alone does not enforce the
        // title's limit; a longer title is blanked instead of cut.
        if (r.title.len > ps::max_title_decoded) r.title = hostString(std::string_view{});
        r.message = decodedText(lastItem(text, "msg"), message);
        t.callbacks.program_status(&t, t.userdata, &r);
    }
    static void semanticPrompt(st::Handler &h, const st::SemanticPromptReport &report) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.semantic_prompt) return;
        QuorvelSemanticPrompt r{};
        r.size = sizeof(QuorvelSemanticPrompt);
        r.kind = report.mark_kind;
        r.detail = report.prompt_kind;
        // The flag is what separates an exit code of 0 from a missing one, as both leave 0 in
        // exit_code.
        r.has_exit_code = report.exit_code.has_value();
        r.exit_code = report.exit_code.value_or(0);
        r.command_line = hostString(report.first_text);
        r.error = hostString(report.second_text);
        t.callbacks.semantic_prompt(&t, t.userdata, &r);
    }
    static void reset(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.reset) t.callbacks.reset(&t, t.userdata);
    }
    static void resizeWindow(st::Handler &h, const st::ResizeWindow &request) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.resize_window) return;
        const QuorvelResizeWindow r{0, 0, request.rows, request.columns};
        t.callbacks.resize_window(&t, t.userdata, &r);
    }
    static std::span<const std::uint8_t> xtversion(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        // As with enquiry, the host's bytes are used in place and have to outlive the callback.
        return t.callbacks.xtversion ? bytesOf(t.callbacks.xtversion(&t, t.userdata)) : std::span<const std::uint8_t>();
    }
    static void renderHold(st::Handler &h, bool holding) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.render_hold) t.callbacks.render_hold(&t, t.userdata, holding);
    }
    static void clipboardWrite(st::Handler &h, const st::ClipboardWriteRequest &request) {
        QuorvelTerminal &t = handleOf(h);
        using Tag = st::ClipboardWriteResult::Tag;
        if (!t.callbacks.clipboard_write) {
            request.reply(request.reply_context, {Tag::enosys, false});
            return;
        }
        const lib::Allocator alloc = t.terminal->allocator;
        Converted<QuorvelClipboardItem, 4> items(alloc, request.entries.size());
        // If the list cannot be converted, the program still gets an answer, eio, and the host is
        // not called.
        if (!items.ok(request.entries.size())) {
            request.reply(request.reply_context, {Tag::eio, false});
            return;
        }
        for (std::size_t i = 0; i < request.entries.size(); ++i)
            items.items()[i] = {hostString(request.entries[i].mime), hostString(request.entries[i].data)};
        // live refers to request and to this stack frame, and scope is declared after it so that
        // it is destroyed first: the token expires before the object it leads to is gone.
        LiveWrite live{request, alloc};
        const lib::ReplyScope scope(&live);
        QuorvelClipboardWriteRequest r{};
        r.size = sizeof(QuorvelClipboardWriteRequest);
        r.location = static_cast<std::uint32_t>(request.location);
        // An empty list is passed as a null pointer instead of the address of the unused inline
        // buffer.
        r.items = items.items().empty() ? nullptr : items.items().data();
        r.item_count = request.entries.size();
        r.password = hostString(request.password);
        r.granted = request.password_granted;
        r.has_password = request.password_given;
        r.reply_context = scope.context();
        r.reply = &clipboardWriteReply;
        t.callbacks.clipboard_write(&t, t.userdata, &r);
    }
    static void clipboardRead(st::Handler &h, const st::ClipboardReadRequest &request) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.clipboard_read) return;
        const lib::Allocator alloc = t.terminal->allocator;
        // Eight strings fill the 128 bytes kept on the stack.
        Converted<QuorvelString, 8> types(alloc, request.mime_types.size());
        if (!types.ok(request.mime_types.size())) {
            log::warn(log_scope, "out of memory converting clipboard read request");
            return;
        }
        for (std::size_t i = 0; i < request.mime_types.size(); ++i) types.items()[i] = hostString(request.mime_types[i]);
        // Same arrangement as in clipboardWrite: live must be declared before scope, so that the
        // reply context ends before the request it finds does.
        LiveRead live{request, alloc};
        const lib::ReplyScope scope(&live);
        QuorvelClipboardReadRequest r{};
        r.size = sizeof(QuorvelClipboardReadRequest);
        r.location = static_cast<std::uint32_t>(request.location);
        // types must stay alive until the callback returns, since the host reads the list through
        // this pointer.
        r.mime_types = types.items().empty() ? nullptr : types.items().data();
        r.mime_type_count = request.mime_types.size();
        r.list_types = request.list_types;
        r.password = hostString(request.password);
        r.granted = request.password_granted;
        r.has_password = request.password_given;
        r.reply_context = scope.context();
        r.reply = &clipboardReadReply;
        t.callbacks.clipboard_read(&t, t.userdata, &r);
    }
    static void unknownSequence(st::Handler &h, const st::UnknownSequence &sequence) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.unknown_sequence) return;
        QuorvelUnknownSequence r{};
        r.kind = sequence.kind;
        // kind tells the host which part of payload to read: 0 selects apc, anything else osc.
        if (sequence.kind == 0) {
            r.payload.apc.truncated = sequence.truncated;
            r.payload.apc.data = hostString(sequence.text);
        } else {
            // The one truncated flag of the sequence serves both forms; for an OSC the host sees
            // it under the name invalid.
            r.payload.osc.invalid = sequence.truncated;
            r.payload.osc.data = hostString(sequence.text);
            r.payload.osc.bel_terminated = sequence.bel_terminated ? 1 : 0;
        }
        t.callbacks.unknown_sequence(&t, t.userdata, &r);
    }
};

} // namespace

// Wraps the bytes without copying them, so the result is valid only as long as its source. The
// string_view overload goes through here as well and so shares the rule for empty strings.
QuorvelString hostString(std::span<const std::uint8_t> bytes) {
    // Strings the engine hands out with no bytes point here, never at none.
    static constexpr std::uint8_t empty_bytes[1] = {0};
    return bytes.empty() ? QuorvelString{empty_bytes, 0} : QuorvelString{bytes.data(), bytes.size()};
}
QuorvelString hostString(std::string_view text) {
    return hostString(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

// Gives code outside this file access to handleOf, which has internal linkage.
QuorvelTerminal &handleOfHandler(st::Handler &handler) { return handleOf(handler); }

// Slots 1 to 3, 5 to 11, 13 to 15, 18 and 19; 12, 16, 17 and the unknown-sequence slot wait
// for their callbacks, and slot 4 is never installed.
st::Effects trampolines() {
    // These slots are filled regardless of what the host has set, so each trampoline has to cope
    // with a missing callback or a missing answer on its own.
    st::Effects e;
    e.write_pty = &Effects::writePty;
    e.bell = &Effects::bell;
    e.desktop_notification = &Effects::desktopNotification;
    e.color_scheme = &Effects::colorScheme;
    e.device_attributes = &Effects::deviceAttributes;
    e.enquiry = &Effects::enquiry;
    e.size = &Effects::size;
    e.title_changed = &Effects::titleChanged;
    e.pwd_changed = &Effects::pwdChanged;
    e.progress_report = &Effects::progressReport;
    e.semantic_prompt = &Effects::semanticPrompt;
    e.reset = &Effects::reset;
    e.resize_window = &Effects::resizeWindow;
    e.xtversion = &Effects::xtversion;
    e.render_hold = &Effects::renderHold;
    return e;
}

void installProgramStatus(QuorvelTerminal &handle, bool on) {
    // set calls this right after it stores the callback, so that the slot and the callback change
    // together. With the slot empty the handler can tell that nobody is listening.
    handle.stream.handler.effects.program_status = on ? &Effects::programStatus : nullptr;
}

void installUnknownSequence(QuorvelTerminal &handle, bool on) {
    // This slot is on the handler itself, not in its effects record, so replacing the effects does
    // not clear it.
    handle.stream.handler.unknown_sequence = on ? &Effects::unknownSequence : nullptr;
}

// Without a host callback the slots stay empty, so the handler answers as a terminal without a
// clipboard does.
void installClipboardWrite(QuorvelTerminal &handle, bool on) {
    handle.stream.handler.effects.clipboard_write = on ? &Effects::clipboardWrite : nullptr;
}
void installClipboardRead(QuorvelTerminal &handle, bool on) {
    handle.stream.handler.effects.clipboard_read = on ? &Effects::clipboardRead : nullptr;
}

} // namespace quorvel::c::terminal
