#pragma once

// The sequence handler: what the stream drives. Every parsed action becomes one operation
// (vt) that edits the terminal or calls one of the host's effects; the raw parser events go
// through the dispatchers (ESC and C0, CSI, OSC), each in its own file, which decide defaults
// and validity and hand the resulting action to vt.
//
// One failure rule holds for every operation: a terminal call that fails (out of memory while
// growing pages, styles, graphemes or links) sets `error` and is logged; the operation's
// partial effect stays and the stream goes on with the next byte. A missing effect is never
// an error: the operation does the rest of its work and skips the call.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/error.h"
#include "terminal/action.h"
#include "terminal/apc/capture.h"
#include "terminal/modes.h"
#include "terminal/osc/command.h"
#include "terminal/parser.h"
#include "terminal/sgr.h"
#include "terminal/size_report.h"
#include "terminal/kitty/clipboard_grants.h"
#include "terminal/kitty/clipboard_response.h"
#include "terminal/stream_terminal/clipboard.h"
#include "terminal/stream.h"
#include "terminal/terminal.h"

namespace quorvel::stream_terminal {

class Handler;

enum class ColorScheme : std::uint8_t { light = 0, dark = 1 };

// The answer to device-attribute requests. The host may give its own; this is the default.
struct DeviceAttributes {
    static constexpr std::size_t max_features = 64;
    static constexpr std::array<std::uint16_t, 1> default_features = {22};

    std::uint16_t conformance_level = 62;
    std::span<const std::uint16_t> features = default_features; // at most max_features
    std::uint16_t device_type = 1;
    std::uint16_t firmware_version = 0;
    std::uint16_t rom_cartridge = 0;
    std::uint32_t unit_id = 0;
};

// CSI 8 ; rows ; columns t; 0 means unchanged.
struct ResizeWindow {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
};

// DECRQCRA: the rectangle to sum, 1-based and inclusive; 0 means the edge.
struct ChecksumRequest {
    std::uint16_t id = 0;
    std::uint16_t top = 0;
    std::uint16_t left = 0;
    std::uint16_t bottom = 0;
    std::uint16_t right = 0;
};

// An OSC or APC string no part of the engine recognised, for the host.
struct UnknownSequence {
    std::span<const std::uint8_t> text;
    bool truncated = false;
    bool bel_terminated = false; // OSC only
    std::uint8_t kind = 0;       // 0 APC, 1 OSC
};

// An OSC 133 mark as the host hears it. mark_kind: 1 prompt start, 2 input start, 3 command
// start (first_text: the command line), 4 command end (exit code; second_text: the err option).
// Texts a kind does not carry are empty.
struct SemanticPromptReport {
    std::string_view first_text;
    std::string_view second_text;
    std::uint32_t mark_kind = 0;
    std::uint32_t prompt_kind = 0; // 0 initial, 1 right, 2 continuation, 3 secondary
    std::optional<std::int32_t> exit_code;
};

// An OSC 7501 report: its validated state and the raw item text, which the embedding reads.
struct ProgramStatusUpdate {
    std::string_view report_text;
    std::uint32_t state = 0; // 0 idle, 1 working, 2 done, 3 blocked, 4 error, 5 clear
};


// The host hooks, in slot order (slot 0 is the handler's terminal pointer). Each receives the
// handler first; an empty slot switches its effect off.
struct Effects {
    void (*write_pty)(Handler &, std::span<const std::uint8_t> bytes) = nullptr;                 // 1
    void (*bell)(Handler &) = nullptr;                                                          // 2
    void (*desktop_notification)(Handler &, std::string_view title, std::string_view body) = nullptr; // 3
    void (*drop_byte)(Handler &, std::uint8_t) = nullptr; // 4: never installed by the embedding
    std::optional<ColorScheme> (*color_scheme)(Handler &) = nullptr;                            // 5
    DeviceAttributes (*device_attributes)(Handler &) = nullptr;                                 // 6
    std::span<const std::uint8_t> (*enquiry)(Handler &) = nullptr;                              // 7
    std::optional<size_report::Size> (*size)(Handler &) = nullptr;                              // 8
    void (*title_changed)(Handler &) = nullptr;                                                 // 9
    void (*pwd_changed)(Handler &) = nullptr;                                                   // 10
    void (*progress_report)(Handler &, const action::ProgressReport &) = nullptr;               // 11
    void (*program_status)(Handler &, const ProgramStatusUpdate &) = nullptr;                   // 12
    void (*semantic_prompt)(Handler &, const SemanticPromptReport &) = nullptr;                 // 13
    void (*reset)(Handler &) = nullptr;                                                         // 14
    void (*resize_window)(Handler &, const ResizeWindow &) = nullptr;                           // 15
    void (*clipboard_write)(Handler &, const ClipboardWriteRequest &) = nullptr;                // 16
    void (*clipboard_read)(Handler &, const ClipboardReadRequest &) = nullptr;                  // 17
    std::span<const std::uint8_t> (*xtversion)(Handler &) = nullptr;                            // 18
    void (*render_hold)(Handler &, bool holding) = nullptr;                                     // 19
};

// The answer to XTGETTCAP for one upper-case hexadecimal name; empty for an unknown name.
std::string_view capabilityReply(std::string_view key);
// DECRQSS m: the pen as an SGR text, "0;...m"; returns the bytes written to `out`.
std::size_t sgrSettingText(const style::Style &pen, std::span<char> out);

class Handler {
public:
    // 1 MiB: the largest DCS request kept.
    static constexpr std::uint64_t default_dcs_max_bytes = 1'048'576;
    // 64 MiB: the largest decoded kitty clipboard write.
    static constexpr std::uint64_t default_clipboard_max_bytes = 67'108'864;

