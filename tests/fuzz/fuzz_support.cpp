/*
 * Drives a terminal through its C interface with arbitrary input and checks that its internal
 * state stays consistent. A Header read from the input fixes size, limits and options; the
 * constructor builds the terminal from it and installs callbacks that read what they are given.
 * The run method then alternates between output bytes and host operations found behind markers.
 * Replies come back through onWrite, which bounds them by the output so far. Further helpers feed
 * the same bytes by a fast and a reference path and compare the two terminals.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace vesk::fuzz {

using quorvel::screen::ScreenSet;

namespace {

// History holds no more than its byte limit allows, or every page above the active area is
// gone already (pages holding active rows are never dropped).
void checkByteLimit(const quorvel::screen::PageList &pl) {
    // Being over the limit is allowed when the active area starts in the first page, since that
    // page cannot be dropped even if it also holds history rows.
    if (pl.page_size <= pl.limits.effectiveBytes()) return;
    const auto top = pl.getTopLeft(quorvel::point::Tag::active);
    if (top.node != pl.first)
        fail("scrollback over its byte limit with history pages left to drop",
             std::to_string(pl.page_size) + " bytes, limit " + std::to_string(pl.limits.effectiveBytes()));
}

// The image store's books balance: its byte count is what its images (animation frames
// included) hold and stays within its limit, every placement belongs to a stored image, and
// each image's placement count is the number of its placements.
void checkImages(const quorvel::kitty::graphics_storage::ImageStorage &store) {
    using quorvel::kitty::graphics_storage::byteSize;
    using quorvel::kitty::graphics_storage::placementCount;
    using Location = quorvel::kitty::graphics_storage::Placement::Location;
    // Recomputed from the images and compared with the running total after the loop, so an add or
    // a removal that missed the total shows up here.
    std::uint64_t bytes = 0;
    for (const auto &[id, image] : store.images.entries()) {
        bytes += byteSize(image);
        // Scans the placements once per image, because the stored count is the very thing under
        // test and cannot be used to find them.
        const auto placed = std::count_if(store.placements.entries().begin(), store.placements.entries().end(),
                                          [&](const auto &p) { return p.key.image_id == id; });
        if (static_cast<std::uint32_t>(placed) != placementCount(image))
            fail("an image's placement count differs from its placements",
                 "image " + std::to_string(id) + ": " + std::to_string(placementCount(image)) + " counted, " +
                     std::to_string(placed) + " placed");
    }
    if (bytes != store.total_bytes)
        fail("the image store's byte count differs from its images",
             std::to_string(store.total_bytes) + " counted, " + std::to_string(bytes) + " held");
    if (store.total_bytes > store.total_limit)
        fail("the image store holds more than its limit",
             std::to_string(store.total_bytes) + " bytes, limit " + std::to_string(store.total_limit));
    for (const auto &[key, placement] : store.placements.entries()) {
        // The loop above goes from images to placements and would not notice a placement whose
        // image is gone; this goes the other way.
        require(store.images.contains(key.image_id), "a placement of an image that is not stored");
        if (placement.location.tag == Location::Tag::pin)
            require(placement.location.pin != nullptr, "a pinned placement without its pin");
    }
}

// A reply carries at most what the program asked for: fixed text, and content the program
// wrote earlier (a title, capability names, a DCS request) expanded by hexadecimal encoding
// and framing. 64 bytes per byte of output so far covers every report; a runaway loop or a
// reply built from uninitialised lengths does not fit.
constexpr std::uint64_t reply_slack = 4096;
// Together with the slack, a reply after 100 bytes of output may have up to 4096 + 6400 = 10496
// bytes.
constexpr std::uint64_t reply_factor = 64;
constexpr std::size_t kept_replies = 65536;

// Wraps the bytes without copying them, so the text has to outlive the returned value; the callers
// here pass literals and static arrays.
QuorvelString hostText(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }

void onBell(QuorvelTerminal *, void *) {}
QuorvelString onEnquiry(QuorvelTerminal *, void *) { return hostText("enq"); }
QuorvelString onXtversion(QuorvelTerminal *, void *) { return hostText("fuzz 1.0"); }
// Asks for the title from inside the callback, so reading the terminal in the middle of a write is
// tested too. The volatile sink keeps the compiler from dropping the byte reads, through which a
// memory checker can notice a stale pointer.
void onTitle(QuorvelTerminal *t, void *) {
    QuorvelString title{};
    require(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_TITLE, &title) == QUORVEL_SUCCESS, "title readable");
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < title.len; ++i) sink ^= title.ptr[i];
}
// The size is fetched from the terminal and not remembered, so the answer stays right after a
// resize. Rows come before columns in the report.
bool onSize(QuorvelTerminal *t, void *, QuorvelSizeReport *out) {
    std::uint16_t cols = 0, rows = 0;
    quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_COLS, &cols);
    quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_ROWS, &rows);
    *out = {rows, cols, 9, 18};
    return true;
}
bool onColorScheme(QuorvelTerminal *, void *, std::uint32_t *out) {
    *out = 1;
    return true;
}
bool onDeviceAttributes(QuorvelTerminal *, void *, QuorvelDeviceAttributes *out) {
    *out = {};
    // The struct was cleared first, so the feature slots after the first hold 0 when the oversized
    // count makes the terminal read them.
    out->conformance_level = 62;
    out->features[0] = 22;
    out->feature_count = 200; // above 64 counts as 64
    out->device_type = 1;
    out->unit_id = 0xdeadbeef;
    return true;
}
void onPwd(QuorvelTerminal *t, void *) {
    QuorvelString pwd{};
    require(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_PWD, &pwd) == QUORVEL_SUCCESS, "pwd readable");
}
// Touches each byte so that a bad pointer or length shows at once. With length 0 the pointer is
// not followed and may be null.
void readString(QuorvelString s) {
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < s.len; ++i) sink ^= s.ptr[i];
}
void onClipboardWrite(QuorvelTerminal *, void *, const QuorvelClipboardWriteRequest *r) {
    for (std::uint64_t i = 0; i < r->item_count; ++i) {
        readString(r->items[i].mime_type);
        readString(r->items[i].data);
    }
    // The status cycles through 0, 1 and 2 with the number of items, so the input decides which
    // answer the terminal has to handle; four items give 1.
    QuorvelClipboardWriteReply reply{sizeof reply, static_cast<std::uint32_t>(r->item_count % 3), r->has_password};
    // The reply function can be absent, in which case the request is read but not answered.
    if (r->reply) r->reply(r, &reply);
}
void onClipboardRead(QuorvelTerminal *, void *, const QuorvelClipboardReadRequest *r) {
    for (std::uint64_t i = 0; i < r->mime_type_count; ++i) readString(r->mime_types[i]);
    // Static, so the pointers in the reply still point at live arrays after this function returns.
    static const QuorvelClipboardItem items[] = {{hostText("text/plain"), hostText("clip")},
                                                 {hostText("image/png"), hostText("\x89PNG")}};
    static const QuorvelString types[] = {hostText("text/plain"), hostText("image/png")};
    QuorvelClipboardReadReply reply{};
    reply.size = sizeof reply;
    // An odd number of requested types answers 0 and an even number, none included, answers 1; the
    // items are attached in both cases.
    reply.status = r->mime_type_count % 2 ? 0 : 1;
    reply.items = items;
    reply.item_count = 2;
    reply.types = types;
    reply.type_count = 2;
    if (r->reply) r->reply(r, &reply);
}
void onNotification(QuorvelTerminal *, void *, const QuorvelDesktopNotification *n) {
    readString(n->title);
    readString(n->body);
}
void onProgress(QuorvelTerminal *, void *, const QuorvelProgressReport *r) {
    // State runs from 0 to 4. Progress is 0 to 100, with 255 as the one value accepted outside
    // that range.
    require(r->state <= 4 && (r->progress <= 100 || r->progress == 255), "progress report in range");
}
void onUnknown(QuorvelTerminal *, void *, const QuorvelUnknownSequence *s) {
    // The kind says which payload member is filled in: 0 means apc, and other values are read as
    // osc.
    readString(s->kind == 0 ? s->payload.apc.data : s->payload.osc.data);
}
void onHold(QuorvelTerminal *, void *, bool) {}
void onPrompt(QuorvelTerminal *, void *, const QuorvelSemanticPrompt *p) {
    readString(p->command_line);
    readString(p->error);
}
void onReset(QuorvelTerminal *, void *) {}
void onStatus(QuorvelTerminal *, void *, const QuorvelProgramStatus *s) {
    readString(s->id);
    readString(s->app);
    readString(s->title);
    readString(s->message);
    // Lengths are in bytes. Title and message are held to these limits, while id and app are just
    // read.
    require(s->title.len <= 192 && s->message.len <= 2048, "program status within its limits");
}
void onResizeWindow(QuorvelTerminal *, void *, const QuorvelResizeWindow *) {}

// The callback's address itself is passed as the value pointer, unlike data options, where the
// pointer leads to a variable holding the value.
template <typename F>
void install(QuorvelTerminal *t, std::uint32_t option, F *fn) {
    require(quorvel_terminal_set(t, option, reinterpret_cast<const void *>(fn)) == QUORVEL_SUCCESS, "callback installed");
}

// Maps a raw number to 1 to most, with 0 standing for the fallback. With most = 400, 80 stays 80,
// 400 stays 400 and 401 wraps to 1, so small sizes in an input keep their plain meaning.
std::uint16_t sized(std::uint16_t raw, std::uint16_t fallback, std::uint16_t most) {
    return raw == 0 ? fallback : static_cast<std::uint16_t>(1 + (raw - 1) % most);
}

// Describes how two screens differ, or returns an empty string if it finds nothing. Differences
// are collected instead of stopping at the first, because a wrong cursor together with wrong text
// says more about the cause than either alone.
std::string difference(const quorvel::screen::Screen &a, const quorvel::screen::Screen &b) {
    std::string why;
    if (a.cursor.x != b.cursor.x || a.cursor.y != b.cursor.y) why += "cursor; ";
    if (a.cursor.pending_wrap != b.cursor.pending_wrap) why += "pending wrap; ";
    if (!(a.cursor.style == b.cursor.style)) why += "pen; ";
    if (a.page_list.total_rows != b.page_list.total_rows) why += "total rows; ";
    if (vesk::test::screen_text::active(a) != vesk::test::screen_text::active(b)) why += "active text; ";
    if (vesk::test::screen_text::history(a) != vesk::test::screen_text::history(b)) why += "history text; ";
    const quorvel::screen::Node *na = a.page_list.first;
    const quorvel::screen::Node *nb = b.page_list.first;
    for (std::size_t i = 0; na && nb; na = na->next, nb = nb->next, ++i) {
        const quorvel::page::Page &pa = na->page();
        const quorvel::page::Page &pb = nb->page();
        // The sizes have to match before the rows are compared: the memcmp below uses the length
        // of one side for both, and the row loop takes its bound from one page.
        if (!(pa.size == pb.size)) {
            why += "page " + std::to_string(i) + " size; ";
            break;
        }
        // Cell words carry style and link ids, which both paths hand out in the same order.
        for (std::uint16_t y = 0; y < pa.size.rows; ++y) {
            const auto ca = pa.getCells(pa.getRow(y));
            const auto cb = pb.getCells(pb.getRow(y));
            // Compares raw cell words, which is stricter than the text comparison above and also
            // notices a wrong style. One row per page is reported.
            if (std::memcmp(ca.data(), cb.data(), ca.size_bytes()) != 0) {
                why += "page " + std::to_string(i) + " row " + std::to_string(y) + " cells; ";
                break;
            }
        }
    }
    return why;
}


} // namespace

void checkTerminal(const quorvel::terminal::Terminal &t) {
    for (auto key : {ScreenSet::Key::primary, ScreenSet::Key::alternate}) {
        // A screen may not exist yet, so a null entry is skipped.
        if (const auto *s = t.screens.get(key)) {
            require(test::screen_text::sound(*s), key == ScreenSet::Key::primary ? "primary screen" : "alternate screen");
            checkByteLimit(s->page_list);
            checkImages(s->images);
        }
    }
    // The glossary is bounded and holds one glyph per code point.
    const auto &glossary = t.glossary;
    require(glossary.count() <= quorvel::apc::glyph::Glossary::max_entries, "glossary over its bound");
    std::vector<std::uint32_t> codepoints;
    for (std::size_t i = 0; i < glossary.count(); ++i) {
        codepoints.push_back(glossary.codepointAt(i));
        require(glossary.find(codepoints.back()) != nullptr, "a glossary code point without its glyph");
    }
    // Sorting puts equal code points next to each other, so one pass over neighbours finds a
    // duplicate.
    std::sort(codepoints.begin(), codepoints.end());
    require(std::adjacent_find(codepoints.begin(), codepoints.end()) == codepoints.end(),
            "a code point twice in the glossary");
}

// The order of the reads is the input format: columns, rows, scrollback, options, extra.
// Reordering them gives stored inputs a different meaning.
Header Header::read(Reader &in) {
    Header h;
    // Sizes above these only slow the target down; the page code sees the same shapes.
    h.cols = sized(in.u16(), 80, 400);
    h.rows = sized(in.u16(), 24, 150);
    h.scrollback = in.byte();
    h.options = in.byte();
    h.extra = in.u16();
    return h;
}

// Builds the terminal in a fixed order: allocator, handle, userdata, callbacks, then limits and
// switches taken from the header bits. Userdata is this object's address, so the object must stay
// where it was constructed for as long as the handle lives.
Terminal::Terminal(const Header &h, bool may_fail_allocations) {
    const QuorvelAllocator *host = nullptr;
    if (may_fail_allocations && (h.options & Header::failing_allocator)) {
        // The extra field sets where allocation fails, so the input can move the failure to
        // another point; bit 7 of the options changes how failAt is called. Without this branch,
        // host stays null.
        allocator_ = std::make_unique<test::FailingAllocator>(h.extra);
        allocator_->failAt(h.extra, !(h.options & 0x80));
        host = allocator_->host();
    }
    const QuorvelResult made = quorvel_terminal_new(host, &handle, h.cols, h.rows);
    if (made != QUORVEL_SUCCESS) {
        // Creation may fail only after the test allocator has refused a request. The handle must
        // then be null and the half-built terminal fully released.
        require(allocator_ && allocator_->failed() && made == QUORVEL_OUT_OF_MEMORY && !handle,
                "terminal_new fails only for want of memory");
        require(allocator_->liveBlocks() == 0, "a terminal that failed to start leaves nothing allocated");
        return;
    }
    // Set before the callbacks, because onWrite turns this pointer back into the object without a
    // check.
    require(quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_USERDATA, this) == QUORVEL_SUCCESS, "userdata");
    install(handle, QUORVEL_TERMINAL_OPT_WRITE_PTY, &Terminal::onWrite);
    install(handle, QUORVEL_TERMINAL_OPT_BELL, &onBell);
    install(handle, QUORVEL_TERMINAL_OPT_ENQUIRY, &onEnquiry);
    install(handle, QUORVEL_TERMINAL_OPT_XTVERSION, &onXtversion);
    install(handle, QUORVEL_TERMINAL_OPT_TITLE_CHANGED, &onTitle);
    install(handle, QUORVEL_TERMINAL_OPT_SIZE, &onSize);
    install(handle, QUORVEL_TERMINAL_OPT_COLOR_SCHEME, &onColorScheme);
    install(handle, QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES, &onDeviceAttributes);
    install(handle, QUORVEL_TERMINAL_OPT_PWD_CHANGED, &onPwd);
    install(handle, QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE, &onClipboardWrite);
    install(handle, QUORVEL_TERMINAL_OPT_CLIPBOARD_READ, &onClipboardRead);
    install(handle, QUORVEL_TERMINAL_OPT_DESKTOP_NOTIFICATION, &onNotification);
    install(handle, QUORVEL_TERMINAL_OPT_PROGRESS_REPORT, &onProgress);
    install(handle, QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE, &onUnknown);
    install(handle, QUORVEL_TERMINAL_OPT_RENDER_HOLD, &onHold);
    install(handle, QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT, &onPrompt);
    install(handle, QUORVEL_TERMINAL_OPT_RESET, &onReset);
    install(handle, QUORVEL_TERMINAL_OPT_PROGRAM_STATUS, &onStatus);
    install(handle, QUORVEL_TERMINAL_OPT_RESIZE_WINDOW, &onResizeWindow);

    // The low two bits of the scrollback byte choose which limits to set and the upper six scale
    // them, from 0 to 63. The byte 0x0B sets both with scale 2: 32 rows and 3 * 32 KiB = 98304
    // bytes.
    const std::uint64_t scale = h.scrollback >> 2;
    if (h.scrollback & 1) {
        const std::uint64_t rows = scale * 16;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows);
    }
    if (h.scrollback & 2) {
        // The added 1 keeps the byte limit at 32 KiB or more, whereas the row limit above can be
        // 0.
        const std::uint64_t bytes = (scale + 1) * 32 * 1024;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &bytes);
    }
    const bool on = true;
    if (h.options & 1) quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_TITLE_REPORT, &on);
    if (h.options & 2) quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT, &on);
    if (h.options & 4) {
        // 1 MiB, small enough for an input to reach the limit and make the image store enforce it.
        const std::uint64_t images = 1 << 20;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &images);
    }
    if (h.options & 8) {
        const std::uint64_t unknown = 4096;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES, &unknown);
    }
    if (h.options & 16) {
        // Between 1 and 65536, so this option does not pass 0 here; the apply method can.
        const std::uint64_t continuation = 1 + h.extra;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES, &continuation);
    }
    if (h.options & 32) quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL, &on);
}

Terminal::~Terminal() {
    // Freed before the allocator is questioned, since the counts below mean something only once
    // the terminal has let go of its memory. The allocator itself outlives this body as a member.
    quorvel_terminal_free(handle);
    if (allocator_) {
        if (allocator_->liveBlocks() != 0)
            fail("a freed terminal left blocks allocated", std::to_string(allocator_->liveBytes()) + " bytes");
        // A block given back with another length or alignment than it was requested with counts as
        // a mismatch, even if nothing leaks.
        require(allocator_->mismatchedFrees() == 0, "every block freed with its length and alignment");
    }
}

// Runs inside a write to the terminal. The limit is measured against the output written so far,
// which already includes the bytes now being processed.
void Terminal::onWrite(QuorvelTerminal *, void *u, const std::uint8_t *data, std::size_t len) {
    auto &self = *static_cast<Terminal *>(u);
    if (len > reply_slack + reply_factor * self.written)
        fail("reply larger than the output could ask for", std::to_string(len) + " bytes after " +
                                                               std::to_string(self.written) + " bytes of output");
    ++self.replies_in_write_;
    // Keeps the newest half of the limit once the store has grown past it: from 70000 bytes, 37232
    // are dropped and 32768 stay. The trim comes before the append, so the new reply is kept
    // whole.
    if (self.replies.size() > kept_replies) self.replies.erase(0, self.replies.size() - kept_replies / 2);
    self.replies.append(reinterpret_cast<const char *>(data), len);
}

void Terminal::write(std::string_view bytes) {
    // Must come before the call below, since replies arrive during it and onWrite measures them
    // against this total.
    written += bytes.size();
    replies_in_write_ = 0;
    quorvel_terminal_vt_write(handle, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    // Every reply answers at least one byte of its request.
    if (replies_in_write_ > bytes.size() + 1)
        fail("more replies than bytes written",
             std::to_string(replies_in_write_) + " replies to " + std::to_string(bytes.size()) + " bytes");
}

// Performs one host operation chosen by op % 8, with four argument bytes read as two little-endian
// numbers: w from the first two and v from the last two. Some bytes serve twice, so arguments are
// not independent of each other. Results are not checked, because a refused operation is a fair
// outcome here.
void Terminal::apply(std::uint8_t op, const std::uint8_t *a) {
    const std::uint16_t w = static_cast<std::uint16_t>(a[0] | a[1] << 8);
    const std::uint16_t v = static_cast<std::uint16_t>(a[2] | a[3] << 8);
    switch (op % 8) {
    case 0: // resize, sometimes to a single row or column
        // A raw size of 0 becomes 1, so an operation with zero arguments shrinks the terminal to
        // one cell. The last two arguments stay within 1 to 20 and 1 to 40.
        quorvel_terminal_resize(handle, sized(w, 1, 300), sized(v, 1, 120), 1 + a[0] % 20, 1 + a[2] % 40);
        break;
    case 1: { // viewport
        // The cast to a signed type lets the input scroll both ways: 0xFFFF becomes -1.
        QuorvelScrollViewport s{static_cast<std::uint32_t>(a[0] % 5), static_cast<std::int16_t>(v)};
        quorvel_terminal_scroll_viewport(handle, s);
        break;
    }
    case 2: { // a mode, DEC private or (bit 15) ANSI, with and without the reset default
        // With bit 15 set, the low six bits give an ANSI number from 0 to 63, so 0x8014 means ANSI
        // 20. Otherwise the remainder gives a DEC number from 0 to 2099, so 2125 means mode 25.
        const QuorvelMode m{static_cast<std::uint16_t>(w & 0x8000 ? 0x8000 | (w & 0x3f) : w % 2100), (v & 1) != 0};
        quorvel_terminal_set(handle, v & 2 ? QUORVEL_TERMINAL_OPT_MODE : QUORVEL_TERMINAL_OPT_MODE_CURRENT, &m);
        break;
    }
    case 3: { // scrollback limits change under a full history
        // The unit and the option come from different bits, so either limit can get either scale.
        // A v of 0 gives a limit of 0, and a null pointer is passed for an odd second byte.
        const std::uint64_t value = static_cast<std::uint64_t>(v) * (a[0] & 1 ? 16 : 1024);
        const std::uint32_t option = a[0] & 2 ? QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES : QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT;
        quorvel_terminal_set(handle, option, a[1] & 1 ? nullptr : &value);
        break;
    }
    case 4: { // a selection between two points, then maybe cleared by the output
        // Both references carry their struct size before the lookup fills them in.
        QuorvelGridRef from{sizeof(QuorvelGridRef), nullptr, 0, 0}, to = from;
        const auto space = static_cast<std::uint32_t>(a[1] % 4);
        // The second point is looked up only if the first was found. If either lies outside the
        // chosen space, the selection is set to null instead of being built from a half-filled
        // pair.
        if (quorvel_terminal_grid_ref(handle, &from, {space, static_cast<std::uint16_t>(a[0]), a[2] % 64u}) ==
                QUORVEL_SUCCESS &&
            quorvel_terminal_grid_ref(handle, &to, {space, static_cast<std::uint16_t>(a[3]), a[1] % 64u}) ==
                QUORVEL_SUCCESS) {
            const QuorvelSelection sel{sizeof(QuorvelSelection), from, to, (a[2] & 1) != 0};
            quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_SELECTION, &sel);
        } else {
            quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_SELECTION, nullptr);
        }
        break;
    }
    case 5: { // colours and the cursor's look
        const QuorvelRGB rgb{a[0], a[1], a[2]};
        const std::uint32_t options[] = {QUORVEL_TERMINAL_OPT_FOREGROUND, QUORVEL_TERMINAL_OPT_BACKGROUND,
                                         QUORVEL_TERMINAL_OPT_CURSOR_COLOR, QUORVEL_TERMINAL_OPT_PALETTE};
        const std::uint32_t option = options[a[3] % 4];
        // The palette option gets null in every case, because rgb is a single colour and no
        // palette. For the other three, bit 2 of the last byte decides between the colour and
        // null.
        quorvel_terminal_set(handle, option, option == QUORVEL_TERMINAL_OPT_PALETTE || a[3] & 4 ? nullptr : &rgb);
        const std::uint32_t style = a[0] % 4;
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &style);
        break;
    }
    case 6: { // switches that change what the stream answers or keeps
        const bool on = a[1] & 1;
        const std::uint32_t options[] = {QUORVEL_TERMINAL_OPT_TITLE_REPORT, QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT,
                                         QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL, QUORVEL_TERMINAL_OPT_FLAGS_BIT_12,
                                         QUORVEL_TERMINAL_OPT_CURSOR_BLINK};
        quorvel_terminal_set(handle, options[a[0] % 5], &on);
        // Keeps the value to the lowest five bits, 0 to 31.
        const std::uint8_t flags = a[2] % 32;
        if (a[3] & 1) quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS, &flags);
        break;
    }
    // Reached for op % 8 == 7 alone, as the cases above cover 0 to 6.
    default: { // byte limits of captured strings, title and name from the host
        const std::uint64_t limit = v;
        const std::uint32_t options[] = {QUORVEL_TERMINAL_OPT_APC_MAX_BYTES, QUORVEL_TERMINAL_OPT_KITTY_GRAPHICS_MAX_BYTES,
                                         QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES,
                                         QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES,
                                         QUORVEL_TERMINAL_OPT_KITTY_CLIPBOARD_MAX_BYTES};
        quorvel_terminal_set(handle, options[a[0] % 5], a[1] & 1 ? nullptr : &limit);
        // Includes an empty string, so setting a zero-length title or name is covered.
        static constexpr std::string_view names[] = {"", "xterm-256color", "t"};
        const QuorvelString name = hostText(names[a[2] % 3]);
        quorvel_terminal_set(handle, a[3] & 1 ? QUORVEL_TERMINAL_OPT_TERM_NAME : QUORVEL_TERMINAL_OPT_TITLE, &name);
        break;
    }
    }
}

// Splits the input at the markers: the bytes before one are written, then the fixed-size record
// after it is applied as an operation. The every argument sets how many operations pass between
// checks and must not be 0.
void Terminal::run(std::string_view output, unsigned every) {
    while (!output.empty()) {
        const std::size_t marker = output.find(op_marker);
        // Without a marker this is the whole rest, since substr clips the length, and the loop
        // then ends. A marker at the very start writes an empty slice.
        write(output.substr(0, marker));
        if (marker == std::string_view::npos) break;
        output.remove_prefix(marker + op_marker.size());
        // Zero-filled, so a record cut short by the end of the input still gives defined
        // arguments. A marker as the last thing in the input means operation 0 with zeros, a
        // resize to one column and one row.
        std::array<std::uint8_t, 1 + op_args> op{};
        const std::size_t n = std::min(op.size(), output.size());
        std::memcpy(op.data(), output.data(), n);
        output.remove_prefix(n);
        apply(op[0], op.data() + 1);
        // The counter is a member and goes on across calls, so the interval is counted over the
        // object's life, not from the start of this run.
        if (++writes_ % every == 0) check();
    }
    check();
}

// Reads the data keys from 0 to 43 into one buffer and then tests relations between some of them.
// A new key above 43 is not covered until the bound is raised, and a larger result type needs a
// larger buffer.
void Terminal::readAll() {
    alignas(8) std::array<std::uint8_t, 1024> out{};
    for (std::uint32_t key = 0; key <= 43; ++key) {
        // Cleared for each key, so nothing left by the previous one can pass as input or as a
        // result.
        out.fill(0);
        // This key and the next take input through the output buffer: here the struct's size in
        // front, there the mode to look up. They are copied in bytewise because the buffer is a
        // plain byte array.
        if (key == QUORVEL_TERMINAL_DATA_MEMORY_USAGE) {
            const std::uint64_t size = sizeof(QuorvelMemoryUsage);
            std::memcpy(out.data(), &size, sizeof size);
        }
        if (key == QUORVEL_TERMINAL_DATA_MODE) {
            const QuorvelMode m{25, false};
            std::memcpy(out.data(), &m, sizeof m);
        }
        const QuorvelResult r = quorvel_terminal_get(handle, key, out.data());
        // Having no value or refusing the key is acceptable, but an out-of-memory result from a
        // read is not.
        require(r == QUORVEL_SUCCESS || r == QUORVEL_NO_VALUE || r == QUORVEL_INVALID_VALUE, "get result");
        if (r == QUORVEL_SUCCESS &&
            (key == QUORVEL_TERMINAL_DATA_TITLE || key == QUORVEL_TERMINAL_DATA_PWD ||
             key == QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR)) {
            QuorvelString s;
            std::memcpy(&s, out.data(), sizeof s);
            readString(s);
        }
    }
    std::uint16_t cols = 0, rows = 0, x = 0, y = 0;
    quorvel_terminal_get(handle, QUORVEL_TERMINAL_DATA_COLS, &cols);
    quorvel_terminal_get(handle, QUORVEL_TERMINAL_DATA_ROWS, &rows);
    quorvel_terminal_get(handle, QUORVEL_TERMINAL_DATA_CURSOR_X, &x);
    quorvel_terminal_get(handle, QUORVEL_TERMINAL_DATA_CURSOR_Y, &y);
    // Strict comparison, so a cursor waiting to wrap must still report the last column and not the
    // one after it.
    require(x < cols && y < rows, "cursor inside the screen");
    QuorvelScrollbar bar{};
    quorvel_terminal_get(handle, QUORVEL_TERMINAL_DATA_SCROLLBAR, &bar);
    // The visible part is as long as the screen is high and ends no later than the total: 24 rows
    // with 100 rows above them allow offsets from 0 to 100.
    require(bar.offset + bar.length <= bar.total && bar.length == rows, "scrollbar within the screen");
}

} // namespace vesk::fuzz

namespace vesk::fuzz {

// Writes the output in slices that begin at the cut character, so "ab", ESC, "[m" cut at ESC
// becomes "ab" and then ESC "[m". Compared with one whole write, this shows whether slice borders
// change the result.
void writeCut(Terminal &t, std::string_view output, char cut) {
    std::size_t at = 0;
    while (at < output.size()) {
        // Searching from at + 1 skips the cut character that opens the current slice; from at, the
        // slice would be empty and the loop would not advance.
        std::size_t end = output.find(cut, at + 1);
        if (end == std::string_view::npos) end = output.size();
        t.write(output.substr(at, end - at));
        at = end;
    }
}

void writeReference(Terminal &t, std::string_view output) {
    // Kept up by hand because this path goes around write, and onWrite would otherwise judge the
    // replies against too small a total. The limit on the number of replies is not applied here.
    t.written += output.size();
    t.handle->stream.nextSliceReference(std::span(reinterpret_cast<const std::uint8_t *>(output.data()), output.size()));
}

// Both terminals must have been built from the same header and fed the same output, or differences
// mean nothing. The reply text is compared as well, since a path can leave the right screen and
// still answer wrongly.
void requireSame(Terminal &fast, Terminal &reference) {
    const quorvel::terminal::Terminal &a = *fast.handle->terminal;
    const quorvel::terminal::Terminal &b = *reference.handle->terminal;
    std::string why;
    if (a.screens.active_key != b.screens.active_key) why += "active screen; ";
    if (!(a.modes.values == b.modes.values)) why += "modes; ";
    if (!(a.scrolling_region == b.scrolling_region)) why += "margins; ";
    if (a.title.view() != b.title.view()) why += "title; ";
    if (fast.replies != reference.replies) why += "replies; ";
    for (auto key : {ScreenSet::Key::primary, ScreenSet::Key::alternate}) {
        const quorvel::screen::Screen *sa = a.screens.get(key);
        const quorvel::screen::Screen *sb = b.screens.get(key);
        // A screen present on one side alone is a difference in itself; with both absent there is
        // nothing to compare.
        if ((sa == nullptr) != (sb == nullptr)) why += "screen presence; ";
        else if (sa) why += difference(*sa, *sb);
    }
    if (!why.empty()) fail("fast and reference paths differ", why);
    // Agreement is not enough, as both paths could break a rule in the same way, so each terminal
    // is checked on its own too.
    fast.check();
    reference.check();
}

} // namespace vesk::fuzz