    // The terminal must be built already: the handler keeps its allocator for the captures.
    explicit Handler(terminal::Terminal *t) : terminal(t), allocator_(t ? t->allocator : lib::Allocator{}) {}
    Handler(const Handler &) = delete;
    Handler &operator=(const Handler &) = delete;
    ~Handler() { deinit(); }

    // Frees the APC capture and any pending DCS request. Safe to repeat.
    void deinit();

    // --- what the stream calls ---
    void vt(const action::Action &action);
    // One operation per action tag. vt switches to it; the dispatchers call its body directly
    // (perform), so a sequence costs one branch on its final byte and none on the tag. A held
    // repeat is printed first; the dispatchers have done that on entry.
    template <action::Tag T>
    void on(const action::Payload<T> &payload) {
        if constexpr (T != action::Tag::print_repeat) flushRepeat();
        perform<T>(payload);
    }
    // Printable ASCII (0x20-0x7F) as its bytes: acts as print_slice of the same codepoints.
    // `readable`: the bytes from the text's start that may be read (terminal::Terminal::printAscii).
    void printAscii(std::span<const std::uint8_t> text, std::size_t readable) {
        flushRepeat();
        check(Tag::print_slice, terminal->printAscii(text, readable));
    }
    void execute(std::uint8_t byte);                    // dispatch_esc.cpp
    // execute(CR) then execute(LF): the end of a line of text.
    void carriageReturnLinefeed() {
        flushRepeat();
        // A carriage return to column 0 before the line feed leaves nothing for a new-line
        // mode's second one to do.
        if (terminal->lineEndScrollsFromTop()) {
            check(Tag::linefeed, terminal->carriageReturnIndex());
            return;
        }
        carriageReturn();
        linefeed();
    }
    // A CSI without intermediates or colons and with `count` (at most two) parameters, straight
    // from the bytes or from csiDispatch: the cursor moves and erases that need no check of the
    // full table are performed; false, with nothing done, for every other shape. A parameter
    // that is not there is 0, which every case takes as its default. The cursor position, the
    // most common of them, inline in the write loop.
    bool shortCsi(std::uint8_t final, std::uint8_t count, std::uint16_t p0, std::uint16_t p1) {
        if (final == 'H') [[likely]] {
            flushRepeat();
            terminal->setCursorPos(p0, p1);
            return true;
        }
        return shortCsiOther(final, count, p0, p1);
    }
    // shortCsi's other shapes.
    bool shortCsiOther(std::uint8_t final, std::uint8_t count, std::uint16_t p0, std::uint16_t p1); // dispatch_csi.cpp
    // The byte after ESC, in ground, when it alone makes the sequence: save and restore of the
    // cursor are performed as escDispatch does; false, with nothing done, for every other byte.
    bool shortEsc(std::uint8_t final); // dispatch_esc.cpp
    void escDispatch(const Parser::EscCommand &command); // dispatch_esc.cpp
    void csiDispatch(const Parser::CsiCommand &command); // dispatch_csi.cpp
    // The bytes after ESC [ when they start with a digit: a list of the forms
    // sgr::Parser::applyBytes reads is applied as csiDispatch applies its CSI m, and so are
    // the pairs of one printable character and another such "ESC [ list m" that follow it
    // (terminal::Terminal::printSgrCells), each character printed as printAscii prints it;
    // returns the bytes taken, through the last list or character; 0, with nothing done, when
    // the first list is not of those forms.
    std::size_t sgrBytes(std::span<const std::uint8_t> list);
    void oscDispatch(const osc::Command &command);      // dispatch_osc.cpp
    // The end of the bytes the stream was given: a repeat still held is printed.
    void endOfInput() { flushRepeat(); }

    // The only way modes change from the stream: set, reset and restore all come here.
    Result<void> setMode(modes::Mode mode, bool enabled);

    // DECSTR.
    void softReset();

    terminal::Terminal *terminal; // borrowed
    Effects effects;
    apc::Handler apc;
    std::uint64_t dcs_max_bytes = default_dcs_max_bytes;
    std::uint64_t clipboard_max_bytes = default_clipboard_max_bytes;
    void (*unknown_sequence)(Handler &, const UnknownSequence &) = nullptr;
    std::span<const std::uint8_t> term_name; // borrowed, 1 to 128 bytes, or empty
    bool error = false;                      // some operation failed; never cleared here
    bool title_report = false;               // CSI 21 t answers only when on
    bool checksum_reports = false;           // XTCHECKSUM and DECRQCRA only when on
    // Passwords the host let read or write the clipboard again (OSC 5522 and paste).
    kitty::clipboard_grants::Grants clipboard_grants;

    // Drops a pending OSC 5522 write, if any.
    void kittyClipboardAbort();

private:
    using Tag = action::Tag;

    template <Tag T>
    void perform(const action::Payload<T> &payload);
    // From a dispatcher, which printed any held repeat on entry.
    template <Tag T>
    void dispatch(action::Payload<T> payload = {}) {
        perform<T>(payload);
    }

    // The failure rule.
    void failed(Tag tag, Error e);
    void check(Tag tag, Result<void> r) {
        if (!r) failed(tag, r.error());
    }

    screen::Screen &screen() { return terminal->screen(); }
    modes::ModeState &modes() { return terminal->modes; }
    lib::Allocator allocator() const { return allocator_; }

    void writePty(std::span<const std::uint8_t> bytes);
    void writePty(std::string_view bytes) {
        writePty(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
    }

    // Every CSI shape, accepted or rejected; csiDispatch takes the common ones itself.
    [[gnu::noinline]] void csiDispatchTable(const Parser::CsiCommand &command);

    // --- ESC and C0 operations (dispatch_esc.cpp) ---
    void executeC1(std::uint8_t byte);
    void horizontalTab(std::uint16_t count);
    void linefeed();
    void carriageReturn();
    void enquiry();
    void invokeCharset(const action::InvokeCharset &invoke);
    void configureCharset(const action::ConfigureCharset &configure);
    void nextLine();
    void reverseIndex();
    void fullReset();
    void decaln();

    // --- CSI operations (handler.cpp) ---
    void cursorDown(std::uint16_t count);
    void cursorRight(std::uint16_t count);
    void cursorCol(std::uint16_t col);
    void cursorRow(std::uint16_t row);
    void cursorColRelative(std::uint16_t count);
    void cursorRowRelative(std::uint16_t count);
    void eraseChars(std::uint16_t count);
    void deleteChars(std::uint16_t count);
    void printRepeat(std::uint16_t count);
    // Repeats that follow one another print the same character, so they are held and printed
    // as one as soon as anything else comes (or the input ends): a region or history filled
    // again and again by each of them is then filled once, and what the later ones overwrite
    // is never written.
    void flushRepeat() {
        if (repeat_held_ != 0) [[unlikely]]
            printHeldRepeat();
    }
    void printHeldRepeat();
    void tabReset();
    void horizontalTabBack(std::uint16_t count);
    void topAndBottomMargin(const action::TopAndBottomMargin &margin);
    void leftAndRightMargin(const action::LeftAndRightMargin &margin);
    void leftAndRightMarginAmbiguous();
    void cursorStyle(std::uint8_t style);
    void cursorStyleFollowDefaults();
    void setAttribute(const sgr::Attribute &attribute);
    // The list and its colon set as they are, not an sgr::Parser: the parser goes through the
    // stack, where copying its span as one block stalled on the span's two separate stores.
    void setAttributes(std::span<const std::uint16_t> params, std::bitset<sgr::Parser::max_params> colon);
    // After the pen changed by a whole list could not be registered: the pen goes back and the
    // list is applied one attribute at a time, each failure reported as set_attribute reports it.
    [[gnu::cold]] void attributesFailed(const style::Style &old, std::span<const std::uint16_t> params,
                                        std::bitset<sgr::Parser::max_params> colon);
    // attributesFailed for a list sgr::Parser::applyBytes took (`list` through its m).
    [[gnu::cold]] void sgrBytesFailed(const style::Style &old, std::span<const std::uint8_t> list);
    void restoreMode(modes::Mode mode);
    void kittyKeyboardPush(std::uint8_t flags);
    void kittyKeyboardPop(std::uint16_t count);
    void kittyKeyboardSet(Tag tag, std::uint8_t flags);
    void windowTitle(std::string_view title);
    void reportPwd(std::string_view url);
    void startHyperlink(const action::StartHyperlink &link);
    void apcEnd(bool terminated);
    void executeKittyGraphics(const apc::Command &command);
    // A finished glyph protocol request (glyph.cpp).
    void glyphRequest(std::span<const std::uint8_t> request);

    // --- replies (replies.cpp) ---
    void deviceStatus(std::uint16_t request);
    void deviceAttributes(action::DeviceAttributeReq kind);
    void requestMode(std::uint16_t number, bool ansi);
    void xtversion();
    void kittyKeyboardQuery();
    void sizeReport(action::SizeReport kind);
    void sendVisibilityReport();
    void reportMode2048();

public:
    void rectangleChecksum(const ChecksumRequest &request);
    // The checksum the reply carries, after the flags of XTCHECKSUM.
    std::uint16_t rectangleChecksumValue(const ChecksumRequest &request);

private:

    // --- OSC operations (osc_operations.cpp, osc_colors.cpp, clipboard.cpp, dnd.cpp) ---
    void oscOperation(const osc::Command &command);
    void semanticPrompt(const osc::parsers::semantic_prompt::Command &command);
    void colorOperation(const osc::ColorOperation &operation);
    void kittyColorReport(const kitty::color::OSC &osc);
    struct ClipboardReadState;
    struct KittyClipboardWrite;
    struct KittyClipboardReadState;
    struct KittyClipboardWriteReplyState;
    void clipboardContents(const osc::ClipboardContents &contents);
    void kittyClipboard(const osc::ProtocolCommand &command);
    void kittyClipboardRead(const osc::ProtocolCommand &command, std::string_view id,
                            std::span<const std::uint8_t> password, bool primary, bool bel);
    void kittyClipboardData(std::string_view id, std::string_view mime, std::string_view chunk, bool bel);
    void kittyClipboardAlias(std::string_view id, std::string_view mime, std::string_view payload, bool bel);
    void kittyClipboardCommit(std::string_view id, bool bel);
    void kittyClipboardRespond(kitty::clipboard_command::Operation operation, kitty::clipboard_response::Status status,
                               std::string_view id, bool primary, bool bel);
    // A write reply with the status, then the pending write dropped.
    void kittyClipboardFinish(std::string_view id, kitty::clipboard_response::Status status, bool bel);
    void kittyDnd(const osc::ProtocolCommand &command);

    // --- DCS requests (dcs.cpp) ---
    struct DcsState {
        enum class Kind : std::uint8_t { inactive, ignore, xtgettcap, decrqss };
        Kind kind = Kind::inactive;
        std::span<std::uint8_t> buffer; // XTGETTCAP names, from the allocator
        std::size_t len = 0;            // bytes collected
        std::array<std::uint8_t, 2> setting{}; // DECRQSS request
    };
    void dcsHook(const Parser::DcsHeader &header);
    void dcsPut(std::uint8_t byte);
    void dcsPutSlice(std::span<const std::uint8_t> bytes);
    void dcsUnhook();
    void dcsPutFailed(Error e);
    void dcsReset();
    void answerXtgettcap(std::span<std::uint8_t> text);
    void answerDecrqss(std::string_view request);

    lib::Allocator allocator_; // the terminal's; kept so freeing needs no terminal
    DcsState dcs_;
    KittyClipboardWrite *kitty_write_ = nullptr; // the one OSC 5522 write in progress
    std::size_t repeat_held_ = 0; // copies of previous_char that repeats asked for, not yet printed
};

// The stream the embedding owns, with this handler as its first member.
using Stream = stream::Stream<Handler>;

} // namespace quorvel::stream_terminal
